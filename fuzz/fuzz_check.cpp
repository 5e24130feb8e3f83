// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: pennadex-db check on a table file with its companions, given the password "123" on standard input
// for a protected one. Whatever the files hold, check reports and exits; it must never crash or hang, and a table it
// passes must be one the engine reads.
//
// The input is a table with its companions, as fuzz::writeTableFiles() reads it.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tools/pennadex-db/Command.h"

#include <cstdlib>
#include <regex>
#include <sstream>

int fuzz::checkTable(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    writeTableFiles(input);
    std::istringstream in("123\n");
    std::ostringstream out;
    std::ostringstream err;
    const int code = pennadexdb::run({"check", "--password-stdin", scratch().file("T.DB").string()}, {in, out, err});
    // Exit 0 with a problem reported, or exit 1 with neither a problem nor an error, is a check that lies. The
    // summary counts the problems found, and after them any warnings ("2 problems found, 1 warning").
    static const std::regex problemsFound("[0-9] problems? found");
    const bool reported = std::regex_search(out.str(), problemsFound);
    if (code != pennadexdb::ExitOk && code != pennadexdb::ExitFailure)
        std::abort();
    if (code == pennadexdb::ExitFailure && !reported && err.str().empty())
        std::abort();
    // A table check passes must be one the engine opens and reads through.
    if (code == pennadexdb::ExitOk) {
        paradox::OpenOptions options;
        options.readOnly = true;
        options.passwords = {"123"};
        try {
            const auto table = paradox::Table::open(scratch().file("T.DB"), options);
            for (auto row = table->first(); row; row = table->next(*row))
                table->values(table->record(*row));
        } catch (const paradox::Error&) {
            std::abort();
        }
    }
    return 0;
}

FUZZ_ENTRY(fuzz::checkTable)

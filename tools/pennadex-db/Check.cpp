// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db check: the engine's integrity check (paradox/IntegrityCheck.h) of one table.
//
// The table is opened once through the engine, as the other commands open it, so that a write a crashed process
// left unfinished is settled as any opener of the table would, and a protected table is opened with its password
// (asked for as the other commands ask); the check then reads every record through the engine and walks the files
// on their own.
#include "tools/pennadex-db/Command.h"

#include "paradox/IntegrityCheck.h"
#include "paradox/Table.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

namespace pennadexdb {

int checkCommand(const Args& commandLine, Streams io)
{
    const Args args = CommandLine("check", commandLine).arguments();
    if (args.size() != 1)
        throw UsageError("check takes exactly one table");
    const std::string& path = args[0];
    // A missing table, a file we may not read, a busy table and a wrong or missing password fail as in the other
    // commands: they say nothing about the table's soundness. A protected table's password is asked for as the
    // other commands ask.
    paradox::OpenOptions options;
    int problems = 0;
    int warnings = 0;
    try {
        problems = paradox::checkTable(path, io.out, options, &warnings);
    } catch (const paradox::Error& e) {
        if (e.code() != paradox::ErrorCode::PasswordRequired)
            throw;
        std::optional<std::string> password = askTablePassword(path, io);
        if (!password)
            throw;
        options.passwords.push_back(*password);
        std::fill(password->begin(), password->end(), '\0');
        const WipedPasswords wiped{options};
        problems = paradox::checkTable(path, io.out, options, &warnings);
    }
    const std::string warned
        = warnings > 0 ? ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") : std::string();
    if (problems > 0) {
        io.out << path << ": " << problems << (problems == 1 ? " problem" : " problems") << " found" << warned << '\n';
        return ExitFailure;
    }
    io.out << path << ": no problems found" << warned << '\n';
    return ExitOk;
}

} // namespace pennadexdb

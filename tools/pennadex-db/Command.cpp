// SPDX-License-Identifier: GPL-3.0-or-later
// Dispatches a pennadex-db command line and turns errors into messages and exit codes.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace pennadexdb {

namespace {

struct CommandEntry
{
    const char* name;
    int (*function)(const Args&, Streams);
};

constexpr CommandEntry commands[] = {
    {"create", createCommand},
    {"info", infoCommand},
    {"export", exportCommand},
    {"import", importCommand},
    {"check", checkCommand},
    {"repair", repairCommand},
    {"search", searchCommand},
    {"filter", filterCommand},
    {"update", updateCommand},
    {"delete", deleteCommand},
    {"sync", syncCommand},
};

} // namespace

#ifndef PENNADEXDB_WITH_SEARCH
// Built without the table component (no Qt layers): the commands that select through it say so.
int searchCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; search is not available.");
}

int filterCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; filter is not available.");
}

int updateCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; update is not available.");
}

int deleteCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; delete is not available.");
}
#endif

#ifndef PENNADEXDB_WITH_SYNC
int syncCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the CardDAV client; sync is not available.");
}
#endif

void requireWritable(const paradox::Table& table, const std::string& path)
{
    if (table.isReadOnly() && table.otherProgramLock().empty())
        throw Failure("Table is read only.\n" + path);
    table.checkWritable();
}

const char* usageText()
{
    static const std::string text = usage();
    return text.c_str();
}

int run(const Args& args, Streams io)
{
    bool help = false;
    try {
        // The options of every command may stand anywhere before "--"; the command sees the rest.
        Args rest;
        bool optionsEnded = false;
        for (const std::string& arg : args) {
            const auto [name, value]
                = isOption(arg) ? splitOption(arg) : std::pair<std::string, std::optional<std::string>>();
            const bool global = !optionsEnded && (name == "--password-stdin" || name == "--help");
            if (global && value)
                throw UsageError(name + " takes no value");
            if (global && name == "--help")
                help = true;
            else if (global)
                io.passwordFromInput = true;
            else
                rest.push_back(arg);
            optionsEnded = optionsEnded || arg == "--";
        }
        if (help || (!rest.empty() && (rest[0] == "-h" || rest[0] == "help"))) {
            io.out << usageText();
            return ExitOk;
        }
        if (rest.empty())
            throw UsageError("no command given");
        for (const CommandEntry& command : commands) {
            if (rest[0] == command.name)
                return command.function(Args(rest.begin() + 1, rest.end()), io);
        }
        throw UsageError("unknown command '" + rest[0] + "'");
    } catch (const UsageError& e) {
        io.out.flush();
        io.err << "pennadex-db: " << e.what() << "\n\n" << usageText();
        return ExitUsage;
    } catch (const std::exception& e) {
        io.out.flush();
        io.err << e.what() << '\n';
        return ExitFailure;
    }
}

} // namespace pennadexdb

// SPDX-License-Identifier: GPL-3.0-or-later
// Dispatches a pennadex-db command line and turns errors into messages and exit codes.
#include "tools/pennadex-db/Command.h"

#include <exception>
#include <ostream>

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
    {"search", searchCommand},
    {"filter", filterCommand},
};

} // namespace

#ifndef PENNADEXDB_WITH_SEARCH
// Built without the table component (no Qt layers): the two commands that go through it say so.
int searchCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; search is not available.");
}

int filterCommand(const Args&, Streams)
{
    throw Failure("This pennadex-db was built without the table component; filter is not available.");
}
#endif

const char* usageText()
{
    return "Usage: pennadex-db COMMAND ARGUMENTS\n"
           "\n"
           "  create TABLE [--fields LIST] [--code-page N] [--level N] [--block-size KB]\n"
           "        Creates a new table; by default the contact table.\n"
           "        LIST names the fields, e.g. \"Id +*, Name A30, Born D, Notes M20\"\n"
           "        (A alpha, D date, S short, I long, $ currency, N number, L logical, T time, @ timestamp,\n"
           "        + autoincrement, #2 BCD with 2 decimals, Y8 bytes, M memo, F formatted memo, B binary,\n"
           "        G graphic, O OLE; the number after a blob letter is its leader size; * marks a key field,\n"
           "        key fields come first).\n"
           "  info TABLE\n"
           "        Shows the table's level, block size, code page, sort order, key, fields and record count.\n"
           "  export [--format csv|tsv|vcard|vcard4] TABLE\n"
           "        Writes every record to standard output in UTF-8: CSV or TSV with a header row of field names,\n"
           "        or one vCard 3.0 (vcard) or 4.0 (vcard4) per contact.\n"
           "  import [--format csv|tsv|vcard] [--map COLUMN=FIELD]... [--strict] [--dry-run] [--skip-duplicates]\n"
           "         TABLE FILE\n"
           "        Appends the contacts of a CSV, TSV or vCard file (2.1, 3.0, 4.0); all of them or none.\n"
           "        CSV columns go to the fields they name, or by the header names of address books' CSV exports,\n"
           "        or as --map says. UTF-8 (with or without byte order mark) or Windows-1252. What has no place\n"
           "        in the table is reported as a warning (an error with --strict); --dry-run prints what would be\n"
           "        added and writes nothing; contacts already in the table are reported, and left out with\n"
           "        --skip-duplicates.\n"
           "  check TABLE\n"
           "        Reads every record as the program does, walks the table's blocks, its primary index and its\n"
           "        memo file, and reports what is inconsistent or what the program cannot read.\n"
           "  search [--format csv|tsv] TABLE TEXT\n"
           "        Prints the records the quick search finds for TEXT, as export prints them.\n"
           "  filter [--format csv|tsv] TABLE EXPRESSION\n"
           "        Prints the records a filter expression selects, e.g. \"Cognome = 'Ros*'\".\n"
           "\n"
           "A protected table's password is asked for on the terminal; with --password-stdin (anywhere on the\n"
           "command line) it is read from the first line of standard input instead. It is never taken from the\n"
           "command line.\n"
           "\n"
           "Exit status: 0 success, 1 failure or inconsistency found, 2 wrong command line.\n";
}

int run(const Args& args, Streams io)
{
    try {
        Args rest;
        for (const std::string& arg : args) {
            if (arg == "--password-stdin")
                io.passwordFromInput = true;
            else
                rest.push_back(arg);
        }
        if (rest.empty())
            throw UsageError("no command given");
        if (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help") {
            io.out << usageText();
            return ExitOk;
        }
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

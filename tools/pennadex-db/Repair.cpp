// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db repair: the engine's repair (paradox/Repair.h) of one table, its report printed. A contact table falls
// back on the contact table's own layout when no --structure-from is given (contacts/Repair.h).
#include "tools/pennadex-db/Command.h"

#include "contacts/Repair.h"

#include <ostream>
#include <string>

namespace pennadexdb {

namespace {

// Puts the indent before each line. An empty list prints nothing, so callers need not test for
// one.
void printLines(std::ostream& out, const std::vector<std::string>& lines, const char* indent = "")
{
    for (const std::string& line : lines)
        out << indent << line << '\n';
}

} // namespace

// The exit status is ExitOk only when the table was consistent, or when the repair, real or dry,
// drops nothing and a real one leaves no remaining problems.
int repairCommand(const Args& commandLine, Streams io)
{
    const CommandLine line("repair", commandLine);
    const Args& args = line.arguments();
    if (args.size() != 1)
        throw UsageError("repair takes exactly one table");
    const std::string& path = args[0];
    paradox::RepairOptions options;
    options.dryRun = line.has("--dry-run");
    if (const auto from = line.value("--structure-from"))
        options.structureFrom = *from;

    paradox::RepairReport report;
    try {
        report = contacts::repairTable(path, options);
    } catch (const paradox::Error& e) {
        // Only a missing password is handled here. Other errors go on to the caller, and so does
        // this one when no password is given, since a bare throw passes on the caught exception.
        if (e.code() != paradox::ErrorCode::PasswordRequired)
            throw;
        const std::optional<std::string> password = askTablePassword(path, io);
        if (!password)
            throw;
        // The second attempt keeps the same dry-run and structure options. It runs inside the
        // handler, so an error it throws leaves this function instead of asking again.
        options.passwords.push_back(*password);
        report = contacts::repairTable(path, options);
    }

    printLines(io.out, report.findings);
    switch (report.outcome) {
    case paradox::RepairOutcome::Consistent:
        io.out << path << ": no problems found; nothing to repair\n";
        return ExitOk;
    case paradox::RepairOutcome::CannotRepair:
        printLines(io.out, report.actions);
        io.out << path << ": cannot be repaired; nothing was changed\n";
        return ExitFailure;
    // Both outcomes go on below the switch, which tells them apart by the dropped flag.
    case paradox::RepairOutcome::Repaired:
    case paradox::RepairOutcome::RepairedWithDrops:
        break;
    }
    printLines(io.out, report.actions);
    const bool dropped = report.outcome == paradox::RepairOutcome::RepairedWithDrops;
    // A dry run returns before the backup and side file are mentioned. If it would drop something
    // it already gives ExitFailure, as the real run would.
    if (report.dryRun) {
        io.out << path << ": would be repaired" << (dropped ? ", dropping what is listed above" : "")
               << "; nothing was changed (--dry-run)\n";
        return dropped ? ExitFailure : ExitOk;
    }
    io.out << "Backup of the table as it was: " << report.backup.string() << ".*\n";
    if (!report.sideFile.empty())
        io.out << "What was dropped, with its bytes: " << report.sideFile.string() << '\n';
    // Problems that remain make the result a failure even when nothing was dropped.
    if (!report.remaining.empty()) {
        io.out << path << ": repaired, but the check still finds:\n";
        printLines(io.out, report.remaining, "  ");
        return ExitFailure;
    }
    io.out << path << ": repaired" << (dropped ? ", with what is listed above dropped" : "") << '\n';
    return dropped ? ExitFailure : ExitOk;
}

} // namespace pennadexdb

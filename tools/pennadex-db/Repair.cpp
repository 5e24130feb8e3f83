// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db repair: the engine's repair (paradox/Repair.h) of one table, its report printed.
//
// The contact table's structure serves as the one to borrow when the table is named PennadexParadox.DB (in any
// letter case) and no --structure-from is given; the engine takes it only when the damaged header's record size and
// block size, which lie outside the field descriptors, are those of the contact table, so that a table that merely
// carries the name is not read with fields it never had.
#include "tools/pennadex-db/Command.h"

#include "paradox/Repair.h"
#include "tools/pennadex-db/FieldList.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>

namespace pennadexdb {

namespace {

namespace fs = std::filesystem;

// The contact table's design, the structure a damaged contact table is read with.
paradox::TableSpec contactStructure()
{
    return contactTableSpec();
}

bool isContactTableName(const fs::path& path)
{
    std::string name = path.filename().string();
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return name == "PENNADEXPARADOX.DB";
}

// An empty contact table in a folder of its own, removed with it.
class ScratchContactTable
{
public:
    ScratchContactTable()
    {
        std::string folder = (fs::temp_directory_path() / "pennadex-repair-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            throw Failure("Cannot make a scratch folder for the contact table's structure.");
        m_folder = folder;
        m_table = m_folder / "PennadexParadox.DB";
        paradox::Table::create(m_table, contactStructure());
    }
    ~ScratchContactTable()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    ScratchContactTable(const ScratchContactTable&) = delete;
    ScratchContactTable& operator=(const ScratchContactTable&) = delete;
    const fs::path& table() const { return m_table; }

private:
    fs::path m_folder;
    fs::path m_table;
};

void printLines(std::ostream& out, const std::vector<std::string>& lines, const char* indent = "")
{
    for (const std::string& line : lines)
        out << indent << line << '\n';
}

} // namespace

int repairCommand(const Args& commandLine, Streams io)
{
    const CommandLine line("repair", commandLine);
    const Args& args = line.arguments();
    if (args.size() != 1)
        throw UsageError("repair takes exactly one table");
    const std::string& path = args[0];
    paradox::RepairOptions options;
    options.dryRun = line.has("--dry-run");
    std::optional<ScratchContactTable> contacts;
    if (const auto from = line.value("--structure-from")) {
        options.structureFrom = *from;
    } else if (isContactTableName(path)) {
        contacts.emplace();
        options.structureFrom = contacts->table();
        options.structureIsGuess = true;
    }

    paradox::RepairReport report;
    try {
        report = paradox::repair(path, options);
    } catch (const paradox::Error& e) {
        if (e.code() != paradox::ErrorCode::PasswordRequired)
            throw;
        const std::optional<std::string> password = askTablePassword(path, io);
        if (!password)
            throw;
        options.passwords.push_back(*password);
        report = paradox::repair(path, options);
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
    case paradox::RepairOutcome::Repaired:
    case paradox::RepairOutcome::RepairedWithDrops:
        break;
    }
    printLines(io.out, report.actions);
    const bool dropped = report.outcome == paradox::RepairOutcome::RepairedWithDrops;
    if (report.dryRun) {
        io.out << path << ": would be repaired" << (dropped ? ", dropping what is listed above" : "")
               << "; nothing was changed (--dry-run)\n";
        return dropped ? ExitFailure : ExitOk;
    }
    io.out << "Backup of the table as it was: " << report.backup.string() << ".*\n";
    if (!report.sideFile.empty())
        io.out << "What was dropped, with its bytes: " << report.sideFile.string() << '\n';
    if (!report.remaining.empty()) {
        io.out << path << ": repaired, but the check still finds:\n";
        printLines(io.out, report.remaining, "  ");
        return ExitFailure;
    }
    io.out << path << ": repaired" << (dropped ? ", with what is listed above dropped" : "") << '\n';
    return dropped ? ExitFailure : ExitOk;
}

} // namespace pennadexdb

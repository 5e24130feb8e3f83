// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: repair of a damaged table with its companions, over a file system in memory, with the password "123"
// for a protected one. Whatever the files hold, repair reports and returns; it must never crash or hang, and a table
// it says it repaired must be one the check passes and a second repair leaves alone.
//
// The input is a table with its companions, as fuzz::writeTableFiles() reads it.

#include "fuzz/FuzzSupport.h"
#include "fuzz/MemoryFiles.h"
#include "paradox/Error.h"
#include "paradox/IntegrityCheck.h"
#include "paradox/Repair.h"
#include "paradox/Table.h"

#include <cstdlib>
#include <sstream>

namespace {

int problems(const std::filesystem::path& path, paradox::FileSystem& files)
{
    std::ostringstream out;
    paradox::IntegrityCheck check(path, out, &files);
    try {
        paradox::OpenOptions options;
        options.readOnly = true;
        options.passwords = {"123"};
        options.fileSystem = &files;
        auto table = paradox::Table::open(path, options);
        check.readThrough(*table);
    } catch (const paradox::Error& e) {
        check.refused(e);
    }
    return check.run();
}

} // namespace

int fuzz::repairTable(std::span<const std::uint8_t> input)
{
    MemoryFileSystem files;
    forEachTableFile(input, [&](const char* name, std::span<const std::uint8_t> bytes) {
        files.files[name] = std::make_shared<MemoryFileSystem::Bytes>(bytes.begin(), bytes.end());
    });
    const std::filesystem::path table = "T.DB";
    paradox::RepairOptions options;
    options.passwords = {"123"};
    paradox::RepairReport report;
    try {
        report = paradox::repair(table, options, &files);
    } catch (const paradox::Error&) {
        return 0; // refused with the engine's message, as opening the table would be
    }
    const bool repaired = report.outcome == paradox::RepairOutcome::Repaired
        || report.outcome == paradox::RepairOutcome::RepairedWithDrops;
    if (!repaired || !report.remaining.empty())
        return 0;
    // A repair that reports success leaves a sound table, and a backup of the .DB as it was.
    if (problems(table, files) != 0)
        std::abort();
    if (report.backupFiles.empty() || !files.exists(report.backupFiles.front()))
        std::abort();
    try {
        if (paradox::repair(table, options, &files).outcome != paradox::RepairOutcome::Consistent)
            std::abort();
    } catch (const paradox::Error&) {
        std::abort();
    }
    return 0;
}

FUZZ_ENTRY(fuzz::repairTable)

// SPDX-License-Identifier: GPL-3.0-or-later
// The power-loss harness: what a table may look like after the machine loses power in the middle of a write, and
// whether the next opener makes it whole.
//
// A write runs once through a file system that records every create, write, truncation, sync, rename, remove and
// folder sync the engine makes; a sync counts only when the operating system's layer reports that it made it (its
// own fsync or FlushFileBuffers, a folder sync, a rename written through), so a sync left out of that layer shows.
// Then, for every point of that record, the images a power cut may leave are built from the files as they were
// before the write (the model is in PowerCut.h: unsynced writes lost, kept, kept in part or torn at a sector; the
// folder's unsynced changes missing, made, or all made but one).
//
// The syncs believed are those the layer reports, not its system calls: PosixPowerLoss.cpp records the POSIX file
// system's system calls themselves, so that a sync the layer reports without making it is found too.
//
// Each different image is opened by the engine with the POSIX file system, which runs recovery, and must then hold
// exactly the records of the state before the interrupted change or after it (every change that had returned kept),
// pass pennadex-db check, and leave no journal behind. The writes are those of the kill harness, keyed and unkeyed,
// with and without memos, a transaction of many records, one rolled back after writing ahead, three writes in a
// row, and the creation of a table (before it: no table at all); recovery itself is recorded on the images that
// need it, after every other step, and swept the same way. The repair of damaged tables is swept too: each image
// must hold the damaged .DB as it was, or the repaired table with the backup of every file as it was.
//
// Usage: pennadex-crash-powerloss [--quick] [--verbose] [--only TEXT]
//   --quick: every third point and one random subset, for sanitizer builds; --only: the cases whose name has TEXT.
#include "paradox/Error.h"
#include "paradox/Repair.h"
#include "paradox/SyncPoints.h"
#include "paradox/Table.h"
#include "tests/crash/PowerCut.h"
#include "tests/crash/Writes.h"
#include "tests/paradox/TableRows.h"
#include "tests/support/FileSystems.h"
#include "tools/pennadex-db/Command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using namespace crashwrites;
using namespace powercut;
using testrows::readAll;
using testrows::Rows;

namespace {

powercut::Options g;

// ---- recording

class RecordingFileSystem;

class RecordingFile final : public testfiles::ForwardingFile
{
public:
    RecordingFile(std::unique_ptr<paradox::File> base, RecordingFileSystem& owner, std::string name)
        : ForwardingFile(std::move(base))
        , m_owner(owner)
        , m_name(std::move(name))
    { }
    void writeAt(std::uint64_t offset, const void* data, std::size_t size) override;
    void sync() override;
    void truncate(std::uint64_t size) override;

private:
    RecordingFileSystem& m_owner;
    std::string m_name;
};

// The POSIX file system, noting every step that changes what is on the disk, once it has been made. All the files
// of a table live in one folder.
class RecordingFileSystem final : public testfiles::ForwardingFileSystem
{
public:
    explicit RecordingFileSystem(fs::path folder)
        : m_folder(std::move(folder))
    { }
    std::vector<Op> ops;

    void add(Op op) { ops.push_back(std::move(op)); }

    // What was synced is what the system layer says it synced while a step ran (SyncPoints.h), not what the engine
    // asked for: a sync the layer leaves out is no sync here either. Its sync points follow the step that made them.
    class Listening
    {
    public:
        explicit Listening(RecordingFileSystem& files);
        ~Listening();
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        RecordingFileSystem& m_files;
    };
    void heard(paradox::syncpoints::Kind kind, const fs::path& path)
    {
        if (kind == paradox::syncpoints::Kind::File) {
            m_heard.push_back({Op::Sync, nameOf(path), {}, 0, {}});
        } else {
            if (fs::path(path) != m_folder)
                throw std::runtime_error("a folder sync of another folder: " + path.string());
            m_heard.push_back({Op::SyncFolder, {}, {}, 0, {}});
        }
    }

    std::string nameOf(const fs::path& path) const
    {
        if (fs::path(path).parent_path() != m_folder)
            throw std::runtime_error("a file outside the table's folder: " + path.string());
        return path.filename().string();
    }

    std::unique_ptr<paradox::File> openFile(const fs::path& path, paradox::File::Mode mode, int& error) override
    {
        const std::string name = nameOf(path);
        const bool existed = exists(path);
        std::unique_ptr<paradox::File> file = ForwardingFileSystem::openFile(path, mode, error);
        if (!file)
            return nullptr;
        const bool creates = mode == paradox::File::Mode::CreateNew || mode == paradox::File::Mode::Replace;
        if (creates && !existed)
            add({Op::Create, name, {}, 0, {}});
        else if (mode == paradox::File::Mode::Replace)
            add({Op::Truncate, name, {}, 0, {}});
        return std::make_unique<RecordingFile>(std::move(file), *this, name);
    }
    void rename(const fs::path& from, const fs::path& to) override
    {
        {
            const Listening listening(*this);
            ForwardingFileSystem::rename(from, to);
            add({Op::Rename, nameOf(from), nameOf(to), 0, {}});
        }
    }
    bool remove(const fs::path& path) noexcept override
    {
        if (!ForwardingFileSystem::remove(path))
            return false;
        ops.push_back({Op::Remove, path.filename().string(), {}, 0, {}});
        return true;
    }
    void syncDirectory(const fs::path& directory) override
    {
        if (fs::path(directory) != m_folder)
            throw std::runtime_error("a folder sync of another folder: " + directory.string());
        const Listening listening(*this);
        ForwardingFileSystem::syncDirectory(directory);
    }

private:
    friend class Listening;
    fs::path m_folder;
    std::vector<Op> m_heard;
};

RecordingFileSystem* g_listening = nullptr;

void hearSyncPoint(paradox::syncpoints::Kind kind, const fs::path& path)
{
    if (g_listening)
        g_listening->heard(kind, path);
}

RecordingFileSystem::Listening::Listening(RecordingFileSystem& files)
    : m_files(files)
{
    g_listening = &files;
}

// The sync points go after the step's own op, which the step adds before this ends.
RecordingFileSystem::Listening::~Listening()
{
    g_listening = nullptr;
    for (Op& op : m_files.m_heard)
        m_files.add(std::move(op));
    m_files.m_heard.clear();
}

void RecordingFile::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    ForwardingFile::writeAt(offset, data, size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_owner.add({Op::Write, m_name, {}, offset, Bytes(p, p + size)});
}

void RecordingFile::sync()
{
    const RecordingFileSystem::Listening listening(m_owner);
    ForwardingFile::sync();
}

void RecordingFile::truncate(std::uint64_t size)
{
    ForwardingFile::truncate(size);
    m_owner.add({Op::Truncate, m_name, {}, size, {}});
}

// ---- sweeping the points of a record

// A record of changes to the table TABLENAME, with the records before the first change and after each.
struct TableSweep : Sweep
{
    std::string tableName;
    std::vector<State> states;
};

// Every image of every point of S must hold the records of the state before the interrupted change or after it (every
// change that had returned kept); AT as in powercut::sweep, with those states.
void sweep(const TableSweep& s,
           Totals& totals,
           const std::function<void(std::size_t k, const std::vector<State>& allowed, const Files& image)>& at = {})
{
    const auto allowedAt = [&s](std::size_t done) {
        std::vector<State> allowed{s.states[done]};
        if (done + 1 < s.states.size())
            allowed.push_back(s.states[done + 1]);
        return allowed;
    };
    powercut::sweep(
        s,
        totals,
        g.quick ? 3 : 1,
        g.quick,
        g.verbose,
        [&](const Files& image, std::size_t, std::size_t done) {
            return judgeTable(g.root / "image", image, s.tableName, allowedAt(done));
        },
        at ? [&](std::size_t k, std::size_t done, const Files& image) { at(k, allowedAt(done), image); }
           : std::function<void(std::size_t, std::size_t, const Files&)>());
}

// ---- the cases

constexpr const char* kTable = "POWER.DB";

// A table of kRecords records, made durable without being recorded.
Files startingTable(bool keyed, bool memo)
{
    const fs::path dir = g.root / "work";
    fs::remove_all(dir);
    fs::create_directories(dir);
    Table::create(dir / kTable, design(keyed, memo));
    {
        auto t = Table::open(dir / kTable);
        for (int i = 1; i <= kRecords; ++i)
            t->insert(row(memo, 10 * i, 0));
    }
    return readFolder(dir);
}

// Runs the changes of WRITES, one after the other, on BASE through a recording file system. CHANGES: whether they
// change the records (a transaction rolled back does not).
TableSweep record(const std::string& name,
                  const Files& base,
                  const std::vector<std::function<void(Table&)>>& writes,
                  bool changes = true)
{
    const fs::path dir = g.root / "work";
    writeFolder(dir, base);
    TableSweep s{{name, base, {}, {}}, kTable, {}};
    {
        auto t = Table::open(dir / kTable);
        s.states.push_back(readAll(*t));
    }
    RecordingFileSystem files(dir);
    {
        OpenOptions options;
        options.fileSystem = &files;
        auto t = Table::open(dir / kTable, options);
        for (const auto& write : writes) {
            write(*t);
            s.returned.push_back(files.ops.size());
            s.states.push_back(readAll(*t));
        }
    }
    s.ops = std::move(files.ops);
    if ((s.states.front() != s.states.back()) != changes)
        throw std::runtime_error(name + (changes ? ": the writes change nothing" : ": the records changed"));
    return s;
}

// Recovery of IMAGE, recorded, swept the same way: whatever it leaves must still be one of ALLOWED. False when
// there was nothing to recover.
bool sweepRecovery(const std::string& name, const Files& image, const std::vector<State>& allowed, Totals& totals)
{
    const fs::path dir = g.root / "work";
    writeFolder(dir, image);
    RecordingFileSystem files(dir);
    {
        OpenOptions options;
        options.fileSystem = &files;
        auto t = Table::open(dir / kTable, options);
        if (t->recovery() == Recovery::None)
            return false;
    }
    const TableSweep s{{name, image, std::move(files.ops), {}}, kTable, allowed};
    sweep(s, totals);
    return true;
}

void run(Totals& totals)
{
    std::size_t recoveries = 0;
    for (const Scenario& scenario : scenarios()) {
        if (!g.selected(scenario.name))
            continue;
        const TableSweep s = record(scenario.name, startingTable(scenario.keyed, scenario.memo), {scenario.write});
        // Recovery from the power cuts where there is something to recover, after every other step.
        std::unordered_set<std::uint64_t> recovered;
        sweep(s, totals, [&](std::size_t k, const std::vector<State>& allowed, const Files& image) {
            if (k % (g.quick ? 6 : 2) != 1 || !recovered.insert(hashOf(image)).second)
                return;
            if (sweepRecovery(s.name + ", recovery after step " + std::to_string(k), image, allowed, totals))
                ++recoveries;
        });
    }

    const std::string inRow = "three changes in a row, keyed, memo";
    if (g.selected(inRow)) {
        sweep(record(inRow,
                     startingTable(true, true),
                     {[](Table& t) { t.insert(row(true, 155, 1)); },
                      [](Table& t) {
                          const auto [at, bytes] = find(t, 200);
                          t.update(at, bytes, row(true, 200, 2));
                      },
                      [](Table& t) {
                          const auto [at, bytes] = find(t, 20);
                          t.remove(at, bytes);
                      }}),
              totals);
    }

    // A transaction that wrote blocks ahead of its commit, then rolled back: the .MB is cut back.
    const std::string rolledBack = "transaction rolled back after writing ahead, unkeyed, memo";
    if (g.selected(rolledBack)) {
        sweep(record(rolledBack,
                     startingTable(false, true),
                     {[](Table& t) {
                         auto tx = t.begin(2048);
                         for (int i = 0; i < kTransactionInserts; ++i)
                             tx.insert(row(true, 5000 + i, 5));
                         tx.rollback();
                     }},
                     false),
              totals);
    }

    for (const bool keyed : {false, true}) {
        const std::string name = std::string("creating a table, ") + (keyed ? "keyed" : "unkeyed") + ", memo";
        if (!g.selected(name))
            continue;
        const fs::path dir = g.root / "work";
        fs::remove_all(dir);
        fs::create_directories(dir);
        RecordingFileSystem files(dir);
        Table::create(dir / kTable, design(keyed, true), &files);
        TableSweep s{{name, {}, std::move(files.ops), {}}, kTable, {std::nullopt, Rows{}}};
        s.returned.push_back(s.ops.size());
        sweep(s, totals);
    }
    // Repairs: a keyed table with memos whose .PX is gone and one block zeroed, an unkeyed one whose chain loops.
    for (const bool keyed : {true, false}) {
        const std::string name = std::string("repair, ") + (keyed ? "keyed, memo" : "unkeyed");
        if (!g.selected(name))
            continue;
        Files damaged = startingTable(keyed, keyed);
        Bytes& db = damaged.at(kTable);
        const std::size_t headerSize = db[2] | (db[3] << 8), blockSize = db[5] * 1024u;
        const unsigned first = db[0x0E] | (db[0x0F] << 8);
        const std::size_t firstAt = headerSize + (first - 1) * blockSize;
        const unsigned second = db[firstAt] | (db[firstAt + 1] << 8);
        const std::size_t secondAt = headerSize + (second - 1) * blockSize;
        if (keyed) {
            damaged.erase("POWER.PX");
            std::fill_n(db.begin() + static_cast<std::ptrdiff_t>(secondAt), blockSize, 0);
        } else {
            db[secondAt] = static_cast<std::uint8_t>(first);
            db[secondAt + 1] = static_cast<std::uint8_t>(first >> 8);
        }
        const fs::path dir = g.root / "work";
        writeFolder(dir, damaged);
        RecordingFileSystem files(dir);
        const paradox::RepairReport report = paradox::repair(dir / kTable, {}, &files);
        if (report.outcome != (keyed ? paradox::RepairOutcome::RepairedWithDrops : paradox::RepairOutcome::Repaired))
            throw std::runtime_error(name + ": the repair did not go as expected");
        Rows repaired;
        {
            auto t = Table::open(dir / kTable);
            repaired = readAll(*t);
        }
        const Sweep s{name, damaged, std::move(files.ops), {}};
        // Judged by the repair's own rule rather than by states.
        powercut::sweep(s, totals, 1, g.quick, g.verbose, [&](const Files& image, std::size_t, std::size_t) {
            return judgeRepair(g.root / "image", image, kTable, damaged, repaired);
        });
    }
    std::cout << "Recovery swept from " << recoveries << " power cuts\n";
}

} // namespace

int main(int argc, char** argv)
{
    paradox::syncpoints::setListener(&hearSyncPoint);
    return harnessMain(argc, argv, "pennadex-crash-powerloss", "Power cuts", g, run);
}

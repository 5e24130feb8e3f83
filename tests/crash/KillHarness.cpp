// SPDX-License-Identifier: GPL-3.0-or-later
// The kill harness: ends a writing process at every step of every kind of write and checks what the next opener
// finds. For each write (append, insert, update, delete ..., a transaction of many records) on keyed and unkeyed
// tables, with and without memos:
//
// - a reference run counts the write's file steps (writes, syncs, truncations, renames, directory syncs);
// - for every step N a driver process performs the write and is ended at step N, once before the step (kill) and
//   once halfway through it when it writes (torn write); then a fresh process opens the table, which recovers it;
// - after every other one of those crashes, recovery itself is ended at each of its steps, and a further process
//   recovers;
// - for every step N the step fails instead with ENOSPC or EIO: the write must throw the I/O error naming the file,
//   leave the table as it was, and succeed when tried again.
//
// After each run a fresh process opens the table, runs pennadex-db check on it and compares every record with
// the table before the write and after it: it must equal one of the two, and no journal may be left. Last, a loop of
// random writes is killed with SIGKILL at random instants; every write it had reported done must be there, and the
// one in progress whole or absent. The repair of a damaged table is ended at every step too, before it and halfway
// through its writes: the next opener must find the damaged .DB as it was, or the repaired table, which checks clean,
// with a backup of every file as it was. The files live in /dev/shm when there is one: the process, not the machine,
// dies here, so syncs need not reach a disk.
//
// Each process is a job said in words (tests/crash/Child.h): forked on POSIX, this program started again on Windows,
// where the kills are TerminateProcess.
//
// Usage: pennadex-crash-harness [--quick] [--verbose] [--stride N] [--rounds N]
//   --quick: a third of the steps and 6 rounds, for sanitizer builds; --stride N: every Nth step, where starting a
//   process is slow (Wine); --rounds N: rounds of kills at random instants.
#include "paradox/Repair.h"
#include "paradox/Table.h"
#include "tests/crash/Child.h"
#include "tests/crash/Writes.h"
#include "tests/paradox/TableRows.h"
#include "tests/support/FileSystems.h"
#include "tools/pennadex-db/Command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace paradox;

namespace {

using namespace crashwrites;
using testrows::readAll;
using testrows::Rows;
using Snapshot = std::map<std::string, std::vector<std::uint8_t>>;
using Faults = testfiles::FaultFileSystem;

// The drivers' file system: the POSIX one with faults injected where the run says.
Faults g_files;

OpenOptions faulty()
{
    OpenOptions options;
    options.fileSystem = &g_files;
    return options;
}

bool g_verbose = false;
// Every STRIDE-th step is swept (1: all of them), and recovery is ended at its steps after every RECOVERYEVERY-th of
// those; ROUNDS rounds of kills at random instants for each kind of table.
std::size_t g_stride = 1;
std::size_t g_recoveryEvery = 2;
int g_rounds = 20;

// Exit codes of the child processes.
enum Outcome : int {
    Completed = 0, // the driver's write returned
    FailedCleanly = 12, // the driver's write threw the expected I/O error, left the table as it was, and was redone
    Before = 20, // the verifier found the table as it was before the write
    After = 21, // ... as it is after the write
    Broken = 30, // anything else; the child says why on stderr
};

fs::path g_root;

Snapshot snapshot(const fs::path& dir)
{
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()]
            = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

void restore(const fs::path& dir, const Snapshot& files)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// ---- processes

using crashchild::Job;
using crashchild::runChild;

// A path as a job's word (UTF-8) and back.
std::string word(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathOf(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The records' values in one text, equal for equal records, to compare across processes.
std::string fingerprint(const Rows& rows)
{
    std::ostringstream out;
    for (const auto& r : rows) {
        for (const Value& v : r) {
            out << v.index() << ':';
            if (const auto* text = std::get_if<std::string>(&v))
                out << text->size() << ':' << *text;
            else if (const auto* number = std::get_if<std::int64_t>(&v))
                out << *number;
            else if (!std::holds_alternative<std::monostate>(v))
                throw std::runtime_error("a value of a kind the harness's tables do not hold");
            out << ';';
        }
        out << '\n';
    }
    return out.str();
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Scenario& scenarioNamed(const std::string& name)
{
    static const std::vector<Scenario> all = scenarios();
    for (const Scenario& s : all)
        if (s.name == name)
            return s;
    throw std::runtime_error("no scenario " + name);
}

std::string describe(const Rows& rows)
{
    std::ostringstream s;
    for (const auto& r : rows)
        s << std::get<std::int64_t>(r[0]) << ' ';
    return s.str();
}

// A fresh process's view: opens (and so recovers) the table, checks it and tells which state it holds.
int verifyJob(const fs::path& table, const std::string& before, const std::string& after)
{
    Rows now;
    {
        auto t = Table::open(table);
        now = readAll(*t);
    }
    std::ostringstream report;
    std::istringstream none;
    const int check = pennadexdb::checkCommand({table.string()}, {none, report, report});
    if (check != pennadexdb::ExitOk) {
        std::cerr << "  check failed:\n" << report.str();
        return int(Broken);
    }
    for (const auto& entry : fs::directory_iterator(table.parent_path()))
        if (entry.path().extension() == ".JNL") {
            std::cerr << "  a journal was left behind\n";
            return int(Broken);
        }
    const std::string seen = fingerprint(now);
    if (seen == before)
        return int(Before);
    if (seen == after)
        return int(After);
    std::cerr << "  records neither before nor after the write:\n    now    " << describe(now) << '\n';
    return int(Broken);
}

int verify(const fs::path& table, const Rows& before, const Rows& after)
{
    writeText(g_root / "before.txt", fingerprint(before));
    writeText(g_root / "after.txt", fingerprint(after));
    return runChild({"verify", word(table), word(g_root / "before.txt"), word(g_root / "after.txt")});
}

struct Tally
{
    int tried = 0;
    int survived = 0;
    void add(bool ok)
    {
        ++tried;
        survived += ok ? 1 : 0;
    }
};

struct Totals
{
    Tally kill, tear, recoveryKill, ioError, sigkill;
    int ioErrorsReported = 0;
    int writesAcknowledged = 0;
    std::vector<std::string> failures;
};

void fail(Totals& totals, const std::string& what)
{
    totals.failures.push_back(what);
    std::cerr << "FAILED: " << what << '\n';
}

void runScenario(const Scenario& s, Totals& totals)
{
    const fs::path dir = g_root / "write";
    const fs::path table = dir / "CRASH.DB";
    fs::remove_all(dir);
    fs::create_directories(dir);
    Table::create(table, design(s.keyed, s.memo));
    Rows before;
    {
        auto t = Table::open(table);
        for (int i = 1; i <= kRecords; ++i)
            t->insert(row(s.memo, 10 * i, 0));
        before = readAll(*t);
    }
    const Snapshot golden = snapshot(dir);

    // The reference run: the write's steps and the table after it.
    std::vector<Faults::Step> steps;
    {
        const fs::path stepsFile = g_root / "steps.txt";
        if (runChild({"reference", s.name, word(table), word(stepsFile)}) != Completed)
            throw std::runtime_error(s.name + ": the write fails without faults");
        std::istringstream lines(readText(stepsFile));
        for (std::string line; std::getline(lines, line);)
            steps.push_back({static_cast<Faults::StepKind>(line[0] - '0'), pathOf(line.substr(2))});
    }
    Rows after;
    {
        auto t = Table::open(table);
        after = readAll(*t);
    }
    if (after == before)
        throw std::runtime_error(s.name + ": the write changes nothing");
    if (g_verbose) {
        std::cout << s.name << ": " << steps.size() << " steps\n";
        const char* kinds[] = {"write", "sync", "truncate", "rename", "sync directory"};
        for (const auto& step : steps)
            std::cout << "    " << kinds[int(step.kind)] << ' ' << step.path.filename().string() << '\n';
    }

    writeText(g_root / "before.txt", fingerprint(before));
    auto driver = [&](Faults::Action action, std::size_t at, int error) {
        return runChild({"drive",
                         s.name,
                         word(table),
                         std::to_string(int(action)),
                         std::to_string(at),
                         std::to_string(error),
                         word(g_root / "before.txt")});
    };

    for (std::size_t n = 1; n <= steps.size(); n += g_stride) {
        const std::string at = s.name + ", step " + std::to_string(n) + " of " + std::to_string(steps.size());
        // Killed before step N.
        restore(dir, golden);
        int code = driver(Faults::Action::Kill, n, 0);
        if (code != Faults::kKilledExit) {
            fail(totals, at + ": the driver was not killed (exit " + std::to_string(code) + ")");
            continue;
        }
        const Snapshot crashed = snapshot(dir);
        code = verify(table, before, after);
        totals.kill.add(code == Before || code == After);
        if (code != Before && code != After)
            fail(totals, at + ": killed before the step");

        // Recovery killed at each of its own steps (after every other step of the write: the crashes in between
        // leave the same kinds of state).
        if ((n - 1) / g_stride % g_recoveryEvery == 0) {
            for (std::size_t m = 1;; ++m) {
                restore(dir, crashed);
                code = runChild({"recover", word(table), std::to_string(m)});
                if (code == Completed)
                    break;
                if (code != Faults::kKilledExit) {
                    // Recovery that fails without being ended would fail at every later step too.
                    fail(totals, at + ": recovery failed (exit " + std::to_string(code) + ")");
                    break;
                }
                code = verify(table, before, after);
                totals.recoveryKill.add(code == Before || code == After);
                if (code != Before && code != After)
                    fail(totals, at + ": recovery killed at its step " + std::to_string(m));
            }
        }

        // Torn: half of the step's bytes written.
        if (steps[n - 1].kind == Faults::StepKind::Write) {
            restore(dir, golden);
            driver(Faults::Action::Tear, n, 0);
            code = verify(table, before, after);
            totals.tear.add(code == Before || code == After);
            if (code != Before && code != After)
                fail(totals, at + ": torn write");
        }

        // The step fails as on a full or failing disk.
        const int error = n % 2 ? ENOSPC : EIO;
        restore(dir, golden);
        code = driver(Faults::Action::Fail, n, error);
        totals.ioErrorsReported += code == FailedCleanly ? 1 : 0;
        const bool clean = code == FailedCleanly || code == Completed;
        const int seen = clean ? verify(table, before, after) : int(Broken);
        totals.ioError.add(clean && seen == After);
        if (!clean || seen != After)
            fail(totals,
                 at + ": " + std::strerror(error) + " (driver " + std::to_string(code) + ", then "
                     + std::to_string(seen) + ")");
    }
    // Past the last step the write completes.
    restore(dir, golden);
    if (driver(Faults::Action::Kill, steps.size() + 1, 0) != Completed || verify(table, before, after) != After)
        fail(totals, s.name + ": the write does not complete past its last step");
}

// ---- repair

// In a fresh process: opens the table in DIR as the next program would and says whether it holds the damaged .DB of
// DAMAGED (Before; zeros past its old end aside, which an undone rewrite may leave) or REPAIRED with a backup of
// each file of DAMAGED (After).
int verifyRepairJob(const fs::path& dir, const Snapshot& damaged, const std::string& repaired)
{
    const fs::path table = dir / "CRASH.DB";
    std::optional<Rows> now;
    try {
        auto t = Table::open(table);
        now = readAll(*t);
    } catch (const Error&) {
        // A damaged table may not open.
    }
    const Snapshot files = snapshot(dir);
    const auto& was = damaged.at("CRASH.DB");
    const auto& is = files.at("CRASH.DB");
    if (is.size() >= was.size() && std::equal(was.begin(), was.end(), is.begin())
        && std::all_of(
            is.begin() + static_cast<std::ptrdiff_t>(was.size()), is.end(), [](std::uint8_t b) { return b == 0; }))
        return int(Before);
    if (!now || fingerprint(*now) != repaired) {
        std::cerr << "  the table is neither the damaged one nor the repaired one\n";
        return int(Broken);
    }
    std::ostringstream report;
    std::istringstream none;
    if (pennadexdb::checkCommand({table.string()}, {none, report, report}) != pennadexdb::ExitOk) {
        std::cerr << "  check failed on the repaired table:\n" << report.str();
        return int(Broken);
    }
    for (const auto& [name, bytes] : files)
        if (fs::path(name).extension() == ".JNL") {
            std::cerr << "  a journal was left behind\n";
            return int(Broken);
        }
    for (const auto& [name, bytes] : damaged) {
        const std::string ext = fs::path(name).extension().string();
        if (std::none_of(files.begin(), files.end(), [&](const auto& file) {
                return file.first.rfind("CRASH.backup-", 0) == 0 && fs::path(file.first).extension() == ext
                    && file.second == bytes;
            })) {
            std::cerr << "  the table was repaired without a whole backup of " << name << '\n';
            return int(Broken);
        }
    }
    return int(After);
}

int verifyRepair(const fs::path& dir, const Snapshot& damaged, const Rows& repaired)
{
    const fs::path damagedDir = g_root / "damaged";
    restore(damagedDir, damaged);
    writeText(g_root / "repaired.txt", fingerprint(repaired));
    return runChild({"verify-repair", word(dir), word(damagedDir), word(g_root / "repaired.txt")});
}

// A keyed table with memos whose .PX is gone and one block zeroed, and an unkeyed one whose chain loops, repaired
// with the process ended before each step and halfway through each write.
void killRepairs(Totals& totals)
{
    for (const bool keyed : {true, false}) {
        const std::string name = std::string("repair, ") + (keyed ? "keyed, memo" : "unkeyed");
        const fs::path dir = g_root / "repair";
        const fs::path table = dir / "CRASH.DB";
        fs::remove_all(dir);
        fs::create_directories(dir);
        Table::create(table, design(keyed, keyed));
        {
            auto t = Table::open(table);
            for (int i = 1; i <= kRecords; ++i)
                t->insert(row(keyed, 10 * i, 0));
        }
        Snapshot damaged = snapshot(dir);
        auto& db = damaged.at("CRASH.DB");
        const std::size_t headerSize = db[2] | (db[3] << 8), blockSize = db[5] * 1024u;
        const unsigned first = db[0x0E] | (db[0x0F] << 8);
        const std::size_t firstAt = headerSize + (first - 1) * blockSize;
        const std::size_t secondAt = headerSize + ((db[firstAt] | (db[firstAt + 1] << 8)) - 1) * blockSize;
        if (keyed) {
            damaged.erase("CRASH.PX");
            std::fill_n(db.begin() + static_cast<std::ptrdiff_t>(secondAt), blockSize, 0);
        } else {
            db[secondAt] = static_cast<std::uint8_t>(first);
            db[secondAt + 1] = static_cast<std::uint8_t>(first >> 8);
        }
        restore(dir, damaged);

        // The reference run: the repair's steps and the table after it.
        g_files.arm(Faults::Action::Kill, ~std::uint64_t{0});
        paradox::repair(table, {}, &g_files);
        const std::size_t steps = g_files.steps().size();
        g_files.disarm();
        Rows repaired;
        {
            auto t = Table::open(table);
            repaired = readAll(*t);
        }
        if (g_verbose)
            std::cout << name << ": " << steps << " steps\n";

        for (std::size_t n = 1; n <= steps; n += g_stride) {
            for (const Faults::Action action : {Faults::Action::Kill, Faults::Action::Tear}) {
                const bool tear = action == Faults::Action::Tear;
                const std::string at = name + ", step " + std::to_string(n) + " of " + std::to_string(steps)
                    + (tear ? ", torn" : ", killed before it");
                restore(dir, damaged);
                const int code = runChild({"repair", word(table), std::to_string(int(action)), std::to_string(n)});
                if (code != Faults::kKilledExit) {
                    fail(totals, at + ": the repair was not ended (exit " + std::to_string(code) + ")");
                    continue;
                }
                const int verdict = verifyRepair(dir, damaged, repaired);
                (tear ? totals.tear : totals.kill).add(verdict == Before || verdict == After);
                if (verdict != Before && verdict != After)
                    fail(totals, at);
            }
        }
    }
}

// ---- real kills at random instants

// One write of the loop, as the writer announces it before starting: what, which record, which values.
struct Op
{
    char kind = 0; // 'i' insert, 'u' update, 'd' delete
    std::int64_t id = 0;
    std::int64_t beforeId = 0; // unkeyed insert: the record it goes before (0: append)
    int variant = 0;
};

// The table as the writes so far make it: records by id and variant, in table order.
struct Model
{
    bool keyed = false;
    std::vector<std::pair<std::int64_t, int>> records;

    void apply(const Op& op)
    {
        auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == op.id; });
        if (op.kind == 'u' && it != records.end())
            it->second = op.variant;
        else if (op.kind == 'd' && it != records.end())
            records.erase(it);
        else if (op.kind == 'i' && keyed)
            records.insert(std::lower_bound(records.begin(),
                                            records.end(),
                                            std::make_pair(op.id, 0),
                                            [](const auto& a, const auto& b) { return a.first < b.first; }),
                           {op.id, op.variant});
        else if (op.kind == 'i') {
            auto at
                = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == op.beforeId; });
            records.insert(op.beforeId ? at : records.end(), {op.id, op.variant});
        }
    }

    Rows rows() const
    {
        Rows out;
        for (const auto& [id, variant] : records)
            out.push_back(row(true, id, variant));
        return out;
    }
};

// The writing loop of randomKills(), in the process that is killed (arguments: TABLE, KEYED, SEED, FIRST ID, the
// file it announces to, the ids in the table): announces 'r' once the table is open, then each write before it starts
// and a 'k' once it returned, until it is killed.
int writingLoop(const Job& job)
{
    const fs::path table = pathOf(job.at(1));
    const bool keyed = job.at(2) == "1";
    std::mt19937 r(static_cast<unsigned>(std::stoul(job.at(3))));
    std::int64_t id = std::stoll(job.at(4));
    std::FILE* out = std::fopen(job.at(5).c_str(), "wb");
    if (!out)
        return int(Broken);
    const auto announce = [out](const void* bytes, std::size_t size) {
        return std::fwrite(bytes, 1, size, out) == size && std::fflush(out) == 0;
    };
    std::vector<std::int64_t> ids;
    for (std::size_t i = 6; i < job.size(); ++i)
        ids.push_back(std::stoll(job[i]));
    try {
        auto t = Table::open(table);
        const char ready = 'r';
        if (!announce(&ready, 1))
            return int(Broken);
        for (;;) {
            Op op;
            const unsigned pick = r() % 10;
            op.variant = static_cast<int>(r() % 1000);
            if (pick < 4 || ids.size() < 8) {
                op.kind = 'i';
                op.id = id++;
                op.beforeId = keyed || r() % 3 == 0 ? 0 : ids[r() % ids.size()];
            } else {
                op.kind = pick < 8 ? 'u' : 'd';
                op.id = ids[r() % ids.size()];
            }
            if (!announce(&op, sizeof op))
                return int(Broken);
            if (op.kind == 'i') {
                if (op.beforeId)
                    t->insert(row(true, op.id, op.variant), find(*t, op.beforeId).first);
                else
                    t->insert(row(true, op.id, op.variant));
                ids.push_back(op.id);
            } else if (op.kind == 'u') {
                const auto [at, bytes] = find(*t, op.id);
                t->update(at, bytes, row(true, op.id, op.variant));
            } else {
                const auto [at, bytes] = find(*t, op.id);
                t->remove(at, bytes);
                ids.erase(std::find(ids.begin(), ids.end(), op.id));
            }
            const char done = 'k';
            if (!announce(&done, 1))
                return int(Broken);
        }
    } catch (const std::exception& e) {
        std::cerr << "  the writing loop failed: " << e.what() << '\n';
    }
    return int(Broken);
}

void randomKills(bool keyed, int rounds, Totals& totals)
{
    const fs::path dir = g_root / "loop";
    const fs::path table = dir / "LOOP.DB";
    fs::remove_all(dir);
    fs::create_directories(dir);
    Table::create(table, design(keyed, true));
    Model model{keyed, {}};
    {
        auto t = Table::open(table);
        for (int i = 1; i <= 20; ++i) {
            t->insert(row(true, 10 * i, 0));
            model.apply({'i', 10 * i, 0, 0});
        }
    }
    std::mt19937 rng(keyed ? 7 : 3);
    std::int64_t nextId = 100000;
    const fs::path announced = g_root / "announced.bin";
    for (int round = 0; round < rounds; ++round) {
        const unsigned seed = rng();
        Job job{"loop", word(table), keyed ? "1" : "0", std::to_string(seed), std::to_string(nextId), word(announced)};
        for (const auto& rec : model.records)
            job.push_back(std::to_string(rec.first));
        writeText(announced, "");
        crashchild::Running writer(job, g_root / "loop-output.txt");
        // Once the writer has the table open (its recovery of the last round's crash done), a while of writes.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fs::file_size(announced) == 0) {
            if (std::chrono::steady_clock::now() > limit)
                throw std::runtime_error("the writing loop did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        writer.kill();
        const bool killed = writer.waitKilled();
        // What the writer announced and acknowledged, after its 'r'.
        const std::string text = readText(announced);
        const std::vector<std::uint8_t> stream(text.begin() + (text.empty() ? 0 : 1), text.end());
        std::optional<Op> pending;
        for (std::size_t at = 0; at < stream.size();) {
            if (!pending) {
                if (stream.size() - at < sizeof(Op))
                    break;
                Op op;
                std::memcpy(&op, stream.data() + at, sizeof op);
                at += sizeof op;
                pending = op;
                nextId = std::max(nextId, op.id + 1);
            } else {
                model.apply(*pending);
                ++totals.writesAcknowledged;
                pending.reset();
                ++at;
            }
        }
        const std::string what
            = std::string("SIGKILL round ") + std::to_string(round + 1) + (keyed ? " (keyed)" : " (unkeyed)");
        if (!killed) {
            fail(totals, what + ": the writing loop ended on its own");
            totals.sigkill.add(false);
            continue;
        }
        Model with = model;
        if (pending)
            with.apply(*pending);
        const int code = verify(table, model.rows(), with.rows());
        totals.sigkill.add(code == Before || code == After);
        if (code == After)
            model = with;
        else if (code != Before) {
            fail(totals, what);
            return;
        }
    }
}

} // namespace

// The jobs of the children, by their first word.
int crashchild::runJob(const Job& job)
{
    const std::string& kind = job.at(0);
    if (kind == "verify")
        return verifyJob(pathOf(job.at(1)), readText(pathOf(job.at(2))), readText(pathOf(job.at(3))));
    if (kind == "verify-repair")
        return verifyRepairJob(pathOf(job.at(1)), snapshot(pathOf(job.at(2))), readText(pathOf(job.at(3))));
    if (kind == "loop")
        return writingLoop(job);
    if (kind == "reference") {
        // The write without faults, its steps noted one a line: KIND PATH.
        const Scenario& s = scenarioNamed(job.at(1));
        auto t = Table::open(pathOf(job.at(2)), faulty());
        g_files.arm(Faults::Action::Kill, ~std::uint64_t{0});
        s.write(*t);
        std::string lines;
        for (const Faults::Step& step : g_files.steps())
            lines += std::to_string(int(step.kind)) + ' ' + word(step.path) + '\n';
        writeText(pathOf(job.at(3)), lines);
        return int(Completed);
    }
    if (kind == "drive") {
        // The write with the fault ACTION at step AT (ERROR for a failing step).
        const Scenario& s = scenarioNamed(job.at(1));
        const auto action = static_cast<Faults::Action>(std::stoi(job.at(3)));
        const int error = std::stoi(job.at(5));
        auto t = Table::open(pathOf(job.at(2)), faulty());
        g_files.arm(action, std::stoull(job.at(4)), error);
        try {
            s.write(*t);
        } catch (const Error& e) {
            g_files.disarm();
            if (action != Faults::Action::Fail)
                throw;
            const std::string expected
                = std::string("I/O error.\n") + std::strerror(error) + "\nFile: " + g_files.faultedPath().string();
            if (e.code() != ErrorCode::IoError || e.what() != expected) {
                std::cerr << "  the error says \"" << e.what() << "\", expected \"" << expected << "\"\n";
                return int(Broken);
            }
            t->refresh();
            if (fingerprint(readAll(*t)) != readText(pathOf(job.at(6)))) {
                std::cerr << "  after the error the writer's own view is not the table as it was\n";
                return int(Broken);
            }
            s.write(*t);
            return int(FailedCleanly);
        }
        return int(Completed);
    }
    if (kind == "recover") {
        // Recovery, ended at its step M.
        g_files.arm(Faults::Action::Kill, std::stoull(job.at(2)));
        Table::open(pathOf(job.at(1)), faulty());
        return int(Completed);
    }
    if (kind == "repair") {
        g_files.arm(static_cast<Faults::Action>(std::stoi(job.at(2))), std::stoull(job.at(3)));
        paradox::repair(pathOf(job.at(1)), {}, &g_files);
        return int(Completed);
    }
    std::cerr << "no job " << kind << '\n';
    return int(Broken);
}

int main(int argc, char** argv)
{
    if (const std::optional<int> code = crashchild::childMain(argc, argv))
        return *code;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            g_stride = 3;
            g_recoveryEvery = 4;
            g_rounds = 6;
        } else if (arg == "--verbose") {
            g_verbose = true;
        } else if (arg == "--stride" && i + 1 < argc) {
            g_stride = std::max<std::size_t>(1, std::stoul(argv[++i]));
            g_recoveryEvery = 4;
        } else if (arg == "--rounds" && i + 1 < argc) {
            g_rounds = std::stoi(argv[++i]);
        } else {
            std::cerr << "usage: pennadex-crash-harness [--quick] [--verbose] [--stride N] [--rounds N]\n";
            return 2;
        }
    }
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    g_root = crashwrites::newFolder(base, "pennadex-crash-");
    if (g_root.empty()) {
        std::cerr << "cannot make a directory in " << base << '\n';
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    int status = 0;
    try {
        for (const Scenario& s : scenarios())
            runScenario(s, totals);
        killRepairs(totals);
        randomKills(false, g_rounds, totals);
        randomKills(true, g_rounds, totals);
    } catch (const std::exception& e) {
        std::cerr << "harness error: " << e.what() << '\n';
        status = 1;
    }
    fs::remove_all(g_root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const int tried = totals.kill.tried + totals.tear.tried + totals.recoveryKill.tried;
    const int survived = totals.kill.survived + totals.tear.survived + totals.recoveryKill.survived;
    std::cout << "Kill points: " << survived << " survived / " << tried << " tried\n"
              << "  killed before a step:         " << totals.kill.survived << " / " << totals.kill.tried << '\n'
              << "  torn write:                   " << totals.tear.survived << " / " << totals.tear.tried << '\n'
              << "  recovery killed at its steps: " << totals.recoveryKill.survived << " / "
              << totals.recoveryKill.tried << '\n'
              << "I/O errors (ENOSPC, EIO) at each step: " << totals.ioError.survived << " / " << totals.ioError.tried
              << " left the table as it was and were redone (" << totals.ioErrorsReported
              << " reported as errors; the others hit only the closing of the journal)\n"
              << "SIGKILL at random instants: " << totals.sigkill.survived << " survived / " << totals.sigkill.tried
              << " tried, " << totals.writesAcknowledged << " acknowledged writes kept\n"
              << "Time: " << seconds << " s\n";
    if (!totals.failures.empty() || status != 0) {
        std::cout << totals.failures.size() << " failures\n";
        return 1;
    }
    return 0;
}

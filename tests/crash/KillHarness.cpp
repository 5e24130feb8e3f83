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
// Usage: pennadex-crash-harness [--quick] [--verbose]   (--quick: fewer steps swept, for sanitizer builds)
#include "paradox/Repair.h"
#include "paradox/Table.h"
#include "tests/crash/Writes.h"
#include "tests/paradox/TableRows.h"
#include "tests/support/FileSystems.h"
#include "tools/pennadex-db/Command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
bool g_quick = false;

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

int runChild(const std::function<int()>& body)
{
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        int code = Broken;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::cerr << "  unexpected error: " << e.what() << '\n';
        }
        std::cout.flush();
        std::cerr.flush();
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -WTERMSIG(status);
}

std::string describe(const Rows& rows)
{
    std::ostringstream s;
    for (const auto& r : rows)
        s << std::get<std::int64_t>(r[0]) << ' ';
    return s.str();
}

// A fresh process's view: opens (and so recovers) the table, checks it and tells which state it holds.
int verify(const fs::path& table, const Rows& before, const Rows& after)
{
    return runChild([&] {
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
        if (now == before)
            return int(Before);
        if (now == after)
            return int(After);
        std::cerr << "  records neither before nor after the write:\n    now    " << describe(now) << "\n    before "
                  << describe(before) << "\n    after  " << describe(after) << '\n';
        return int(Broken);
    });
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
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe");
        const int code = runChild([&] {
            ::close(pipeFds[0]);
            auto t = Table::open(table, faulty());
            g_files.arm(Faults::Action::Kill, ~std::uint64_t{0});
            s.write(*t);
            for (const Faults::Step& step : g_files.steps()) {
                const std::string line = std::to_string(int(step.kind)) + ' ' + step.path.string() + '\n';
                if (::write(pipeFds[1], line.data(), line.size()) < 0)
                    return int(Broken);
            }
            return int(Completed);
        });
        ::close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        if (code != Completed)
            throw std::runtime_error(s.name + ": the write fails without faults");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            steps.push_back({static_cast<Faults::StepKind>(line[0] - '0'), line.substr(2)});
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

    auto driver = [&](Faults::Action action, std::size_t at, int error) {
        return runChild([&] {
            auto t = Table::open(table, faulty());
            g_files.arm(action, at, error);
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
                if (readAll(*t) != before) {
                    std::cerr << "  after the error the writer's own view is not the table as it was\n";
                    return int(Broken);
                }
                s.write(*t);
                return int(FailedCleanly);
            }
            return int(Completed);
        });
    };

    const std::size_t stride = g_quick ? 3 : 1;
    for (std::size_t n = 1; n <= steps.size(); n += stride) {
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
        if (n % (g_quick ? 4 : 2) == 1) {
            for (std::size_t m = 1;; ++m) {
                restore(dir, crashed);
                code = runChild([&] {
                    g_files.arm(Faults::Action::Kill, m);
                    Table::open(table, faulty());
                    return int(Completed);
                });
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
int verifyRepair(const fs::path& dir, const Snapshot& damaged, const Rows& repaired)
{
    return runChild([&] {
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
        if (!now || *now != repaired) {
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
    });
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

        const std::size_t stride = g_quick ? 3 : 1;
        for (std::size_t n = 1; n <= steps; n += stride) {
            for (const Faults::Action action : {Faults::Action::Kill, Faults::Action::Tear}) {
                const bool tear = action == Faults::Action::Tear;
                const std::string at = name + ", step " + std::to_string(n) + " of " + std::to_string(steps)
                    + (tear ? ", torn" : ", killed before it");
                restore(dir, damaged);
                const int code = runChild([&] {
                    g_files.arm(action, n);
                    paradox::repair(table, {}, &g_files);
                    return int(Completed);
                });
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
    for (int round = 0; round < rounds; ++round) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe");
        const unsigned seed = rng();
        const std::vector<std::pair<std::int64_t, int>> start = model.records;
        const std::int64_t firstId = nextId;
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            std::mt19937 r(seed);
            std::vector<std::int64_t> ids;
            for (const auto& rec : start)
                ids.push_back(rec.first);
            std::int64_t id = firstId;
            try {
                auto t = Table::open(table);
                const char ready = 'r';
                if (::write(pipeFds[1], &ready, 1) != 1)
                    ::_exit(Broken);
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
                    if (::write(pipeFds[1], &op, sizeof op) != sizeof op)
                        ::_exit(Broken);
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
                    if (::write(pipeFds[1], &done, 1) != 1)
                        ::_exit(Broken);
                }
            } catch (const std::exception& e) {
                std::cerr << "  the writing loop failed: " << e.what() << '\n';
            }
            ::_exit(Broken);
        }
        ::close(pipeFds[1]);
        // Once the writer has the table open (its recovery of the last round's crash done), a while of writes.
        char ready = 0;
        if (::read(pipeFds[0], &ready, 1) != 1 || ready != 'r')
            throw std::runtime_error("the writing loop did not start");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // What the writer announced and acknowledged.
        std::vector<std::uint8_t> stream;
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            stream.insert(stream.end(), buffer, buffer + n);
        ::close(pipeFds[0]);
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
        if (!WIFSIGNALED(status)) {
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

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            g_quick = true;
        else if (arg == "--verbose")
            g_verbose = true;
        else {
            std::cerr << "usage: pennadex-crash-harness [--quick] [--verbose]\n";
            return 2;
        }
    }
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "pennadex-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "cannot make a directory in " << base << '\n';
        return 1;
    }
    g_root = pattern;
    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    int status = 0;
    try {
        for (const Scenario& s : scenarios())
            runScenario(s, totals);
        killRepairs(totals);
        const int rounds = g_quick ? 6 : 20;
        randomKills(false, rounds, totals);
        randomKills(true, rounds, totals);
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

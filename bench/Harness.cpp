// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-bench: times the address book's operations against their anchors, each pair alternated in one run,
// and prints operation, size, median, anchor and ratio.
#include "bench/Contacts.h"
#include "bench/RawScan.h"

#include "data/ContactTable.h"
#include "data/QuickSearch.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "paradox/Table.h"

#include <QCoreApplication>
#include <QString>

// pxlib's header declares its C functions without C linkage.
extern "C" {
#include <paradox.h>
}
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// What the timed operations read lands here, so that no reading can be optimised away.
volatile std::size_t g_sink = 0;

// ---------------------------------------------------------------------------------------------------------------
// Options and places

struct Size
{
    std::string label; // "10k"
    std::uint64_t count = 0;
};

struct Options
{
    std::vector<Size> sizes;
    fs::path data; // cached tables, one folder per size
    fs::path build; // the build tree holding pennadex, pennadex-db and the bench's own programs
    int reps = 0; // 0: chosen by size
    bool smoke = false;
    std::string profile; // only repeat the component's quick search for this text on the last size, for a profiler
    bool searchOnly = false; // only the quick search and its anchors, at every size
    bool importOnly = false; // only the import and its anchor, at every size
};

Size parseSize(const std::string& text)
{
    std::uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K'))
        n *= 1000;
    else if (!text.empty() && (text.back() == 'M' || text.back() == 'm'))
        n *= 1000000;
    if (n == 0)
        throw std::runtime_error("not a size: " + text);
    return {text, n};
}

fs::path selfDirectory()
{
    return fs::canonical("/proc/self/exe").parent_path();
}

// The table that an operation works on: the cached one for reading, a copy for writing.
struct Dataset
{
    Size size;
    fs::path dir;
    fs::path table() const { return dir / "Pennadex" / "PennadexParadox.DB"; }
    fs::path plainSqlite() const { return dir / "contatti.sqlite"; }
    fs::path indexedSqlite() const { return dir / "contatti-indici.sqlite"; }
};

Dataset ensureData(const Options& options, const Size& size)
{
    Dataset d{size, options.data / size.label};
    if (fs::exists(d.dir / "complete"))
        return d;
    std::fprintf(
        stderr, "pennadex-bench: generating %s contacts in %s (not timed)\n", size.label.c_str(), d.dir.c_str());
    fs::create_directories(d.dir);
    const std::string command = (selfDirectory() / "pennadex-bench-data").string() + " '" + d.dir.string() + "' "
        + std::to_string(size.count);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("generating the " + size.label + " table failed");
    return d;
}

// ---------------------------------------------------------------------------------------------------------------
// Timing

using Clock = std::chrono::steady_clock;

struct Step
{
    std::function<void()> prepare; // untimed, before each run (may be empty)
    std::function<void()> run;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One measurement: elapsed time, and the processor time spent on it by this process and the processes it waited
// for. On a shared machine the second is what the code costs; the first adds the waits for the processor and the
// disk.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

Timing median(const std::vector<Timing>& v)
{
    std::vector<double> wall, cpu;
    for (const Timing& t : v) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {median(wall), median(cpu)};
}

double cpuSeconds()
{
    timespec self{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return double(self.tv_sec) + double(self.tv_nsec) / 1e9 + seconds(children.ru_utime) + seconds(children.ru_stime);
}

Timing timeOnce(const Step& step)
{
    if (step.prepare)
        step.prepare();
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    step.run();
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpu};
}

// Runs A and B alternately, REPS times each after one untimed warm-up each, swapping the order every round so
// that neither profits from running second. Returns the medians.
std::pair<Timing, Timing> alternate(const Step& a, const Step& b, int reps)
{
    timeOnce(a);
    timeOnce(b);
    std::vector<Timing> ta, tb;
    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            ta.push_back(timeOnce(a));
            tb.push_back(timeOnce(b));
        } else {
            tb.push_back(timeOnce(b));
            ta.push_back(timeOnce(a));
        }
    }
    return {median(ta), median(tb)};
}

// The same for a group: every round runs each step once, the order rotating by one each round. LIMITS caps the
// rounds of a step (0: all). Returns the medians, in the order of STEPS.
std::vector<Timing> alternateAll(const std::vector<Step>& steps, int reps, const std::vector<int>& limits)
{
    for (const Step& step : steps)
        timeOnce(step);
    std::vector<std::vector<Timing>> times(steps.size());
    for (int i = 0; i < reps; ++i)
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const std::size_t j = (k + std::size_t(i)) % steps.size();
            if (limits[j] == 0 || int(times[j].size()) < limits[j])
                times[j].push_back(timeOnce(steps[j]));
        }
    std::vector<Timing> medians;
    for (const auto& t : times)
        medians.push_back(median(t));
    return medians;
}

struct Row
{
    std::string operation;
    std::string size;
    Timing value;
    std::string anchor;
    Timing anchorValue;
    std::string unit = "s"; // "s" for times, "MB" for memory (then both members of a Timing hold the megabytes)
    double goal = 0; // the highest ratio the goal allows; 0 when the row has no goal
    std::string note;
    bool byWall = false; // judged on elapsed time: operations that wait for the disk by design (durable posts)
};

std::vector<Row> g_rows;

// What went wrong on the way (readers that disagree, a run that failed): the harness then exits with 1.
std::vector<std::string> g_failures;

void fail(const std::string& what)
{
    g_failures.push_back(what);
    std::fprintf(stderr, "pennadex-bench: FAILED: %s\n", what.c_str());
}

void record(Row row)
{
    g_rows.push_back(row);
    std::fprintf(stderr, "  %-46s %-5s done\n", row.operation.c_str(), row.size.c_str());
}

std::string formatTime(double s)
{
    char buf[32];
    if (s < 1e-6)
        std::snprintf(buf, sizeof buf, "%.0f ns", s * 1e9);
    else if (s < 1e-3)
        std::snprintf(buf, sizeof buf, "%.1f µs", s * 1e6);
    else if (s < 1)
        std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

std::string formatValue(double v, const std::string& unit)
{
    if (unit == "s")
        return formatTime(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, unit.c_str());
    return buf;
}

void printTable()
{
    std::printf("| Operation | Size | Median | CPU | Anchor | Anchor median | Anchor CPU | Ratio | Goal |\n");
    std::printf("|---|---|---:|---:|---|---:|---:|---:|---|\n");
    for (const Row& r : g_rows) {
        const bool memory = r.unit == "MB";
        const double ours = memory || r.byWall ? r.value.wall : r.value.cpu;
        const double theirs = memory || r.byWall ? r.anchorValue.wall : r.anchorValue.cpu;
        std::string ratio = "–";
        std::string goal;
        char buf[64];
        if (theirs > 0) {
            if (memory)
                std::snprintf(buf, sizeof buf, "%+.1f MB", ours - theirs);
            else
                std::snprintf(buf, sizeof buf, "%.2f%s", ours / theirs, r.byWall ? " (wall)" : "");
            ratio = buf;
        }
        if (r.goal > 0 && theirs > 0) {
            const bool met = memory ? ours - theirs <= r.goal : ours / theirs <= r.goal;
            if (memory)
                std::snprintf(buf, sizeof buf, "≤ +%.0f MB: %s", r.goal, met ? "met" : "missed");
            else
                std::snprintf(buf, sizeof buf, "≤ %.2f: %s", r.goal, met ? "met" : "missed");
            goal = buf;
        }
        if (!r.note.empty())
            goal += (goal.empty() ? "" : "; ") + r.note;
        const bool hasAnchor = r.anchorValue.wall > 0;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    r.operation.c_str(),
                    r.size.c_str(),
                    formatValue(r.value.wall, r.unit).c_str(),
                    memory ? "" : formatValue(r.value.cpu, r.unit).c_str(),
                    r.anchor.c_str(),
                    hasAnchor ? formatValue(r.anchorValue.wall, r.unit).c_str() : "",
                    hasAnchor && !memory ? formatValue(r.anchorValue.cpu, r.unit).c_str() : "",
                    ratio.c_str(),
                    goal.c_str());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The table component, as the data viewer uses it

// The contact table's settings, with the directory of DATASET instead of the program's relative one.
std::unique_ptr<TTable> contactTable(const fs::path& table)
{
    auto t = std::make_unique<TTable>();
    t->setObjectName(QStringLiteral("TableLista"));
    ContactTable::configure(*t);
    // A trailing backslash marks a directory name; the component reads it as a '/'.
    t->SetDatabaseName(QString::fromStdString(table.parent_path().string()) + u'\\');
    t->SetTableName(QString::fromStdString(table.filename().string()));
    return t;
}

// Reads what a grid shows of the record window: every field of every row.
std::size_t readWindow(TTable& t)
{
    std::size_t chars = 0;
    for (int row = 0; row < t.RecordCountInBuffer(); ++row)
        for (int field = 0; field < t.FieldCount(); ++field)
            chars += std::size_t(t.DisplayText(row, field).size());
    g_sink = g_sink + chars;
    return chars;
}

// The quick search with every match visited, as a viewer scrolled to the end would. Returns the matches.
std::uint64_t componentSearch(TTable& t, const QString& text)
{
    QuickSearch::install(t, text);
    TField* surname = t.FieldByName(QStringLiteral("Cognome"));
    std::uint64_t matches = 0;
    std::size_t chars = 0;
    while (!t.Eof()) {
        ++matches;
        chars += std::size_t(surname->AsString().size());
        t.Next();
    }
    g_sink = g_sink + chars;
    return matches;
}

// ---------------------------------------------------------------------------------------------------------------
// SQLite

struct Sqlite
{
    sqlite3* db = nullptr;
    explicit Sqlite(const fs::path& path)
    {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.string());
        exec("PRAGMA case_sensitive_like=OFF; PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;");
    }
    ~Sqlite() { sqlite3_close(db); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("SQLite: " + message);
        }
    }

    // The quick search's condition: each searched column LIKE 'text%' (ASCII letters fold: case_sensitive_like
    // off), every matching row stepped through with its columns read.
    std::uint64_t search(const std::string& text)
    {
        std::string literal;
        for (char c : text) {
            if (c == '\'')
                literal += '\'';
            literal += c;
        }
        literal = "'" + literal + "%'";
        const std::string sql = "SELECT Nome, Cognome, Telefono, TelefonoCell, email, Note, TelefonoAltro FROM contatti"
                                " WHERE Nome LIKE "
            + literal + " OR Cognome LIKE " + literal + " OR Telefono LIKE " + literal + " OR TelefonoCell LIKE "
            + literal + " OR Note LIKE " + literal;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
        std::uint64_t rows = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            bytes += std::size_t(sqlite3_column_bytes(stmt, 1));
        }
        sqlite3_finalize(stmt);
        g_sink = g_sink + bytes;
        return rows;
    }

    // One durable single-row change in autocommit mode (synchronous FULL, rollback journal).
    void run(const std::string& sql, const std::string& value)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
        sqlite3_bind_text(stmt, 1, value.data(), int(value.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
};

// ---------------------------------------------------------------------------------------------------------------
// pxlib

// The same quick search through pxlib: every record read with PX_get_record, the five fields decoded with
// PX_get_data_alpha and compared with the folding table.
std::uint64_t pxlibSearch(const fs::path& table, const std::string& text)
{
    pxdoc_t* doc = PX_new();
    if (!doc || PX_open_file(doc, table.c_str()) < 0) {
        if (doc)
            PX_delete(doc);
        throw std::runtime_error("pxlib cannot open " + table.string());
    }
    const auto& fold = bench::foldTable1252();
    std::string pattern = bench::toCp1252(text);
    for (char& c : pattern)
        c = char(fold[static_cast<unsigned char>(c)]);

    const int fieldCount = PX_get_num_fields(doc);
    pxfield_t* fields = PX_get_fields(doc);
    std::vector<int> offsets, lengths;
    int offset = 0;
    for (int f = 0; f < fieldCount; ++f) {
        const std::string name = fields[f].px_fname;
        if (name == "Nome" || name == "Cognome" || name == "Telefono" || name == "TelefonoCell" || name == "Note") {
            offsets.push_back(offset);
            lengths.push_back(fields[f].px_flen);
        }
        offset += fields[f].px_flen;
    }
    std::vector<char> record(std::size_t(doc->px_head->px_recordsize));
    const int records = PX_get_num_records(doc);
    std::uint64_t matches = 0;
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, record.data()))
            break;
        for (std::size_t f = 0; f < offsets.size(); ++f) {
            char* value = nullptr;
            if (PX_get_data_alpha(doc, record.data() + offsets[f], lengths[f], &value) > 0 && value) {
                const std::size_t n = std::strlen(value);
                bool match = n >= pattern.size();
                for (std::size_t i = 0; match && i < pattern.size(); ++i)
                    match = fold[static_cast<unsigned char>(value[i])] == static_cast<unsigned char>(pattern[i]);
                doc->free(doc, value);
                if (match) {
                    ++matches;
                    break;
                }
            }
        }
    }
    PX_close(doc);
    PX_delete(doc);
    return matches;
}

// ---------------------------------------------------------------------------------------------------------------
// Processes

struct ProcessResult
{
    double seconds = 0;
    long maxRssKb = 0;
    int status = 0;
};

// Runs ARGV in CWD with the extra environment ENV, output and messages discarded; times it from spawn to exit.
ProcessResult
runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const fs::path& cwd = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    for (const std::string& extra : env)
        environment.push_back(extra);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ProcessResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.maxRssKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The peak resident memory of ARGV run as a whole process, in KB, measured by pennadex-bench-peak so that the
// harness's own memory does not count; STATUS gets its exit status.
double peakMemoryKb(const std::vector<std::string>& argv, int& status)
{
    const fs::path out = fs::temp_directory_path() / ("pennadex-bench-peak-" + std::to_string(::getpid()));
    std::vector<std::string> wrapped{(selfDirectory() / "pennadex-bench-peak").string(), out.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    status = runProcess(wrapped).status;
    std::ifstream in(out);
    long kb = 0;
    if (!(in >> kb))
        throw std::runtime_error("pennadex-bench-peak gave no figure for " + argv[0]);
    fs::remove(out);
    return double(kb);
}

long long monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// A Qt program run offscreen with the show hook preloaded. Returns the time from spawn to the first window
// painted, from the click to the opened window painted (when CLICK is set), and the peak memory.
struct GuiRun
{
    Timing shown;
    Timing opened;
    double peakMb = 0;
};

// CLICK names a button to click once the first window is painted; EXPECTED is part of the object name of the window
// it must open (an error box instead would be timed for nothing).
GuiRun runGui(const fs::path& program,
              const fs::path& hook,
              const std::string& click,
              const std::string& expected,
              const fs::path& cwd)
{
    const fs::path report = fs::temp_directory_path() / ("pennadex-bench-" + std::to_string(getpid()) + ".report");
    fs::remove(report);
    std::vector<std::string> env
        = {"QT_QPA_PLATFORM=offscreen", "LD_PRELOAD=" + hook.string(), "PENNADEX_BENCH_REPORT=" + report.string()};
    if (!click.empty())
        env.push_back("PENNADEX_BENCH_CLICK=" + click);
    const long long spawned = monotonicNow();
    const ProcessResult p = runProcess({program.string()}, env, cwd);
    long long shown = 0, clicked = 0, painted = 0, shownCpu = 0, clickedCpu = 0, paintedCpu = 0, peakKb = 0;
    std::string opened;
    std::ifstream in(report);
    if (p.status != 0
        || !(in >> shown >> clicked >> painted >> opened >> shownCpu >> clickedCpu >> paintedCpu >> peakKb)
        || shown == 0)
        throw std::runtime_error(program.filename().string() + " did not report its window (exit status "
                                 + std::to_string(p.status) + ")");
    if (!click.empty() && (painted == 0 || opened.find(expected) == std::string::npos))
        throw std::runtime_error(program.filename().string() + ": " + click + " opened " + opened + ", not "
                                 + expected);
    fs::remove(report);
    GuiRun run;
    run.shown = {double(shown - spawned) / 1e9, double(shownCpu) / 1e9};
    if (!click.empty())
        run.opened = {double(painted - clicked) / 1e9, double(paintedCpu - clickedCpu) / 1e9};
    run.peakMb = double(peakKb) / 1024;
    return run;
}

// ---------------------------------------------------------------------------------------------------------------
// The benchmarks

int repsFor(const Options& o, const Size& s, int small, int large)
{
    if (o.reps > 0)
        return o.reps;
    if (o.smoke)
        return 1;
    return s.count >= 1000000 ? large : small;
}

// The note of a row whose readers counted the same things; readers that disagree fail the run.
std::string countsNote(const std::vector<std::pair<std::string, std::uint64_t>>& counts,
                       const std::string& what = "matches")
{
    for (const auto& [name, n] : counts)
        if (n != counts.front().second) {
            std::string note = what + " counts differ:";
            for (const auto& [who, m] : counts)
                note += " " + who + " " + std::to_string(m);
            fail(note);
            return note;
        }
    return counts.empty() ? std::string() : std::to_string(counts.front().second) + " " + what;
}

struct Prefix
{
    std::string label;
    std::string text;
};

const Prefix kPrefixes[] = {{"common", "ros"}, {"rare", "quagl"}, {"digits", "333"}};

void quickSearch(const Options& o, const Dataset& d)
{
    auto t = contactTable(d.table());
    t->Open();
    bench::MappedTable mapped(d.table().string());
    Sqlite plain(d.plainSqlite());
    Sqlite indexed(d.indexedSqlite());
    const int reps = repsFor(o, d.size, 11, 5);
    for (const Prefix& p : kPrefixes) {
        const QString text = QString::fromStdString(p.text);
        const std::string raw = bench::toCp1252(p.text);
        std::uint64_t ours = 0, limit = 0, noIndex = 0, withIndex = 0, px = 0;
        const Step component{[&] { t->SetFiltered(false); }, [&] { ours = componentSearch(*t, text); }};
        const std::string op = "Quick search \"" + p.text + "\" (" + p.label + "), every match visited";

        // One round times the component and each anchor once, in a rotating order; pxlib, the slowest by far,
        // only in the first rounds.
        const std::vector<Timing> m = alternateAll({component,
                                                    {{}, [&] { limit = mapped.countPrefix(raw); }},
                                                    {{}, [&] { noIndex = plain.search(p.text); }},
                                                    {{}, [&] { withIndex = indexed.search(p.text); }},
                                                    {{}, [&] { px = pxlibSearch(d.table(), p.text); }}},
                                                   reps,
                                                   {0, 0, 0, 0, o.searchOnly ? 1 : 3});
        const bool million = d.size.count >= 1000000;
        record({op, d.size.label, m[0], "physical-limit scan", m[1], "s", million ? 1.3 : 0, {}});
        record({op, d.size.label, m[0], "SQLite, no index", m[2], "s", 0, {}});
        record({op,
                d.size.label,
                m[0],
                "SQLite, 5 NOCASE indexes",
                m[3],
                "s",
                million && p.label == "common" ? 1.0 : 0,
                {}});
        record({op,
                d.size.label,
                m[0],
                "pxlib",
                m[4],
                "s",
                0,
                countsNote({{"component", ours},
                            {"scan", limit},
                            {"SQLite", noIndex},
                            {"SQLite+idx", withIndex},
                            {"pxlib", px}})});
    }
}

// Operations whose time must not grow with the table: each is run on the large table alternated with the same
// operation on the small one.
void growth(const Options& o, const Dataset& small, const Dataset& large, const fs::path& scratch)
{
    const int reps = repsFor(o, large.size, 11, 7);
    // With one size only (the smoke run) the pairs still run, but there is no growth to judge.
    const double growthGoal = large.size.count > small.size.count ? 1.5 : 0;

    auto openPage = [](const fs::path& table, int rows) {
        auto t = contactTable(table);
        t->SetBufferCount(rows);
        t->Open();
        readWindow(*t);
    };
    auto [a, b]
        = alternate({{}, [&] { openPage(large.table(), 25); }}, {{}, [&] { openPage(small.table(), 25); }}, reps);
    record({"Open the table and read the first page (25 rows)",
            large.size.label,
            a,
            "same at " + small.size.label,
            b,
            "s",
            growthGoal,
            {}});

    auto searchPage = [](const fs::path& table) {
        auto t = contactTable(table);
        t->SetBufferCount(5);
        t->Open();
        QuickSearch::install(*t, QStringLiteral("ros"));
        readWindow(*t);
    };
    auto [c, e] = alternate({{}, [&] { searchPage(large.table()); }}, {{}, [&] { searchPage(small.table()); }}, reps);
    record({"Search viewer: open, search \"ros\", first page (5 rows)",
            large.size.label,
            c,
            "same at " + small.size.label,
            e,
            "s",
            growthGoal,
            {}});

    auto big = contactTable(large.table());
    auto little = contactTable(small.table());
    for (TTable* t : {big.get(), little.get()}) {
        t->SetBufferCount(25);
        t->Open();
    }
    auto last = [](TTable& t) {
        return Step{[&t] { t.First(); },
                    [&t] {
                        t.Last();
                        readWindow(t);
                    }};
    };
    auto [f, g] = alternate(last(*big), last(*little), reps);
    record({"Last (and read the page it shows)",
            large.size.label,
            f,
            "same at " + small.size.label,
            g,
            "s",
            growthGoal,
            {}});
    big.reset();
    little.reset();

    // Writes go to copies, so that the cached tables stay as generated.
    auto copyOf = [&](const Dataset& d) {
        const fs::path dir = scratch / d.size.label / "Pennadex";
        fs::remove_all(dir.parent_path());
        fs::create_directories(dir);
        fs::copy_file(d.table(), dir / "PennadexParadox.DB");
        fs::copy_file(d.plainSqlite(), scratch / d.size.label / "contatti.sqlite");
        return dir / "PennadexParadox.DB";
    };
    const fs::path bigCopy = copyOf(large);
    const fs::path littleCopy = copyOf(small);
    std::map<std::string, std::unique_ptr<Sqlite>> sql;
    sql[large.size.label] = std::make_unique<Sqlite>(scratch / large.size.label / "contatti.sqlite");
    sql[small.size.label] = std::make_unique<Sqlite>(scratch / small.size.label / "contatti.sqlite");
    big = contactTable(bigCopy);
    little = contactTable(littleCopy);
    for (TTable* t : {big.get(), little.get()}) {
        t->SetBufferCount(25);
        t->Open();
    }
    // Every post changes the record: a write of equal bytes may be skipped, by us or by SQLite.
    auto noteText = [](int& flip) { return ++flip % 2 ? "Richiamare lunedì" : "Già sentito"; };
    std::vector<std::unique_ptr<int>> counters;
    auto edit = [&](TTable& t) {
        int& flip = *counters.emplace_back(std::make_unique<int>(0));
        return Step{[&t] { t.First(); },
                    [&t, &flip, noteText] {
                        t.Edit();
                        t.FieldByName(QStringLiteral("Note"))->SetAsString(QString::fromUtf8(noteText(flip)));
                        t.Post();
                    }};
    };
    auto insert = [](TTable& t) {
        return Step{[&t] { t.First(); },
                    [&t] {
                        t.Insert();
                        t.FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Niccolò"));
                        t.FieldByName(QStringLiteral("Cognome"))->SetAsString(QStringLiteral("D'Ambrosio"));
                        t.FieldByName(QStringLiteral("TelefonoCell"))->SetAsString(QStringLiteral("333 1234567"));
                        t.Post();
                    }};
    };
    auto [h, k] = alternate(edit(*big), edit(*little), reps);
    record(
        {"Post an edit (durable)", large.size.label, h, "same at " + small.size.label, k, "s", growthGoal, {}, true});
    auto [l, m] = alternate(insert(*big), insert(*little), reps);
    record(
        {"Post an insert (durable)", large.size.label, l, "same at " + small.size.label, m, "s", growthGoal, {}, true});

    for (const auto& [d, t] : {std::pair{large, big.get()}, std::pair{small, little.get()}}) {
        Sqlite& s = *sql[d.size.label];
        int flip = 0;
        auto [p, q] = alternate(
            edit(*t), {{}, [&] { s.run("UPDATE contatti SET Note = ?1 WHERE rowid = 1", noteText(flip)); }}, reps);
        record({"Post an edit (durable)", d.size.label, p, "SQLite durable UPDATE of one row", q, "s", 1.0, {}, true});
        auto [r, u] = alternate(insert(*t),
                                {{},
                                 [&] {
                                     s.run("INSERT INTO contatti(Nome, Cognome, TelefonoCell)"
                                           " VALUES('Niccolò', ?1, '333 1234567')",
                                           "D'Ambrosio");
                                 }},
                                reps);
        record(
            {"Post an insert (durable)", d.size.label, r, "SQLite durable INSERT of one row", u, "s", 1.0, {}, true});
    }
}

void wholeProcessSearch(const Options& o, const Dataset& d)
{
    const fs::path tool = o.build / "tools" / "pennadex-db" / "pennadex-db";
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "pennadex-bench: %s not built, whole-process search skipped\n", tool.c_str());
        return;
    }
    const fs::path scan = selfDirectory() / "pennadex-bench-scan";
    const int reps = repsFor(o, d.size, 11, 7);
    int failed = 0;
    auto [a, b] = alternate({{},
                             [&] {
                                 failed |= runProcess({tool.string(), "search", d.table().string(), "zzqx"}).status;
                             }},
                            {{},
                             [&] {
                                 failed |= runProcess({scan.string(), d.table().string(), "zzqx"}).status;
                             }},
                            reps);
    record({"pennadex-db search \"zzqx\" (no match), whole process",
            d.size.label,
            a,
            "physical-limit scan process",
            b,
            "s",
            d.size.count >= 1000000 ? 1.5 : 0,
            failed ? "a run failed" : ""});
}

// The program's start to its search bar painted, against the minimal Qt program; then "Lista" and its memory.
void program(const Options& o, const Dataset& small, const Dataset& large)
{
    const fs::path app = o.build / "app" / "pennadex";
    const fs::path minimal = selfDirectory() / "pennadex-bench-minimal";
    const fs::path hook = selfDirectory() / "libpennadex-bench-hook.so";
    if (!fs::exists(app)) {
        std::fprintf(stderr, "pennadex-bench: %s not built, start-up and Lista skipped\n", app.c_str());
        return;
    }
    const int reps = repsFor(o, large.size, 11, 7);
    const double growthGoal = large.size.count > small.size.count ? 1.5 : 0;
    // The program opens "..\Pennadex" from its current directory: a folder beside the table's.
    auto cwdFor = [](const Dataset& d) {
        fs::create_directories(d.dir / "cwd");
        return d.dir / "cwd";
    };
    std::vector<Timing> startApp, startMinimal;
    std::vector<double> rssMinimal;
    alternate({{}, [&] { startApp.push_back(runGui(app, hook, {}, {}, cwdFor(small)).shown); }},
              {{},
               [&] {
                   const GuiRun r = runGui(minimal, hook, {}, {}, {});
                   startMinimal.push_back(r.shown);
                   rssMinimal.push_back(r.peakMb);
               }},
              repsFor(o, small.size, 21, 21)); // whatever the sizes: a start takes a twentieth of a second
    record({"Start-up until the search bar is painted",
            "–",
            median(startApp),
            "minimal Qt program, same 4 controls",
            median(startMinimal),
            "s",
            1.25,
            {}});

    std::vector<Timing> listLarge, listSmall;
    std::vector<double> rssLarge;
    alternate({{},
               [&] {
                   const GuiRun r = runGui(app, hook, "ButtonLista", "FormLista", cwdFor(large));
                   listLarge.push_back(r.opened);
                   rssLarge.push_back(r.peakMb);
               }},
              {{}, [&] { listSmall.push_back(runGui(app, hook, "ButtonLista", "FormLista", cwdFor(small)).opened); }},
              reps);
    record({"\"Lista\" until its first page is painted",
            large.size.label,
            median(listLarge),
            "same at " + small.size.label,
            median(listSmall),
            "s",
            growthGoal,
            {}});
    record({"Peak memory with the list viewer open",
            large.size.label,
            {median(rssLarge), median(rssLarge)},
            "minimal Qt program (peak)",
            {median(rssMinimal), median(rssMinimal)},
            "MB",
            32,
            {}});
}

// ---------------------------------------------------------------------------------------------------------------
// Import

// Writes COUNT generated contacts (the same as the cached tables') to PATH as the CSV file an address book exports:
// a header naming the contact fields, RFC 4180 quoting, UTF-8.
void writeContactsCsv(const fs::path& path, std::uint64_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto cell = [&](const std::string& s, char after) {
        if (s.find_first_of(",\"\r\n") != std::string::npos) {
            out << '"';
            for (char c : s)
                out << (c == '"' ? "\"\"" : std::string(1, c));
            out << '"';
        } else {
            out << s;
        }
        out << after;
    };
    out << "Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n";
    bench::ContactGenerator generator;
    for (std::uint64_t i = 0; i < count; ++i) {
        const bench::Contact c = generator.next();
        cell(c.nome, ',');
        cell(c.cognome, ',');
        cell(c.telefono, ',');
        cell(c.telefonoCell, ',');
        cell(c.email, ',');
        cell(c.note, ',');
        cell(c.telefonoAltro, '\r');
        out << '\n';
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t sqliteRows(const fs::path& db)
{
    Sqlite sql(db);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(sql.db, "SELECT count(*) FROM contatti", -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(sql.db));
    std::uint64_t rows = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        rows = std::uint64_t(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return rows;
}

// pennadex-db import of a CSV file into an empty contact table (one transaction, durable) against SQLite's import
// of the same rows in one transaction with synchronous=FULL, both whole processes; then the import's peak memory
// against the tool's when it only opens the table.
void importFromCsv(const Options& o, const Size& size, const fs::path& scratch)
{
    const fs::path tool = o.build / "tools" / "pennadex-db" / "pennadex-db";
    const fs::path sqliteImport = selfDirectory() / "pennadex-bench-sqlite-import";
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "pennadex-bench: %s not built, import skipped\n", tool.c_str());
        return;
    }
    const fs::path dir = scratch / ("import-" + size.label);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path csv = dir / "contatti.csv";
    writeContactsCsv(csv, size.count);
    const fs::path table = dir / "RUBRICA.DB";
    const fs::path db = dir / "contatti.sqlite";
    auto freshTable = [&] {
        fs::remove(table);
        fs::remove(fs::path(table).replace_extension(".JNL"));
        if (runProcess({tool.string(), "create", table.string()}).status != 0)
            throw std::runtime_error("pennadex-db create failed");
    };
    auto freshDb = [&] {
        fs::remove(db);
        fs::remove(db.string() + "-journal");
    };
    int failed = 0;
    const int reps = repsFor(o, size, 5, 3);
    auto [ours, theirs]
        = alternate({freshTable,
                     [&] {
                         failed |= runProcess({tool.string(), "import", table.string(), csv.string()}).status;
                     }},
                    {freshDb,
                     [&] {
                         failed |= runProcess({sqliteImport.string(), db.string(), csv.string()}).status;
                     }},
                    reps);
    if (failed)
        fail("import of " + size.label + ": a run failed");
    // The last run of each left its rows: every reader must count them all.
    paradox::OpenOptions readOnly;
    readOnly.readOnly = true;
    const std::uint64_t tableRows = paradox::Table::open(table, readOnly)->recordCount();
    const std::string counts
        = countsNote({{"file", size.count}, {"pennadex-db", tableRows}, {"SQLite", sqliteRows(db)}}, "rows");
    record({"pennadex-db import of a CSV file (one transaction, durable), whole process",
            size.label,
            ours,
            "SQLite: same rows, one transaction, synchronous=FULL, whole process",
            theirs,
            "s",
            2.0,
            counts,
            true});

    // Memory in runs of their own (untimed), each import into a fresh table; then the tool on the full table.
    std::vector<double> peakKb;
    std::vector<double> idleKb;
    for (int i = 0; i < std::max(3, reps); ++i) {
        freshTable();
        int status = 0;
        peakKb.push_back(peakMemoryKb({tool.string(), "import", table.string(), csv.string()}, status));
        failed |= status;
    }
    for (int i = 0; i < std::max(3, reps); ++i) {
        int status = 0;
        idleKb.push_back(peakMemoryKb({tool.string(), "info", table.string()}, status));
        failed |= status;
    }
    if (failed)
        fail("import of " + size.label + ": a run for its memory failed");
    const double peak = median(peakKb) / 1024;
    const double idle = median(idleKb) / 1024;
    record({"Peak memory of pennadex-db import",
            size.label,
            {peak, peak},
            "pennadex-db info on the table (peak)",
            {idle, idle},
            "MB",
            size.count >= 1000000 ? 64.0 : 0.0,
            {}});
    fs::remove_all(dir);
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    o.build = selfDirectory().parent_path();
    o.data = selfDirectory() / "data";
    std::string sizes = "10k,100k,1M";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--sizes")
            sizes = value();
        else if (arg == "--data")
            o.data = value();
        else if (arg == "--build")
            o.build = value();
        else if (arg == "--reps")
            o.reps = std::atoi(value().c_str());
        else if (arg == "--smoke")
            o.smoke = true;
        else if (arg == "--profile")
            o.profile = value();
        else if (arg == "--search-only")
            o.searchOnly = true;
        else if (arg == "--import-only")
            o.importOnly = true;
        else
            throw std::runtime_error("unknown option " + arg
                                     + "\nusage: pennadex-bench [--sizes 10k,100k,1M] [--data DIR] [--build DIR] "
                                       "[--reps N] [--smoke] [--profile TEXT] [--search-only] [--import-only]");
    }
    std::stringstream list(sizes);
    for (std::string item; std::getline(list, item, ',');)
        o.sizes.push_back(parseSize(item));
    if (o.sizes.empty())
        throw std::runtime_error("no sizes");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        const Options o = parseOptions(argc, argv);
        if (o.importOnly) {
            for (const Size& s : o.sizes) {
                std::fprintf(stderr, "pennadex-bench: %s\n", s.label.c_str());
                importFromCsv(o, s, o.data / "scratch");
            }
            printTable();
            return g_failures.empty() ? 0 : 1;
        }
        std::vector<Dataset> data;
        for (const Size& s : o.sizes)
            data.push_back(ensureData(o, s));
        if (!o.profile.empty()) {
            auto t = contactTable(data.back().table());
            t->Open();
            const int rounds = o.reps > 0 ? o.reps : 5;
            for (int i = 0; i < rounds; ++i) {
                t->SetFiltered(false);
                std::printf("%llu matches\n",
                            static_cast<unsigned long long>(componentSearch(*t, QString::fromStdString(o.profile))));
            }
            return 0;
        }
        const fs::path scratch = o.data / "scratch";
        for (const Dataset& d : data) {
            std::fprintf(stderr, "pennadex-bench: %s\n", d.size.label.c_str());
            quickSearch(o, d);
            if (!o.searchOnly)
                wholeProcessSearch(o, d);
        }
        if (o.searchOnly) {
            printTable();
            return g_failures.empty() ? 0 : 1;
        }
        const Dataset& small = data.front();
        const Dataset& large = data.back();
        growth(o, small, large, scratch);
        program(o, small, large);
        for (const Dataset& d : data)
            importFromCsv(o, d.size, scratch);
        fs::remove_all(scratch);
        printTable();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pennadex-bench: %s\n", error.what());
        printTable();
        return 1;
    }
    for (const std::string& failure : g_failures)
        std::fprintf(stderr, "pennadex-bench: failed: %s\n", failure.c_str());
    return g_failures.empty() ? 0 : 1;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Two processes edit one table at random at the same time, through the table
// component (with its record locks) and through the engine with records read a
// while ago (the lost-update guard). Every write is logged, in the order it
// reached the file, by the engine's commit hook while the writer still holds
// the table's write lock. At the end the table must equal a serial replay of
// the log on a fresh table, the log must hold exactly the writes the two
// processes saw succeed, and the table must pass `pennadex-db check`. Every
// refusal must be justified: a record refused as locked was held, at that
// moment, by the other process's edit of a record with its identity (its key,
// or unkeyed its values); a record refused as changed or deleted was changed or
// deleted by a logged write made after it was read.
//
//   StressSharing [--operations N] [--seed S]     N operations per process and
//   table (default 1500)
//
// Prints the operations tried, succeeded and refused by kind and reason; exits
// 1 on any mismatch.
#include "dataset/Table.h"
#include "paradox/Table.h"
#include "tools/pennadex-db/Command.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using paradox::Value;
using Values = std::vector<Value>;

const char* currentOperation = "setting up";

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "StressSharing: %s: %s\n", currentOperation, message.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

// ---- what the processes count
// ----------------------------------------------------------------------------------

enum Kind { Insert, Update, Delete, KindCount };
enum Outcome { Succeeded, Locked, Changed, Deleted, KeyViolation, OutcomeCount };
const char* const kindNames[] = {"insert", "update", "delete"};
const char* const outcomeNames[] = {"succeeded", "locked", "changed", "deleted", "key violation"};

struct Figures
{
    std::array<std::array<long, OutcomeCount>, KindCount> count{};
    long viaComponent = 0; // operations made through the table component (the
                           // rest through the engine)
    long cancelledEdits = 0; // edits ended with Cancel on purpose

    void add(const Figures& other)
    {
        for (int k = 0; k < KindCount; ++k)
            for (int o = 0; o < OutcomeCount; ++o)
                count[k][o] += other.count[k][o];
        viaComponent += other.viaComponent;
        cancelledEdits += other.cancelledEdits;
    }
    long tried(int kind) const
    {
        long n = 0;
        for (long c : count[kind])
            n += c;
        return n;
    }
    long succeeded() const { return count[Insert][Succeeded] + count[Update][Succeeded] + count[Delete][Succeeded]; }
};

// The refusals the engine may answer a write with when someone else got there
// first; anything else is a fault.
Outcome outcomeOf(const paradox::Error& e)
{
    switch (e.code()) {
    case paradox::ErrorCode::RecordLocked:
        return Locked;
    case paradox::ErrorCode::RecordChanged:
        return Changed;
    case paradox::ErrorCode::RecordDeleted:
        return Deleted;
    case paradox::ErrorCode::KeyViolation:
        return KeyViolation;
    default:
        die(std::string("unexpected engine error: ") + e.what());
    }
}

// ---- the table
// -------------------------------------------------------------------------------------------------

struct Design
{
    const char* title;
    bool keyed;
    const char* fileName;
};

paradox::TableSpec tableSpec(bool keyed)
{
    paradox::TableSpec design;
    design.fields = {{"Id", paradox::FieldType::Alpha, 6},
                     {"Nome", paradox::FieldType::Alpha, 20},
                     {"Numero", paradox::FieldType::Long},
                     {"Note", paradox::FieldType::Memo, 10}};
    design.keyFields = keyed ? 1 : 0;
    design.blockSizeKb = 1; // small blocks: the writes split and free blocks often
    return design;
}

constexpr int kIdentityFields = 3; // Id, Nome, Numero: the fields before the memo
constexpr int kKeys = 90; // ids K000..K089: inserts and key changes collide now and then
const char* const names[] = {"Anna", "Bruno", "Carla", "Dario", "Elena", "Fabio", "Giulia", "Nicolò", "Zoë"};

std::string idOf(int n)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "K%03d", n % kKeys);
    return buffer;
}

// A note of 0 to 400 characters: blank, inside the 10-byte leader, or in the
// memo file.
Value noteOf(std::mt19937& random)
{
    const int length = std::uniform_int_distribution<int>(0, 400)(random);
    if (length == 0)
        return std::monostate{};
    std::string text;
    const char* word = names[random() % std::size(names)];
    while (int(text.size()) < length)
        text += std::string(word) + ' ';
    text.resize(std::size_t(length));
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80))
        text.pop_back(); // no accented letter cut in half
    return text.empty() ? Value{} : Value{text};
}

Values randomValues(std::mt19937& random)
{
    return {idOf(int(random() % kKeys)),
            std::string(names[random() % std::size(names)]),
            std::int64_t(random() % 100000),
            noteOf(random)};
}

// ---- the log
// ---------------------------------------------------------------------------------------------------
// One entry per write: a 4-byte length, then the kind and the old and new
// values in their text form, each length-prefixed. Written with one write() on
// an O_APPEND descriptor under the table's write lock.

void putText(std::string& out, const std::string& text)
{
    const auto n = std::uint32_t(text.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += text;
}

std::string takeText(const std::string& in, std::size_t& at)
{
    if (at + 4 > in.size())
        die("the log is cut short");
    std::uint32_t n = 0;
    std::memcpy(&n, in.data() + at, 4);
    at += 4;
    if (at + n > in.size())
        die("the log is cut short");
    std::string text = in.substr(at, n);
    at += n;
    return text;
}

std::vector<std::string> texts(const paradox::Table& table, const Values& values)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back(paradox::formatValue(values[i], table.fields()[i]));
    return out;
}

std::vector<std::string> texts(paradox::Table& table, std::span<const std::uint8_t> record)
{
    return texts(table, table.values(record));
}

struct LogEntry
{
    paradox::Table::WriteKind kind;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::size_t offset = 0; // where the entry starts in the log
};

void logWrites(int fd)
{
    paradox::Table::setCommitHook(
        [fd](paradox::Table& table, paradox::Table::WriteKind kind, const Values& before, const Values& after) {
            std::string body(1, char(kind));
            for (const Values* values : {&before, &after}) {
                const auto cells = texts(table, *values);
                body += char(cells.size());
                for (const std::string& cell : cells)
                    putText(body, cell);
            }
            std::string entry;
            putText(entry, body);
            if (::write(fd, entry.data(), entry.size()) != ssize_t(entry.size()))
                die("cannot append to the log");
        });
}

std::vector<LogEntry> readLog(const std::filesystem::path& path)
{
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            data.append(buffer, n);
        std::fclose(f);
    }
    std::vector<LogEntry> entries;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t offset = at;
        const std::string body = takeText(data, at);
        std::size_t p = 0;
        if (body.empty())
            die("empty log entry");
        LogEntry e{paradox::Table::WriteKind(body[p++]), {}, {}, offset};
        for (auto* cells : {&e.before, &e.after}) {
            const int n = static_cast<unsigned char>(body.at(p++));
            for (int i = 0; i < n; ++i)
                cells->push_back(takeText(body, p));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---- what justifies a refusal
// -------------------------------------------------------------------------------
// Each worker writes, one per line, the edits it held a record lock for and the
// refusals it met, to a file of its own: "L start end cells..." and "R outcome
// start end logOffset cells...", fields separated by \x1f.

std::int64_t now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Held
{
    std::int64_t start = 0, end = 0;
    std::vector<std::string> cells;
};

struct Refusal
{
    Outcome outcome = Locked;
    std::int64_t start = 0, end = 0;
    std::size_t readAt = 0; // log size before the refused record was read (0: not known)
    std::vector<std::string> cells;
    int worker = 0;
};

std::string joinFields(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& f : fields)
        line += f + '\x1f';
    return line;
}

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
        fields.push_back(line.substr(from, at - from));
    return fields;
}

// ---- one worker process
// ----------------------------------------------------------------------------------------

class Worker
{
public:
    Worker(const std::filesystem::path& table, bool keyed, unsigned seed, int logFd, std::filesystem::path notes)
        : m_path(table)
        , m_keyed(keyed)
        , m_random(seed)
        , m_logFd(logFd)
        , m_notesPath(std::move(notes))
    {
        m_engine = paradox::Table::open(table);
        m_component.setObjectName(QStringLiteral("TableStress"));
        m_component.SetDatabaseName(QString::fromStdString(table.parent_path().string()).replace(u'/', u'\\') + u'\\');
        m_component.SetTableName(QString::fromStdString(table.filename().string()));
        m_component.Open();
    }

    Figures run(int operations)
    {
        for (int i = 0; i < operations; ++i) {
            const int pick = int(m_random() % 100);
            if (pick < 12)
                move();
            else if (pick < 45)
                componentEdit();
            else if (pick < 60)
                componentInsert();
            else if (pick < 72)
                componentDelete();
            else if (pick < 80)
                remember();
            else
                engineWrite();
        }
        m_component.Close();
        FILE* notes = std::fopen(m_notesPath.c_str(), "wb");
        if (!notes)
            die("cannot write the worker's notes");
        for (const std::string& line : m_notes)
            std::fprintf(notes, "%s\n", line.c_str());
        std::fclose(notes);
        return m_figures;
    }

private:
    void count(Kind kind, Outcome outcome, bool viaComponent)
    {
        ++m_figures.count[kind][outcome];
        if (viaComponent)
            ++m_figures.viaComponent;
    }

    std::size_t logSize() const
    {
        struct stat st
        {
        };
        if (::fstat(m_logFd, &st) != 0)
            die("cannot read the log's size");
        return std::size_t(st.st_size);
    }

    // The identity of the component's current record: its fields as the log
    // writes them, but for the memo, whose text a record read a while ago may no
    // longer reach.
    std::vector<std::string> currentCells()
    {
        std::vector<std::string> cells;
        for (int f = 0; f < kIdentityFields; ++f)
            cells.push_back(m_component.Fields(f)->AsString().toStdString());
        return cells;
    }

    void noteHeld(std::int64_t start, const std::vector<std::string>& cells)
    {
        std::vector<std::string> fields = {"L", std::to_string(start), std::to_string(now())};
        fields.insert(fields.end(), cells.begin(), cells.end());
        m_notes.push_back(joinFields(fields));
    }

    void noteRefusal(Outcome outcome, std::int64_t start, std::size_t readAt, const std::vector<std::string>& cells)
    {
        if (outcome == Succeeded || outcome == KeyViolation)
            return;
        std::vector<std::string> fields
            = {"R", std::to_string(int(outcome)), std::to_string(start), std::to_string(now()), std::to_string(readAt)};
        fields.insert(fields.end(), cells.begin(), cells.end());
        m_notes.push_back(joinFields(fields));
    }

    void pause()
    {
        // Now and then hold on a moment, so that the other process meets our locks
        // and our stale reads.
        if (m_random() % 3 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_random() % 1500));
    }

    void move()
    {
        currentOperation = "move";
        try {
            switch (m_random() % 5) {
            case 0:
                m_component.First();
                break;
            case 1:
                m_component.Last();
                break;
            case 2:
                m_component.Refresh();
                break;
            default:
                m_component.MoveBy(int(m_random() % 21) - 10);
            }
        } catch (const paradox::Error& e) {
            // Moving while the other process rewrites the blocks being read can meet
            // a stale view; the component reads the table again by itself, so no move
            // may report one. Any other error is a fault as well.
            if (e.code() == paradox::ErrorCode::RecordChanged || e.code() == paradox::ErrorCode::RecordDeleted)
                die(std::string("a move through the table component reported a stale view: ") + e.what());
            throw;
        }
    }

    void setValues(const Values& values, bool keepKey)
    {
        for (int f = 0; f < m_component.FieldCount(); ++f) {
            if (f == 0 && keepKey)
                continue;
            const auto& value = values[std::size_t(f)];
            TField* field = m_component.Fields(f);
            if (paradox::isBlank(value))
                field->Clear();
            else
                field->SetAsString(
                    QString::fromStdString(paradox::formatValue(value, m_engine->fields()[std::size_t(f)])));
        }
    }

    void componentEdit()
    {
        currentOperation = "componentEdit";
        if (m_component.IsEmpty()) {
            componentInsert();
            return;
        }
        const std::vector<std::string> shown = currentCells();
        const std::int64_t start = now();
        try {
            m_component.Edit();
        } catch (const paradox::Error& e) {
            count(Update, outcomeOf(e), true);
            noteRefusal(outcomeOf(e), start, 0, shown);
            return;
        }
        const std::vector<std::string> edited = currentCells();
        setValues(randomValues(m_random),
                  m_random() % 4 != 0); // a quarter of the edits change the key
        pause();
        if (m_random() % 10 == 0) {
            m_component.Cancel();
            ++m_figures.cancelledEdits;
        } else {
            post(Update, edited);
        }
        noteHeld(start, edited);
    }

    void componentInsert()
    {
        currentOperation = "componentInsert";
        if (m_random() % 2)
            m_component.Append();
        else
            m_component.Insert();
        setValues(randomValues(m_random), false);
        pause();
        post(Insert, {});
    }

    // EDITED: the record being edited as it was read.
    void post(Kind kind, const std::vector<std::string>& edited)
    {
        currentOperation = kind == Insert ? "post of an insert" : "post of an edit";
        const std::int64_t start = now();
        try {
            m_component.Post();
            count(kind, Succeeded, true);
        } catch (const paradox::Error& e) {
            count(kind, outcomeOf(e), true);
            noteRefusal(outcomeOf(e), start, 0, edited);
            m_component.Cancel();
        }
    }

    void componentDelete()
    {
        currentOperation = "componentDelete";
        if (m_component.IsEmpty())
            return;
        const std::vector<std::string> shown = currentCells();
        const std::int64_t start = now();
        try {
            m_component.Delete();
            count(Delete, Succeeded, true);
        } catch (const paradox::Error& e) {
            count(Delete, outcomeOf(e), true);
            noteRefusal(outcomeOf(e), start, 0, shown);
        }
    }

    // Reads a record through the engine, to write it later from what may by then
    // be a stale copy.
    void remember()
    {
        currentOperation = "remember";
        m_rememberedAt = logSize();
        const std::uint64_t pick = m_random();
        // The scan takes no lock: a commit of the other worker's that lands under it is refused as a change, and the
        // scan is made again, as the table component makes it again.
        for (int attempt = 1;; ++attempt) {
            try {
                m_engine->refresh();
                const auto n = m_engine->recordCount();
                if (n == 0)
                    return;
                std::uint64_t skip = pick % n;
                m_engine->scan(std::nullopt, false, [&](paradox::RowId row, const std::uint8_t* record) {
                    if (skip-- > 0)
                        return true;
                    m_remembered = {row, std::vector<std::uint8_t>(record, record + m_engine->recordSize())};
                    return false;
                });
                return;
            } catch (const paradox::Error& e) {
                if (e.code() != paradox::ErrorCode::RecordChanged || attempt == 20)
                    throw;
            }
        }
    }

    void engineWrite()
    {
        currentOperation = "engineWrite";
        if (!m_remembered || m_random() % 5 == 0) {
            try {
                m_engine->insert(randomValues(m_random));
                count(Insert, Succeeded, false);
            } catch (const paradox::Error& e) {
                count(Insert, outcomeOf(e), false);
            }
            return;
        }
        const auto [hint, bytes] = *m_remembered;
        m_remembered.reset();
        m_engine->refresh();
        const paradox::RowId row = m_engine->locate(bytes, hint).value_or(hint);
        const bool update = m_random() % 2;
        const std::int64_t start = now();
        try {
            if (update) {
                Values values = randomValues(m_random);
                if (m_keyed && m_random() % 2)
                    values[0] = m_engine->value(bytes, 0);
                m_engine->update(row, bytes, values);
            } else {
                m_engine->remove(row, bytes);
            }
            count(update ? Update : Delete, Succeeded, false);
        } catch (const paradox::Error& e) {
            count(update ? Update : Delete, outcomeOf(e), false);
            std::vector<std::string> cells;
            for (int f = 0; f < kIdentityFields; ++f)
                cells.push_back(paradox::formatValue(m_engine->value(bytes, f), m_engine->fields()[std::size_t(f)]));
            noteRefusal(outcomeOf(e), start, m_rememberedAt, cells);
        }
    }

    std::filesystem::path m_path;
    bool m_keyed;
    std::mt19937 m_random;
    std::unique_ptr<paradox::Table> m_engine;
    TTable m_component;
    std::optional<std::pair<paradox::RowId, std::vector<std::uint8_t>>> m_remembered;
    std::size_t m_rememberedAt = 0;
    Figures m_figures;
    int m_logFd;
    std::filesystem::path m_notesPath;
    std::vector<std::string> m_notes;
};

// Reads the notes of worker W: its held locks into HELD[W], its refusals into
// REFUSALS.
void readNotes(const std::filesystem::path& path, int w, std::vector<Held>& held, std::vector<Refusal>& refusals)
{
    std::ifstream in(path);
    if (!in)
        die("cannot read the notes " + path.string());
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = splitFields(line);
        if (f.size() >= 3 && f[0] == "L") {
            held.push_back({std::stoll(f[1]), std::stoll(f[2]), std::vector<std::string>(f.begin() + 3, f.end())});
        } else if (f.size() >= 5 && f[0] == "R") {
            refusals.push_back({Outcome(std::stoi(f[1])),
                                std::stoll(f[2]),
                                std::stoll(f[3]),
                                std::size_t(std::stoull(f[4])),
                                std::vector<std::string>(f.begin() + 5, f.end()),
                                w});
        } else {
            die("a worker's notes are damaged: " + path.string());
        }
    }
}

// The fields that tell records apart in the notes: all but the memo.
bool sameRecord(const std::vector<std::string>& logged, const std::vector<std::string>& cells)
{
    return logged.size() >= std::size_t(kIdentityFields) && std::equal(cells.begin(), cells.end(), logged.begin());
}

// True when R was justified: see the top of this file.
bool justified(const Refusal& r, bool keyed, const std::vector<Held>& otherHeld, const std::vector<LogEntry>& log)
{
    if (r.outcome == Locked) {
        for (const Held& h : otherHeld) {
            const bool same
                = keyed ? !h.cells.empty() && !r.cells.empty() && h.cells[0] == r.cells[0] : h.cells == r.cells;
            if (same && h.start <= r.end && r.start <= h.end)
                return true;
        }
        return false;
    }
    for (const LogEntry& e : log) {
        if (e.offset >= r.readAt && e.kind != paradox::Table::WriteKind::Insert && sameRecord(e.before, r.cells))
            return true;
    }
    return false;
}

// ---- replay and comparison
// -------------------------------------------------------------------------------------

Values parse(paradox::Table& table, const std::vector<std::string>& cells)
{
    Values values;
    for (std::size_t i = 0; i < cells.size(); ++i)
        values.push_back(cells[i].empty() ? Value{} : paradox::parseValue(cells[i], table.fields()[i]));
    return values;
}

// The first record whose values read as CELLS.
std::optional<paradox::RowId> find(paradox::Table& table, const std::vector<std::string>& cells)
{
    for (auto row = table.first(); row; row = table.next(*row)) {
        const auto record = table.record(*row);
        if (texts(table, record) == cells)
            return row;
    }
    return std::nullopt;
}

void replay(const std::filesystem::path& path, bool keyed, const std::vector<LogEntry>& log)
{
    paradox::Table::create(path, tableSpec(keyed));
    const auto table = paradox::Table::open(path);
    long n = 0;
    for (const LogEntry& e : log) {
        ++n;
        if (e.kind == paradox::Table::WriteKind::Insert) {
            table->insert(parse(*table, e.after));
            continue;
        }
        const auto row = find(*table, e.before);
        if (!row)
            die("replay: entry " + std::to_string(n) + " changes a record the replay does not hold");
        const auto stored = table->record(*row);
        const std::vector<std::uint8_t> expected(stored.begin(), stored.end());
        if (e.kind == paradox::Table::WriteKind::Update)
            table->update(*row, expected, parse(*table, e.after));
        else
            table->remove(*row, expected);
    }
}

// Every record's values as one text, in table order.
std::vector<std::string> contents(const std::filesystem::path& path)
{
    paradox::OpenOptions options;
    options.readOnly = true;
    const auto table = paradox::Table::open(path, options);
    std::vector<std::string> rows;
    for (auto row = table->first(); row; row = table->next(*row)) {
        std::string line;
        for (const std::string& cell : texts(*table, table->record(*row)))
            line += cell + '\t';
        rows.push_back(std::move(line));
    }
    return rows;
}

bool checkPasses(const std::filesystem::path& path, std::string& report)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int code = pennadexdb::run({"check", path.string()}, {in, out, err});
    report = out.str() + err.str();
    return code == pennadexdb::ExitOk;
}

void printFigures(const Design& design, int operations, const Figures& f, long logged, std::size_t records)
{
    std::printf("%s, 2 processes x %d operations (%ld through the table "
                "component, %ld through the engine):\n",
                design.title,
                operations,
                f.viaComponent,
                f.tried(Insert) + f.tried(Update) + f.tried(Delete) - f.viaComponent);
    std::printf("  %-8s %7s", "", "tried");
    for (const char* o : outcomeNames)
        std::printf(" %13s", o);
    std::printf("\n");
    for (int k = 0; k < KindCount; ++k) {
        std::printf("  %-8s %7ld", kindNames[k], f.tried(k));
        for (int o = 0; o < OutcomeCount; ++o)
            std::printf(" %13ld", f.count[k][o]);
        std::printf("\n");
    }
    std::printf("  edits cancelled on purpose: %ld; writes logged in commit "
                "order: %ld (seed records included); records "
                "at the end: %zu\n",
                f.cancelledEdits,
                logged,
                records);
}

bool runDesign(const Design& design, const std::filesystem::path& dir, int operations, unsigned seed, int workers)
{
    const std::filesystem::path table = dir / design.fileName;
    const std::filesystem::path logPath = dir / (std::string(design.fileName) + ".log");
    paradox::Table::create(table, tableSpec(design.keyed));
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        die("cannot create the log: " + std::string(std::strerror(errno)));
    logWrites(log);

    // Seed records, logged like every other write.
    std::mt19937 random(seed);
    long seeded = 0;
    {
        const auto t = paradox::Table::open(table);
        for (int i = 0; i < 45; ++i) {
            try {
                t->insert(randomValues(random));
                ++seeded;
            } catch (const paradox::Error& e) {
                outcomeOf(e);
            }
        }
    }

    int results[2][2];
    pid_t children[2];
    for (int w = 0; w < workers; ++w) {
        if (::pipe(results[w]) != 0)
            die("pipe");
        children[w] = ::fork();
        if (children[w] < 0)
            die("fork");
        if (children[w] == 0) {
            ::close(results[w][0]);
            Figures figures;
            try {
                Worker worker(table,
                              design.keyed,
                              seed * 7919u + unsigned(w) + 1u,
                              log,
                              dir / (std::string(design.fileName) + ".notes" + std::to_string(w)));
                figures = worker.run(operations);
            } catch (const std::exception& e) {
                die(std::string("worker: ") + e.what());
            }
            if (::write(results[w][1], &figures, sizeof figures) != ssize_t(sizeof figures))
                die("cannot report the figures");
            ::_exit(0);
        }
        ::close(results[w][1]);
    }
    Figures total;
    bool ok = true;
    for (int w = 0; w < workers; ++w) {
        Figures figures;
        const bool got = ::read(results[w][0], &figures, sizeof figures) == ssize_t(sizeof figures);
        ::close(results[w][0]);
        int status = 0;
        ::waitpid(children[w], &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "StressSharing: worker %d failed\n", w + 1);
            ok = false;
        }
        total.add(figures);
    }
    paradox::Table::setCommitHook({});
    ::close(log);
    if (!ok)
        return false;

    const std::vector<LogEntry> entries = readLog(logPath);
    std::vector<Held> held[2];
    std::vector<Refusal> refusals;
    for (int w = 0; w < workers; ++w)
        readNotes(dir / (std::string(design.fileName) + ".notes" + std::to_string(w)), w, held[w], refusals);
    const std::filesystem::path replayed = dir / (std::string("R") + design.fileName);
    replay(replayed, design.keyed, entries);
    std::vector<std::string> actual = contents(table);
    std::vector<std::string> expected = contents(replayed);
    printFigures(design, operations, total, long(entries.size()), actual.size());

    if (long(entries.size()) != seeded + total.succeeded()) {
        std::printf("  FAIL: the log holds %zu writes, the processes saw %ld succeed\n",
                    entries.size(),
                    seeded + total.succeeded());
        ok = false;
    }
    if (!design.keyed) {
        // An unkeyed table's order depends on where each insert was placed; compare
        // the records as a multiset.
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
    }
    if (actual != expected) {
        std::printf("  FAIL: the table (%zu records) differs from the serial "
                    "replay (%zu records)\n",
                    actual.size(),
                    expected.size());
        ok = false;
    } else {
        std::printf("  the table equals the serial replay of the log\n");
    }
    if (design.keyed) {
        std::vector<std::string> ids;
        for (const std::string& row : actual)
            ids.push_back(row.substr(0, row.find('\t')));
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
            std::printf("  FAIL: a key is stored twice\n");
            ok = false;
        }
    }
    long unjustified = 0;
    for (const Refusal& r : refusals) {
        static const std::vector<Held> none;
        if (justified(r, design.keyed, workers == 2 ? held[1 - r.worker] : none, entries))
            continue;
        if (++unjustified <= 5) {
            std::string cells;
            for (const std::string& c : r.cells)
                cells += c.substr(0, 20) + "|";
            std::printf("  FAIL: worker %d was refused (%s) without cause: %s\n",
                        r.worker + 1,
                        outcomeNames[r.outcome],
                        cells.c_str());
        }
    }
    std::printf("  refusals (locked, changed, deleted): %zu, each justified by "
                "the other's lock or a logged write: %s\n",
                refusals.size(),
                unjustified ? "no" : "yes");
    if (unjustified)
        ok = false;
    std::string report;
    if (!checkPasses(table, report)) {
        std::printf("  FAIL: pennadex-db check:\n%s", report.c_str());
        ok = false;
    }
    for (int k = 0; k < KindCount; ++k) {
        if (total.count[k][Succeeded] == 0) {
            std::printf("  FAIL: no %s succeeded\n", kindNames[k]);
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    int operations = 1500;
    int workers = 2;
    unsigned seed = unsigned(std::random_device()());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--operations" && i + 1 < argc)
            operations = std::atoi(argv[++i]);
        else if (arg == "--workers" && i + 1 < argc)
            workers = std::clamp(std::atoi(argv[++i]), 1, 2);
        else if (arg == "--seed" && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else
            die("usage: StressSharing [--operations N] [--seed S]");
    }
    char dirTemplate[] = "/tmp/pennadex-stress-XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate);
    if (!dir)
        die("cannot create a temporary directory");
    std::printf("seed %u\n", seed);
    std::fflush(stdout);

    bool ok = true;
    for (const Design& design : {Design{"keyed table with memos", true, "KEYED.DB"},
                                 Design{"unkeyed table with memos", false, "UNKEYED.DB"}}) {
        ok = runDesign(design, dir, operations, seed, workers) && ok;
        std::fflush(stdout);
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    } else {
        std::printf("the tables and logs are kept in %s\n", dir);
    }
    return ok ? 0 : 1;
}

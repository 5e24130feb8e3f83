// SPDX-License-Identifier: GPL-3.0-or-later
// The power-loss harness: what a table may look like after the machine loses power in the middle of a write, and
// whether the next opener makes it whole.
//
// A write runs once through a file system that records every create, write, truncation, sync, rename, remove and
// folder sync the engine makes; a sync counts only when the operating system's layer reports that it made it (its
// own fsync or FlushFileBuffers, a folder sync, a rename written through), so a sync left out of that layer shows.
// Then, for every point of that record (before the first step, between any two, after the last), the images a power cut
// may leave are built from the files as they were before the write:
//
// - each file holds what its last sync made durable, plus, of the writes and truncations made since, none, all, the
//   first half (in the order they were made), or a seeded random subset; or all of them with the last write torn at
//   a 512- or 4096-byte sector boundary (only the sectors before it, or only those after it);
// - the folder lists its files as its last sync left them (files created or renamed since are missing, files
//   removed since are back), or as they are, or as they are but for one of the changes made since its last sync
//   (a file system may write a folder's changes in any order until the folder is synced).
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
using testrows::readAll;
using testrows::Rows;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>; // the folder: file name -> bytes

bool g_verbose = false;
bool g_quick = false;
std::string g_only;
fs::path g_root;

// ---- recording

struct Op
{
    enum Kind { Create, Write, Truncate, Sync, Rename, Remove, SyncFolder };
    Kind kind = Write;
    std::string name; // the file (a rename's source)
    std::string to; // a rename's target
    std::uint64_t offset = 0; // where a write goes; a truncation's size
    Bytes bytes;
};

const char* kindName(Op::Kind kind)
{
    static const char* names[] = {"create", "write", "truncate", "sync", "rename", "remove", "sync folder"};
    return names[kind];
}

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

// ---- the disk as a power cut leaves it

// Applies the bytes [FROM, TO) of write OP (all of it when TO is 0), or truncation OP, to CONTENT.
void apply(Bytes& content, const Op& op, std::uint64_t from = 0, std::uint64_t to = 0)
{
    if (op.kind == Op::Truncate) {
        content.resize(static_cast<std::size_t>(op.offset));
        return;
    }
    if (to == 0)
        to = op.bytes.size();
    const std::uint64_t end = op.offset + to;
    if (content.size() < end)
        content.resize(static_cast<std::size_t>(end));
    std::copy(op.bytes.begin() + static_cast<std::ptrdiff_t>(from),
              op.bytes.begin() + static_cast<std::ptrdiff_t>(to),
              content.begin() + static_cast<std::ptrdiff_t>(op.offset + from));
}

// The files by identity (a rename moves a name, not the bytes), what their last sync made durable, the writes made
// since, and the folder as it is and as its last sync left it.
struct Disk
{
    std::vector<Bytes> durable;
    std::vector<Bytes> current;
    std::map<std::string, int> folder;
    std::map<std::string, int> durableFolder;
    std::vector<std::pair<int, const Op*>> pending; // unsynced writes and truncations, in the order made
    struct FolderChange
    {
        Op::Kind kind;
        std::string name, to;
        int id = -1;
    };
    std::vector<FolderChange> folderPending; // creates, renames and removes since the folder's last sync

    explicit Disk(const Files& base)
    {
        for (const auto& [name, bytes] : base) {
            folder[name] = static_cast<int>(durable.size());
            durable.push_back(bytes);
            current.push_back(bytes);
        }
        durableFolder = folder;
    }

    int fileOf(const std::string& name) const
    {
        const auto it = folder.find(name);
        if (it == folder.end())
            throw std::runtime_error("a step on a file that is not there: " + name);
        return it->second;
    }

    void step(const Op& op)
    {
        switch (op.kind) {
        case Op::Create:
            folder[op.name] = static_cast<int>(durable.size());
            folderPending.push_back({op.kind, op.name, {}, folder[op.name]});
            durable.emplace_back();
            current.emplace_back();
            break;
        case Op::Write:
        case Op::Truncate: {
            const int id = fileOf(op.name);
            apply(current[static_cast<std::size_t>(id)], op);
            pending.emplace_back(id, &op);
            break;
        }
        case Op::Sync: {
            const int id = fileOf(op.name);
            durable[static_cast<std::size_t>(id)] = current[static_cast<std::size_t>(id)];
            std::erase_if(pending, [id](const auto& p) { return p.first == id; });
            break;
        }
        case Op::Rename:
            folderPending.push_back({op.kind, op.name, op.to, fileOf(op.name)});
            folder[op.to] = fileOf(op.name);
            folder.erase(op.name);
            break;
        case Op::Remove:
            fileOf(op.name);
            folderPending.push_back({op.kind, op.name, {}, -1});
            folder.erase(op.name);
            break;
        case Op::SyncFolder:
            durableFolder = folder;
            folderPending.clear();
            break;
        }
    }

    struct Tear
    {
        std::size_t pending = 0; // which of the pending writes is torn
        std::uint64_t from = 0, to = 0; // the bytes of it that landed
    };

    // The folder as its last sync left it with every change made since but the SKIPth: a file system may write a
    // folder's changes in any order until it is synced.
    std::map<std::string, int> folderWithout(std::size_t skip) const
    {
        std::map<std::string, int> out = durableFolder;
        for (std::size_t i = 0; i < folderPending.size(); ++i) {
            const FolderChange& c = folderPending[i];
            if (i == skip)
                continue;
            if (c.kind == Op::Create) {
                out[c.name] = c.id;
            } else if (c.kind == Op::Rename) {
                out.erase(c.name);
                out[c.to] = c.id;
            } else {
                out.erase(c.name);
            }
        }
        return out;
    }

    // The files with the pending steps KEEP says, one of them torn when TEAR, listed as FOLDERNOW or the durable one.
    Files image(const std::vector<bool>& keep, const std::optional<Tear>& tear, bool folderNow) const
    {
        return image(keep, tear, folderNow ? folder : durableFolder);
    }
    Files image(const std::vector<bool>& keep,
                const std::optional<Tear>& tear,
                const std::map<std::string, int>& listing) const
    {
        std::vector<Bytes> files = durable;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Bytes& content = files[static_cast<std::size_t>(pending[i].first)];
            if (tear && tear->pending == i)
                apply(content, *pending[i].second, tear->from, tear->to);
            else if (keep[i])
                apply(content, *pending[i].second);
        }
        Files out;
        for (const auto& [name, id] : listing)
            out[name] = files[static_cast<std::size_t>(id)];
        return out;
    }
};

// ---- checking an image

std::uint64_t hashOf(const Files& files)
{
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ULL;
        }
        h ^= n;
        h *= 1099511628211ULL;
    };
    for (const auto& [name, bytes] : files) {
        mix(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        mix(bytes.data(), bytes.size());
    }
    return h;
}

void writeFolder(const fs::path& dir, const Files& files)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (dir / name).string());
    }
}

Files readFolder(const fs::path& dir)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::string describe(const std::optional<Rows>& rows)
{
    if (!rows)
        return "no table";
    std::ostringstream s;
    s << rows->size() << " records:";
    for (const auto& r : *rows) {
        // A damaged table may hold records whose first field is blank or not a number.
        if (const auto* id = r.empty() ? nullptr : std::get_if<std::int64_t>(&r[0]))
            s << ' ' << *id;
        else
            s << " ?";
    }
    return s.str();
}

// A state the table may be in: its records, or nullopt for no table at all.
using State = std::optional<Rows>;

// Opens the table in IMAGE as the next program would and says what is wrong with it ("" when it holds one of
// ALLOWED, checks clean and has no journal left).
std::string judge(const Files& image, const std::string& tableName, const std::vector<State>& allowed)
{
    const fs::path dir = g_root / "image";
    writeFolder(dir, image);
    const fs::path table = dir / tableName;
    State now;
    try {
        auto t = Table::open(table);
        now = readAll(*t);
    } catch (const paradox::Error& e) {
        if (e.code() != ErrorCode::TableNotFound)
            return std::string("the table does not open: ") + e.what();
    }
    if (now) {
        std::ostringstream report;
        std::istringstream none;
        if (pennadexdb::checkCommand({table.string()}, {none, report, report}) != pennadexdb::ExitOk)
            return "check fails:\n" + report.str();
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".JNL")
                return "a journal was left behind";
    }
    if (std::find(allowed.begin(), allowed.end(), now) != allowed.end())
        return {};
    std::string why = "the table holds " + describe(now) + "; expected";
    for (const State& s : allowed)
        why += "\n    " + describe(s);
    return why;
}

// ---- sweeping the points of a record

struct Totals
{
    std::size_t points = 0;
    std::size_t images = 0;
    std::vector<std::string> failures;
};

struct Sweep
{
    std::string name;
    std::string tableName;
    Files base; // the folder before the first step, all of it durable
    std::vector<Op> ops;
    std::vector<State> states; // before the first change, after each
    std::vector<std::size_t> returned; // how many steps had been made when each change returned
};

// The changes that had returned once K steps were made.
std::size_t returnedBy(const Sweep& s, std::size_t k)
{
    return static_cast<std::size_t>(
        std::count_if(s.returned.begin(), s.returned.end(), [k](std::size_t r) { return r <= k; }));
}

// Checks every image of every point of S; AT, when set, is told each point with the folder as the kill harness
// would leave it there (every step made, nothing lost) and as the power cut leaves it when nothing unsynced
// survives, for recovery to be swept from.
void sweep(const Sweep& s,
           Totals& totals,
           const std::function<void(std::size_t k, const std::vector<State>& allowed, const Files& image)>& at = {})
{
    Disk disk(s.base);
    std::size_t images = 0;
    std::size_t failures = 0;
    std::unordered_set<std::uint64_t> seen;
    const std::size_t stride = g_quick ? 3 : 1;
    for (std::size_t k = 0; k <= s.ops.size(); ++k) {
        if (k > 0)
            disk.step(s.ops[k - 1]);
        if (k % stride != 0 && k != s.ops.size())
            continue;
        ++totals.points;
        const std::size_t done = returnedBy(s, k);
        std::vector<State> allowed{s.states[done]};
        if (done + 1 < s.states.size())
            allowed.push_back(s.states[done + 1]);

        const std::size_t n = disk.pending.size();
        std::vector<std::pair<std::string, std::vector<bool>>> keeps;
        keeps.push_back({"unsynced writes dropped", std::vector<bool>(n, false)});
        if (n > 0)
            keeps.push_back({"unsynced writes kept", std::vector<bool>(n, true)});
        if (n > 1) {
            std::vector<bool> prefix(n, false);
            std::fill_n(prefix.begin(), n / 2, true);
            keeps.push_back({"the first half of the unsynced writes kept", prefix});
            std::mt19937 rng(static_cast<unsigned>(k * 7919 + n));
            for (int r = 0; r < (g_quick ? 1 : 3); ++r) {
                std::vector<bool> subset(n);
                for (std::size_t i = 0; i < n; ++i)
                    subset[i] = rng() % 2 == 0;
                keeps.push_back({"a random subset of the unsynced writes kept (seed " + std::to_string(k * 7919 + n)
                                     + ", draw " + std::to_string(r + 1) + ")",
                                 subset});
            }
        }
        std::vector<std::pair<std::string, Disk::Tear>> tears;
        for (std::size_t i = n; i-- > 0;) {
            const Op& op = *disk.pending[i].second;
            if (op.kind != Op::Write)
                continue;
            for (const std::uint64_t sector : {512u, 4096u}) {
                // The sector boundary nearest the middle of the write, inside it.
                const std::uint64_t start = op.offset, end = op.offset + op.bytes.size();
                const std::uint64_t b = (start + op.bytes.size() / 2 + sector / 2) / sector * sector;
                if (b <= start || b >= end)
                    continue;
                const std::string what = "the last unsynced write (" + op.name + " at " + std::to_string(op.offset)
                    + ", " + std::to_string(op.bytes.size()) + " bytes) torn at a " + std::to_string(sector)
                    + "-byte sector, ";
                tears.push_back({what + "its first part landed", {i, 0, b - start}});
                tears.push_back({what + "its last part landed", {i, b - start, op.bytes.size()}});
            }
            break;
        }

        std::vector<std::pair<std::string, std::map<std::string, int>>> listings{
            {"folder as last synced", disk.durableFolder}};
        if (disk.folder != disk.durableFolder)
            listings.push_back({"folder as it is", disk.folder});
        for (std::size_t i = 0; disk.folderPending.size() > 1 && i < disk.folderPending.size(); ++i) {
            const Disk::FolderChange& c = disk.folderPending[i];
            listings.push_back({"folder as it is but for its change " + std::to_string(i + 1) + " (" + kindName(c.kind)
                                    + ' ' + c.name + (c.to.empty() ? "" : " to " + c.to) + ")",
                                disk.folderWithout(i)});
        }
        for (const auto& [folder, listing] : listings) {
            auto check = [&](const std::string& what, const Files& image) {
                // The same files may be right before a change returns and wrong after: each is judged once for
                // each set of states it may be in.
                if (!seen.insert(hashOf(image) ^ (done * 0x9E3779B97F4A7C15ULL)).second)
                    return;
                ++images;
                const std::string wrong = judge(image, s.tableName, allowed);
                if (wrong.empty())
                    return;
                ++failures;
                const std::string where = s.name + ", power cut after step " + std::to_string(k) + " of "
                    + std::to_string(s.ops.size())
                    + (k ? std::string(" (") + kindName(s.ops[k - 1].kind) + ' ' + s.ops[k - 1].name + ")"
                         : std::string())
                    + ", " + what + ", " + folder + ": " + wrong;
                if (failures <= 5)
                    std::cerr << "FAILED: " << where << '\n';
                totals.failures.push_back(where);
            };
            for (const auto& [what, keep] : keeps)
                check(what, disk.image(keep, std::nullopt, listing));
            for (const auto& [what, tear] : tears)
                check(what, disk.image(std::vector<bool>(n, true), tear, listing));
        }
        if (at) {
            at(k, allowed, disk.image(std::vector<bool>(n, true), std::nullopt, true));
            at(k, allowed, disk.image(std::vector<bool>(n, false), std::nullopt, false));
        }
    }
    totals.images += images;
    if (g_verbose || failures)
        std::cout << s.name << ": " << s.ops.size() << " steps, " << images << " images"
                  << (failures ? ", " + std::to_string(failures) + " wrong" : std::string()) << '\n';
}

// ---- the cases

constexpr const char* kTable = "POWER.DB";

// A table of kRecords records, made durable without being recorded.
Files startingTable(bool keyed, bool memo)
{
    const fs::path dir = g_root / "work";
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
Sweep record(const std::string& name,
             const Files& base,
             const std::vector<std::function<void(Table&)>>& writes,
             bool changes = true)
{
    const fs::path dir = g_root / "work";
    writeFolder(dir, base);
    Sweep s{name, kTable, base, {}, {}, {}};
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
    const fs::path dir = g_root / "work";
    writeFolder(dir, image);
    RecordingFileSystem files(dir);
    {
        OpenOptions options;
        options.fileSystem = &files;
        auto t = Table::open(dir / kTable, options);
        if (t->recovery() == Recovery::None)
            return false;
    }
    Sweep s{name, kTable, image, std::move(files.ops), allowed, {}};
    sweep(s, totals);
    return true;
}

// The image of a repair, opened as the next program would: "" when its .DB is the damaged one (zeros past the old end
// aside, which an undone rewrite may leave), or when it holds REPAIRED, checks clean, has no journal left and a
// backup of each file of DAMAGED.
std::string judgeRepair(const Files& image, const Files& damaged, const Rows& repaired)
{
    const fs::path dir = g_root / "image";
    writeFolder(dir, image);
    const fs::path table = dir / kTable;
    State now;
    try {
        auto t = Table::open(table);
        now = readAll(*t);
    } catch (const paradox::Error&) {
        // A damaged table may not open.
    }
    const Files after = readFolder(dir);
    const Bytes& was = damaged.at(kTable);
    const auto found = after.find(kTable);
    if (found == after.end())
        return "the table is gone";
    const Bytes& is = found->second;
    if (is.size() >= was.size() && std::equal(was.begin(), was.end(), is.begin())
        && std::all_of(
            is.begin() + static_cast<std::ptrdiff_t>(was.size()), is.end(), [](std::uint8_t b) { return b == 0; }))
        return {};
    if (!now || *now != repaired)
        return "the table is neither the damaged one nor the repaired one: it holds " + describe(now);
    std::ostringstream report;
    std::istringstream none;
    if (pennadexdb::checkCommand({table.string()}, {none, report, report}) != pennadexdb::ExitOk)
        return "check fails on the repaired table:\n" + report.str();
    for (const auto& [name, bytes] : after)
        if (fs::path(name).extension() == ".JNL")
            return "a journal was left behind";
    for (const auto& [name, bytes] : damaged) {
        const std::string ext = fs::path(name).extension().string();
        const bool backedUp = std::any_of(after.begin(), after.end(), [&](const auto& file) {
            return file.first.rfind("POWER.backup-", 0) == 0 && fs::path(file.first).extension() == ext
                && file.second == bytes;
        });
        if (!backedUp)
            return "the table was repaired but the backup of " + name + " is missing or incomplete";
    }
    return {};
}

bool selected(const std::string& name)
{
    return g_only.empty() || name.find(g_only) != std::string::npos;
}

void run(Totals& totals)
{
    std::size_t recoveries = 0;
    for (const Scenario& scenario : scenarios()) {
        if (!selected(scenario.name))
            continue;
        const Sweep s = record(scenario.name, startingTable(scenario.keyed, scenario.memo), {scenario.write});
        // Recovery from the power cuts where there is something to recover, after every other step.
        std::unordered_set<std::uint64_t> recovered;
        sweep(s, totals, [&](std::size_t k, const std::vector<State>& allowed, const Files& image) {
            if (k % (g_quick ? 6 : 2) != 1 || !recovered.insert(hashOf(image)).second)
                return;
            if (sweepRecovery(s.name + ", recovery after step " + std::to_string(k), image, allowed, totals))
                ++recoveries;
        });
    }

    const std::string inRow = "three changes in a row, keyed, memo";
    if (selected(inRow)) {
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
    if (selected(rolledBack)) {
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
        if (!selected(name))
            continue;
        const fs::path dir = g_root / "work";
        fs::remove_all(dir);
        fs::create_directories(dir);
        RecordingFileSystem files(dir);
        Table::create(dir / kTable, design(keyed, true), &files);
        Sweep s{name, kTable, {}, std::move(files.ops), {std::nullopt, Rows{}}, {}};
        s.returned.push_back(s.ops.size());
        sweep(s, totals);
    }
    // Repairs: a keyed table with memos whose .PX is gone and one block zeroed, an unkeyed one whose chain loops.
    for (const bool keyed : {true, false}) {
        const std::string name = std::string("repair, ") + (keyed ? "keyed, memo" : "unkeyed");
        if (!selected(name))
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
        const fs::path dir = g_root / "work";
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
        Sweep s{name, kTable, damaged, std::move(files.ops), {}, {}};
        // sweep() judges by states; a repair is judged by its own rule, so each image goes through judgeRepair.
        std::size_t wrong = 0;
        Disk disk(s.base);
        std::unordered_set<std::uint64_t> seen;
        for (std::size_t k = 0; k <= s.ops.size(); ++k) {
            if (k > 0)
                disk.step(s.ops[k - 1]);
            ++totals.points;
            const std::size_t n = disk.pending.size();
            std::vector<std::vector<bool>> keeps{std::vector<bool>(n, false), std::vector<bool>(n, true)};
            std::vector<bool> prefix(n, false);
            std::fill_n(prefix.begin(), n / 2, true);
            keeps.push_back(prefix);
            std::mt19937 rng(static_cast<unsigned>(k * 7919 + n));
            for (int r = 0; r < (g_quick ? 1 : 3); ++r) {
                std::vector<bool> subset(n);
                for (std::size_t i = 0; i < n; ++i)
                    subset[i] = rng() % 2 == 0;
                keeps.push_back(subset);
            }
            std::vector<std::map<std::string, int>> listings{disk.durableFolder, disk.folder};
            for (std::size_t i = 0; disk.folderPending.size() > 1 && i < disk.folderPending.size(); ++i)
                listings.push_back(disk.folderWithout(i));
            // The last unsynced write torn at a sector boundary near its middle: only its first or its last part.
            std::vector<std::optional<Disk::Tear>> tears{std::nullopt};
            for (std::size_t i = n; i-- > 0;) {
                const Op& op = *disk.pending[i].second;
                if (op.kind != Op::Write)
                    continue;
                for (const std::uint64_t sector : {512u, 4096u}) {
                    const std::uint64_t start = op.offset, end = op.offset + op.bytes.size();
                    const std::uint64_t b = (start + op.bytes.size() / 2 + sector / 2) / sector * sector;
                    if (b <= start || b >= end)
                        continue;
                    tears.push_back(Disk::Tear{i, 0, b - start});
                    tears.push_back(Disk::Tear{i, b - start, op.bytes.size()});
                }
                break;
            }
            std::vector<std::pair<std::vector<bool>, std::optional<Disk::Tear>>> cuts;
            for (const auto& keep : keeps)
                cuts.push_back({keep, std::nullopt});
            for (std::size_t t = 1; t < tears.size(); ++t)
                cuts.push_back({std::vector<bool>(n, true), tears[t]});
            for (const auto& listing : listings)
                for (const auto& [keep, tear] : cuts) {
                    const Files image = disk.image(keep, tear, listing);
                    if (!seen.insert(hashOf(image)).second)
                        continue;
                    ++totals.images;
                    const std::string why = judgeRepair(image, damaged, repaired);
                    if (why.empty())
                        continue;
                    const std::string where = name + ", power cut after step " + std::to_string(k) + ": " + why;
                    if (++wrong <= 5)
                        std::cerr << "FAILED: " << where << '\n';
                    totals.failures.push_back(where);
                }
        }
        if (g_verbose || wrong)
            std::cout << name << ": " << s.ops.size() << " steps, " << seen.size() << " images"
                      << (wrong ? ", " + std::to_string(wrong) + " wrong" : std::string()) << '\n';
    }
    std::cout << "Recovery swept from " << recoveries << " power cuts\n";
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
        else if (arg == "--only" && i + 1 < argc)
            g_only = argv[++i];
        else {
            std::cerr << "usage: pennadex-crash-powerloss [--quick] [--verbose] [--only TEXT]\n";
            return 2;
        }
    }
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    paradox::syncpoints::setListener(&hearSyncPoint);
    g_root = crashwrites::newFolder(base, "pennadex-powerloss-");
    if (g_root.empty()) {
        std::cerr << "cannot make a directory in " << base << '\n';
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    int status = 0;
    try {
        run(totals);
    } catch (const std::exception& e) {
        std::cerr << "harness error: " << e.what() << '\n';
        status = 1;
    }
    fs::remove_all(g_root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "Power cuts: " << totals.points << " points, " << totals.images << " different images opened, "
              << totals.failures.size() << " wrong\nTime: " << seconds << " s\n";
    if (totals.points == 0) {
        std::cerr << "no case was run\n";
        return 1;
    }
    return totals.failures.empty() && status == 0 ? 0 : 1;
}

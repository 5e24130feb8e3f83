// SPDX-License-Identifier: GPL-3.0-or-later
// The power-loss harness on the file layer that ships: what a power cut leaves of a write made through the POSIX
// file system, built from the system calls that file system made.
//
// The other harness (PowerLossHarness.cpp) records the engine's calls to a test file system and takes each sync
// the engine asks for as made; a POSIX file system whose sync or folder sync did nothing would pass it. Here the
// engine runs on the POSIX file system itself, and this program stands between it and the C library: every open
// (with what it created or emptied), pwrite, write, ftruncate, fsync, fdatasync, rename, link, unlink and remove that
// touches the folder of the table is passed on and, once made, noted. The images a power cut may leave at each point
// of that record are built as the other harness builds them (PowerCut.h): only the fsync()s that reached the system
// make writes durable, and only an fsync() of the folder itself makes its names durable.
//
// Swept: writes of the engine (an update of a keyed table with memos, which replaces its .PX; a transaction that
// writes blocks ahead of its commit; one rolled back, which cuts the .MB back), and recovery from the images that need
// it; creating a table, as Table::create and pennadex-db create make it (a temporary file linked to its name); a
// repair that backs up every file, drops a block (the .DB is cut shorter), fills out a memo file that ends inside
// its last block and removes a .VAL it cannot read; and the synchronisation's state written over an older one. Each
// image must hold what was there before the interrupted operation or what it made, and once the operation has
// returned, what it made.
//
// Usage: pennadex-crash-posix-powerloss [--quick] [--verbose] [--only TEXT]

// The C library's calls are defined here in their place; its inline checking wrappers would stand in the way.
#undef _FORTIFY_SOURCE

#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"
#include "paradox/Error.h"
#include "paradox/Repair.h"
#include "paradox/Table.h"
#include "tests/crash/PowerCut.h"
#include "tests/crash/Writes.h"
#include "tools/pennadex-db/Command.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using namespace crashwrites;
using namespace powercut;
using testrows::readAll;
using testrows::Rows;

// ---- the recorder

namespace {

// The folder whose files are recorded, and what was recorded; none outside a recording.
struct Recording
{
    fs::path folder;
    std::vector<Op> ops;
    std::map<int, bool> descriptors; // open files of the folder: true for the folder itself
    std::string error; // a call on the folder's files this harness cannot model
};
Recording* g_recording = nullptr;
int g_inside = 0; // calls made by the recorder itself are not recorded

// Where PATH, as given to a call relative to DIRFD, lies.
fs::path resolve(int dirfd, const char* path)
{
    fs::path p(path);
    if (p.is_absolute())
        return p.lexically_normal();
    if (dirfd == AT_FDCWD)
        return (fs::current_path() / p).lexically_normal();
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    std::error_code error;
    return (fs::read_symlink(link, error) / p).lexically_normal();
}

// The name of PATH in the recorded folder; empty when it lies elsewhere.
std::string nameIn(const fs::path& path)
{
    return path.parent_path() == g_recording->folder ? path.filename().string() : std::string();
}

// The name the open file FD has now in the recorded folder (a rename moves it).
std::string nameOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code error;
    const fs::path path = fs::read_symlink(link, error);
    const std::string name = nameIn(path);
    if (name.empty() || name.ends_with(" (deleted)"))
        g_recording->error = "a write to a file no longer in the folder: " + path.string();
    return name;
}

bool recording()
{
    return g_recording && g_inside == 0;
}

struct Inside
{
    Inside() { ++g_inside; }
    ~Inside() { --g_inside; }
};

template <class Function> Function real(const char* name)
{
    static_assert(sizeof(Function) == sizeof(void*));
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "pennadex-crash-posix-powerloss: no %s in the C library\n", name);
        std::abort();
    }
    Function f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

// An open of PATH (relative to DIRFD) with FLAGS about to be made: whether it creates or empties a file of the folder.
struct Opening
{
    fs::path path;
    std::string name;
    bool folder = false;
    bool existed = false;
};

Opening beforeOpen(int dirfd, const char* path)
{
    Opening o;
    if (!recording())
        return o;
    const Inside inside;
    o.path = resolve(dirfd, path);
    o.folder = o.path == g_recording->folder;
    o.name = nameIn(o.path);
    struct stat st
    {
    };
    o.existed = ::stat(o.path.c_str(), &st) == 0;
    return o;
}

int afterOpen(const Opening& o, int flags, int fd)
{
    if (fd < 0 || !recording() || (!o.folder && o.name.empty()))
        return fd;
    const Inside inside;
    g_recording->descriptors[fd] = o.folder;
    if (o.folder)
        return fd;
    if ((flags & O_CREAT) && !o.existed)
        g_recording->ops.push_back({Op::Create, o.name, {}, 0, {}});
    else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY)
        g_recording->ops.push_back({Op::Truncate, o.name, {}, 0, {}});
    return fd;
}

void noteWrite(int fd, std::uint64_t offset, const void* data, ssize_t written)
{
    if (written <= 0 || !recording() || !g_recording->descriptors.count(fd))
        return;
    const Inside inside;
    const auto* p = static_cast<const std::uint8_t*>(data);
    g_recording->ops.push_back({Op::Write, nameOf(fd), {}, offset, Bytes(p, p + written)});
}

void noteSync(int fd, int result)
{
    if (result != 0 || !recording())
        return;
    const auto it = g_recording->descriptors.find(fd);
    if (it == g_recording->descriptors.end())
        return;
    const Inside inside;
    if (it->second)
        g_recording->ops.push_back({Op::SyncFolder, {}, {}, 0, {}});
    else
        g_recording->ops.push_back({Op::Sync, nameOf(fd), {}, 0, {}});
}

void noteTruncate(int fd, off_t size, int result)
{
    if (result != 0 || !recording() || !g_recording->descriptors.count(fd))
        return;
    const Inside inside;
    g_recording->ops.push_back({Op::Truncate, nameOf(fd), {}, static_cast<std::uint64_t>(size), {}});
}

// A rename or a link of FROM to TO, made: noted when either is in the folder (both must be).
void noteMove(Op::Kind kind, int fromDir, const char* from, int toDir, const char* to, int result)
{
    if (result != 0 || !recording())
        return;
    const Inside inside;
    const std::string a = nameIn(resolve(fromDir, from));
    const std::string b = nameIn(resolve(toDir, to));
    if (a.empty() && b.empty())
        return;
    if (a.empty() || b.empty()) {
        g_recording->error = std::string("a ") + kindName(kind) + " into or out of the folder: " + from + " to " + to;
        return;
    }
    g_recording->ops.push_back({kind, a, b, 0, {}});
}

void noteRemove(int dirfd, const char* path, int result)
{
    if (result != 0 || !recording())
        return;
    const Inside inside;
    const std::string name = nameIn(resolve(dirfd, path));
    if (!name.empty())
        g_recording->ops.push_back({Op::Remove, name, {}, 0, {}});
}

} // namespace

// The calls, passed on to the C library and noted. (The C library's own calls to each other are not seen here, and
// need not be: the engine makes its calls itself.)
extern "C" {

int open(const char* path, int flags, ...)
{
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const Opening o = beforeOpen(AT_FDCWD, path);
    return afterOpen(o, flags, next(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const Opening o = beforeOpen(AT_FDCWD, path);
    return afterOpen(o, flags, next(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...)
{
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const Opening o = beforeOpen(dirfd, path);
    return afterOpen(o, flags, next(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    const Opening o = beforeOpen(dirfd, path);
    return afterOpen(o, flags, next(dirfd, path, flags, mode));
}

int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    if (g_recording)
        g_recording->descriptors.erase(fd);
    return next(fd);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t written = next(fd, data, size, offset);
    noteWrite(fd, static_cast<std::uint64_t>(offset), data, written);
    return written;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t written = next(fd, data, size, offset);
    noteWrite(fd, static_cast<std::uint64_t>(offset), data, written);
    return written;
}

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    const off_t at = recording() && g_recording->descriptors.count(fd) ? ::lseek(fd, 0, SEEK_CUR) : 0;
    const ssize_t written = next(fd, data, size);
    noteWrite(fd, static_cast<std::uint64_t>(at), data, written);
    return written;
}

// Not used on the table's files; noted as an error should they ever be, rather than left out of the record.
ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (recording() && g_recording->descriptors.count(fd))
        g_recording->error = "writev() on a file of the folder";
    return next(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    if (recording() && g_recording->descriptors.count(fd))
        g_recording->error = "pwritev() on a file of the folder";
    return next(fd, parts, count, offset);
}

int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    const int result = next(fd);
    noteSync(fd, result);
    return result;
}

int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    const int result = next(fd);
    noteSync(fd, result);
    return result;
}

int ftruncate(int fd, off_t size) noexcept
{
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    const int result = next(fd, size);
    noteTruncate(fd, size, result);
    return result;
}

int ftruncate64(int fd, off_t size) noexcept
{
    static const auto next = real<int (*)(int, off_t)>("ftruncate64");
    const int result = next(fd, size);
    noteTruncate(fd, size, result);
    return result;
}

int rename(const char* from, const char* to) noexcept
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    noteMove(Op::Rename, AT_FDCWD, from, AT_FDCWD, to, result);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = next(fromDir, from, toDir, to);
    noteMove(Op::Rename, fromDir, from, toDir, to, result);
    return result;
}

int link(const char* from, const char* to) noexcept
{
    static const auto next = real<int (*)(const char*, const char*)>("link");
    const int result = next(from, to);
    noteMove(Op::Link, AT_FDCWD, from, AT_FDCWD, to, result);
    return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int result = next(fromDir, from, toDir, to, flags);
    noteMove(Op::Link, fromDir, from, toDir, to, result);
    return result;
}

int unlink(const char* path) noexcept
{
    static const auto next = real<int (*)(const char*)>("unlink");
    const int result = next(path);
    noteRemove(AT_FDCWD, path, result);
    return result;
}

int unlinkat(int dirfd, const char* path, int flags) noexcept
{
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    const int result = next(dirfd, path, flags);
    noteRemove(dirfd, path, result);
    return result;
}

int remove(const char* path) noexcept
{
    static const auto next = real<int (*)(const char*)>("remove");
    const int result = next(path);
    noteRemove(AT_FDCWD, path, result);
    return result;
}

} // extern "C"

namespace {

// Records the calls on the files of FOLDER while it lives.
class Recorder
{
public:
    explicit Recorder(const fs::path& folder)
    {
        m_recording.folder = fs::absolute(folder).lexically_normal();
        g_recording = &m_recording;
    }
    ~Recorder() { g_recording = nullptr; }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::size_t steps() const { return m_recording.ops.size(); }
    // Ends the recording; throws when a call could not be modelled.
    std::vector<Op> take()
    {
        g_recording = nullptr;
        if (!m_recording.error.empty())
            throw std::runtime_error(m_recording.error);
        return std::move(m_recording.ops);
    }

private:
    Recording m_recording;
};

// ---- the cases

powercut::Options g;

constexpr const char* kTable = "POWER.DB";

fs::path work()
{
    return g.root / "work";
}

fs::path imageFolder()
{
    return g.root / "image";
}

// A record with no step at all would be swept without finding anything: the calls did not come through here.
void expectSteps(const std::string& name, const std::vector<Op>& ops)
{
    if (ops.empty())
        throw std::runtime_error(name + ": nothing was recorded");
}

Files startingTable(bool keyed, bool memo)
{
    fs::remove_all(work());
    fs::create_directories(work());
    Table::create(work() / kTable, design(keyed, memo));
    {
        auto t = Table::open(work() / kTable);
        for (int i = 1; i <= kRecords; ++i)
            t->insert(row(memo, 10 * i, 0));
    }
    return readFolder(work());
}

struct TableSweep : Sweep
{
    std::vector<State> states;
};

void sweepTable(const TableSweep& s,
                Totals& totals,
                const std::function<void(std::size_t k, const std::vector<State>& allowed, const Files& image)>& at
                = {})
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
        1,
        g.quick,
        g.verbose,
        [&](const Files& image, std::size_t, std::size_t done) {
            return judgeTable(imageFolder(), image, kTable, allowedAt(done));
        },
        at ? [&](std::size_t k, std::size_t done, const Files& image) { at(k, allowedAt(done), image); }
           : std::function<void(std::size_t, std::size_t, const Files&)>());
}

// WRITE made on BASE through the POSIX file system, recorded.
TableSweep recordWrite(const std::string& name, const Files& base, const std::function<void(Table&)>& write)
{
    writeFolder(work(), base);
    TableSweep s{{name, base, {}, {}}, {}};
    {
        auto t = Table::open(work() / kTable);
        s.states.push_back(readAll(*t));
    }
    Recorder recorder(work());
    {
        auto t = Table::open(work() / kTable);
        write(*t);
        s.returned.push_back(recorder.steps());
        s.states.push_back(readAll(*t));
    }
    s.ops = recorder.take();
    expectSteps(name, s.ops);
    return s;
}

// Recovery of IMAGE, recorded and swept: whatever it leaves must still be one of ALLOWED. False when there was
// nothing to recover.
bool sweepRecovery(const std::string& name, const Files& image, const std::vector<State>& allowed, Totals& totals)
{
    writeFolder(work(), image);
    Recorder recorder(work());
    {
        auto t = Table::open(work() / kTable);
        if (t->recovery() == Recovery::None)
            return false;
    }
    TableSweep s{{name, image, recorder.take(), {}}, allowed};
    sweepTable(s, totals);
    return true;
}

void engineWrites(Totals& totals)
{
    std::size_t recoveries = 0;
    for (const Scenario& scenario : scenarios()) {
        const bool chosen = scenario.name == "update, keyed, memo" || scenario.name == "transaction, unkeyed, memo"
            || scenario.name == "delete emptying the last block, keyed";
        if (!chosen || !g.selected(scenario.name))
            continue;
        const TableSweep s = recordWrite(scenario.name, startingTable(scenario.keyed, scenario.memo), scenario.write);
        std::unordered_set<std::uint64_t> recovered;
        sweepTable(s, totals, [&](std::size_t k, const std::vector<State>& allowed, const Files& image) {
            if (k % (g.quick ? 6 : 3) != 1 || !recovered.insert(hashOf(image)).second)
                return;
            if (sweepRecovery(s.name + ", recovery after step " + std::to_string(k), image, allowed, totals))
                ++recoveries;
        });
    }
    const std::string rolledBack = "transaction rolled back after writing ahead, unkeyed, memo";
    if (g.selected(rolledBack)) {
        TableSweep s = recordWrite(rolledBack, startingTable(false, true), [](Table& t) {
            auto tx = t.begin(2048);
            for (int i = 0; i < kTransactionInserts; ++i)
                tx.insert(row(true, 5000 + i, 5));
            tx.rollback();
        });
        sweepTable(s, totals);
    }
    if (g.verbose)
        std::cout << "Recovery swept from " << recoveries << " power cuts\n";
}

void creates(Totals& totals)
{
    // As the engine creates a table (keyed, with a memo file and an index), and as pennadex-db create does (the
    // contact table).
    for (const bool tool : {false, true}) {
        const std::string name = tool ? "pennadex-db create" : "creating a table, keyed, memo";
        if (!g.selected(name))
            continue;
        fs::remove_all(work());
        fs::create_directories(work());
        const std::string table = tool ? "PennadexParadox.DB" : kTable;
        Recorder recorder(work());
        if (tool) {
            std::istringstream in;
            std::ostringstream out;
            if (pennadexdb::run({"create", (work() / table).string()}, {in, out, out}) != pennadexdb::ExitOk)
                throw std::runtime_error(name + ": " + out.str());
        } else {
            Table::create(work() / table, design(true, true));
        }
        TableSweep s{{name, {}, recorder.take(), {}}, {std::nullopt, Rows{}}};
        s.returned.push_back(s.ops.size());
        expectSteps(name, s.ops);
        powercut::sweep(s, totals, 1, g.quick, g.verbose, [&](const Files& image, std::size_t, std::size_t done) {
            return judgeTable(imageFolder(),
                              image,
                              table,
                              done ? std::vector<State>{Rows{}} : std::vector<State>{std::nullopt, Rows{}});
        });
    }
}

void repairs(Totals& totals)
{
    // A keyed table with memos whose .PX is gone, whose second block is zeroed (dropped: the new .DB is shorter),
    // whose .MB ends inside its last block after the values it holds, and whose .VAL cannot be read.
    const std::string name = "repair, keyed, memo: .PX gone, a block zeroed, .MB cut short, .VAL unreadable";
    if (!g.selected(name))
        return;
    Files damaged = startingTable(true, true);
    Bytes& db = damaged.at(kTable);
    const std::size_t headerSize = db[2] | (db[3] << 8), blockSize = db[5] * 1024u;
    const unsigned first = db[0x0E] | (db[0x0F] << 8);
    const std::size_t firstAt = headerSize + (first - 1) * blockSize;
    const unsigned second = db[firstAt] | (db[firstAt + 1] << 8);
    std::fill_n(db.begin() + static_cast<std::ptrdiff_t>(headerSize + (second - 1) * blockSize), blockSize, 0);
    damaged.erase("POWER.PX");
    Bytes& mb = damaged.at("POWER.MB");
    mb.resize(mb.size() - 1000);
    damaged["POWER.VAL"] = Bytes{0x01, 0x09, 0xFF, 0xFF, 0x07};
    writeFolder(work(), damaged);

    Recorder recorder(work());
    const paradox::RepairReport report = paradox::repair(work() / kTable);
    Sweep s{name, damaged, recorder.take(), {}};
    s.returned.push_back(s.ops.size());
    expectSteps(name, s.ops);
    if (report.outcome != paradox::RepairOutcome::RepairedWithDrops || !report.remaining.empty())
        throw std::runtime_error(name + ": the repair did not go as expected");
    const bool truncated = std::any_of(
        s.ops.begin(), s.ops.end(), [](const Op& op) { return op.kind == Op::Truncate && op.name == kTable; });
    const bool valRemoved = std::any_of(
        s.ops.begin(), s.ops.end(), [](const Op& op) { return op.kind == Op::Remove && op.name == "POWER.VAL"; });
    if (!truncated || !valRemoved)
        throw std::runtime_error(name + ": the repair did not cut the .DB and remove the .VAL");
    const Files returned = readFolder(work());
    Rows repaired;
    {
        auto t = Table::open(work() / kTable);
        repaired = readAll(*t);
    }
    powercut::sweep(s, totals, 1, g.quick, g.verbose, [&](const Files& image, std::size_t, std::size_t done) {
        return judgeRepair(imageFolder(), image, kTable, damaged, repaired, done ? &returned : nullptr);
    });
}

contactsync::State syncState(int entries, const std::string& token)
{
    contactsync::State state;
    state.accountUrl = "https://dav.example.org/";
    state.user = "anna";
    state.bookUrl = "https://dav.example.org/anna/rubrica/";
    state.token = token;
    for (int i = 0; i < entries; ++i) {
        contactsync::Entry entry;
        entry.href = "/anna/rubrica/" + std::to_string(i) + ".vcf";
        entry.etag = "\"" + token + "-" + std::to_string(i) + "\"";
        entry.uid = "uid-" + std::to_string(i);
        entry.fields[0] = "Nome " + std::to_string(i);
        entry.fields[1] = "Cognome " + token;
        std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + entry.uid + "\r\nNOTE:";
        card += std::string(700, char('a' + i % 26)) + "\r\nEND:VCARD\r\n";
        entry.card = contactsync::CardText(card);
        state.entries.push_back(std::move(entry));
    }
    return state;
}

// What the test compares of a state: everything it holds, cards included.
std::string fingerprint(const contactsync::State& state)
{
    std::string out = state.accountUrl + '\n' + state.user + '\n' + state.bookUrl + '\n' + state.token + '\n';
    for (const contactsync::Entry& e : state.entries) {
        out += e.href + '\n' + e.etag + '\n' + e.uid + '\n';
        for (const std::string& field : e.fields)
            out += field + '\n';
        out += std::string(e.card.view()) + '\n';
    }
    return out;
}

void syncStates(Totals& totals)
{
    const std::string name = "the synchronisation's state written over an older one";
    if (!g.selected(name))
        return;
    const fs::path table = work() / "PennadexParadox.DB";
    fs::remove_all(work());
    fs::create_directories(work());
    const contactsync::State older = syncState(5, "t1");
    const contactsync::State newer = syncState(8, "t2");
    contactsync::saveState(table, older);
    const Files base = readFolder(work());
    Recorder recorder(work());
    contactsync::saveState(table, newer);
    Sweep s{name, base, recorder.take(), {}};
    s.returned.push_back(s.ops.size());
    expectSteps(name, s.ops);
    powercut::sweep(s, totals, 1, g.quick, g.verbose, [&](const Files& image, std::size_t, std::size_t done) {
        writeFolder(imageFolder(), image);
        try {
            const std::optional<contactsync::State> now = contactsync::loadState(imageFolder() / table.filename());
            if (!now)
                return std::string("no state at all");
            const std::string found = fingerprint(*now);
            if (found == fingerprint(newer))
                return std::string();
            if (found == fingerprint(older))
                return done ? std::string("the older state, after the new one was written") : std::string();
            return std::string("a state that is neither the older nor the newer one");
        } catch (const contactsync::SyncError& e) {
            return std::string("the state does not load: ") + e.what();
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    return harnessMain(
        argc, argv, "pennadex-crash-posix-powerloss", "Power cuts on the POSIX file system", g, [](Totals& totals) {
            engineWrites(totals);
            creates(totals);
            repairs(totals);
            syncStates(totals);
        });
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The power-cut model of the power-loss harnesses (see PowerCut.h).
#include "tests/crash/PowerCut.h"

#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tests/crash/Writes.h"
#include "tools/pennadex-db/Command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace powercut {

namespace {

// Applies the bytes [FROM, TO) of write OP (all of it when TO is 0), or truncation OP, to CONTENT.
void apply(Bytes& content, const Op& op, std::uint64_t from = 0, std::uint64_t to = 0)
{
    // For a truncation the offset field holds the new length, and from and to are ignored.
    // Resizing can also lengthen the content, in which case the added bytes are zero.
    if (op.kind == Op::Truncate) {
        content.resize(static_cast<std::size_t>(op.offset));
        return;
    }
    if (to == 0)
        to = op.bytes.size();
    // The range counts from the start of the write, not of the file. A write of 1000 bytes at
    // offset 100 with the range [412, 1000) changes file bytes 512 to 1099. If the file ended at
    // 100, bytes 100 to 511 become zeros, as a hole would read.
    const std::uint64_t end = op.offset + to;
    if (content.size() < end)
        content.resize(static_cast<std::size_t>(end));
    std::copy(op.bytes.begin() + static_cast<std::ptrdiff_t>(from),
              op.bytes.begin() + static_cast<std::ptrdiff_t>(to),
              content.begin() + static_cast<std::ptrdiff_t>(op.offset + from));
}

// What pennadex-db check says of TABLE when it finds a problem; "" when it passes.
std::string checkFailure(const fs::path& table)
{
    std::ostringstream report;
    std::istringstream none;
    // The check gets an empty input stream, and both other streams go to one buffer, so the text
    // keeps the order in which it was written.
    return pennadexdb::checkCommand({table.string()}, {none, report, report}) == pennadexdb::ExitOk ? std::string()
                                                                                                    : report.str();
}

} // namespace

const char* kindName(Op::Kind kind)
{
    // Indexed by the enumerator's value, so the order must stay that of Op::Kind.
    static const char* names[] = {"create", "write", "truncate", "sync", "rename", "link", "remove", "sync folder"};
    return names[kind];
}

// Treats the base files as fully synced: durable and current start equal and both folder views
// list the same names. A file's id is its index in durable and current, which must therefore grow
// together.
Disk::Disk(const Files& base)
{
    for (const auto& [name, bytes] : base) {
        folder[name] = static_cast<int>(durable.size());
        durable.push_back(bytes);
        current.push_back(bytes);
    }
    durableFolder = folder;
}

// Looks the name up in the live folder, not the durable one, so a step can use a file whose name
// is not yet synced. An unknown name throws, since the recorded steps would then not fit the base
// files.
int Disk::fileOf(const std::string& name) const
{
    const auto it = folder.find(name);
    if (it == folder.end())
        throw std::runtime_error("a step on a file that is not there: " + name);
    return it->second;
}

// Moves the model on by one step. File bytes and folder names become durable separately: Sync
// covers one file's bytes, SyncFolder the names. The steps must be given in the order they were
// recorded.
void Disk::step(const Op& op)
{
    switch (op.kind) {
    case Op::Create:
        // The new id is the size before the arrays grow, so this must precede the two emplace_back
        // calls. Creating over an existing name also takes a new id; the old bytes stay under the
        // old id, where durableFolder may still point.
        folder[op.name] = static_cast<int>(durable.size());
        folderPending.push_back({op.kind, op.name, {}, folder[op.name]});
        durable.emplace_back();
        current.emplace_back();
        break;
    case Op::Write:
    case Op::Truncate: {
        const int id = fileOf(op.name);
        apply(current[static_cast<std::size_t>(id)], op);
        // Only the address of the step is kept, so the steps must outlive the Disk and must not
        // move in memory.
        pending.emplace_back(id, &op);
        break;
    }
    case Op::Sync: {
        const int id = fileOf(op.name);
        // The file's bytes are now durable, but its name may not be: a file created and synced
        // without a folder sync can still be absent after the cut. Pending writes to other files
        // stay, in their order.
        durable[static_cast<std::size_t>(id)] = current[static_cast<std::size_t>(id)];
        std::erase_if(pending, [id](const auto& p) { return p.first == id; });
        break;
    }
    case Op::Rename:
        // The id is recorded while the old name can still be looked up, so the erase has to come
        // last. The id moves with the name, and later writes under the new name reach the same
        // bytes.
        folderPending.push_back({op.kind, op.name, op.to, fileOf(op.name)});
        folder[op.to] = fileOf(op.name);
        folder.erase(op.name);
        break;
    case Op::Link:
        folderPending.push_back({op.kind, op.name, op.to, fileOf(op.name)});
        // Both names now share one id, so a write through either shows under both.
        folder[op.to] = fileOf(op.name);
        break;
    case Op::Remove:
        // Called only for its exception when the name is missing. The bytes stay in durable,
        // because until the folder is synced a cut can bring the file back. The recorded id of -1
        // is never used, as replaying a removal only erases the name.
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

// Replays the pending folder changes over the last synced folder, leaving out one. With "create T,
// rename T to A" pending, skipping the rename leaves both T and the old A, while skipping the
// create still gives A, because each change carries its own file id.
std::map<std::string, int> Disk::folderWithout(std::size_t skip) const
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
        } else if (c.kind == Op::Link) {
            out[c.to] = c.id;
        } else {
            out.erase(c.name);
        }
    }
    return out;
}

// Builds the files found after the cut: the durable bytes, then the pending writes and truncations
// chosen by keep, in their original order so that later ones win where they overlap. keep needs
// one entry per pending step; for the torn step the tear is used instead.
Files Disk::image(const std::vector<bool>& keep,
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
    // Files without a name in the listing are dropped, and names linked to one id get the same
    // bytes.
    for (const auto& [name, id] : listing)
        out[name] = files[static_cast<std::size_t>(id)];
    return out;
}

// Visits every pairing of a folder listing with a choice of surviving writes or a tear. With 5
// unsynced writes, 2 differing folder changes and quick off, there are 6 choices, up to 4 tears
// and 4 listings, so up to 40 images. Some may be identical; sweep filters those.
void forEachImage(const Disk& disk,
                  std::size_t k,
                  bool quick,
                  const std::function<void(const std::string& what, const Files& image)>& visit)
{
    const std::size_t n = disk.pending.size();
    std::vector<std::pair<std::string, std::vector<bool>>> keeps;
    keeps.push_back({"unsynced writes dropped", std::vector<bool>(n, false)});
    if (n > 0)
        keeps.push_back({"unsynced writes kept", std::vector<bool>(n, true)});
    if (n > 1) {
        std::vector<bool> prefix(n, false);
        std::fill_n(prefix.begin(), n / 2, true);
        keeps.push_back({"the first half of the unsynced writes kept", prefix});
        // The seed depends only on the point and the number of pending steps, so a reported
        // failure can be repeated: k = 10 with n = 3 gives 79193. Quick mode makes the first of
        // the three draws.
        std::mt19937 rng(static_cast<unsigned>(k * 7919 + n));
        for (int r = 0; r < (quick ? 1 : 3); ++r) {
            std::vector<bool> subset(n);
            for (std::size_t i = 0; i < n; ++i)
                subset[i] = rng() % 2 == 0;
            keeps.push_back({"a random subset of the unsynced writes kept (seed " + std::to_string(k * 7919 + n)
                                 + ", draw " + std::to_string(r + 1) + ")",
                             subset});
        }
    }
    std::vector<std::pair<std::string, Disk::Tear>> tears;
    // Searches backwards for the last pending write, passing over truncations, and the break below
    // stops after that one.
    for (std::size_t i = n; i-- > 0;) {
        const Op& op = *disk.pending[i].second;
        if (op.kind != Op::Write)
            continue;
        for (const std::uint64_t sector : {512u, 4096u}) {
            // The sector boundary nearest the middle of the write, inside it.
            const std::uint64_t start = op.offset, end = op.offset + op.bytes.size();
            // A write of 3000 bytes at offset 1000 has its middle at 2500. For 512 the nearest
            // boundary is 2560, so it is torn after 1560 bytes; for 4096 it is 4096, past the end
            // at 4000, and is skipped.
            const std::uint64_t b = (start + op.bytes.size() / 2 + sector / 2) / sector * sector;
            // Both parts must be non-empty. A first part of length 0 would also make apply write
            // everything, since it reads an end of 0 as the whole write.
            if (b <= start || b >= end)
                continue;
            const std::string what = "the last unsynced write (" + op.name + " at " + std::to_string(op.offset) + ", "
                + std::to_string(op.bytes.size()) + " bytes) torn at a " + std::to_string(sector) + "-byte sector, ";
            tears.push_back({what + "its first part landed", {i, 0, b - start}});
            tears.push_back({what + "its last part landed", {i, b - start, op.bytes.size()}});
        }
        break;
    }
    std::vector<std::pair<std::string, std::map<std::string, int>>> listings{
        {"folder as last synced", disk.durableFolder}};
    if (disk.folder != disk.durableFolder)
        listings.push_back({"folder as it is", disk.folder});
    // With a single pending change, leaving it out gives the last synced folder, which is already
    // listed.
    for (std::size_t i = 0; disk.folderPending.size() > 1 && i < disk.folderPending.size(); ++i) {
        const Disk::FolderChange& c = disk.folderPending[i];
        listings.push_back({"folder as it is but for its change " + std::to_string(i + 1) + " (" + kindName(c.kind)
                                + ' ' + c.name + (c.to.empty() ? "" : " to " + c.to) + ")",
                            disk.folderWithout(i)});
    }
    for (const auto& [folder, listing] : listings) {
        for (const auto& [what, keep] : keeps)
            visit(what + ", " + folder, disk.image(keep, std::nullopt, listing));
        // All other pending steps are kept, so the tear is the only loss in these images.
        for (const auto& [what, tear] : tears)
            visit(what + ", " + folder, disk.image(std::vector<bool>(n, true), tear, listing));
    }
}

// Each entry of returned is the number of steps done when a change returned. With {4, 9}, a cut
// after step 4 counts one change as returned and a cut after step 9 counts two.
std::size_t returnedBy(const Sweep& s, std::size_t k)
{
    return static_cast<std::size_t>(
        std::count_if(s.returned.begin(), s.returned.end(), [k](std::size_t r) { return r <= k; }));
}

void sweep(const Sweep& s,
           Totals& totals,
           std::size_t stride,
           bool quick,
           bool verbose,
           const std::function<std::string(const Files& image, std::size_t k, std::size_t returned)>& judge,
           const std::function<void(std::size_t k, std::size_t returned, const Files& image)>& at)
{
    Disk disk(s.base);
    std::size_t images = 0;
    std::size_t failures = 0;
    std::unordered_set<std::uint64_t> seen;
    // k is the number of steps done before the cut, so it runs from 0, the untouched base, up to
    // and including the full count.
    for (std::size_t k = 0; k <= s.ops.size(); ++k) {
        // Every step is applied, even at points the stride passes over, or the model would lose
        // track of the files.
        if (k > 0)
            disk.step(s.ops[k - 1]);
        // The last point is judged whatever the stride: 12 steps with a stride of 5 give the
        // points 0, 5, 10 and 12. The stride must not be 0.
        if (k % stride != 0 && k != s.ops.size())
            continue;
        ++totals.points;
        const std::size_t done = returnedBy(s, k);
        forEachImage(disk, k, quick, [&](const std::string& what, const Files& image) {
            // The same files may be right before a change returns and wrong after: each is judged once for each
            // number of changes returned.
            if (!seen.insert(hashOf(image) ^ (done * 0x9E3779B97F4A7C15ULL)).second)
                return;
            ++images;
            const std::string wrong = judge(image, k, done);
            if (wrong.empty())
                return;
            ++failures;
            const std::string where = s.name + ", power cut after step " + std::to_string(k) + " of "
                + std::to_string(s.ops.size())
                + (k ? std::string(" (") + kindName(s.ops[k - 1].kind) + ' ' + s.ops[k - 1].name + ")" : std::string())
                + ", " + what + ": " + wrong;
            // Only the first five failures of a sweep are printed as they occur; all of them go
            // into the totals.
            if (failures <= 5)
                std::cerr << "FAILED: " << where << '\n';
            totals.failures.push_back(where);
        });
        // The callback sees the two extremes of each judged point, everything landed and only
        // synced data left. These are passed on even when the same image was judged before.
        if (at) {
            const std::size_t n = disk.pending.size();
            at(k, done, disk.image(std::vector<bool>(n, true), std::nullopt, disk.folder));
            at(k, done, disk.image(std::vector<bool>(n, false), std::nullopt, disk.durableFolder));
        }
    }
    totals.images += images;
    if (verbose || failures)
        std::cout << s.name << ": " << s.ops.size() << " steps, " << images << " images"
                  << (failures ? ", " + std::to_string(failures) + " wrong" : std::string()) << '\n';
}

std::uint64_t hashOf(const Files& files)
{
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ULL;
        }
        // Mixing in the length marks where each name and content ends, so "ab" followed by "c"
        // does not feed the same sequence as "a" followed by "bc".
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
    // Empties the folder first, so nothing left by an earlier image can affect this one. The
    // directory must hold nothing worth keeping.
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

std::string describe(const State& rows)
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

// Opens the table from the image and accepts it if its rows equal one of the allowed states.
// Returns "" when all is well, otherwise the reason.
std::string
judgeTable(const fs::path& dir, const Files& image, const std::string& tableName, const std::vector<State>& allowed)
{
    writeFolder(dir, image);
    const fs::path table = dir / tableName;
    State now;
    try {
        auto t = paradox::Table::open(table);
        now = testrows::readAll(*t);
    } catch (const paradox::Error& e) {
        // A missing table leaves the state empty, which passes only if "no table" is among the
        // allowed states. Any other error on opening is a failure.
        if (e.code() != paradox::ErrorCode::TableNotFound)
            return std::string("the table does not open: ") + e.what();
    }
    if (now) {
        if (const std::string failed = checkFailure(table); !failed.empty())
            return "check fails:\n" + failed;
        // Looked for only after the table was opened, so a journal in the image itself is no
        // fault; one still there now is.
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

// Accepts two outcomes: the damaged table with its other files intact or backed up, or the
// repaired table with a backup of every damaged file. Once the repair has returned, given by a
// non-null returned, only the second will do.
std::string judgeRepair(const fs::path& dir,
                        const Files& image,
                        const std::string& tableName,
                        const Files& damaged,
                        const testrows::Rows& repaired,
                        const Files* returned)
{
    const auto journal = [](const std::string& name) { return fs::path(name).extension() == ".JNL"; };
    // Compared with the image before anything is opened, as opening may change the folder. Both
    // directions are needed: the first loop finds lost or altered files, the second finds files
    // that came back. Journals are exempt.
    if (returned) {
        for (const auto& [name, bytes] : *returned)
            if (!journal(name) && (!image.count(name) || image.at(name) != bytes))
                return "the repair had returned, but " + name + " is not as it left it";
        for (const auto& [name, bytes] : image)
            if (!journal(name) && !returned->count(name))
                return "the repair had returned, but " + name + " is back";
    }
    writeFolder(dir, image);
    const fs::path table = dir / tableName;
    State now;
    try {
        auto t = paradox::Table::open(table);
        now = testrows::readAll(*t);
    } catch (const paradox::Error&) {
        // A damaged table may not open.
    }
    // Read after the open, so the checks below see the folder as opening left it.
    const Files after = readFolder(dir);
    const Bytes& was = damaged.at(tableName);
    const auto found = after.find(tableName);
    if (found == after.end())
        return "the table is gone";
    const Bytes& is = found->second;
    // For a table ORDERS.DB a backup must start with "ORDERS.backup-", have the extension of the
    // file it stands for and hold exactly its bytes.
    const std::string backup = fs::path(tableName).stem().string() + ".backup-";
    const auto backedUp = [&](const std::string& name, const Bytes& bytes) {
        const std::string ext = fs::path(name).extension().string();
        return std::any_of(after.begin(), after.end(), [&](const auto& file) {
            return file.first.rfind(backup, 0) == 0 && fs::path(file.first).extension() == ext && file.second == bytes;
        });
    };
    // Zeros after the damaged content are tolerated, as a file may have been lengthened before its
    // new bytes landed: 4096 original bytes followed by 2048 zeros still count as the damaged
    // table. This comes before the row comparison because such a table may not open.
    if (!returned && is.size() >= was.size() && std::equal(was.begin(), was.end(), is.begin())
        && std::all_of(
            is.begin() + static_cast<std::ptrdiff_t>(was.size()), is.end(), [](std::uint8_t b) { return b == 0; })) {
        // The damaged table, each of its other files as it was or gone with its backup made.
        for (const auto& [name, bytes] : damaged) {
            // The other files are compared as the cut left them, while backups are sought in the
            // folder after opening.
            const auto kept = image.find(name);
            if (name != tableName && (kept == image.end() || kept->second != bytes) && !backedUp(name, bytes))
                return "the table is the damaged one, but " + name + " is changed or gone without a backup";
        }
        return {};
    }
    if (!now || *now != repaired)
        return "the table is neither the damaged one nor the repaired one: it holds " + describe(now);
    if (const std::string failed = checkFailure(table); !failed.empty())
        return "check fails on the repaired table:\n" + failed;
    for (const auto& [name, bytes] : after)
        if (journal(name))
            return "a journal was left behind";
    // The table itself is among the damaged files, so its old content needs a backup too.
    for (const auto& [name, bytes] : damaged)
        if (!backedUp(name, bytes))
            return "the table was repaired but the backup of " + name + " is missing or incomplete";
    return {};
}

int harnessMain(int argc,
                char** argv,
                const std::string& program,
                const std::string& title,
                Options& options,
                const std::function<void(Totals&)>& run)
{
    // An unknown argument, or --only as the last one without its text, ends with the usage and
    // status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            options.quick = true;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else {
            std::cerr << "usage: " << program << " [--quick] [--verbose] [--only TEXT]\n";
            return 2;
        }
    }
    // On Linux /dev/shm is normally held in memory, which suits the many small folders written and
    // deleted here.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    options.root = crashwrites::newFolder(base, program + "-");
    if (options.root.empty()) {
        std::cerr << "cannot make a directory in " << base << '\n';
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    int status = 0;
    // An exception ends the cases but not the function, so the scratch folder is still removed and
    // the totals so far are printed; the status then makes the result 1.
    try {
        run(totals);
    } catch (const std::exception& e) {
        std::cerr << "harness error: " << e.what() << '\n';
        status = 1;
    }
    fs::remove_all(options.root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << title << ": " << totals.points << " points, " << totals.images << " different images opened, "
              << totals.failures.size() << " wrong\nTime: " << seconds << " s\n";
    // A run that reached no point has tested nothing, so it must not count as a success.
    if (totals.points == 0) {
        std::cerr << "no case was run\n";
        return 1;
    }
    return totals.failures.empty() && status == 0 ? 0 : 1;
}

} // namespace powercut

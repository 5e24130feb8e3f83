// SPDX-License-Identifier: GPL-3.0-or-later
// What a power cut may leave of a folder, from the record of the file steps made in it: the model the power-loss
// harnesses share (PowerLossHarness.cpp records the steps at the engine's file system, PosixPowerLoss.cpp at the
// system calls of the one that ships).
//
// At every point of a record (before the first step, between any two, after the last), the images are built from
// the files as they were before the first step, all of them durable:
//
// - each file holds what its last sync made durable, plus, of the writes and truncations made since, none, all, the
//   first half (in the order they were made), or a seeded random subset; or all of them with the last write torn at
//   a 512- or 4096-byte sector boundary (only the sectors before it, or only those after it);
// - the folder lists its files as its last sync left them (files created, linked or renamed since are missing, files
//   removed since are back), or as they are, or as they are but for one of the changes made since its last sync (a
//   file system may write a folder's changes in any order until the folder is synced).
//
// A completed sync of a file or a folder is taken at its word.
#ifndef PENNADEX_TESTS_CRASH_POWERCUT_H
#define PENNADEX_TESTS_CRASH_POWERCUT_H

#include "tests/paradox/TableRows.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>; // the folder: file name -> bytes

// One step that changes what is on the disk, once it has been made. All the files live in one folder.
struct Op
{
    enum Kind { Create, Write, Truncate, Sync, Rename, Link, Remove, SyncFolder };
    Kind kind = Write;
    std::string name; // the file (a rename's or a link's source)
    std::string to; // a rename's or a link's target
    std::uint64_t offset = 0; // where a write goes; a truncation's size
    Bytes bytes;
};

const char* kindName(Op::Kind kind);

// The files by identity (a rename moves a name, not the bytes; a link adds one), what their last sync made durable,
// the writes made since, and the folder as it is and as its last sync left it.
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
    std::vector<FolderChange> folderPending; // creates, links, renames and removes since the folder's last sync

    explicit Disk(const Files& base);

    // Makes step OP (which must outlive the disk).
    void step(const Op& op);

    struct Tear
    {
        std::size_t pending = 0; // which of the pending writes is torn
        std::uint64_t from = 0, to = 0; // the bytes of it that landed
    };
    // The folder as its last sync left it with every change made since but the SKIPth.
    std::map<std::string, int> folderWithout(std::size_t skip) const;
    // The files with the pending steps KEEP says, one of them torn when TEAR, listed as LISTING says.
    Files image(const std::vector<bool>& keep,
                const std::optional<Tear>& tear,
                const std::map<std::string, int>& listing) const;

private:
    int fileOf(const std::string& name) const;
};

// Calls VISIT with every image a power cut may leave with DISK as it is after K steps, and what makes it so. QUICK:
// one random subset instead of three.
void forEachImage(const Disk& disk,
                  std::size_t k,
                  bool quick,
                  const std::function<void(const std::string& what, const Files& image)>& visit);

// A record swept: the folder before its first step, the steps, and how many had been made when each change the
// record holds returned (a change that has returned is durable).
struct Sweep
{
    std::string name;
    Files base;
    std::vector<Op> ops;
    std::vector<std::size_t> returned;
};

struct Totals
{
    std::size_t points = 0;
    std::size_t images = 0;
    std::vector<std::string> failures;
};

// How many of S's changes had returned once K steps were made.
std::size_t returnedBy(const Sweep& s, std::size_t k);

// Judges every image of the points of S (every STRIDEth and the last) with JUDGE, told the point K and how many
// changes had returned there; JUDGE returns "" for a right image, else what is wrong. The same files are judged once
// for each number of changes returned. AT, when set, is told each point with the folder as the kill harness would
// leave it (every step made, nothing lost) and as a power cut leaves it when nothing unsynced survives.
void sweep(const Sweep& s,
           Totals& totals,
           std::size_t stride,
           bool quick,
           bool verbose,
           const std::function<std::string(const Files& image, std::size_t k, std::size_t returned)>& judge,
           const std::function<void(std::size_t k, std::size_t returned, const Files& image)>& at = {});

std::uint64_t hashOf(const Files& files);
void writeFolder(const fs::path& dir, const Files& files);
Files readFolder(const fs::path& dir);

// A state a table may be in: its records, or nullopt for no table at all.
using State = std::optional<testrows::Rows>;
std::string describe(const State& rows);

// Opens the table TABLENAME in DIR, which holds IMAGE, as the next program would, and says what is wrong with it: ""
// when it holds one of ALLOWED, passes pennadex-db check and has no journal left.
std::string
judgeTable(const fs::path& dir, const Files& image, const std::string& tableName, const std::vector<State>& allowed);

// The image of a repair of the table TABLENAME, written to DIR and opened as the next program would: "" when its .DB is
// the damaged one of DAMAGED (zeros past the old end aside, which an undone rewrite may leave), or when it holds
// REPAIRED, checks clean, has no journal left and a backup of each file of DAMAGED (NAME.backup-...). Once the repair
// has returned (RETURNED: the folder as it left it), the image must be RETURNED, journals aside: all of it durable.
std::string judgeRepair(const fs::path& dir,
                        const Files& image,
                        const std::string& tableName,
                        const Files& damaged,
                        const testrows::Rows& repaired,
                        const Files* returned = nullptr);

// What a harness was asked to do, and where it works.
struct Options
{
    bool quick = false; // every third point and one random subset, for sanitizer builds
    bool verbose = false;
    std::string only; // the cases whose name has this text; all when empty
    fs::path root; // a scratch folder of its own
    bool selected(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// The main of a harness PROGRAM: reads [--quick] [--verbose] [--only TEXT] into OPTIONS, makes its scratch folder (in
// /dev/shm where there is one), runs RUN, removes the folder and prints TITLE with the totals and the time. Exit
// status 0 when no image was wrong, RUN threw nothing and at least one point was swept.
int harnessMain(int argc,
                char** argv,
                const std::string& program,
                const std::string& title,
                Options& options,
                const std::function<void(Totals&)>& run);

} // namespace powercut

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Repair of a damaged table: every record that can still be read, written back into a sound .DB with a new primary
// index, after a backup of the files as they were.
#ifndef PENNADEX_PARADOX_REPAIR_H
#define PENNADEX_PARADOX_REPAIR_H

// What a repair does, in order:
//
//   1. The integrity check (IntegrityCheck.h) runs first; a table it finds sound is left alone, byte for byte.
//   2. The table's write and open locks are taken exclusively: a table that anyone has open is refused with the
//      engine's "Table is busy.", one whose lock files another Paradox program holds as the engine refuses its
//      writes. A journal an interrupted write (or repair) left is settled as an opener would.
//   3. The salvage reads the .DB as it is. The header is trusted only when its field descriptors add up to its record
//      size and fit its blocks; otherwise the structure (fields, key, code page, sort order, block size, level) is
//      borrowed from another table's header, and without one nothing is changed. Every block that is not on the free
//      list is read: the chain from the header's first block, then the blocks the chain left out (up to the header's
//      block count; blocks past it that no link reaches are the unused space an undone append leaves). Only the
//      records a block's last-record offset counts are read: the bytes past them, and the free blocks, are what
//      deletes left behind. A block whose offset is no record boundary, a record a field of which does not decode,
//      a blob pointer that leads to no value of the .MB and, on a keyed table, every record whose key an earlier one
//      has already, are dropped; a dropped blob pointer leaves its field blank and the rest of the record kept.
//   4. The files as they were are copied to NAME.backup-YYYYMMDD-HHMMSS.DB (.PX, .MB, .VAL: whichever exist, with
//      -2, -3 ... after the time when that name is taken), and what was dropped goes, as the bytes stored in the
//      .DB with the block and place each came from, to NAME.backup-YYYYMMDD-HHMMSS.dropped.txt.
//   5. The new .DB (the old header with its counts set, the records packed in key order on a keyed table and in
//      their order otherwise, every block enciphered again on a protected table) is written over the old one under
//      the engine's rollback journal (Journal.h), synced, the .PX rebuilt, and the journal ended: a crash or a power
//      cut before that leaves a journal that the next opener undoes or, when the new bytes had all landed, keeps,
//      rebuilding the .PX from the data as after any interrupted write. Only then is the .DB cut to its new size.
//
// The .MB is written only where the engine could not read or write it: a memo file that ends inside its last block is
// filled out with zeros, and one whose blocks the engine cannot walk for free space has the space between the values
// kept marked free; a blob that cannot be read stays where it is, unreferenced. A .VAL the engine cannot read (which
// keeps the table from opening at all) is removed once its backup is durable, before the rewrite, its bytes in the
// side file; the only loss is the fields' Required marks.

#include "paradox/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace paradox {

class FileSystem;

struct RepairOptions
{
    std::vector<std::string> passwords; // tried in order on a protected table
    // A table of the same layout whose header gives the structure when the damaged table's own cannot be trusted.
    std::optional<std::filesystem::path> structureFrom;
    // STRUCTUREFROM is the caller's guess (by the table's name, say) rather than the user's word: it is borrowed only
    // when the damaged header's record size and block size, which lie outside the field descriptors, agree with it.
    bool structureIsGuess = false;
    bool dryRun = false; // find and report everything, write nothing
};

enum class RepairOutcome {
    Consistent, // the check found nothing: nothing was changed, no backup made
    Repaired, // every record was kept
    RepairedWithDrops, // repaired, and something that could not be read was dropped (see the side file)
    CannotRepair, // nothing was changed; the findings say why
};

struct RepairReport
{
    RepairOutcome outcome = RepairOutcome::Consistent;
    bool dryRun = false;
    std::vector<std::string> findings; // the integrity check's lines before the repair
    std::vector<std::string> actions; // what the repair did (or would do), each drop with its block and place
    std::vector<std::string> remaining; // problems the check still finds after the repair (none when it worked)
    std::filesystem::path backup; // NAME.backup-... without an extension; empty when none was made
    std::vector<std::filesystem::path> backupFiles;
    std::filesystem::path sideFile; // empty when nothing was dropped
    std::uint64_t recordsKept = 0;
    std::uint64_t recordsDropped = 0;
    std::uint64_t blobsDropped = 0; // blob pointers blanked in records that were kept
    std::uint64_t blocksDropped = 0; // whole blocks that could not be read
};

// Repairs the table at PATH (the .DB file) through FILES (nullptr: the default file system). Throws, changing
// nothing, what opening the table throws for reasons that say nothing of its soundness: TableNotFound,
// PathNotFound, FileAccess, TableLocked ("Table is busy." when anyone has it open), ReadOnly (another Paradox program
// holds its lock files, LockFiles.h; not for a dry run), PasswordRequired; and IoError
// naming the file when writing fails (the journal then leaves the table as it was, or repaired).
RepairReport repair(const std::filesystem::path& path, const RepairOptions& options = {}, FileSystem* files = nullptr);

} // namespace paradox

#endif

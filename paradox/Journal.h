// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal of a table write: the old bytes of every region the write changes, made durable before the
// first of them is overwritten, so that a write cut short by a crash is undone when the table is next opened.
#ifndef PENNADEX_PARADOX_JOURNAL_H
#define PENNADEX_PARADOX_JOURNAL_H

// NAME.JNL beside NAME.DB (the extension in the case the .DB's has). Other Paradox software does not know the
// extension and leaves the file alone. Little-endian:
//
//   OFFSET  SIZE  MEANING
//     00      8   "PNXJRNL1"; zeros once the write is complete
//     08      4   format 1
//     0C      4   regions
//     10      8   length of the journal in bytes
//     18      8   FNV-1a 64 checksum of the whole journal, computed with these 8 bytes zero
//     20      8   size of the .DB before the write
//     28      8   size of the .MB before the write, plus 1 (0: the write leaves the .MB alone)
//     30      4   H: bytes of the .DB header
//     34      4   flags: 1 = written before the commit point (see below)
//     38      H   the .DB header before the write
//   38+H      H   the .DB header the write puts in its place
//   38+2H     -   the regions, each:
//                   0  1  file: 0 the .DB, 1 the .MB
//                   1  3  0
//                   4  4  B: old bytes kept (fewer than the region's length where it reaches past the old end)
//                   8  8  offset
//                  10  8  length
//                  18  8  FNV-1a 64 checksum of the new bytes
//                  20  B  the old bytes
//
// A write: journal written and synced (the directory too when the file is new), the regions written, the .DB and
// .MB synced, the .PX replaced, then the magic zeroed without a sync. Recovery, under the table's write lock: a
// journal whose checksum fails was cut short before anything else was written and is ignored. One whose .DB header
// is, byte for byte, neither the old nor the new one (nor a mix of the two, which a torn header write leaves), or
// whose files are shorter than they were, belongs to a table someone else has changed since: it is set aside. When
// every region already holds its new bytes the write had completed (a power failure can lose the zeroed magic) and
// stays; otherwise the old bytes go back, the .MB is cut to its old size, and the .DB keeps its size (readers may
// have it mapped) with the bytes past its old end zeroed.
//
// A transaction that writes its new blocks ahead of the commit (Table::Transaction) first writes a journal with flag
// 1 and no regions: the table's header is still the old one and nothing refers to the blocks past its count or past
// the .MB's old size yet, so recovery only has to cut the .MB back. Its commit then writes the full journal, flag 0,
// over it.

#include "paradox/Table.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace paradox {

class File;
class FileSystem;

enum class JournalFile : std::uint8_t { Table = 0, Memo = 1 };

struct Journal
{
    struct Region
    {
        JournalFile file = JournalFile::Table;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::vector<std::uint8_t> before; // the old bytes, up to the old end of the file
        std::uint64_t afterSum = 0;
    };

    std::uint64_t tableSize = 0;
    std::optional<std::uint64_t> memoSize;
    bool beforeCommit = false; // flag 1: always undone
    std::vector<std::uint8_t> headerBefore;
    std::vector<std::uint8_t> headerAfter;
    std::vector<Region> regions;

    // Notes that AFTER is about to be written at OFFSET of FILE, reading the old bytes from SOURCE (of size
    // SIZEBEFORE before the write).
    void add(JournalFile file,
             const File& source,
             std::uint64_t sizeBefore,
             std::uint64_t offset,
             std::span<const std::uint8_t> after);

    std::vector<std::uint8_t> encode() const;
    // Nullopt when BYTES are not a complete journal.
    static std::optional<Journal> decode(std::span<const std::uint8_t> bytes);
};

// The journal beside the table at TABLEPATH.
std::filesystem::path journalPath(const std::filesystem::path& tablePath);

// Writes JOURNAL to PATH and makes it durable (its folder too, when the file is new). Throws IoError / FileAccess
// naming PATH.
void writeJournal(FileSystem& files, const std::filesystem::path& path, const Journal& journal);
// Marks the journal at PATH as done (not synced: recovery tells a complete write by its bytes). Never throws.
void endJournal(FileSystem& files, const std::filesystem::path& path) noexcept;
// The valid journal at PATH, if there is one.
std::optional<Journal> readJournal(FileSystem& files, const std::filesystem::path& path);
std::optional<Journal> readJournal(const std::filesystem::path& path);

// With the table's write lock held: decides what JOURNAL means for the files (MEMO may be null when the journal
// leaves the .MB alone or the .MB is missing) and undoes the write when it did not complete, or always when
// FORCEUNDO. Syncs what it writes. Throws IoError when a file cannot be read or written.
Recovery applyJournal(const Journal& journal, File& table, File* memo, bool forceUndo);

} // namespace paradox

#endif

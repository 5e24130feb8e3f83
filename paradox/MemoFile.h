// SPDX-License-Identifier: GPL-3.0-or-later
// The .MB companion file that holds the blob fields (memo, binary, graphic ...) of a table.
#ifndef PENNADEX_PARADOX_MEMOFILE_H
#define PENNADEX_PARADOX_MEMOFILE_H

// A blob field in a record is LEADER bytes (the first bytes of the blob) then a 10-byte tail, little-endian:
//
//   OFFSET  SIZE  MEANING
//      0      4   low byte: entry index in a suballocated block (0xFF: a single-blob block);
//                 upper 24 bits: file offset of the .MB block (a multiple of 4096); 0: the blob is in the leader only
//      4      4   blob length in bytes (0: blank)
//      8      2   modification number of the blob (0 when it lives only in the leader)
//
// The .MB file is a sequence of 4096-byte blocks, each starting with a type byte and its length in 4 KB units:
//
//   Header block (block 0, type 0):
//   OFFSET  SIZE  MEANING
//      0      1   type 0
//      1      2   1 (one 4 KB block)
//      3      2   modification count, bumped for every blob written (and by us for every blob freed)
//      5      6   82 73 02 00 29 00
//     0B      2   base block size 0x1000
//     0D      2   suballocated block size 0x1000
//     0F      1   0
//     10      1   chunk size 0x10
//     11      2   entries per suballocated block 0x40
//     13      2   threshold 0x0800: larger blobs get a single-blob block
//
//   Single-blob block (type 2), one blob over as many 4 KB blocks as it needs:
//   OFFSET  SIZE  MEANING
//      0      1   type 2
//      1      2   blocks
//      3      4   blob length
//      7      2   modification number
//      9      n   blob (graphic blobs first hold a 32-bit 1 and a 32-bit image length)
//
//   Suballocated block (type 3), exactly one 4 KB block holding up to 64 small blobs in 16-byte chunks:
//   OFFSET  SIZE  MEANING
//      0      1   type 3
//      1      2   1
//      3      9   unused
//     0C  64 x 5  entries, entry i at 12 + 5 i: data offset / 16 (0: unused), chunks, modification number (2),
//                 bytes used in the last chunk (1..16; 0: deleted)
//    150      -   chunk data
//
//   Free block (type 4): type 4, blocks (2); the rest is unused.

#include "paradox/Error.h"
#include "paradox/Schema.h"
#include "paradox/Value.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace paradox {

class File;
class FileSystem;

// One open .MB file. Writes and releases first re-read the file's size and header block: when another program
// has stored or freed a blob meanwhile (the modification count changed), the free space is looked up again rather
// than taken from what we knew. Serialising writers is the caller's business (the table's write lock).
class MemoFile
{
public:
    // Opens NAME.MB. WRITABLE false: read only. KEY: the table's encryption key (0 for a plain table); the blocks
    // of a protected table's .MB are enciphered with it. Throws paradox::Error (TableNotFound "Memo file does not
    // exist." / FileAccess / Corrupt / IoError) naming the file.
    // FILES: the file system to reach it through (nullptr: the default one).
    static std::unique_ptr<MemoFile>
    open(const std::filesystem::path& path, bool writable, std::uint32_t key = 0, FileSystem* files = nullptr);
    // Creates a new .MB holding only its header block (enciphered with KEY when not 0) and syncs it. Fails when the
    // file exists.
    static void create(const std::filesystem::path& path, std::uint32_t key = 0, FileSystem* files = nullptr);
    ~MemoFile();

    MemoFile(const MemoFile&) = delete;
    MemoFile& operator=(const MemoFile&) = delete;

    // The whole blob of a field: LEADER is the field's leader bytes (size - 10), TAIL its 10-byte tail as stored.
    // Leader-only values (tail offset 0) come back from the leader. Graphic blobs lose their 8-byte prefix. A blank
    // tail (length 0) gives no bytes. Throws Corrupt when the tail points to something that is not its blob.
    Bytes read(std::span<const std::uint8_t> leader, std::span<const std::uint8_t, 10> tail, FieldType type);
    // Stores BLOB for a field with LEADER.size() leader bytes; writes the leader copy into LEADER and returns the
    // tail. Blobs that fit the leader write nothing to the file (tail offset 0). Suballocated (type 3) up to 2 KB,
    // type 2 above. Graphic blobs get their 8-byte prefix in the file; the leader holds the image's first bytes.
    // Writing bumps the modification count in the header block and gives the blob that number. Throws ReadOnly when
    // the file was opened read only and the blob needs it, InvalidValue for a blob over 256 MB, IoError.
    std::array<std::uint8_t, 10>
    write(std::span<const std::uint8_t> blob, FieldType type, std::span<std::uint8_t> leader);
    // Frees the space of a replaced or deleted blob. A tail that no longer matches its blob (another blob took the
    // space) frees nothing. Emptied suballocated blocks and single-blob blocks become free blocks for reuse; free
    // neighbours are joined. Throws ReadOnly, or Corrupt for a tail pointing outside the file.
    void release(std::span<const std::uint8_t, 10> tail);
    // Deferred writing, for a table that writes its .MB changes through its journal: writes and releases then
    // change blocks in memory (later reads see them) until takeChanges() hands them over, as the bytes to store at
    // each offset (enciphered, runs of consecutive blocks joined), for the caller to write to file().
    // discardChanges() forgets them and reads size, header and free space from the file again, as it must also be
    // told after the caller's write of the changes failed or was undone.
    struct Change
    {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    // takeChanges(FIRST) hands over only the blocks from FIRST on, for a transaction that writes the blocks past
    // the file's old end ahead of its commit; pendingBlocks() is how many blocks are held.
    void setDeferred(bool deferred);
    std::vector<Change> takeChanges(std::uint64_t first = 0);
    std::size_t pendingBlocks() const;
    void discardChanges();
    File& file();
    // Flushes everything written to the disk (fsync).
    void sync();

private:
    MemoFile();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The .PX primary index of a keyed table: a B-tree over the data blocks, read whole and rewritten whole.
#ifndef PENNADEX_PARADOX_PRIMARYINDEX_H
#define PENNADEX_PARADOX_PRIMARYINDEX_H

// A .PX file has the table's common header (offsets 0x00-0x57) with fileType 1, followed by the key
// field descriptors, a 4-byte name pointer and the 79- or 261-byte table name; no field names. Meaningful header
// words:
//
//   OFFSET  SIZE  MEANING
//     00      2   recordSize: key bytes + 6
//     02      2   headerSize (offset of block 1)
//     04      1   fileType 1
//     05      1   index block size in KB (2)
//     06      4   index entries in all blocks
//     0C      2   blocks in the file
//     0E      2   first block of the chain of all index blocks
//     10      2   last block of that chain
//     1E      2   root block
//     20      1   levels of the tree
//     21      2   key fields
//     58  2 x n   key field descriptors (type, size)
//
// Index blocks use the data block header (next, previous, offset of the last entry). An entry is the key bytes as
// stored in the record, then three values encoded like Short fields (top bit flipped, big-endian):
//
//   OFFSET   SIZE  MEANING
//     0      key   key of the first record of the block below
//     key     2    block number: a .DB block on level 1, a .PX block above
//     key+2   2    records under this entry (summed over the subtree above level 1)
//     key+4   2    unused, 0
//
// Files of the original engine may place the root anywhere (a sample has it in block 3 of 5), so reading
// descends from the root. We write the root as block 1 followed by each lower level in key order, all blocks in
// one chain, as other Paradox readers expect of a two-level index.

#include "paradox/Error.h"
#include "paradox/Schema.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace paradox {

class FileSystem;

struct IndexEntry
{
    std::vector<std::uint8_t> key; // the key fields' bytes as stored in the record (first record of the block)
    std::uint32_t block = 0; // data block number
    std::uint32_t count = 0; // records in that block
    bool operator==(const IndexEntry&) const = default;
};

class PrimaryIndex
{
public:
    // Reads NAME.PX (checks fileType 1, key field descriptors equal KEYFIELDS' types/sizes; Corrupt otherwise).
    // FILES: the file system to reach it through (nullptr: the default one).
    static PrimaryIndex
    read(const std::filesystem::path& path, std::span<const Field> keyFields, FileSystem* files = nullptr);
    // Writes a complete, valid .PX for the data blocks in chain order (one level-1 entry per non-empty data block),
    // with as many levels as needed, block size INDEXBLOCKKB (2 as the original engine), the given sort order id and
    // level (version byte). Atomic: writes NAME.PX.tmp, syncs it, then renames. CODEPAGE is not stored: index files
    // have no code page field. Throws InvalidParameter when a key does not have the key fields' size.
    static void write(const std::filesystem::path& path,
                      std::span<const Field> keyFields,
                      const std::vector<IndexEntry>& level1,
                      int versionByte,
                      int sortOrderId,
                      int codePage,
                      int indexBlockKb = 2,
                      FileSystem* files = nullptr);

    // The level-1 entries in order.
    const std::vector<IndexEntry>& level1() const { return m_level1; }
    int levels() const { return m_levels; }
    std::uint32_t rootBlock() const { return m_rootBlock; }
    // The data block that holds or would hold KEY: the block of the last level-1 entry whose key <= KEY by COMPARE
    // (the first entry when none). 0 when the index is empty.
    std::uint32_t
    findBlock(std::span<const std::uint8_t> key,
              const std::function<int(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>& compare) const;

private:
    std::vector<IndexEntry> m_level1;
    int m_levels = 0;
    std::uint32_t m_rootBlock = 0;
};

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// A data block of a .DB file: its 6-byte header and the records packed after it.
#ifndef PENNADEX_PARADOX_BLOCK_H
#define PENNADEX_PARADOX_BLOCK_H

// Block n (from 1) starts at headerSize + (n - 1) * blockSize. Its header, little-endian:
//
//   OFFSET  SIZE  MEANING
//     0       2   next block in the chain (0: last)
//     2       2   previous block in the chain (0: first)
//     4       2   signed: offset of the last record from byte 6 = (records - 1) * recordSize; negative when empty
//     6       -   the records, back to back; the bytes after the last one mean nothing
//
// Free blocks are linked through their next word from the header's firstFreeBlock.

#include "paradox/Endian.h"

#include <cstdint>
#include <cstring>

namespace paradox {

struct BlockHeader
{
    static constexpr int kSize = 6;
    std::uint32_t next = 0;
    std::uint32_t prev = 0;
    int lastOffset = 0;

    static BlockHeader decode(const std::uint8_t* p)
    {
        BlockHeader h;
        h.next = readLe16(p);
        h.prev = readLe16(p + 2);
        h.lastOffset = static_cast<std::int16_t>(readLe16(p + 4));
        return h;
    }
    void encode(std::uint8_t* p) const
    {
        writeLe16(p, next);
        writeLe16(p + 2, prev);
        writeLe16(p + 4, static_cast<std::uint16_t>(static_cast<std::int16_t>(lastOffset)));
    }
    // Records in the block, or -1 when the offset is not a whole number of records.
    int count(int recordSize) const
    {
        if (lastOffset < 0)
            return 0;
        if (lastOffset % recordSize)
            return -1;
        return lastOffset / recordSize + 1;
    }
    void setCount(int records, int recordSize) { lastOffset = records > 0 ? (records - 1) * recordSize : -recordSize; }
};

// A block image being edited in memory.
struct BlockImage
{
    std::uint8_t* data;
    int recordSize;

    BlockHeader header() const { return BlockHeader::decode(data); }
    std::uint32_t next() const { return readLe16(data); }
    std::uint32_t prev() const { return readLe16(data + 2); }
    void setNext(std::uint32_t n) { writeLe16(data, n); }
    void setPrev(std::uint32_t n) { writeLe16(data + 2, n); }
    int count() const { return header().count(recordSize); }
    void setCount(int records)
    {
        BlockHeader h = header();
        h.setCount(records, recordSize);
        h.encode(data);
    }
    std::uint8_t* record(int slot) const { return data + BlockHeader::kSize + slot * recordSize; }
};

} // namespace paradox

#endif

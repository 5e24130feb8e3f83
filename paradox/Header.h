// SPDX-License-Identifier: GPL-3.0-or-later
// The header of a .DB file: decoded facts, and the raw bytes kept for rewriting.
#ifndef PENNADEX_PARADOX_HEADER_H
#define PENNADEX_PARADOX_HEADER_H

// Common part (all levels), little-endian:
//
//   OFFSET  SIZE  MEANING
//     00      2   recordSize
//     02      2   headerSize: offset of data block 1 (0x800 usually; 3.0 tables may end right after the names)
//     04      1   fileType: 0 keyed .DB, 2 unkeyed .DB
//     05      1   block size in KB (1, 2, 3, 4, 8, 16, 32)
//     06      4   numRecords
//     0A      2   nextBlock (blocks in use + free, as fileBlocks)
//     0C      2   fileBlocks
//     0E      2   firstBlock of the chain (0: empty table)
//     10      2   lastBlock of the chain
//     21      2   numFields
//     23      2   primaryKeyFields
//     25      4   encryption key of 3.x tables (FF00FF00 in 4.0+ tables)
//     29      1   sort order id
//     2D      1   changeCount1, bumped on every write
//     2E      1   changeCount2, the structure counter the .VAL file repeats in its first byte
//     38      1   writeProtected
//     39      1   fileVersionID: 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7.x
//     3A      2   maxBlocks (as fileBlocks)
//     49      4   autoInc: the last Autoincrement value handed out
//     4D      2   firstFreeBlock: head of the free-block list (linked through the block's next word)
//
// Data header, only in 4.0+ tables (fileVersionID >= 5):
//
//     5C      4   encryption key (0: plain)
//     60      4   time of the last change
//     6A      2   code page
//
// Variable part from 0x78 (4.0+) or 0x58 (3.x): numFields (type, size) descriptors, a 4-byte pointer, numFields
// 4-byte pointers, the table name (79 bytes, 261 from 7.x), the NUL-terminated field names, the field numbers
// (2 bytes each; absent in short 3.0 headers) and the NUL-terminated sort-order name. Unknown bytes are kept as
// read and written back unchanged.

#include "paradox/Schema.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace paradox {

struct Header
{
    std::vector<std::uint8_t> raw; // headerSize bytes as read or built
    int recordSize = 0;
    int headerSize = 0;
    int fileType = 0;
    int blockSize = 0; // bytes
    std::uint32_t numRecords = 0;
    std::uint32_t nextBlock = 0;
    std::uint32_t fileBlocks = 0;
    std::uint32_t firstBlock = 0;
    std::uint32_t lastBlock = 0;
    int numFields = 0;
    int keyFields = 0;
    std::uint32_t encryption = 0;
    int sortOrderId = 0;
    int changeCount1 = 0;
    int changeCount2 = 0;
    bool writeProtected = false;
    int versionByte = 0;
    std::uint32_t autoInc = 0;
    std::uint32_t firstFreeBlock = 0;
    int codePage = 0; // 0 when the header has none
    std::string sortOrderName;
    std::string tableName;
    std::vector<Field> fields; // names in the table's code page, converted by the caller

    static constexpr int kCommonSize = 0x58;
    static constexpr int kDataHeaderEnd = 0x78;

    bool hasDataHeader() const { return versionByte >= 5; }
    int level() const;
    // Decodes the header from the first bytes of the file. AVAILABLE is how many bytes DATA holds (at least
    // kCommonSize, and headerSize when the file is long enough). Throws Corrupt / Unsupported naming FILE.
    static Header decode(const std::uint8_t* data, std::size_t available, const std::filesystem::path& file);
    // Reads just the headerSize word, for sizing the read.
    static int peekHeaderSize(const std::uint8_t* data) { return data[2] | (data[3] << 8); }
    // Writes the counters and chain words back into raw.
    void encodeCounters();
    // The header size new tables get, and the bytes a new header for FIELDS (names already in the code page) needs
    // at VERSIONBYTE with SORTORDERNAME; a table whose design needs more than kCreatedSize cannot be created.
    static constexpr int kCreatedSize = 0x800;
    static std::size_t
    createdBytes(const std::vector<Field>& fields, int versionByte, const std::string& sortOrderName);
    // A new header for FIELDS, whose names are already in the code page. Throws InvalidParameter when they do not
    // fit kCreatedSize bytes.
    static Header create(const std::vector<Field>& fields,
                         int keyFields,
                         int versionByte,
                         int blockSizeKb,
                         int codePage,
                         int sortOrderId,
                         const std::string& sortOrderName,
                         const std::string& tableName);
};

// Size in the record of a field of TYPE whose descriptor holds SIZEBYTE; 0 when the pair is impossible.
int fieldSizeFor(FieldType type, int sizeByte);
// The lowest version byte that can hold TYPE.
int minimumVersionFor(FieldType type);
// Sort order ids by name and back ("ascii" = 0x00, "ANSIINTL" = 0x62 ...); -1 / "" when unknown.
int sortOrderIdFor(const std::string& name);
// True when the sort order compares Alpha keys in plain byte order.
bool isByteOrderSort(int sortOrderId, const std::string& name);

} // namespace paradox

#endif

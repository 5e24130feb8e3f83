// SPDX-License-Identifier: GPL-3.0-or-later
// What a table is made of: field types, fields, the design of a new table, what a header says, and the collation
// its code page gives.
#ifndef PENNADEX_PARADOX_SCHEMA_H
#define PENNADEX_PARADOX_SCHEMA_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace paradox {

// Field type codes as stored in the header's field descriptors. (GCC's -Wshadow takes the scoped enumerator Bytes
// for a redeclaration of the Bytes type; the two never meet unqualified.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FormattedMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};
#pragma GCC diagnostic pop

struct Field
{
    std::string name; // as the table spells it, UTF-8
    FieldType type = FieldType::Alpha;
    int size = 0; // bytes in the record (for Alpha and Bytes the declared width)
    int decimals = 0; // BCD only
    int offset = 0; // offset of the field inside the record
    bool required = false; // from the .VAL file's validity checks
    bool isKey = false; // one of the leading primary-key fields
    bool isBlob() const; // Memo, Blob, FormattedMemo, Ole, Graphic
    bool isText() const; // Alpha or Memo
};

// A field of a table to be created. For Alpha and Bytes `size` is the width, for blob types the leader
// size (stored size minus 10), for BCD the number of decimals; ignored for fixed-size types.
struct FieldSpec
{
    std::string name;
    FieldType type = FieldType::Alpha;
    int size = 0;
    bool required = false;
};

// The block sizes of tables and indexes, in KB: 1, 2, 3, 4, 8, 16 or 32.
constexpr bool isValidBlockSizeKb(int kb)
{
    return kb == 1 || kb == 2 || kb == 3 || kb == 4 || kb == 8 || kb == 16 || kb == 32;
}

struct TableSpec
{
    std::vector<FieldSpec> fields;
    int keyFields = 0; // leading fields forming the primary key (0 = unkeyed)
    int level = 70; // as in TableInfo: 35, 40, 50 or 70 (raised when a field type needs it)
    int blockSizeKb = 2; // 1, 2, 3, 4, 8, 16 or 32
    int codePage = 1252;
    std::string sortOrder; // empty: the usual one for the code page ("ascii" for DOS, "ANSIINTL" for 1252)
};

// What the header says, for `pennadex-db info` and the layers above.
struct TableInfo
{
    int level = 0; // 10 x the version: 30, 35, 40, 50, 70
    int versionByte = 0; // the raw fileVersionID
    int blockSize = 0; // bytes
    int headerSize = 0;
    int codePage = 0;
    int sortOrderId = 0;
    std::string sortOrderName;
    int keyFields = 0;
    int recordSize = 0;
    bool encrypted = false;
    bool writeProtected = false; // marked read-only by other software
    std::uint32_t autoIncrement = 0;
    std::uint32_t fileBlocks = 0;
};

// Case- and accent-insensitive comparison on stored bytes: fold[b] maps every byte of the table's code page to
// its collation class (letters fold to their unaccented lower-case form, "È" == "e", "ò" == "o").
struct Collation
{
    std::array<std::uint8_t, 256> fold{};
    bool multiByte = false; // code pages such as 936: only ASCII letters are folded
};

} // namespace paradox

#endif

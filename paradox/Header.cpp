// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding, checking and building the .DB header.
#include "paradox/Header.h"

#include "paradox/Endian.h"
#include "paradox/Error.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace paradox {

namespace {

// Never returns, so the checks in decode() can use it as a plain guard and the code after them may
// rely on the tested condition.
[[noreturn]] void corrupt(const std::filesystem::path& file, const std::string& detail)
{
    throw Error(ErrorCode::Corrupt, {"Corrupt table/index header.", detail, "File: " + file.string()});
}

struct SortOrderName
{
    const char* name;
    int id;
};

// Names match exactly, case included. isByteOrderSort() repeats the ids of "ascii" and "DBWINUS0",
// so the two must stay in step.
constexpr SortOrderName kSortOrders[] = {
    {"ascii", 0x00},
    {"intl", 0xB7},
    {"intl850", 0x54},
    {"DBWINUS0", 0x4C},
    {"DBWINWE0", 0x40},
    {"ANSIINTL", 0x62},
    {"ANSII850", 0x11},
    {"BLLT1IT0", 0x2C},
    {"china", 0x03},
    {"BLROM800", 0x14},
};

} // namespace

// Turns the size byte of a field descriptor into the field's width in the record. 0 means the pair
// is invalid: a type byte cast from the file that matches no enumerator falls out of the switch
// and ends there too, and decode() rejects the header on it.
int fieldSizeFor(FieldType type, int sizeByte)
{
    switch (type) {
    case FieldType::Alpha:
    case FieldType::Bytes:
        return sizeByte >= 1 && sizeByte <= 255 ? sizeByte : 0;
    case FieldType::Date:
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::AutoInc:
        return sizeByte == 4 ? 4 : 0;
    case FieldType::Short:
        return sizeByte == 2 ? 2 : 0;
    case FieldType::Currency:
    case FieldType::Number:
    case FieldType::Timestamp:
        return sizeByte == 8 ? 8 : 0;
    case FieldType::Logical:
        return sizeByte == 1 ? 1 : 0;
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
        // The lower bound leaves room for the 10-byte tail, so a size of 250 has 240 bytes of
        // leader and a size of 10 has none.
        return sizeByte >= 10 && sizeByte <= 250 ? sizeByte : 0;
    case FieldType::Bcd:
        // Here the size byte is the number of decimals, not a width, and 0 is valid. The width is
        // fixed: one leading byte plus 32 nibbles in 16 bytes.
        return sizeByte >= 0 && sizeByte <= 32 ? 17 : 0;
    }
    return 0;
}

// The result is on the scale of the header's version byte, not of level(): 3, 9 and 11 correspond
// to levels 30, 40 and 50.
int minimumVersionFor(FieldType type)
{
    switch (type) {
    case FieldType::Alpha:
    case FieldType::Date:
    case FieldType::Short:
    case FieldType::Currency:
    case FieldType::Number:
        return 3;
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
        return 9;
    default:
        return 11;
    }
}

int sortOrderIdFor(const std::string& name)
{
    for (const auto& s : kSortOrders)
        if (name == s.name)
            return s.id;
    return -1;
}

// A name, when there is one, decides alone and the id is ignored. Headers that carry no sort order
// name leave it empty, and then the id has to tell.
bool isByteOrderSort(int sortOrderId, const std::string& name)
{
    if (name.empty())
        return sortOrderId == 0x00 || sortOrderId == 0x4C;
    return name == "ascii" || name == "DBWINUS0";
}

// The tests run upwards, so each catches what the earlier ones left: 5 to 9 give 40, 10 and 11
// give 50, and 12, the highest decode() accepts, gives 70.
int Header::level() const
{
    if (versionByte == 3)
        return 30;
    if (versionByte == 4)
        return 35;
    if (versionByte <= 9)
        return 40;
    if (versionByte <= 11)
        return 50;
    return 70;
}

// Works in two passes: the values at fixed offsets are read and checked first, then the variable
// part is walked with a running position. The second pass relies on the field count and header
// size having been checked by the first.
Header Header::decode(const std::uint8_t* data, std::size_t available, const std::filesystem::path& file)
{
    if (available < static_cast<std::size_t>(kCommonSize))
        corrupt(file, "The file is shorter than a table header.");
    Header h;
    h.recordSize = readLe16(data + 0x00);
    h.headerSize = readLe16(data + 0x02);
    h.fileType = data[0x04];
    const int blockKb = data[0x05];
    h.blockSize = blockKb * 1024;
    h.numRecords = readLe32(data + 0x06);
    h.nextBlock = readLe16(data + 0x0A);
    h.fileBlocks = readLe16(data + 0x0C);
    h.firstBlock = readLe16(data + 0x0E);
    h.lastBlock = readLe16(data + 0x10);
    h.numFields = readLe16(data + 0x21);
    h.keyFields = readLe16(data + 0x23);
    h.sortOrderId = data[0x29];
    h.changeCount1 = data[0x2D];
    h.changeCount2 = data[0x2E];
    h.writeProtected = data[0x38] != 0;
    h.versionByte = data[0x39];
    h.autoInc = readLe32(data + 0x49);
    h.firstFreeBlock = readLe16(data + 0x4D);

    if (h.fileType != 0 && h.fileType != 2) {
        // Index types get Unsupported rather than Corrupt, so a caller can tell a wrong file from
        // a damaged one: type 5 is reported as an index, type 9 as corrupt.
        if (h.fileType == 1 || (h.fileType >= 3 && h.fileType <= 8))
            throw Error(ErrorCode::Unsupported,
                        {"Unsupported table format.", "The file is an index, not a table.", "File: " + file.string()});
        corrupt(file, "Unknown file type " + std::to_string(h.fileType) + ".");
    }
    if (h.versionByte < 3 || h.versionByte > 12)
        throw Error(ErrorCode::Unsupported,
                    {"Unsupported table format.",
                     "Unknown table level (version byte " + std::to_string(h.versionByte) + ").",
                     "File: " + file.string()});
    if (!isValidBlockSizeKb(blockKb))
        corrupt(file, "Invalid block size " + std::to_string(blockKb) + " KB.");
    if (h.recordSize <= 0)
        corrupt(file, "Record size 0.");
    // Six bytes of a block are not available to records, so with 2 KB blocks the largest record is
    // 2048 - 6 = 2042 bytes.
    if (h.recordSize > h.blockSize - 6)
        corrupt(file, "Records larger than a block.");
    if (h.numFields <= 0 || h.numFields > 255)
        corrupt(file, "Invalid field count " + std::to_string(h.numFields) + ".");
    if (h.keyFields > h.numFields)
        corrupt(file, "More key fields than fields.");
    // Checked both ways: type 0 must have key fields and type 2 must have none.
    if ((h.fileType == 0) != (h.keyFields > 0))
        corrupt(file, "The key fields do not match the file type.");
    if (h.headerSize < kCommonSize || static_cast<std::size_t>(h.headerSize) > available)
        corrupt(file, "The header size does not fit the file.");

    // From here on the limit is the header's own size, not AVAILABLE, so no name can run on into
    // the data blocks.
    const std::size_t end = static_cast<std::size_t>(h.headerSize);
    // The whole header is kept, so bytes that are not interpreted here survive when
    // encodeCounters() patches it in place.
    h.raw.assign(data, data + end);
    std::size_t pos = kCommonSize;
    // The data header moves the field descriptors back and holds its own encryption value. When it
    // is present the word at 0x25 is not used; create() puts a constant there.
    if (h.hasDataHeader()) {
        if (end < static_cast<std::size_t>(kDataHeaderEnd))
            corrupt(file, "The header is too short.");
        h.encryption = readLe32(data + 0x5C);
        h.codePage = readLe16(data + 0x6A);
        pos = kDataHeaderEnd;
    } else {
        h.encryption = readLe32(data + 0x25);
    }
    const std::size_t n = static_cast<std::size_t>(h.numFields);
    const std::size_t nameLength = h.versionByte >= 12 ? 261 : 79;
    // One check covers all parts whose length follows from the field count, so the descriptor loop
    // needs none. With 10 fields that is 20 + 4 + 40 + 79 = 143 bytes, or 325 with the longer
    // table name of version 12.
    if (pos + 2 * n + 4 + 4 * n + nameLength > end)
        corrupt(file, "The field list does not fit the header.");
    int offset = 0;
    h.fields.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        Field& f = h.fields[i];
        f.type = static_cast<FieldType>(data[pos + 2 * i]);
        const int sizeByte = data[pos + 2 * i + 1];
        f.size = fieldSizeFor(f.type, sizeByte);
        if (f.size == 0)
            corrupt(file,
                    "Field " + std::to_string(i + 1) + " has an invalid type or size ("
                        + std::to_string(data[pos + 2 * i]) + ", " + std::to_string(sizeByte) + ").");
        if (f.type == FieldType::Bcd)
            f.decimals = sizeByte;
        // Offsets are running sums: fields of 20, 4 and 4 bytes start at 0, 20 and 24, and the
        // record size must then be 28.
        f.offset = offset;
        f.isKey = static_cast<int>(i) < h.keyFields;
        offset += f.size;
    }
    // Guarantees that every field lies inside the record, since offsets and sizes were derived
    // from the descriptors and not from the record size.
    if (offset != h.recordSize)
        corrupt(file, "The field sizes do not add up to the record size.");
    pos += 2 * n + 4 + 4 * n;
    const char* nameStart = reinterpret_cast<const char*>(data + pos);
    // The bounded search also accepts a name that fills its slot with no NUL.
    h.tableName.assign(nameStart, strnlen(nameStart, nameLength));
    pos += nameLength;
    for (std::size_t i = 0; i < n; ++i) {
        const char* start = reinterpret_cast<const char*>(data + pos);
        const std::size_t length = strnlen(start, end - pos);
        // Reaching END means no NUL was found inside the header. Passing this test keeps POS at or
        // below END after each step, so END - POS cannot wrap around.
        if (pos + length >= end)
            corrupt(file, "The field names do not fit the header.");
        h.fields[i].name.assign(start, length);
        pos += length + 1;
    }
    // Field numbers, then the sort order name; short 3.0 headers end before them.
    if (pos + 2 * n < end) {
        // The field numbers are skipped unread. If the header ends before this point the sort
        // order name stays empty and isByteOrderSort() falls back on the id.
        pos += 2 * n;
        const char* start = reinterpret_cast<const char*>(data + pos);
        h.sortOrderName.assign(start, strnlen(start, end - pos));
    }
    return h;
}

// Writes the changing values into the raw header and leaves its other bytes alone, so a change to,
// say, the field list does not reach RAW through here. RAW must already hold a full header.
void Header::encodeCounters()
{
    std::uint8_t* p = raw.data();
    writeLe32(p + 0x06, numRecords);
    writeLe16(p + 0x0A, nextBlock);
    writeLe16(p + 0x0C, fileBlocks);
    writeLe16(p + 0x0E, firstBlock);
    writeLe16(p + 0x10, lastBlock);
    // Only the low byte is stored, so a count of 256 is written as 0.
    p[0x2D] = static_cast<std::uint8_t>(changeCount1);
    // The block count is stored twice; decode() reads the one at 0x0C.
    writeLe16(p + 0x3A, fileBlocks);
    writeLe32(p + 0x49, autoInc);
    writeLe16(p + 0x4D, firstFreeBlock);
    if (hasDataHeader())
        writeLe32(p + 0x60, static_cast<std::uint32_t>(std::time(nullptr)));
}

// Must follow the layout create() writes step by step, because create() relies on it instead of
// checking bounds. Fields "ID" and "Name" at version 11 with sort order "ascii" take 16 + 79 + 8 +
// 4 + 6 = 113 bytes after the data header.
std::size_t Header::createdBytes(const std::vector<Field>& fields, int versionByte, const std::string& sortOrderName)
{
    const std::size_t n = fields.size();
    std::size_t size = versionByte >= 5 ? kDataHeaderEnd : kCommonSize;
    size += 2 * n + 4 + 4 * n; // descriptors, the table name pointer, the field name pointers
    size += versionByte >= 12 ? 261 : 79; // the table name
    for (const auto& f : fields)
        size += f.name.size() + 1;
    size += 2 * n; // field numbers
    // The terminator is counted even when no sort order name is written, as create() steps over it
    // too.
    size += (versionByte >= 5 ? sortOrderName.size() : 0) + 1;
    return size;
}

Header Header::create(const std::vector<Field>& fields,
                      int keyFields,
                      int versionByte,
                      int blockSizeKb,
                      int codePage,
                      int sortOrderId,
                      const std::string& sortOrderName,
                      const std::string& tableName)
{
    if (createdBytes(fields, versionByte, sortOrderName) > static_cast<std::size_t>(kCreatedSize))
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.", "The field list does not fit the table header."});
    Header h;
    h.headerSize = kCreatedSize;
    // The zero fill supplies the NUL after each copied name, and the pointers and field numbers
    // that are skipped below stay zero.
    h.raw.assign(kCreatedSize, 0);
    std::uint8_t* p = h.raw.data();
    h.fields = fields;
    h.numFields = static_cast<int>(fields.size());
    h.keyFields = keyFields;
    h.fileType = keyFields > 0 ? 0 : 2;
    h.blockSize = blockSizeKb * 1024;
    h.versionByte = versionByte;
    h.codePage = versionByte >= 5 ? codePage : 0;
    h.sortOrderId = sortOrderId;
    h.sortOrderName = versionByte >= 5 ? sortOrderName : std::string();
    h.tableName = tableName;
    h.changeCount1 = 0;
    h.changeCount2 = 1;
    int recordSize = 0;
    for (auto& f : h.fields) {
        f.offset = recordSize;
        recordSize += f.size;
    }
    h.recordSize = recordSize;

    // Unknown words take the values other Paradox writers use for new tables.
    writeLe16(p + 0x00, static_cast<std::uint32_t>(recordSize));
    writeLe16(p + 0x02, static_cast<std::uint32_t>(kCreatedSize));
    p[0x04] = static_cast<std::uint8_t>(h.fileType);
    p[0x05] = static_cast<std::uint8_t>(blockSizeKb);
    p[0x12] = 12;
    writeLe16(p + 0x21, static_cast<std::uint32_t>(h.numFields));
    writeLe16(p + 0x23, static_cast<std::uint32_t>(keyFields));
    p[0x29] = static_cast<std::uint8_t>(sortOrderId);
    p[0x2E] = static_cast<std::uint8_t>(h.changeCount2);
    p[0x39] = static_cast<std::uint8_t>(versionByte);
    p[0x3E] = 0x1F;
    p[0x3F] = 0x0F;
    p[0x56] = 0x20;
    std::size_t pos = kCommonSize;
    if (versionByte >= 5) {
        writeLe32(p + 0x25, 0xFF00FF00);
        const std::uint32_t verId = versionByte >= 12 ? 0x010C : versionByte >= 10 ? 0x010B : 0x0109;
        writeLe16(p + 0x58, verId);
        writeLe16(p + 0x5A, verId);
        writeLe16(p + 0x64, static_cast<std::uint32_t>(h.numFields + 1));
        writeLe16(p + 0x6A, static_cast<std::uint32_t>(codePage));
        p[0x6C] = 1;
        p[0x6D] = 1;
        pos = kDataHeaderEnd;
    }
    for (const auto& f : fields) {
        p[pos++] = static_cast<std::uint8_t>(f.type);
        // Mirrors decode(): a BCD field with 4 decimals stores 4, since its width of 17 would be
        // read back as 17 decimals.
        p[pos++] = static_cast<std::uint8_t>(f.type == FieldType::Bcd ? f.decimals : f.size);
    }
    pos += 4 + 4 * fields.size();
    const std::size_t nameLength = versionByte >= 12 ? 261 : 79;
    // Cuts a long name so that at least one NUL remains in the slot: 78 bytes fit, or 260 at
    // version 12. The tableName member keeps the full text.
    std::memcpy(p + pos, tableName.data(), std::min(tableName.size(), nameLength - 1));
    pos += nameLength;
    for (const auto& f : fields) {
        std::memcpy(p + pos, f.name.data(), f.name.size());
        pos += f.name.size() + 1;
    }
    // Has to be taken before the field numbers move POS on; both positions are stored below,
    // counted from 0x58.
    const std::size_t namesEnd = pos;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (versionByte >= 5)
            writeLe16(p + pos, static_cast<std::uint32_t>(i + 1));
        // Older versions leave the numbers zero but still reserve their space, which
        // createdBytes() counts.
        pos += 2;
    }
    if (versionByte >= 5) {
        writeLe16(p + 0x66, static_cast<std::uint32_t>(namesEnd - 0x58));
        writeLe16(p + 0x6E, static_cast<std::uint32_t>(pos - 0x58));
    }
    std::memcpy(p + pos, h.sortOrderName.data(), h.sortOrderName.size());
    pos += h.sortOrderName.size() + 1;
    if (versionByte >= 5)
        writeLe16(p + 0x51, static_cast<std::uint32_t>(pos));
    h.encodeCounters();
    return h;
}

} // namespace paradox

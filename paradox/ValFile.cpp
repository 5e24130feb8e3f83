// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the required flags from a table's .VAL file.
//
// Layout (little-endian) of the files of levels 4 to 7 (version byte 0x09 and up):
//
//   OFFSET  SIZE  MEANING
//     00      1   the table's change counter
//     01      1   file version
//     02      1   number of check records
//     03      6   run-time data
//     09      4   offset of the field list at the end of the file
//     0D      4   offset of the referential integrity part, 0 when there is none
//     35      -   the check records, one after another
//
// A check record:
//
//   OFFSET  SIZE  MEANING
//     00      1   table field number, from 0
//     01      1   bytes of the picture string with its NUL
//     02      1   1: a value is required
//     03      1   lookup options
//     04      4   non-zero when the record names a lookup table
//     08      4   (unknown)
//     0C      4   non-zero when a minimum follows
//     10      4   non-zero when a maximum follows
//     14      4   non-zero when a default follows
//     18      4   non-zero when a picture follows
//     1C      -   the lookup table (80 bytes), minimum, maximum and default (each stored like the field in a
//                 record), the picture, each only when flagged above
//
// The field list: field count (2), 4 unknown bytes, the field numbers from 1 (2 each), then each field's type and
// size byte as in the table header, the table name (79 bytes) and the field names.
#include "paradox/ValFile.h"

#include "paradox/Endian.h"
#include "paradox/Error.h"
#include "paradox/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace paradox {

namespace {

constexpr std::size_t kFirstRecord = 0x35;
constexpr std::size_t kRecordHead = 0x1C;
constexpr std::size_t kLookupSize = 0x50;
constexpr std::uint8_t kFirstKnownVersion = 0x09;
constexpr std::uintmax_t kLargestFile = 4 * 1024 * 1024;
constexpr std::uint8_t kBcdType = 0x17;

[[noreturn]] void corrupt(const std::filesystem::path& path, const std::string& detail)
{
    throw Error(ErrorCode::Corrupt, {"Corrupt or missing .VAL file.", detail, "File: " + path.string()});
}

} // namespace

ValidityChecks readValidityChecks(const std::filesystem::path& path, int fieldCount, FileSystem* files)
{
    ValidityChecks checks;
    checks.required.assign(static_cast<std::size_t>(std::max(fieldCount, 0)), false);

    int error = 0;
    const std::unique_ptr<File> file
        = (files ? *files : FileSystem::byDefault()).openFile(path, File::Mode::Read, error);
    if (!file) {
        if (error == ENOENT)
            return checks;
        throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()}, error);
    }
    const std::uint64_t size = file->size();
    if (size > kLargestFile)
        corrupt(path, "The file is too large.");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (file->readSome(0, data.data(), data.size()) != data.size())
        throw Error(ErrorCode::IoError, {"I/O error.", "The file is shorter than its size.", "File: " + path.string()});

    if (data.size() < kFirstRecord)
        corrupt(path, "The file is shorter than its header.");
    if (data[1] < kFirstKnownVersion)
        return checks; // the older layout carries no flags we can read

    // The field list gives the size of the values stored in the check records.
    const std::size_t footer = readLe32(data.data() + 0x09);
    if (footer < kFirstRecord || footer > data.size() || data.size() - footer < 6)
        corrupt(path, "The field list lies outside the file.");
    const std::size_t fields = readLe16(data.data() + footer);
    if (fields != checks.required.size())
        corrupt(path,
                "The checks are for " + std::to_string(fields) + " fields; the table has "
                    + std::to_string(checks.required.size()) + ".");
    const std::size_t types = footer + 6 + 2 * fields;
    if (data.size() - footer < 6 + 4 * fields)
        corrupt(path, "The field list lies outside the file.");
    std::vector<std::size_t> valueSize(fields);
    for (std::size_t i = 0; i < fields; ++i) {
        const std::uint8_t type = data[types + 2 * i];
        const std::uint8_t width = data[types + 2 * i + 1];
        valueSize[i] = type == kBcdType ? 17 : width;
    }

    const std::size_t integrity = readLe32(data.data() + 0x0D);
    const std::size_t end = integrity >= kFirstRecord && integrity < footer ? integrity : footer;
    std::size_t at = kFirstRecord;
    for (unsigned record = 0; record < data[2]; ++record) {
        if (end - at < kRecordHead)
            corrupt(path, "Check record " + std::to_string(record + 1) + " runs past its part of the file.");
        const std::uint8_t* r = data.data() + at;
        const std::size_t field = r[0];
        if (field >= fields)
            corrupt(path,
                    "Check record " + std::to_string(record + 1) + " names field " + std::to_string(field + 1) + ".");
        if (r[2] == 1)
            checks.required[field] = true;
        std::size_t length = kRecordHead;
        if (readLe32(r + 0x04) != 0)
            length += kLookupSize;
        for (std::size_t hint = 0x0C; hint <= 0x14; hint += 4)
            if (readLe32(r + hint) != 0)
                length += valueSize[field];
        if (readLe32(r + 0x18) != 0)
            length += r[1];
        if (end - at < length)
            corrupt(path, "Check record " + std::to_string(record + 1) + " runs past its part of the file.");
        at += length;
    }
    return checks;
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// Creating a new, empty table: the .DB file with its .PX and .MB companions.
#include "paradox/Table.h"

#include "paradox/CodePage.h"
#include "paradox/FieldCodec.h"
#include "paradox/File.h"
#include "paradox/Header.h"
#include "paradox/MemoFile.h"
#include "paradox/PrimaryIndex.h"

#include <algorithm>
#include <cctype>

namespace paradox {

namespace {

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// NAME.EXT beside PATH, with the extension in the letter case the .DB file uses.
std::filesystem::path companionPath(const std::filesystem::path& path, const std::string& upperExt)
{
    const std::string ext = path.extension().string();
    const bool lower = ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    return std::filesystem::path(path).replace_extension(lower ? lowerAscii(upperExt) : upperExt);
}

} // namespace

void Table::create(const std::filesystem::path& path, const TableSpec& design)
{
    auto invalid = [&](const std::string& detail) {
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", detail, "File: " + path.string()});
    };
    if (design.fields.empty() || design.fields.size() > 255)
        invalid("A table has 1 to 255 fields.");
    if (design.keyFields < 0 || design.keyFields > static_cast<int>(design.fields.size()))
        invalid("More key fields than fields.");
    const int kb = design.blockSizeKb;
    if (kb != 1 && kb != 2 && kb != 3 && kb != 4 && kb != 8 && kb != 16 && kb != 32)
        invalid("The block size must be 1, 2, 3, 4, 8, 16 or 32 KB.");
    int versionByte = 0;
    switch (design.level) {
    case 3:
        versionByte = 4;
        break;
    case 4:
        versionByte = 9;
        break;
    case 5:
        versionByte = 11;
        break;
    case 7:
        versionByte = 12;
        break;
    default:
        invalid("The table level must be 3, 4, 5 or 7.");
    }
    for (const auto& f : design.fields)
        versionByte = std::max(versionByte, minimumVersionFor(f.type));
    const auto page = CodePage::forTable(versionByte >= 5 ? design.codePage : 437, "");
    std::string sortName = design.sortOrder;
    if (sortName.empty())
        sortName = design.codePage == 1252 ? "ANSIINTL"
            : (design.codePage == 437 || design.codePage == 850 || design.codePage == 852 || design.codePage == 865)
            ? "ascii"
            : "DBWINUS0";
    int sortId = sortOrderIdFor(sortName);
    if (sortId < 0)
        invalid("Unknown sort order " + sortName + ".");
    if (versionByte < 5) {
        sortName.clear();
        sortId = 0;
    }

    std::vector<Field> fields;
    std::vector<std::string> seen;
    bool hasBlob = false;
    for (std::size_t i = 0; i < design.fields.size(); ++i) {
        const FieldSpec& s = design.fields[i];
        Field f;
        f.type = s.type;
        f.required = s.required;
        f.isKey = static_cast<int>(i) < design.keyFields;
        if (s.name.empty())
            invalid("Field " + std::to_string(i + 1) + " has no name.");
        std::string stored;
        std::string bad;
        if (!page->encode(s.name, stored, &bad))
            invalid("The field name " + s.name + " has a character the code page cannot hold: '" + bad + "'.");
        if (stored.size() > 25)
            invalid("The field name " + s.name + " is longer than 25 characters.");
        if (std::find(seen.begin(), seen.end(), lowerAscii(s.name)) != seen.end())
            invalid("The field name " + s.name + " is used twice.");
        seen.push_back(lowerAscii(s.name));
        f.name = stored;
        int sizeByte = 0;
        switch (s.type) {
        case FieldType::Alpha:
        case FieldType::Bytes:
            sizeByte = s.size;
            break;
        case FieldType::Bcd:
            sizeByte = s.size;
            f.decimals = s.size;
            break;
        case FieldType::Memo:
        case FieldType::FormattedMemo:
            sizeByte = s.size >= 1 && s.size <= 240 ? s.size + 10 : 0;
            break;
        case FieldType::Blob:
        case FieldType::Ole:
        case FieldType::Graphic:
            sizeByte = s.size >= 0 && s.size <= 240 ? s.size + 10 : 0;
            break;
        case FieldType::Date:
        case FieldType::Long:
        case FieldType::Time:
        case FieldType::AutoInc:
            sizeByte = 4;
            break;
        case FieldType::Short:
            sizeByte = 2;
            break;
        case FieldType::Currency:
        case FieldType::Number:
        case FieldType::Timestamp:
            sizeByte = 8;
            break;
        case FieldType::Logical:
            sizeByte = 1;
            break;
        }
        f.size = fieldSizeFor(s.type, sizeByte);
        if (f.size == 0)
            invalid("Field " + s.name + " has an invalid size " + std::to_string(s.size) + ".");
        if (f.isBlob()) {
            hasBlob = true;
            if (f.isKey)
                invalid("A " + std::string(fieldTypeName(f.type)) + " field cannot be part of the key.");
        }
        fields.push_back(f);
    }
    int recordSize = 0;
    for (const auto& f : fields)
        recordSize += f.size;
    if (recordSize > kb * 1024 - 6)
        invalid("The record is larger than a block.");

    const std::size_t headerBytes = Header::createdBytes(fields, versionByte, sortName);
    if (headerBytes > static_cast<std::size_t>(Header::kCreatedSize))
        invalid("The fields' descriptors and names need " + std::to_string(headerBytes)
                + " bytes of header, "
                  "which holds "
                + std::to_string(Header::kCreatedSize) + ": use fewer fields or shorter names.");
    const int codePage = versionByte >= 5 ? design.codePage : 0;
    Header h = Header::create(
        fields, design.keyFields, versionByte, kb, codePage, sortId, sortName, path.filename().string());
    {
        auto file = File::open(path, File::Mode::CreateNew);
        file->writeAt(0, h.raw.data(), h.raw.size());
        file->sync();
    }
    if (design.keyFields > 0) {
        std::vector<Field> keyFields(fields.begin(), fields.begin() + design.keyFields);
        PrimaryIndex::write(companionPath(path, ".PX"), keyFields, {}, versionByte, sortId, codePage);
    }
    if (hasBlob)
        MemoFile::create(companionPath(path, ".MB"), 0);
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// Creating a new, empty table: the .DB file with its .PX and .MB companions.
//
// A crash at any point of a create leaves either no table or a whole one. Every file is written under a temporary
// name of its own (NAME.EXT.TOKEN.tmp, TOKEN unique to the create) and synced; then the companions are renamed into
// place and, last, the .DB is linked to its name, which fails rather than replace a table that another create made
// meanwhile. Until that link there is no table, only files that no opener looks at.
//
// The .DB's temporary file carries a lock (kCreating) for as long as its create runs. A create first sweeps away
// the temporary files of earlier creates of the same table whose lock is free: their process ended before it could
// finish or clean up.
#include "paradox/Table.h"

#include "paradox/CodePage.h"
#include "paradox/FieldCodec.h"
#include "paradox/File.h"
#include "paradox/Header.h"
#include "paradox/MemoFile.h"
#include "paradox/PrimaryIndex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>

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

namespace fs = std::filesystem;

// A lock byte beside the open and write locks (see File.h), held on the .DB's temporary file while its create runs.
constexpr std::int64_t kCreating = File::kLockBase + 2;
constexpr const char* kTemporarySuffix = ".tmp";

// A name no other create uses: 64 random bits.
std::string uniqueToken()
{
    std::random_device random;
    char text[32];
    std::snprintf(text, sizeof text, "%08x-%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return text;
}

fs::path temporaryFor(const fs::path& final, const std::string& token)
{
    return fs::path(final.string() + "." + token + kTemporarySuffix);
}

// Removes the temporary files that creates of the table at PATH left when their process ended: those of one create
// are NAME.EXT.TOKEN.tmp (and the index's own NAME.PX.TOKEN.tmp.tmp), and that create is over when its .DB
// temporary file is missing (it is made first and removed last) or its lock is free.
void sweepLeftovers(FileSystem& files, const fs::path& path)
{
    const std::string stem = path.stem().string() + ".";
    struct Leftovers
    {
        std::vector<fs::path> files;
        fs::path table; // the .DB's temporary file, whose lock tells a running create
    };
    std::map<std::string, Leftovers> byToken;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folderOf(path), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(stem) || !name.ends_with(kTemporarySuffix))
            continue;
        // NAME . EXT . TOKEN . tmp [.tmp]
        const std::size_t extEnd = name.find('.', stem.size());
        const std::size_t tokenEnd = extEnd == std::string::npos ? extEnd : name.find('.', extEnd + 1);
        if (tokenEnd == std::string::npos)
            continue;
        const bool isTable = lowerAscii(name.substr(stem.size(), extEnd - stem.size())) == "db"
            && tokenEnd + std::strlen(kTemporarySuffix) == name.size();
        Leftovers& create = byToken[name.substr(extEnd + 1, tokenEnd - extEnd - 1)];
        create.files.push_back(entry.path());
        if (isTable)
            create.table = entry.path();
    }
    for (const auto& [token, create] : byToken) {
        if (!create.table.empty()) {
            int openError = 0;
            const auto file = files.openFile(create.table, File::Mode::ReadWrite, openError);
            if (!file || !file->tryLock(kCreating, 1, true))
                continue; // that create is still running
        }
        for (const fs::path& leftover : create.files)
            files.remove(leftover);
    }
}

[[noreturn]] void alreadyExists(const fs::path& path)
{
    throw Error(ErrorCode::FileAccess, {"Table already exists.", "File: " + path.string()});
}

// Gives the complete .DB at TEMPORARY its name PATH, unless something has that name by now.
void publishTable(FileSystem& files, const fs::path& temporary, const fs::path& path)
{
    int error = 0;
    if (files.link(temporary, path, error))
        return;
    if (error == EEXIST)
        alreadyExists(path);
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS)
        throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()}, error);
    // A file system without hard links: the folder lock keeps other creates out while the name is checked.
    if (files.exists(path))
        alreadyExists(path);
    files.rename(temporary, path);
}

} // namespace

void Table::create(const std::filesystem::path& path, const TableSpec& design, FileSystem* fileSystem)
{
    auto invalid = [&](const std::string& detail) {
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", detail, "File: " + path.string()});
    };
    if (design.fields.empty() || design.fields.size() > 255)
        invalid("A table has 1 to 255 fields.");
    if (design.keyFields < 0 || design.keyFields > static_cast<int>(design.fields.size()))
        invalid("More key fields than fields.");
    const int kb = design.blockSizeKb;
    if (!isValidBlockSizeKb(kb))
        invalid("The block size must be 1, 2, 3, 4, 8, 16 or 32 KB.");
    int versionByte = 0;
    switch (design.level) {
    case 35:
        versionByte = 4;
        break;
    case 40:
        versionByte = 9;
        break;
    case 50:
        versionByte = 11;
        break;
    case 70:
        versionByte = 12;
        break;
    default:
        invalid("The table level must be 35, 40, 50 or 70.");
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
                + " bytes of header, which holds " + std::to_string(Header::kCreatedSize)
                + ": use fewer fields or shorter names.");
    const int codePage = versionByte >= 5 ? design.codePage : 0;
    Header h = Header::create(
        fields, design.keyFields, versionByte, kb, codePage, sortId, sortName, path.filename().string());

    FileSystem& files = fileSystem ? *fileSystem : FileSystem::byDefault();
    sweepLeftovers(files, path);
    if (files.exists(path))
        alreadyExists(path);
    const fs::path folder = folderOf(path);
    const std::string token = uniqueToken();
    const fs::path index = companionPath(path, ".PX");
    const fs::path memo = companionPath(path, ".MB");
    const fs::path temporary = temporaryFor(path, token);
    const fs::path temporaryIndex = temporaryFor(index, token);
    const fs::path temporaryMemo = temporaryFor(memo, token);
    const bool keyed = design.keyFields > 0;

    std::unique_ptr<File> file;
    try {
        file = openFile(files, temporary, File::Mode::CreateNew);
    } catch (const Error& e) {
        // Name the table, not its temporary file, in what the user reads.
        std::vector<std::string> lines = e.lines();
        for (std::string& line : lines)
            if (line == "File: " + temporary.string())
                line = "File: " + path.string();
        throw Error(e.code(), lines, e.systemError());
    }
    (void)file->tryLock(kCreating, 1, true); // a new file of our own: nobody else holds it
    bool indexPlaced = false;
    bool memoPlaced = false;
    bool linked = false;
    try {
        file->writeAt(0, h.raw.data(), h.raw.size());
        file->sync();
        if (keyed) {
            const std::vector<Field> keyFields(fields.begin(), fields.begin() + design.keyFields);
            PrimaryIndex::write(temporaryIndex, keyFields, {}, versionByte, sortId, codePage, 2, &files);
        }
        if (hasBlob)
            MemoFile::create(temporaryMemo, 0, &files);

        // The creates of one process or several publish their files one at a time. Where the file system has no
        // such lock, the link that publishes the .DB still never replaces a table.
        const auto lock = files.lockDirectory(folder);
        if (files.exists(path))
            alreadyExists(path);
        if (keyed) {
            files.rename(temporaryIndex, index);
            indexPlaced = true;
        }
        if (hasBlob) {
            files.rename(temporaryMemo, memo);
            memoPlaced = true;
        }
        files.syncDirectory(folder);
        publishTable(files, temporary, path);
        linked = true;
        files.syncDirectory(folder);
    } catch (...) {
        // The caller hears that the create failed: what it published goes too (the .DB first, so that no table
        // without its companions shows), and its temporary files.
        if (linked)
            files.remove(path);
        if (indexPlaced)
            files.remove(index);
        if (memoPlaced)
            files.remove(memo);
        for (const fs::path& leftover :
             {temporaryIndex, fs::path(temporaryIndex.string() + kTemporarySuffix), temporaryMemo, temporary})
            files.remove(leftover);
        throw;
    }
    files.remove(temporary); // the .DB's second name; the table keeps its own
}

} // namespace paradox

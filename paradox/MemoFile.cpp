// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, storing and freeing blobs in the .MB companion file.
#include "paradox/MemoFile.h"

#include "paradox/Crypt.h"
#include "paradox/Endian.h"
#include "paradox/Error.h"
#include "paradox/File.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace paradox {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kCipherChunk = 256;
constexpr std::uint8_t kHeaderType = 0;
constexpr std::uint8_t kSingleType = 2;
constexpr std::uint8_t kSubType = 3;
constexpr std::uint8_t kFreeType = 4;
constexpr std::size_t kSingleHeader = 9; // type, blocks, length, modification number
constexpr std::size_t kEntryTable = 12; // offset of the first entry of a suballocated block
constexpr std::size_t kEntrySize = 5;
constexpr std::size_t kEntries = 64;
constexpr std::size_t kChunk = 16;
constexpr std::size_t kFirstDataChunk = 0x150 / kChunk;
constexpr std::size_t kChunksPerBlock = kBlockSize / kChunk;
constexpr std::size_t kSubAllocLimit = 0x800; // larger blobs get blocks of their own
constexpr std::size_t kGraphicPrefix = 8;
constexpr std::uint8_t kSingleIndex = 0xFF;
// The first 0x15 bytes of a new file's header block; the rest is zero.
constexpr std::uint8_t kHeaderBytes[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00,
                                         0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08};

std::string fileLine(const std::filesystem::path& path)
{
    return "File: " + path.string();
}

[[noreturn]] void corrupt(const std::filesystem::path& path, const std::string& detail)
{
    throw Error(ErrorCode::Corrupt, {"Corrupt Memo/BLOB file.", detail, fileLine(path)});
}

// The entry of blob INDEX in a suballocated block.
struct SubEntry
{
    std::size_t firstChunk = 0; // 0: unused
    std::size_t chunks = 0;
    std::uint16_t modification = 0;
    std::size_t lastChunkBytes = 0; // 0: deleted

    bool used() const { return firstChunk != 0 && lastChunkBytes != 0; }
    std::size_t length() const { return (chunks - 1) * kChunk + lastChunkBytes; }
};

SubEntry subEntry(const std::uint8_t* block, std::size_t index)
{
    const std::uint8_t* e = block + kEntryTable + index * kEntrySize;
    return {e[0], e[1], readLe16(e + 2), e[4]};
}

// What a scan of the file learned about one suballocated block.
struct SubBlockSpace
{
    std::uint32_t block = 0;
    std::size_t freeEntries = 0;
    std::size_t freeChunks = 0;
};

// A run of free blocks.
struct FreeRun
{
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Free space of a suballocated block: unused entries and chunks not covered by a used entry.
SubBlockSpace measure(std::uint32_t number, const std::uint8_t* block)
{
    std::array<bool, kChunksPerBlock> taken{};
    std::fill(taken.begin(), taken.begin() + kFirstDataChunk, true);
    SubBlockSpace space{number, 0, 0};
    for (std::size_t i = 0; i < kEntries; ++i) {
        const SubEntry e = subEntry(block, i);
        if (!e.used()) {
            ++space.freeEntries;
            continue;
        }
        for (std::size_t c = e.firstChunk; c < std::min(kChunksPerBlock, e.firstChunk + e.chunks); ++c)
            taken[c] = true;
    }
    space.freeChunks = std::size_t(std::count(taken.begin(), taken.end(), false));
    return space;
}

} // namespace

struct MemoFile::Impl
{
    std::filesystem::path path;
    std::unique_ptr<File> file;
    bool writable = false;
    std::uint32_t key = 0;
    std::uint64_t fileSize = 0;
    std::array<std::uint8_t, kBlockSize> header{}; // block 0, deciphered

    bool deferred = false;
    std::map<std::uint64_t, std::vector<std::uint8_t>> pending; // block number -> plain block, while deferred
    bool scanned = false;
    std::vector<SubBlockSpace> subBlocks;
    std::vector<FreeRun> freeRuns;
    // Where the zeros at the end of the file begin (see scan()); kNoZeros when it ends with a block.
    static constexpr std::uint64_t kNoZeros = ~std::uint64_t{0};
    std::uint64_t zerosFrom = kNoZeros;

    std::uint64_t blocksInFile() const { return (fileSize + kBlockSize - 1) / kBlockSize; }

    // Reads COUNT blocks from block FIRST, deciphered, with the deferred changes; bytes past the end of the file
    // read as zero. The caller has checked that the blocks start inside the file.
    std::vector<std::uint8_t> readBlocks(std::uint64_t first, std::size_t count, std::size_t bytes = 0) const
    {
        if (bytes == 0)
            bytes = count * kBlockSize;
        std::vector<std::uint8_t> data(bytes, 0);
        const std::uint64_t offset = first * kBlockSize;
        file->readSome(offset, data.data(), bytes);
        if (key != 0)
            decryptMemoBlock(data.data(), data.size() / kCipherChunk * kCipherChunk, key);
        for (auto it = pending.lower_bound(first); it != pending.end() && it->first * kBlockSize < offset + bytes;
             ++it) {
            const std::size_t at = static_cast<std::size_t>((it->first - first) * kBlockSize);
            std::copy_n(it->second.begin(), std::min(kBlockSize, bytes - at), data.begin() + std::ptrdiff_t(at));
        }
        return data;
    }

    // Every write to the file goes through here: DATA (whole blocks, plain) is enciphered when the table is
    // protected and stored from block FIRST on; while deferred it is kept in memory instead.
    void writeBlocks(std::uint64_t first, std::vector<std::uint8_t> data)
    {
        const std::uint64_t offset = first * kBlockSize;
        fileSize = std::max(fileSize, offset + data.size());
        if (deferred) {
            for (std::size_t at = 0; at < data.size(); at += kBlockSize) {
                std::vector<std::uint8_t>& block = pending[first + at / kBlockSize];
                block.assign(data.begin() + std::ptrdiff_t(at),
                             data.begin() + std::ptrdiff_t(std::min(data.size(), at + kBlockSize)));
                block.resize(kBlockSize, 0);
            }
            return;
        }
        if (key != 0)
            encryptMemoBlock(data.data(), data.size(), key);
        file->writeAt(offset, data.data(), data.size());
    }

    // Forgets what we knew of the file beyond its bytes: size, header block and free space are read again.
    void reload()
    {
        fileSize = file->size();
        const std::vector<std::uint8_t> current = readBlocks(0, 1);
        std::copy(current.begin(), current.end(), header.begin());
        scanned = false;
    }

    void requireWritable() const
    {
        if (!writable)
            throw Error(ErrorCode::ReadOnly, {"Table is read only.", fileLine(path)});
    }

    // Before a change: another program sharing the file may have written to it since we last looked. Every blob
    // written or freed bumps the header's modification count, so a changed header means our picture of the free
    // space is stale.
    void refresh()
    {
        if (!pending.empty())
            return; // our own changes, not yet written: nobody else can have written meanwhile
        fileSize = file->size();
        const std::vector<std::uint8_t> current = readBlocks(0, 1);
        if (!std::equal(current.begin(), current.end(), header.begin())) {
            std::copy(current.begin(), current.end(), header.begin());
            scanned = false;
        }
    }

    // Finds the free and the suballocated blocks by walking the block headers once.
    void scan()
    {
        if (scanned)
            return;
        subBlocks.clear();
        freeRuns.clear();
        zerosFrom = kNoZeros;
        const std::uint64_t blocks = blocksInFile();
        for (std::uint64_t b = 1; b < blocks;) {
            const std::vector<std::uint8_t> head = readBlocks(b, 1, 2 * kCipherChunk);
            const std::uint8_t type = head[0];
            const std::uint32_t count = readLe16(head.data() + 1);
            const auto number = static_cast<std::uint32_t>(b);
            if (type == kSubType) {
                subBlocks.push_back(measure(number, head.data()));
                b += 1;
            } else if ((type == kSingleType || type == kFreeType) && count > 0) {
                if (type == kFreeType)
                    addFreeRun(number, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, blocks - b)));
                b += count;
            } else if (zerosToTheEnd(b)) {
                // A program that grew the file and stopped before writing its blocks: unused space, which new
                // blocks take from its start as they would take the end of the file.
                zerosFrom = b;
                break;
            } else {
                corrupt(path, "Block " + std::to_string(b) + " has an invalid header.");
            }
        }
        scanned = true;
    }

    // Whether the file holds nothing but zeros from block FIRST to its end, and no change of ours waits for them.
    bool zerosToTheEnd(std::uint64_t first) const
    {
        if (pending.lower_bound(first) != pending.end())
            return false;
        std::vector<std::uint8_t> bytes(16 * kBlockSize);
        for (std::uint64_t at = first * kBlockSize; at < fileSize;) {
            const std::size_t got = file->readSome(
                at, bytes.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), fileSize - at)));
            if (got == 0)
                break;
            if (!std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got), [](std::uint8_t c) {
                    return c == 0;
                }))
                return false;
            at += got;
        }
        return true;
    }

    // The first of COUNT consecutive blocks for new data: from a free run, else past the end of the file.
    std::uint32_t allocate(std::uint32_t count)
    {
        scan();
        for (auto it = freeRuns.begin(); it != freeRuns.end(); ++it) {
            if (it->count < count)
                continue;
            const std::uint32_t first = it->first;
            if (it->count == count) {
                freeRuns.erase(it);
            } else {
                // The rest of the run stays free under a header of its own.
                it->first += count;
                it->count -= count;
                std::vector<std::uint8_t> rest = readBlocks(it->first, 1);
                rest[0] = kFreeType;
                writeLe16(rest.data() + 1, it->count);
                writeBlocks(it->first, std::move(rest));
            }
            return first;
        }
        const std::uint64_t end = std::min(blocksInFile(), zerosFrom);
        if (end + count > 0xFFFFFF00 / kBlockSize)
            throw Error(ErrorCode::IoError, {"I/O error.", "The memo file is full.", fileLine(path)});
        if (zerosFrom != kNoZeros)
            zerosFrom = end + count; // the zeros past the new blocks are still the end of the file
        return static_cast<std::uint32_t>(end);
    }

    void freeRun(std::uint32_t first, std::uint32_t count)
    {
        std::vector<std::uint8_t> block = readBlocks(first, 1);
        block[0] = kFreeType;
        writeLe16(block.data() + 1, count);
        writeBlocks(first, std::move(block));
        if (scanned)
            addFreeRun(first, count);
    }

    // Notes a free run, joined with free neighbours so that a larger blob fits. Each part keeps its own header
    // in the file: a blob taking the joined run overwrites them, and the rest gets a new one (see allocate()).
    void addFreeRun(std::uint32_t first, std::uint32_t count)
    {
        auto next = std::lower_bound(
            freeRuns.begin(), freeRuns.end(), first, [](const FreeRun& r, std::uint32_t f) { return r.first < f; });
        if (next != freeRuns.end() && first + count == next->first && count + next->count <= 0xFFFF) {
            count += next->count;
            next = freeRuns.erase(next);
        }
        if (next != freeRuns.begin()) {
            FreeRun& previous = *std::prev(next);
            if (previous.first + previous.count == first && previous.count + count <= 0xFFFF) {
                previous.count += count;
                return;
            }
        }
        freeRuns.insert(next, {first, count});
    }

    std::uint16_t nextModification()
    {
        std::uint32_t count = readLe16(header.data() + 3) + 1u;
        if (count > 0xFFFF)
            count = 1;
        writeLe16(header.data() + 3, count);
        return static_cast<std::uint16_t>(count);
    }

    void writeHeader() { writeBlocks(0, std::vector<std::uint8_t>(header.begin(), header.end())); }

    // After freeing space: the count moves on as for a blob written, so that every other MemoFile on the file
    // (in this process or another) sees its picture of the free space go stale at its next refresh().
    void bumpModification()
    {
        nextModification();
        writeHeader();
    }

    // Stores BLOB in a suballocated block; returns the tail's offset word.
    std::uint32_t storeSmall(std::span<const std::uint8_t> blob, std::uint16_t modification)
    {
        scan();
        const std::size_t chunks = (blob.size() + kChunk - 1) / kChunk;
        for (SubBlockSpace& space : subBlocks) {
            if (space.freeEntries == 0 || space.freeChunks < chunks)
                continue;
            std::vector<std::uint8_t> block = readBlocks(space.block, 1);
            if (const auto index = place(block, blob, modification)) {
                writeBlocks(space.block, block);
                space = measure(space.block, block.data());
                return space.block * std::uint32_t(kBlockSize) | *index;
            }
        }
        const std::uint32_t number = allocate(1);
        std::vector<std::uint8_t> block(kBlockSize, 0);
        block[0] = kSubType;
        writeLe16(block.data() + 1, 1);
        const auto index = place(block, blob, modification);
        writeBlocks(number, block);
        subBlocks.push_back(measure(number, block.data()));
        return number * std::uint32_t(kBlockSize) | *index;
    }

    // Puts BLOB into the suballocated BLOCK when an entry and enough consecutive chunks are free.
    static std::optional<std::uint32_t>
    place(std::vector<std::uint8_t>& block, std::span<const std::uint8_t> blob, std::uint16_t modification)
    {
        const std::size_t chunks = (blob.size() + kChunk - 1) / kChunk;
        std::array<bool, kChunksPerBlock> taken{};
        std::fill(taken.begin(), taken.begin() + kFirstDataChunk, true);
        std::optional<std::size_t> freeEntry;
        for (std::size_t i = kEntries; i-- > 0;) { // entries are taken from the last one down
            const SubEntry e = subEntry(block.data(), i);
            if (!e.used()) {
                if (!freeEntry)
                    freeEntry = i;
                continue;
            }
            for (std::size_t c = e.firstChunk; c < std::min(kChunksPerBlock, e.firstChunk + e.chunks); ++c)
                taken[c] = true;
        }
        if (!freeEntry)
            return std::nullopt;
        std::size_t run = 0;
        for (std::size_t c = kFirstDataChunk; c < kChunksPerBlock; ++c) {
            run = taken[c] ? 0 : run + 1;
            if (run < chunks)
                continue;
            const std::size_t first = c + 1 - chunks;
            std::uint8_t* data = block.data() + first * kChunk;
            std::memset(data, 0, chunks * kChunk);
            std::memcpy(data, blob.data(), blob.size());
            std::uint8_t* e = block.data() + kEntryTable + *freeEntry * kEntrySize;
            e[0] = static_cast<std::uint8_t>(first);
            e[1] = static_cast<std::uint8_t>(chunks);
            writeLe16(e + 2, modification);
            e[4] = static_cast<std::uint8_t>(blob.size() - (chunks - 1) * kChunk);
            return static_cast<std::uint32_t>(*freeEntry);
        }
        return std::nullopt;
    }

    // Stores BLOB in blocks of its own; returns the tail's offset word.
    std::uint32_t storeLarge(std::span<const std::uint8_t> blob, std::uint16_t modification)
    {
        const std::size_t blocks = (kSingleHeader + blob.size() + kBlockSize - 1) / kBlockSize;
        if (blocks > 0xFFFF)
            throw Error(ErrorCode::InvalidValue, {"The value is too large for a memo or blob field.", fileLine(path)});
        const std::uint32_t first = allocate(static_cast<std::uint32_t>(blocks));
        std::vector<std::uint8_t> data(blocks * kBlockSize, 0);
        data[0] = kSingleType;
        writeLe16(data.data() + 1, static_cast<std::uint32_t>(blocks));
        writeLe32(data.data() + 3, static_cast<std::uint32_t>(blob.size()));
        writeLe16(data.data() + 7, modification);
        std::memcpy(data.data() + kSingleHeader, blob.data(), blob.size());
        writeBlocks(first, std::move(data));
        return first * std::uint32_t(kBlockSize) | kSingleIndex;
    }
};

MemoFile::MemoFile()
    : d(std::make_unique<Impl>())
{ }

MemoFile::~MemoFile() = default;

std::unique_ptr<MemoFile>
MemoFile::open(const std::filesystem::path& path, bool writable, std::uint32_t key, FileSystem* files)
{
    std::unique_ptr<MemoFile> file(new MemoFile);
    Impl& d = *file->d;
    d.path = path;
    d.writable = writable;
    d.key = key;
    int error = 0;
    d.file = (files ? *files : FileSystem::byDefault())
                 .openFile(path, writable ? File::Mode::ReadWrite : File::Mode::Read, error);
    if (!d.file) {
        if (error == ENOENT)
            throw Error(ErrorCode::TableNotFound, {"Memo file does not exist.", fileLine(path)});
        throw Error(ErrorCode::FileAccess, {"Cannot open the memo file.", std::strerror(error), fileLine(path)}, error);
    }
    d.fileSize = d.file->size();
    if (d.fileSize < kBlockSize)
        corrupt(path, "The file is shorter than its header block.");
    const std::vector<std::uint8_t> header = d.readBlocks(0, 1);
    std::copy(header.begin(), header.end(), d.header.begin());
    if (d.header[0] != kHeaderType || std::memcmp(d.header.data() + 5, kHeaderBytes + 5, 6) != 0)
        corrupt(path, "The header block is not a memo file header.");
    return file;
}

void MemoFile::create(const std::filesystem::path& path, std::uint32_t key, FileSystem* files)
{
    int error = 0;
    std::unique_ptr<File> created
        = (files ? *files : FileSystem::byDefault()).openFile(path, File::Mode::CreateNew, error);
    if (!created)
        throw Error(
            ErrorCode::FileAccess, {"Cannot create the memo file.", std::strerror(error), fileLine(path)}, error);
    MemoFile file;
    file.d->path = path;
    file.d->file = std::move(created);
    file.d->writable = true;
    file.d->key = key;
    std::copy(std::begin(kHeaderBytes), std::end(kHeaderBytes), file.d->header.begin());
    file.d->writeHeader();
    file.sync();
}

Bytes MemoFile::read(std::span<const std::uint8_t> leader, std::span<const std::uint8_t, 10> tail, FieldType type)
{
    const std::uint32_t where = readLe32(tail.data());
    const std::uint32_t length = readLe32(tail.data() + 4);
    const std::uint16_t modification = readLe16(tail.data() + 8);
    const std::uint32_t index = where & 0xFF;
    const std::uint64_t block = (where & 0xFFFFFF00u) / kBlockSize;
    if (length == 0)
        return {};
    if (where == 0) {
        if (length > leader.size())
            corrupt(d->path, "A value is longer than its field's leader but has no blob.");
        return Bytes(leader.begin(), leader.begin() + length);
    }
    if ((where & 0xF00) != 0 || block == 0)
        corrupt(d->path, "A blob address is not the start of a block.");
    if (block * kBlockSize + kSingleHeader + (index == kSingleIndex ? length : 0) > d->fileSize)
        d->fileSize = std::max(d->fileSize, d->file->size()); // another program may have added blocks since
    if (block >= d->blocksInFile())
        corrupt(d->path, "A blob lies outside the file.");

    Bytes blob;
    if (index == kSingleIndex) {
        if (block * kBlockSize + kSingleHeader + length > d->fileSize)
            corrupt(d->path, "A blob lies outside the file.");
        const std::vector<std::uint8_t> data = d->readBlocks(
            block, 0, std::size_t(kSingleHeader + length + kCipherChunk - 1) / kCipherChunk * kCipherChunk);
        if (data[0] != kSingleType || readLe32(data.data() + 3) != length || readLe16(data.data() + 7) != modification
            || readLe16(data.data() + 1) * kBlockSize < kSingleHeader + length)
            corrupt(d->path, "Block " + std::to_string(block) + " does not hold the blob of a field.");
        blob.assign(data.begin() + kSingleHeader, data.begin() + std::ptrdiff_t(kSingleHeader + length));
    } else {
        if (index >= kEntries)
            corrupt(d->path, "A blob address names entry " + std::to_string(index) + " of a block.");
        const std::vector<std::uint8_t> data = d->readBlocks(block, 1);
        const SubEntry e = subEntry(data.data(), index);
        if (data[0] != kSubType || !e.used() || e.lastChunkBytes > kChunk || e.length() != length
            || e.modification != modification || e.firstChunk < kFirstDataChunk
            || e.firstChunk * kChunk + length > kBlockSize)
            corrupt(d->path, "Block " + std::to_string(block) + " does not hold the blob of a field.");
        blob.assign(data.begin() + std::ptrdiff_t(e.firstChunk * kChunk),
                    data.begin() + std::ptrdiff_t(e.firstChunk * kChunk + length));
    }
    if (type == FieldType::Graphic) {
        if (blob.size() < kGraphicPrefix)
            corrupt(d->path, "A graphic blob is too short.");
        blob.erase(blob.begin(), blob.begin() + kGraphicPrefix);
    }
    return blob;
}

std::array<std::uint8_t, 10>
MemoFile::write(std::span<const std::uint8_t> blob, FieldType type, std::span<std::uint8_t> leader)
{
    std::array<std::uint8_t, 10> tail{};
    std::fill(leader.begin(), leader.end(), std::uint8_t(0));
    std::copy_n(blob.begin(), std::min(blob.size(), leader.size()), leader.begin());
    if (blob.empty())
        return tail;
    if (blob.size() <= leader.size()) {
        writeLe32(tail.data() + 4, static_cast<std::uint32_t>(blob.size()));
        return tail;
    }

    d->requireWritable();
    d->refresh();
    Bytes stored;
    if (type == FieldType::Graphic) {
        stored.assign(kGraphicPrefix, 0);
        writeLe32(stored.data(), 1);
        writeLe32(stored.data() + 4, static_cast<std::uint32_t>(blob.size()));
    }
    stored.insert(stored.end(), blob.begin(), blob.end());
    if (stored.size() > 0xFFFFFFFFu - kBlockSize)
        throw Error(ErrorCode::InvalidValue, {"The value is too large for a memo or blob field.", fileLine(d->path)});

    const std::uint16_t modification = d->nextModification();
    const std::uint32_t where
        = stored.size() <= kSubAllocLimit ? d->storeSmall(stored, modification) : d->storeLarge(stored, modification);
    d->writeHeader();
    writeLe32(tail.data(), where);
    writeLe32(tail.data() + 4, static_cast<std::uint32_t>(stored.size()));
    writeLe16(tail.data() + 8, modification);
    return tail;
}

void MemoFile::release(std::span<const std::uint8_t, 10> tail)
{
    const std::uint32_t where = readLe32(tail.data());
    if (where == 0)
        return;
    d->requireWritable();
    d->refresh();
    const std::uint32_t length = readLe32(tail.data() + 4);
    const std::uint16_t modification = readLe16(tail.data() + 8);
    const std::uint32_t index = where & 0xFF;
    const std::uint64_t block = (where & 0xFFFFFF00u) / kBlockSize;
    if ((where & 0xF00) != 0 || block == 0)
        corrupt(d->path, "A blob address is not the start of a block.");
    if (block >= d->blocksInFile())
        corrupt(d->path, "A blob lies outside the file.");
    const auto number = static_cast<std::uint32_t>(block);

    std::vector<std::uint8_t> data = d->readBlocks(block, 1);
    if (index == kSingleIndex) {
        if (data[0] != kSingleType || readLe32(data.data() + 3) != length || readLe16(data.data() + 7) != modification)
            return; // the space already holds something else
        d->freeRun(number, readLe16(data.data() + 1));
        d->bumpModification();
        return;
    }
    if (index >= kEntries || data[0] != kSubType)
        return;
    const SubEntry e = subEntry(data.data(), index);
    if (!e.used() || e.length() != length || e.modification != modification)
        return;
    std::memset(data.data() + kEntryTable + index * kEntrySize, 0, kEntrySize);
    const SubBlockSpace space = measure(number, data.data());
    if (space.freeEntries == kEntries) {
        d->subBlocks.erase(std::remove_if(d->subBlocks.begin(),
                                          d->subBlocks.end(),
                                          [&](const SubBlockSpace& s) { return s.block == number; }),
                           d->subBlocks.end());
        d->freeRun(number, 1);
        d->bumpModification();
        return;
    }
    d->writeBlocks(block, std::move(data));
    for (SubBlockSpace& s : d->subBlocks)
        if (s.block == number)
            s = space;
    d->bumpModification();
}

void MemoFile::setDeferred(bool deferred)
{
    d->deferred = deferred;
}

std::vector<MemoFile::Change> MemoFile::takeChanges(std::uint64_t first)
{
    std::vector<Change> changes;
    const auto from = d->pending.lower_bound(first);
    for (auto it = from; it != d->pending.end(); ++it) {
        const std::uint64_t block = it->first;
        std::vector<std::uint8_t>& data = it->second;
        if (!changes.empty() && changes.back().offset + changes.back().bytes.size() == block * kBlockSize) {
            changes.back().bytes.insert(changes.back().bytes.end(), data.begin(), data.end());
            continue;
        }
        changes.push_back({block * kBlockSize, std::move(data)});
    }
    d->pending.erase(from, d->pending.end());
    if (d->key != 0)
        for (Change& c : changes)
            encryptMemoBlock(c.bytes.data(), c.bytes.size(), d->key);
    return changes;
}

std::size_t MemoFile::pendingBlocks() const
{
    return d->pending.size();
}

void MemoFile::discardChanges()
{
    d->pending.clear();
    d->reload();
}

File& MemoFile::file()
{
    return *d->file;
}

void MemoFile::sync()
{
    d->file->sync();
}

} // namespace paradox

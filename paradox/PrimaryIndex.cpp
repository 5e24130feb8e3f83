// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and rewriting the .PX primary index of a keyed table.
#include "paradox/PrimaryIndex.h"

#include "paradox/Endian.h"
#include "paradox/Error.h"
#include "paradox/File.h"
#include "paradox/StoredField.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

namespace paradox {

namespace {

// Reads a primary index into a flat list of its lowest-level entries, finds a key's block in that
// list, and writes a whole new index from such a list. Reading checks the header against the
// table's key fields before TreeReader descends from the root; lookups then work in memory alone.
// Writing builds the complete tree in one buffer, stores and syncs it under a temporary name and
// renames it over the old index, so the path leads to either the old tree or the new one. Both
// directions share one record layout: the key bytes, then three 16-bit numbers.
constexpr std::size_t kCommonHeaderSize = 0x58;
// The next block, the previous block and the offset of the last entry, two bytes each.
constexpr std::size_t kBlockHeaderSize = 6;
constexpr std::size_t kEntryTrailer = 6; // block number, count, unused
constexpr std::uint16_t kHeaderSize = 0x800;
constexpr int kMaxLevels = 16; // far more than 65535 blocks can need
constexpr std::uint8_t kFileTypeIndex = 1;

std::string fileLine(const std::filesystem::path& path)
{
    return "File: " + path.string();
}

[[noreturn]] void headerCorrupt(const std::filesystem::path& path, const std::string& detail)
{
    throw Error(ErrorCode::Corrupt, {"Corrupt table/index header.", detail, fileLine(path)});
}

[[noreturn]] void indexCorrupt(const std::filesystem::path& path, const std::string& detail)
{
    throw Error(ErrorCode::Corrupt, {"Corrupt index.", detail, fileLine(path)});
}

// The size byte of a field's descriptor: the decimals for BCD, the bytes in the record otherwise.
int descriptorSize(const Field& field)
{
    return field.type == FieldType::Bcd ? field.decimals : field.size;
}

// Reads SIZE bytes at OFFSET; fewer only at the end of the file.
std::size_t readAt(const File& file, std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    return file.readSome(offset, data, size);
}

// Reads the index tree of an open .PX file.
class TreeReader
{
public:
    // FILE and PATH are kept by reference and must outlive the reader. RECORDSIZE must not be
    // below kEntryTrailer, because collect() subtracts that to get the key size;
    // PrimaryIndex::read() has checked it by then.
    TreeReader(const File& file,
               const std::filesystem::path& path,
               std::uint64_t fileSize,
               std::size_t headerSize,
               std::size_t blockSize,
               std::size_t recordSize)
        : m_file(file)
        , m_path(path)
        , m_fileSize(fileSize)
        , m_headerSize(headerSize)
        , m_blockSize(blockSize)
        , m_recordSize(recordSize)
        , m_block(blockSize)
    { }

    std::uint64_t blocksInFile() const
    {
        if (m_fileSize <= m_headerSize)
            return 0;
        // Rounds up, so a last block that is cut short still counts and readEntries() judges what
        // is left of it. With a 2048-byte header and 4096-byte blocks, a file of 7000 bytes gives
        // (4952 + 4095) / 4096 = 2 blocks.
        return (m_fileSize - m_headerSize + m_blockSize - 1) / m_blockSize;
    }

    // Appends the level-1 entries under index block BLOCK (on level LEVEL) to OUT; returns the records under it.
    std::uint64_t collect(std::uint32_t block, int level, std::vector<IndexEntry>& out)
    {
        if (block == 0 || block > blocksInFile())
            indexCorrupt(m_path, "Index block " + std::to_string(block) + " lies outside the file.");
        // Links that cross or run in a circle would list the same records twice, so a block may be
        // reached only once per reader.
        if (!m_visited.insert(block).second)
            indexCorrupt(m_path, "Index block " + std::to_string(block) + " is reached twice.");

        // These are copies, because the recursive calls below read their own blocks into the same
        // m_block.
        const std::vector<std::vector<std::uint8_t>> entries = readEntries(block);
        const std::size_t keySize = m_recordSize - kEntryTrailer;
        std::uint64_t total = 0;
        for (const std::vector<std::uint8_t>& entry : entries) {
            const std::uint32_t target = readFlipped16(entry.data() + keySize);
            const std::uint32_t count = readFlipped16(entry.data() + keySize + 2);
            // On level 1 the target is a data block of the table; on higher levels it is another
            // index block.
            if (level == 1) {
                IndexEntry e;
                e.key.assign(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(keySize));
                e.block = target;
                e.count = count;
                if (target == 0)
                    indexCorrupt(m_path, "An index entry points to data block 0.");
                out.push_back(std::move(e));
                total += count;
            } else {
                const std::uint64_t below = collect(target, level - 1, out);
                // Counts are 16-bit: sums that do not fit cannot be checked.
                if (below < 0x8000 && below != count)
                    indexCorrupt(m_path,
                                 "Index block " + std::to_string(block) + " counts " + std::to_string(count)
                                     + " records where its lower level holds " + std::to_string(below) + ".");
                // The sum found below is passed up, not the stored count, so each level is checked
                // against the entries really read.
                total += below;
            }
        }
        return total;
    }

private:
    std::vector<std::vector<std::uint8_t>> readEntries(std::uint32_t block)
    {
        // Block numbers start at 1, right behind the header: with a 2048-byte header and 1024-byte
        // blocks, block 3 lies at 2048 + 2 * 1024 = 4096.
        const std::uint64_t offset = m_headerSize + std::uint64_t(block - 1) * m_blockSize;
        const std::size_t got = readAt(m_file, offset, m_block.data(), m_blockSize);
        if (got < kBlockHeaderSize)
            indexCorrupt(m_path, "Index block " + std::to_string(block) + " is cut short.");
        // Read as signed, because a block without entries has a negative offset here; 0 already
        // means one entry.
        const auto lastOffset = static_cast<std::int16_t>(readLe16(m_block.data() + 4));
        std::vector<std::vector<std::uint8_t>> entries;
        if (lastOffset < 0)
            return entries; // an empty block
        // The last entry must end within the bytes just read, not merely within the block size:
        // behind them m_block may still hold an earlier block.
        if (lastOffset % static_cast<std::int64_t>(m_recordSize) != 0
            || kBlockHeaderSize + std::size_t(lastOffset) + m_recordSize > got)
            indexCorrupt(m_path, "Index block " + std::to_string(block) + " claims more entries than it can hold.");
        // With 10-byte records, an offset of 20 means 20 / 10 + 1 = 3 entries.
        const std::size_t count = std::size_t(lastOffset) / m_recordSize + 1;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = m_block.data() + kBlockHeaderSize + i * m_recordSize;
            entries.emplace_back(p, p + m_recordSize);
        }
        return entries;
    }

    const File& m_file;
    const std::filesystem::path& m_path;
    std::uint64_t m_fileSize;
    std::size_t m_headerSize;
    std::size_t m_blockSize;
    std::size_t m_recordSize;
    std::vector<std::uint8_t> m_block;
    std::unordered_set<std::uint32_t> m_visited;
};

} // namespace

PrimaryIndex PrimaryIndex::read(const std::filesystem::path& path, std::span<const Field> keyFields, FileSystem* files)
{
    int error = 0;
    const std::unique_ptr<File> file
        = (files ? *files : FileSystem::byDefault()).openFile(path, File::Mode::Read, error);
    if (!file) {
        if (error == ENOENT)
            throw Error(ErrorCode::TableNotFound, {"Index does not exist.", fileLine(path)});
        throw Error(ErrorCode::FileAccess, {"Cannot open the index.", std::strerror(error), fileLine(path)}, error);
    }
    const std::uint64_t fileSize = file->size();

    // Only the fixed part and two descriptor bytes for each key field are needed: three fields
    // take 0x58 + 6 = 94 bytes.
    std::vector<std::uint8_t> head(kCommonHeaderSize + 2 * keyFields.size());
    if (readAt(*file, 0, head.data(), head.size()) < head.size())
        headerCorrupt(path, "The file is shorter than its header.");

    std::size_t keySize = 0;
    for (const Field& field : keyFields)
        keySize += static_cast<std::size_t>(field.size);
    const std::size_t recordSize = readLe16(head.data());
    const std::size_t headerSize = readLe16(head.data() + 0x02);
    const int blockKb = head[0x05];
    if (head[0x04] != kFileTypeIndex)
        headerCorrupt(path, "The file is not a primary index.");
    if (readLe16(head.data() + 0x21) != keyFields.size() || recordSize != keySize + kEntryTrailer)
        headerCorrupt(path, "The index does not match the key of its table.");
    // Different fields can add up to the same key size, so type and size are compared field by
    // field.
    for (std::size_t i = 0; i < keyFields.size(); ++i) {
        const std::uint8_t* descriptor = head.data() + kCommonHeaderSize + 2 * i;
        if (descriptor[0] != static_cast<std::uint8_t>(keyFields[i].type)
            || descriptor[1] != static_cast<std::uint8_t>(descriptorSize(keyFields[i])))
            headerCorrupt(path, "The index does not match the key of its table.");
    }
    if (!isValidBlockSizeKb(blockKb))
        headerCorrupt(path, "The index block size is invalid.");
    // The blocks start at headerSize; a smaller value would lay block 1 over the descriptors.
    if (headerSize < head.size())
        headerCorrupt(path, "The header size is invalid.");

    PrimaryIndex index;
    const std::uint32_t root = readLe16(head.data() + 0x1E);
    const int levels = head[0x20];
    // A root of 0 is an empty index: the result has no entries, and findBlock() then answers 0.
    if (root == 0) {
        index.m_levels = levels;
        return index;
    }
    // LEVELS becomes the recursion depth of collect(), which counts down to 1 to recognise the
    // lowest level.
    if (levels < 1 || levels > kMaxLevels)
        indexCorrupt(path, "The index claims " + std::to_string(levels) + " levels.");

    TreeReader reader(*file, path, fileSize, headerSize, std::size_t(blockKb) * 1024, recordSize);
    // Entries are appended from left to right through the tree, which gives the key order that
    // findBlock() relies on.
    reader.collect(root, levels, index.m_level1);
    index.m_levels = levels;
    index.m_rootBlock = root;
    return index;
}

// LEVEL1 must be in key order, with one entry for each data block and keys as long as all key
// fields together. An empty list gives a file with only a header and root 0.
void PrimaryIndex::write(const std::filesystem::path& path,
                         std::span<const Field> keyFields,
                         const std::vector<IndexEntry>& level1,
                         int versionByte,
                         int sortOrderId,
                         int codePage,
                         int indexBlockKb,
                         FileSystem* files)
{
    (void)codePage; // index files carry no code page of their own
    std::size_t keySize = 0;
    for (const Field& field : keyFields)
        keySize += static_cast<std::size_t>(field.size);
    const std::size_t recordSize = keySize + kEntryTrailer;
    const std::size_t blockSize = std::size_t(indexBlockKb) * 1024;
    if (keyFields.empty() || !isValidBlockSizeKb(indexBlockKb))
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", fileLine(path)});
    // A 20-byte key makes 26-byte records, so a 2048-byte block holds (2048 - 6) / 26 = 78 of
    // them.
    const std::size_t perBlock = (blockSize - kBlockHeaderSize) / recordSize;
    // With one entry to a block, a level would be as long as the one below it and the loop that
    // builds the levels would not end.
    if (perBlock < 2)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The key is too long.", fileLine(path)});
    for (const IndexEntry& entry : level1)
        if (entry.key.size() != keySize)
            throw Error(ErrorCode::InvalidParameter,
                        {"Invalid parameter.", "An index key has the wrong size.", fileLine(path)});

    // Build the levels bottom up: each level has one entry per block of the level below.
    std::vector<std::vector<IndexEntry>> levels{level1};
    // Ends when the top level fits in one block, the root. At 78 to a block, 10000 entries get 129
    // above them and those get 2, which makes three levels.
    while (levels.back().size() > perBlock) {
        // Refers into LEVELS, so it must not be used after the push_back at the end of this round.
        const std::vector<IndexEntry>& below = levels.back();
        std::vector<IndexEntry> above;
        for (std::size_t i = 0; i < below.size(); i += perBlock) {
            IndexEntry entry;
            // An upper entry carries the first key of its block, so a search takes the last entry
            // that is not greater than its key.
            entry.key = below[i].key;
            for (std::size_t j = i; j < std::min(below.size(), i + perBlock); ++j)
                entry.count += below[j].count;
            above.push_back(std::move(entry)); // block number assigned below
        }
        levels.push_back(std::move(above));
    }

    // Blocks are laid out and chained from the root down, each level in key order: the root is block 1, and a
    // two-level index has its level-2 entries in the first block of the chain, as other readers expect.
    std::vector<std::size_t> firstBlockOfLevel(levels.size());
    // In the example of three levels, the root is block 1, the middle level has blocks 2 and 3,
    // and level 1 has blocks 4 to 132.
    std::size_t blocks = 0;
    for (std::size_t l = levels.size(); l-- > 0;) {
        firstBlockOfLevel[l] = blocks + 1;
        blocks += levels[l].empty() ? 0 : (levels[l].size() + perBlock - 1) / perBlock;
    }
    // Entry i stands for block i of the level below, so the root's two entries get 2 and 3. Level
    // 1 is left out: its entries already hold data block numbers from the caller.
    for (std::size_t l = 1; l < levels.size(); ++l)
        for (std::size_t i = 0; i < levels[l].size(); ++i)
            levels[l][i].block = static_cast<std::uint32_t>(firstBlockOfLevel[l - 1] + i);
    // Links and entries store block numbers in 16 bits.
    if (blocks > 0xFFFF)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The index is too large.", fileLine(path)});

    // The header gets the entries of all levels together: 10000 + 129 + 2 = 10131 in the example.
    std::size_t entries = 0;
    for (const auto& level : levels)
        entries += level.size();

    const bool longName = versionByte >= 0x0C;
    const std::size_t nameSize = longName ? 261 : 79;
    // Zeroed, so header bytes not set below and the space behind a block's last entry are 0.
    std::vector<std::uint8_t> file(kHeaderSize + blocks * blockSize, 0);
    std::uint8_t* h = file.data();
    writeLe16(h + 0x00, static_cast<std::uint32_t>(recordSize));
    writeLe16(h + 0x02, kHeaderSize);
    h[0x04] = kFileTypeIndex;
    h[0x05] = static_cast<std::uint8_t>(indexBlockKb);
    writeLe32(h + 0x06, static_cast<std::uint32_t>(entries));
    writeLe16(h + 0x0A, static_cast<std::uint32_t>(blocks));
    writeLe16(h + 0x0C, static_cast<std::uint32_t>(blocks));
    writeLe16(h + 0x0E, blocks ? 1 : 0);
    writeLe16(h + 0x10, static_cast<std::uint32_t>(blocks));
    writeLe16(h + 0x12, 0x11);
    writeLe16(h + 0x1E, blocks ? 1 : 0);
    h[0x20] = static_cast<std::uint8_t>(blocks ? levels.size() : 0);
    writeLe16(h + 0x21, static_cast<std::uint32_t>(keyFields.size()));
    h[0x29] = static_cast<std::uint8_t>(sortOrderId);
    h[0x39] = static_cast<std::uint8_t>(versionByte);
    writeLe16(h + 0x3A, static_cast<std::uint32_t>(blocks));
    writeLe32(h + 0x49, 1);
    std::size_t at = kCommonHeaderSize;
    for (const Field& field : keyFields) {
        h[at++] = static_cast<std::uint8_t>(field.type);
        h[at++] = static_cast<std::uint8_t>(descriptorSize(field));
    }
    at += 4; // table name pointer
    // Cut one byte short of the space, so a zero of the cleared buffer ends the name.
    const std::string name = path.filename().string().substr(0, nameSize - 1);
    std::memcpy(h + at, name.data(), name.size());
    at += nameSize;
    writeLe16(h + 0x51, static_cast<std::uint32_t>(at));

    for (std::size_t l = levels.size(); l-- > 0;) {
        const std::vector<IndexEntry>& level = levels[l];
        for (std::size_t i = 0; i < level.size(); i += perBlock) {
            const std::size_t block = firstBlockOfLevel[l] + i / perBlock;
            const std::size_t n = std::min(perBlock, level.size() - i);
            std::uint8_t* b = file.data() + kHeaderSize + (block - 1) * blockSize;
            // The chain runs on from one level into the next; 0 marks its end here and its start
            // in the previous link.
            writeLe16(b + 0, block < blocks ? static_cast<std::uint32_t>(block + 1) : 0);
            writeLe16(b + 2, static_cast<std::uint32_t>(block - 1));
            // The offset of the last entry, from which readEntries() gets the count. N is at least
            // 1, since an empty level does not enter the loop.
            writeLe16(b + 4, static_cast<std::uint32_t>((n - 1) * recordSize));
            for (std::size_t j = 0; j < n; ++j) {
                const IndexEntry& entry = level[i + j];
                std::uint8_t* e = b + kBlockHeaderSize + j * recordSize;
                std::memcpy(e, entry.key.data(), keySize);
                writeFlipped16(e + keySize, entry.block);
                writeFlipped16(e + keySize + 2, entry.count);
                writeFlipped16(e + keySize + 4, 0);
            }
        }
    }

    // In the same folder, so the rename stays within one file system.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    FileSystem& fs = files ? *files : FileSystem::byDefault();
    {
        int error = 0;
        const std::unique_ptr<File> out = fs.openFile(temporary, File::Mode::Replace, error);
        if (!out)
            throw Error(
                ErrorCode::FileAccess, {"Cannot create the index.", std::strerror(error), fileLine(temporary)}, error);
        try {
            out->writeAt(0, file.data(), file.size());
            // The contents must be on the disk before the name changes; otherwise a power cut
            // could leave the index's name on an incomplete file.
            out->sync();
        } catch (const Error&) {
            // The old index has not been touched yet, so removing the temporary file restores the
            // earlier state.
            fs.remove(temporary);
            throw;
        }
    }
    try {
        fs.rename(temporary, path);
    } catch (const Error&) {
        fs.remove(temporary);
        throw;
    }
    // Makes the rename itself durable. If this throws, the new index is already in place.
    fs.syncDirectory(folderOf(path));
}

// COMPARE must order keys as the index is sorted and be negative for less. The result is the block
// where KEY belongs, not proof that it is there: with blocks starting at 10, 20 and 30, keys 20
// and 25 both give the second.
std::uint32_t PrimaryIndex::findBlock(
    std::span<const std::uint8_t> key,
    const std::function<int(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>& compare) const
{
    if (m_level1.empty())
        return 0;
    // The first entry whose key is greater than KEY; the one before it holds KEY.
    auto it = std::upper_bound(
        m_level1.begin(), m_level1.end(), key, [&](std::span<const std::uint8_t> k, const IndexEntry& e) {
            return compare(k, e.key) < 0;
        });
    // KEY sorts before all entries, so it belongs in the first block; there is no entry before
    // this one to step back to.
    if (it == m_level1.begin())
        return it->block;
    return std::prev(it)->block;
}

} // namespace paradox

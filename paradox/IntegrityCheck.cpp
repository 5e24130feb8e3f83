// SPDX-License-Identifier: GPL-3.0-or-later
// The integrity check: a table's files walked on their own, beside the engine's reading of them, and what disagrees.
//
// The .DB: header counts against the blocks; the data block chain (range, loops, back links, record counts); the
// free-block list; blocks that belong nowhere; key order where it is byte order. The .PX: the index tree from its
// root, each level-1 entry against the data block at the same place in the chain (block number, record count,
// first key). The .MB: each blob pointer of each record against the block and entry it names, and its blocks walked as
// the engine walks them for free space. Beside the table: the lock files of other Paradox programs (LockFiles.h).
//
// Problems are what keeps the engine or other programs from reading or writing the table as it should. Warnings are
// what is sound but worth knowing: space at the end of a file that nothing refers to (which an undone write leaves,
// and which new data takes over), lock files of other programs.
#include "paradox/IntegrityCheck.h"

#include "paradox/CipherProbe.h"
#include "paradox/Crypt.h"
#include "paradox/Endian.h"
#include "paradox/File.h"
#include "paradox/LockFiles.h"
#include "paradox/StoredField.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace paradox {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Little-endian words of B at AT; 0 past its end.
unsigned le16(const Bytes& b, std::size_t at)
{
    // The bounds test lets callers pick header and block words out of a short read without testing
    // the length each time. A word cut off by the end counts as missing, so 0 also stands for an
    // absent value, and callers that must tell the two apart test the size first.
    return at + 2 <= b.size() ? readLe16(b.data() + at) : 0;
}

std::int16_t le16s(const Bytes& b, std::size_t at)
{
    // The sign matters for the last-record offset of a block, which is negative when the block is
    // empty: the word 0xFF9C reads as -100 here, not as 65436.
    return static_cast<std::int16_t>(le16(b, at));
}

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return at + 4 <= b.size() ? readLe32(b.data() + at) : 0;
}

// A file read at any offset; a file that cannot be opened reads as empty.
class RandomFile
{
public:
    RandomFile(FileSystem& files, const fs::path& path)
    {
        // The error code is dropped on purpose: callers ask isOpen() or find that a read came back
        // short. The size is taken once, here, and the later bounds tests rely on it.
        int error = 0;
        m_file = files.openFile(path, File::Mode::Read, error);
        m_size = m_file ? m_file->size() : 0;
    }
    bool isOpen() const { return m_file != nullptr; }
    std::uint64_t size() const { return m_size; }

    // Up to COUNT bytes from OFFSET (fewer at the end of the file).
    Bytes read(std::uint64_t offset, std::size_t count)
    {
        // For a file that did not open the size is 0, so each offset ends here and m_file is not
        // dereferenced below.
        if (offset >= m_size)
            return {};
        // Cuts the request at the end of the file: with 10000 bytes in the file, 4096 bytes asked
        // for at offset 8192 become 1808. The subtraction cannot wrap, because OFFSET is below the
        // size by now.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
        Bytes bytes(count);
        // readSome may deliver less than was asked for. Shrinking to its count keeps size() equal
        // to the bytes really read, which the callers' tests for short blocks depend on.
        bytes.resize(m_file->readSome(offset, bytes.data(), count));
        return bytes;
    }

private:
    std::unique_ptr<File> m_file;
    std::uint64_t m_size = 0;
};

// A companion file beside the table: the same name with EXTENSION in upper or lower case, the .DB's own case first,
// as the engine opens it (a file system that ignores letter case finds either under both names).
std::optional<fs::path> companion(FileSystem& files, const fs::path& table, const std::string& extension)
{
    // EXTENSION comes in upper case with its dot, such as ".PX", and the lower-case form is made
    // from it. The lambda takes an unsigned char because std::tolower is undefined for negative
    // char values.
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string ext = table.extension().string();
    // The first letter after the dot decides the order: "orders.db" tries ".px" and then ".PX",
    // "ORDERS.DB" the other way round. Mixed case such as ".Px" is not tried by name.
    const bool lowerFirst = ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    for (const std::string& candidate : {lowerFirst ? lower : extension, lowerFirst ? extension : lower}) {
        fs::path path = table;
        path.replace_extension(candidate);
        if (files.exists(path))
            return path;
    }
    return std::nullopt;
}

// One field as the header describes it. Offsets are running sums of the sizes, counted from the
// start of the record, so the key fields, which come first, form one run of bytes at the record's
// start.
struct FieldInfo
{
    int type = 0;
    int size = 0; // bytes in the record
    int offset = 0;
};

bool isBlobType(int type)
{
    // Fields of these types end in a 10-byte tail with a pointer into the .MB and the value's
    // length. checkBlobs looks only at these, and readHeader refuses one shorter than the tail.
    return type == 0x0C || type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10;
}

// A block of the chain, kept whole and already deciphered. walkChain sees to it that 6 + records *
// record size never exceeds bytes.size(), so the later passes step through the slots without
// bounds tests.
struct DataBlock
{
    unsigned number = 0;
    int records = 0;
    Bytes bytes;
};

// Holds what the passes learn and hand on: readHeader fills the layout, walkChain the blocks, and
// the other passes compare against those. The containers and counters are only ever added to, so
// one object serves one run.
class Checker
{
public:
    // DECIPHER: the engine opened the table with its password, so the key in the header is the one to decipher with.
    // KEY: the key the blocks are enciphered with whatever the header names (its key field is damaged; 0: plain).
    Checker(FileSystem& files, const fs::path& path, bool decipher, std::optional<std::uint32_t> key, std::ostream& out)
        : m_files(files)
        , m_path(path)
        , m_decipher(decipher || (key && *key != 0))
        , m_keyOfBlocks(key)
        , m_out(out)
    { }

    // Returns the number of problems found.
    int run();
    int warnings() const { return m_warnings; }

private:
    void problem(const std::string& file, const std::string& text)
    {
        // Every problem goes through here, so the count that run() returns matches the lines
        // written. Lines that only inform are written straight to m_out and counted nowhere.
        m_out << file << ": " << text << '\n';
        ++m_problems;
    }
    void warning(const std::string& file, const std::string& text)
    {
        m_out << file << ": warning: " << text << '\n';
        ++m_warnings;
    }
    void dbProblem(const std::string& text) { problem(m_path.filename().string(), text); }

    bool readHeader(RandomFile& file);
    // COUNT bytes of data block NUMBER, deciphered when the table is protected.
    Bytes readDataBlock(RandomFile& file, unsigned number, std::size_t count);
    // The 4 KB .MB block at OFFSET, deciphered when the table is protected.
    Bytes readMemoBlock(RandomFile& file, std::uint64_t offset);
    void walkChain(RandomFile& file);
    void walkFreeList(RandomFile& file);
    void checkKeyOrder();
    void checkIndex();
    void walkIndexLevel(RandomFile& file,
                        const std::string& name,
                        unsigned block,
                        int level,
                        unsigned blockSize,
                        int recordSize,
                        std::set<unsigned>& seen,
                        int& entries,
                        const Bytes* parentKey,
                        std::optional<long> parentCount);
    void checkBlobs();
    // The .MB's blocks from the first after its header, as the engine walks them for free space; REFERENCED holds
    // the offsets of the blocks records point to.
    void walkMemoBlocks(RandomFile& file, const std::string& name, const std::set<std::uint64_t>& referenced);

    // Blocks are numbered from 1 and 0 means "none", so NUMBER must not be 0 or the subtraction
    // wraps. With a 2048-byte header and 4096-byte blocks, block 3 starts at 2048 + 2 * 4096 =
    // 10240. The cast keeps the product in 64 bits.
    std::uint64_t blockOffset(unsigned number) const { return m_headerSize + std::uint64_t(number - 1) * m_blockSize; }
    const std::uint8_t* recordAt(const DataBlock& block, int slot) const
    {
        // The records follow a 6-byte block header: next block, previous block, last-record
        // offset. SLOT counts from 0 and must be below block.records. The pointer lives as long as
        // the block's bytes do.
        return block.bytes.data() + 6 + std::size_t(slot) * m_recordSize;
    }

    FileSystem& m_files;
    fs::path m_path;
    bool m_decipher = false;
    std::optional<std::uint32_t> m_keyOfBlocks;
    std::ostream& m_out;
    int m_problems = 0;
    int m_warnings = 0;

    int m_recordSize = 0;
    unsigned m_headerSize = 0;
    int m_fileType = 0;
    unsigned m_blockSize = 0;
    std::uint32_t m_numRecords = 0;
    unsigned m_fileBlocks = 0;
    unsigned m_firstBlock = 0;
    unsigned m_lastBlock = 0;
    unsigned m_firstFree = 0;
    int m_keyFields = 0;
    int m_versionId = 0;
    int m_sortOrder = 0;
    // True exactly when m_key is not 0. It tells that the blocks are enciphered, while m_decipher
    // tells whether they may be deciphered; the read methods need both.
    bool m_encrypted = false;
    std::uint32_t m_key = 0;
    std::vector<FieldInfo> m_fields;

    // The data blocks in chain order, not in order of their numbers. Key order, index and blob
    // checks all go by this order, and the record numbers in their messages count along it.
    std::vector<DataBlock> m_chain;
    // Numbers of the blocks the chain has reached. walkChain detects loops with it, and
    // walkFreeList uses it to find blocks that are in both lists or in neither.
    std::set<unsigned> m_used;
    std::uint64_t m_counted = 0;
    std::vector<std::pair<unsigned, long>> m_indexEntries; // level 1: data block, count
    // Runs parallel to m_indexEntries: the key at place i belongs to the entry at place i, so both
    // must be added to together.
    std::vector<Bytes> m_indexKeys;
    unsigned m_indexHeaderSize = 0;
    unsigned m_indexFileBlocks = 0;
};

bool Checker::readHeader(RandomFile& file)
{
    // Reads enough for the longer of the two header forms, but only 0x58 bytes are required, which
    // is where the field descriptors of the shorter form begin.
    const Bytes start = file.read(0, 0x78);
    if (start.size() < 0x58) {
        dbProblem("the file is too short to hold a table header (" + std::to_string(file.size()) + " bytes)");
        return false;
    }
    m_recordSize = static_cast<int>(le16(start, 0x00));
    m_headerSize = le16(start, 0x02);
    m_fileType = start[0x04];
    m_blockSize = start[0x05] * 1024u;
    m_numRecords = le32(start, 0x06);
    m_fileBlocks = le16(start, 0x0C);
    m_firstBlock = le16(start, 0x0E);
    m_lastBlock = le16(start, 0x10);
    const unsigned numFields = le16(start, 0x21);
    m_keyFields = static_cast<int>(le16(start, 0x23));
    m_sortOrder = start[0x29];
    m_versionId = start[0x39];
    m_firstFree = le16(start, 0x4D);
    // The version decides the layout: from 5 on the key stands at 0x5C and the field descriptors
    // start at 0x78, before that the key stands at 0x25 and the descriptors at 0x58.
    const bool dataHeader = m_versionId >= 5;
    m_key = dataHeader ? le32(start, 0x5C) : le32(start, 0x25);
    // A key handed in wins over the header's, also when it is 0. A 0 makes m_encrypted false, so
    // the blocks are read as they stand although the header names a key.
    m_key = m_keyOfBlocks.value_or(m_key);
    m_encrypted = m_key != 0;

    if (m_fileType != 0 && m_fileType != 2) {
        dbProblem("this is not a table: file type " + std::to_string(m_fileType));
        return false;
    }
    if (m_blockSize % 1024 != 0 || !isValidBlockSizeKb(static_cast<int>(m_blockSize / 1024))) {
        dbProblem("the block size " + std::to_string(m_blockSize / 1024) + " KB is not one Paradox uses");
        return false;
    }
    if (m_recordSize == 0 || numFields == 0 || numFields > 1024) {
        dbProblem("the header gives " + std::to_string(m_recordSize) + "-byte records of " + std::to_string(numFields)
                  + " fields");
        return false;
    }
    const std::size_t descriptors = dataHeader ? 0x78 : 0x58;
    // The header must hold two bytes for each field: 10 fields behind 0x78 need at least 120 + 20
    // = 140 bytes. The second test also keeps the subtraction of the header size from the file
    // size further down from wrapping.
    if (m_headerSize < descriptors + 2 * numFields || file.size() < m_headerSize) {
        dbProblem("the header (" + std::to_string(m_headerSize) + " bytes) does not fit its "
                  + std::to_string(numFields) + " field descriptors or the file (" + std::to_string(file.size())
                  + " bytes)");
        return false;
    }
    const Bytes fieldBytes = file.read(descriptors, 2 * numFields);
    int offset = 0;
    for (unsigned i = 0; i < numFields; ++i) {
        FieldInfo field;
        field.type = fieldBytes[2 * i];
        // A field of type 0x17 takes 17 bytes in the record whatever its second descriptor byte
        // says. Taking that byte as its size would shift the offsets of all fields after it.
        field.size = field.type == 0x17 ? 17 : fieldBytes[2 * i + 1];
        field.offset = offset;
        offset += field.size;
        m_fields.push_back(field);
    }
    for (unsigned i = 0; i < numFields; ++i) {
        // checkBlobs reads the last 10 bytes of a blob field, so a shorter one would make it reach
        // back before the field. Stopping here spares it that test.
        if (m_fields[i].size == 0 || (isBlobType(m_fields[i].type) && m_fields[i].size < 10)) {
            dbProblem("field " + std::to_string(i + 1) + " has type " + std::to_string(m_fields[i].type) + " and "
                      + std::to_string(m_fields[i].size) + " bytes, which no field can have");
            return false;
        }
    }
    // The offsets in m_fields are only worth using when they fill the record exactly. Every later
    // pass cuts records up by them, so a difference ends the check here.
    if (offset != m_recordSize) {
        dbProblem("the fields add up to " + std::to_string(offset) + " bytes, the header's record size is "
                  + std::to_string(m_recordSize));
        return false;
    }
    // Guarantees that a block holds at least one record, so the capacity in walkChain is never 0.
    // The 6 bytes are the block header.
    if (m_recordSize > static_cast<int>(m_blockSize) - 6) {
        dbProblem("a " + std::to_string(m_recordSize) + "-byte record does not fit a " + std::to_string(m_blockSize)
                  + "-byte block");
        return false;
    }
    // The later passes index m_fields with 0 up to m_keyFields - 1, so more key fields than fields
    // must end the check.
    if (m_keyFields > static_cast<int>(numFields)) {
        dbProblem("the header counts " + std::to_string(m_keyFields) + " key fields of " + std::to_string(numFields)
                  + " fields");
        return false;
    }
    // File type 0 goes with a key and type 2 without one. A mismatch is reported, but the layout
    // is still usable, so the check goes on.
    if ((m_fileType == 0) != (m_keyFields > 0))
        dbProblem("the header counts " + std::to_string(m_keyFields) + " key fields in a "
                  + (m_fileType == 0 ? "keyed" : "unkeyed") + " table");

    // Blocks past the header's count are unused space: an undone append leaves them zeroed (the file never shrinks
    // while readers may have it mapped), a transaction rolled back after writing ahead leaves its blocks. The
    // table's next new blocks take them over.
    const std::uint64_t dataBytes = file.size() - m_headerSize;
    // Rounds up, so a last block that is cut short still counts as present: 9000 data bytes in
    // 4096-byte blocks make 3. walkChain then reports the records that such a block lacks.
    const std::uint64_t blocksInFile = (dataBytes + m_blockSize - 1) / m_blockSize;
    if (blocksInFile < m_fileBlocks) {
        dbProblem("the header counts " + std::to_string(m_fileBlocks) + " blocks, the file holds "
                  + std::to_string(blocksInFile));
    } else if (blocksInFile > m_fileBlocks) {
        const std::uint64_t unused = blocksInFile - m_fileBlocks;
        bool zeroed = true;
        // Reads the surplus as it lies on disk, without deciphering, since zeros would no longer
        // be zeros after that. It goes block by block and stops at the first byte that is not 0;
        // the answer only chooses the wording of the warning.
        for (std::uint64_t at = blockOffset(m_fileBlocks + 1); zeroed && at < file.size(); at += m_blockSize) {
            const Bytes block = file.read(at, m_blockSize);
            zeroed = std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
        }
        const std::string blocks = std::to_string(unused) + (unused == 1 ? " block" : " blocks");
        warning(m_path.filename().string(),
                zeroed ? blocks + " of zeros at the end of the file, past the " + std::to_string(m_fileBlocks)
                        + " the header counts: unused space, as a write undone after a crash leaves it; the "
                          "table's next new blocks take it over"
                       : blocks + " at the end of the file, past the " + std::to_string(m_fileBlocks)
                        + " the header counts, that no block of the table links to: unused space, as a transaction "
                          "ended before its commit leaves it; the table's next new blocks take it over");
    }
    return true;
}

Bytes Checker::readDataBlock(RandomFile& file, unsigned number, std::size_t count)
{
    // The block's number goes into the deciphering along with the key, so a block must be read
    // under the number it has in the file. Only whole 256-byte pieces are deciphered: of 4000
    // bytes the first 3840, the rest stays as read. NUMBER must be at least 1.
    Bytes bytes = file.read(blockOffset(number), count);
    if (m_decipher && m_encrypted)
        decryptBlock(bytes.data(), bytes.size() / 256 * 256, m_key, number);
    return bytes;
}

Bytes Checker::readMemoBlock(RandomFile& file, std::uint64_t offset)
{
    // Unlike a data block, a memo block is deciphered by the key alone, with no block number. Near
    // the end of the file fewer than 4096 bytes come back, and callers test for that.
    Bytes bytes = file.read(offset, 4096);
    if (m_decipher && m_encrypted)
        decryptMemoBlock(bytes.data(), bytes.size() / 256 * 256, m_key);
    return bytes;
}

void Checker::walkChain(RandomFile& file)
{
    // The most records a block has room for: with 100-byte records in a 4096-byte block, 4090 /
    // 100 = 40.
    const int capacity = static_cast<int>((m_blockSize - 6) / m_recordSize);
    unsigned previous = 0;
    unsigned number = m_firstBlock;
    while (number != 0) {
        if (number > m_fileBlocks) {
            dbProblem("block " + std::to_string(previous) + " links to block " + std::to_string(number)
                      + ", past the last block " + std::to_string(m_fileBlocks));
            break;
        }
        // insert() returns false for a block already visited, which ends the walk; without it a
        // chain that loops would never end. A block left through one of these breaks is not added
        // to m_chain.
        if (!m_used.insert(number).second) {
            dbProblem("the block chain loops: block " + std::to_string(number) + " comes twice");
            break;
        }
        DataBlock block;
        block.number = number;
        block.bytes = readDataBlock(file, number, m_blockSize);
        if (block.bytes.size() < 6) {
            dbProblem("block " + std::to_string(number) + " lies outside the file");
            break;
        }
        const unsigned next = le16(block.bytes, 0);
        const unsigned back = le16(block.bytes, 2);
        const int lastOffset = le16s(block.bytes, 4);
        if (back != previous)
            dbProblem("block " + std::to_string(number) + " links back to block " + std::to_string(back)
                      + ", the chain reaches it from "
                      + (previous ? "block " + std::to_string(previous) : "the header"));
        // An empty block stores the negative record size here, as if its last record lay one slot
        // before the first. Any other negative value is reported, and the block counts as empty
        // all the same.
        if (lastOffset < 0) {
            block.records = 0;
            if (lastOffset != -m_recordSize)
                dbProblem("block " + std::to_string(number) + " has a last-record offset of "
                          + std::to_string(lastOffset));
        } else if (lastOffset % m_recordSize != 0 || lastOffset / m_recordSize + 1 > capacity) {
            dbProblem("block " + std::to_string(number) + " has a last-record offset of " + std::to_string(lastOffset)
                      + ", not a record boundary inside the block");
        } else {
            // The offset is that of the last record, not the end of the data, hence the + 1: with
            // 100-byte records, 3900 means 40 records. In the branch above, records stays 0, so no
            // later pass reads records from a block whose offset cannot be used.
            block.records = lastOffset / m_recordSize + 1;
        }
        // A block cut off by the end of the file keeps only the records that are there in full.
        // This is what lets recordAt do without a bounds test in the later passes.
        if (block.bytes.size() < 6 + std::size_t(block.records) * m_recordSize) {
            dbProblem("the records of block " + std::to_string(number) + " run past the end of the file");
            block.records = static_cast<int>((block.bytes.size() - 6) / m_recordSize);
        }
        // The one empty block allowed is the first when it is also the last, as in a table whose
        // records were all deleted.
        if (block.records == 0 && !(number == m_firstBlock && next == 0))
            dbProblem("block " + std::to_string(number) + " is in the chain but holds no records");
        m_counted += static_cast<std::uint64_t>(block.records);
        if (next == 0 && number != m_lastBlock)
            dbProblem("the chain ends at block " + std::to_string(number) + ", the header says it ends at block "
                      + std::to_string(m_lastBlock));
        // The block just read becomes the one that the next block's back link has to name. Both
        // numbers are set before the block is moved into m_chain.
        previous = number;
        number = next;
        m_chain.push_back(std::move(block));
    }
    if (m_firstBlock == 0 && m_lastBlock != 0)
        dbProblem("the header has no first block but names block " + std::to_string(m_lastBlock) + " as the last");
    // Only blocks the walk reached are counted, so a chain that broke off above usually shows up
    // here as well, as too few records.
    if (m_counted != m_numRecords)
        dbProblem("the header counts " + std::to_string(m_numRecords) + " records, the blocks hold "
                  + std::to_string(m_counted));
}

void Checker::walkFreeList(RandomFile& file)
{
    std::set<unsigned> free;
    unsigned number = m_firstFree;
    while (number != 0) {
        if (number > m_fileBlocks) {
            dbProblem("the free-block list names block " + std::to_string(number) + ", past the last block "
                      + std::to_string(m_fileBlocks));
            break;
        }
        if (m_used.count(number)) {
            dbProblem("block " + std::to_string(number) + " is both in the chain and in the free-block list");
            break;
        }
        if (!free.insert(number).second) {
            dbProblem("the free-block list loops at block " + std::to_string(number));
            break;
        }
        // Only the link in the first word is needed, so 6 bytes do for a plain table. An
        // enciphered one needs more: readDataBlock deciphers whole 256-byte pieces only, and would
        // leave a 6-byte read enciphered.
        const Bytes head = readDataBlock(file, number, m_decipher && m_encrypted ? m_blockSize : 6);
        if (head.size() < 6) {
            dbProblem("free block " + std::to_string(number) + " lies outside the file");
            break;
        }
        number = le16(head, 0);
    }
    // Each block the header counts must be in exactly one of the two lists. Being in both was
    // caught above; this finds those in neither. When a walk broke off early, the blocks behind
    // the break are named here too.
    for (unsigned block = 1; block <= m_fileBlocks; ++block) {
        if (!m_used.count(block) && !free.count(block))
            dbProblem("block " + std::to_string(block) + " is neither in the chain nor in the free-block list");
    }
}

void Checker::checkKeyOrder()
{
    // Only where the key order is byte order: no Alpha key field, or the "ascii" sort order.
    int keyBytes = 0;
    for (int i = 0; i < m_keyFields; ++i) {
        if (m_fields[i].type == 0x01 && m_sortOrder != 0)
            return;
        // The key is the first keyBytes bytes of the record, because the key fields come first and
        // lie side by side. That lets a single memcmp compare the whole key.
        keyBytes += m_fields[i].size;
    }
    if (keyBytes == 0)
        return;
    // Kept across the block boundary, so the first record of a block is compared with the last of
    // the block before it. The pointer stays good because m_chain holds every block's bytes and
    // does not change here.
    const std::uint8_t* previous = nullptr;
    std::uint64_t position = 0;
    for (const DataBlock& block : m_chain) {
        for (int slot = 0; slot < block.records; ++slot) {
            ++position;
            const std::uint8_t* record = recordAt(block, slot);
            if (previous) {
                const int order = std::memcmp(previous, record, std::size_t(keyBytes));
                if (order >= 0) {
                    dbProblem("record " + std::to_string(position) + " (block " + std::to_string(block.number) + ") "
                              + (order == 0 ? "repeats the key of the record before it"
                                            : "comes before the record before it in key order"));
                    // Stops at the first break: one misplaced record can make those after it look
                    // wrong as well, and more lines would say nothing new.
                    return;
                }
            }
            previous = record;
        }
    }
}

void Checker::walkIndexLevel(RandomFile& file,
                             const std::string& name,
                             unsigned block,
                             int level,
                             unsigned blockSize,
                             int recordSize,
                             std::set<unsigned>& seen,
                             int& entries,
                             const Bytes* parentKey,
                             std::optional<long> parentCount)
{
    // SEEN is shared by the whole walk, so it catches a loop as well as two entries that lead to
    // the same block. A subtree is therefore entered once, and the recursion ends.
    if (!seen.insert(block).second) {
        problem(name, "index block " + std::to_string(block) + " is reached twice");
        return;
    }
    const Bytes bytes = file.read(m_indexHeaderSize + std::uint64_t(block - 1) * blockSize, blockSize);
    if (bytes.size() < 6) {
        problem(name, "index block " + std::to_string(block) + " lies outside the file");
        return;
    }
    const int lastOffset = le16s(bytes, 4);
    const int count = lastOffset < 0 ? 0 : lastOffset / recordSize + 1;
    if (lastOffset >= 0 && (lastOffset % recordSize != 0 || 6 + std::size_t(count) * recordSize > bytes.size())) {
        problem(name,
                "index block " + std::to_string(block) + " has a bad last-entry offset " + std::to_string(lastOffset));
        return;
    }
    // An entry is the key, then the block it names, then the record count, two bytes each; two
    // further bytes are not looked at. checkIndex has made sure beforehand that the entry size is
    // the key size plus 6, so the division above never meets 0.
    const int keySize = recordSize - 6;
    long total = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + 6 + std::size_t(i) * recordSize;
        Bytes key(entry, entry + keySize);
        const unsigned target = readFlipped16(entry + keySize);
        const long records = readFlipped16(entry + keySize + 2);
        // Counts the entries of every level, as the header's count is compared with all of them: a
        // root with 3 entries over blocks of 10, 10 and 5 makes 28, while m_indexEntries gets only
        // the 25 of level 1.
        ++entries;
        total += records;
        if (i == 0 && parentKey && key != *parentKey)
            problem(name,
                    "index block " + std::to_string(block)
                        + " starts with a key other than the one its parent entry gives");
        if (level > 1) {
            // Block numbers start at 1, so a target of 0 would make the offset calculation wrap.
            // The entry's records are already in the total, so skipping its subtree does not upset
            // the comparison with the parent's count.
            if (target == 0 || target > m_indexFileBlocks) {
                problem(name,
                        "an entry of index block " + std::to_string(block) + " names index block "
                            + std::to_string(target) + ", outside the file");
                continue;
            }
            // Goes down before looking at the next entry, so level-1 entries are collected from
            // left to right, in the order the data chain should have. The key and count passed on
            // are what the child is held against; KEY outlives the call.
            walkIndexLevel(file, name, target, level - 1, blockSize, recordSize, seen, entries, &key, records);
        } else {
            m_indexEntries.emplace_back(target, records);
            m_indexKeys.push_back(std::move(key));
        }
    }
    // An entry above level 1 carries the record count of everything below it. The root has no
    // parent entry, so there is neither a key nor a count to compare it with.
    if (parentCount && *parentCount != total)
        problem(name,
                "index block " + std::to_string(block) + " covers " + std::to_string(total)
                    + " records, its parent entry says " + std::to_string(*parentCount));
}

void Checker::checkIndex()
{
    const auto path = companion(m_files, m_path, ".PX");
    if (!path) {
        dbProblem("the table is keyed but its primary index (.PX) is missing");
        return;
    }
    const std::string name = path->filename().string();
    RandomFile file(m_files, *path);
    const Bytes head = file.read(0, 0x58);
    if (head.size() < 0x58) {
        problem(name, "the file is too short to hold an index header");
        return;
    }
    const int recordSize = static_cast<int>(le16(head, 0x00));
    const unsigned blockSize = head[0x05] * 1024u;
    const unsigned root = le16(head, 0x1E);
    m_indexHeaderSize = le16(head, 0x02);
    m_indexFileBlocks = le16(head, 0x0C);
    const int levels = head[0x20];
    const int keyFields = static_cast<int>(le16(head, 0x21));
    int keyBytes = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keyBytes += m_fields[i].size;
    if (head[0x04] != 1) {
        problem(name, "this is not a primary index: file type " + std::to_string(head[0x04]));
        return;
    }
    // An enciphered index is passed over with a note that counts neither as a problem nor as a
    // warning. The table's other checks still run.
    if (le32(head, 0x25) != 0) {
        m_out << name << ": encrypted; its entries are not checked\n";
        return;
    }
    // The index must be built on the same key as the table. The rest leans on this: the first-key
    // comparison takes keyBytes bytes from both sides, and the tree walk takes the entry size less
    // 6 as the key size.
    if (keyFields != m_keyFields || recordSize != keyBytes + 6) {
        problem(name,
                "the index has " + std::to_string(keyFields) + " key fields in " + std::to_string(recordSize)
                    + "-byte entries, the table " + std::to_string(m_keyFields) + " key fields of "
                    + std::to_string(keyBytes) + " bytes");
        return;
    }
    // The test for 0 has to come first, because 0 - 6 in unsigned arithmetic gives a huge number
    // that any entry would fit.
    if (blockSize == 0 || static_cast<unsigned>(recordSize) > blockSize - 6) {
        problem(name, "the index block size " + std::to_string(blockSize) + " does not fit its entries");
        return;
    }
    // Goes by the records walkChain counted, not by the header's number, so the chain must have
    // been walked before this.
    if (m_counted == 0) { // no records (an emptied table keeps its first block): no entries either
        if (le32(head, 0x06) != 0)
            problem(name, "the table is empty but the index has " + std::to_string(le32(head, 0x06)) + " entries");
        return;
    }
    if (root == 0 || levels == 0) {
        problem(name,
                "the index has no root block (root " + std::to_string(root) + ", " + std::to_string(levels)
                    + " levels) but the table has records");
        return;
    }
    std::set<unsigned> seen;
    int entries = 0;
    walkIndexLevel(file, name, root, levels, blockSize, recordSize, seen, entries, nullptr, std::nullopt);
    if (static_cast<std::uint32_t>(entries) != le32(head, 0x06))
        problem(name,
                "the header counts " + std::to_string(le32(head, 0x06)) + " entries, the tree holds "
                    + std::to_string(entries));

    if (m_indexEntries.size() != m_chain.size())
        problem(name,
                "the index has " + std::to_string(m_indexEntries.size()) + " entries for data blocks, the chain "
                    + std::to_string(m_chain.size()) + " blocks");
    // After a difference in length, the part both have is still compared, so the report can show
    // where they part.
    const std::size_t common = std::min(m_indexEntries.size(), m_chain.size());
    for (std::size_t i = 0; i < common; ++i) {
        const DataBlock& block = m_chain[i];
        const auto [target, count] = m_indexEntries[i];
        if (target != block.number) {
            problem(name,
                    "index entry " + std::to_string(i + 1) + " names data block " + std::to_string(target)
                        + ", the chain has block " + std::to_string(block.number) + " there");
            // Once one place names another block, the entries behind it are probably shifted too,
            // and comparing them would only repeat the same finding. Wrong counts and keys, in
            // contrast, concern one block and let the loop go on.
            return;
        }
        if (count != block.records)
            problem(name,
                    "the entry for data block " + std::to_string(target) + " counts " + std::to_string(count)
                        + " records, the block holds " + std::to_string(block.records));
        if (block.records > 0 && std::memcmp(m_indexKeys[i].data(), recordAt(block, 0), std::size_t(keyBytes)) != 0)
            problem(name,
                    "the entry for data block " + std::to_string(target)
                        + " has a key other than the block's first record");
    }
}

void Checker::checkBlobs()
{
    std::vector<int> blobFields;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (isBlobType(m_fields[i].type))
            blobFields.push_back(static_cast<int>(i));
    }
    if (blobFields.empty())
        return;
    const auto path = companion(m_files, m_path, ".MB");
    // Stays empty when there is no .MB. That is no problem by itself: only a record that points
    // into the file makes it one, as short values can lie whole in the record.
    std::optional<RandomFile> file;
    std::string name = m_path.stem().string() + ".MB";
    if (path) {
        file.emplace(m_files, *path);
        name = path->filename().string();
        const Bytes head = readMemoBlock(*file, 0);
        if (head.size() < 3 || head[0] != 0) {
            problem(name, "the file does not start with a memo-file header block");
            return;
        }
    }
    // Maps each value, as block offset and entry number, to the first record that uses it. It
    // reveals two records sharing one value, and its offsets tell walkMemoBlocks afterwards which
    // blocks are in use.
    std::map<std::pair<std::uint32_t, int>, std::uint64_t> owners;
    std::uint64_t position = 0;
    const auto walkBlocks = [&] {
        if (!file)
            return;
        // Several entries can lie in one block, so the offsets are gathered in a set. This must
        // wait until all records are read, or blocks still in use would look unreferenced.
        std::set<std::uint64_t> referenced;
        for (const auto& [owner, record] : owners)
            referenced.insert(owner.first);
        walkMemoBlocks(*file, name, referenced);
    };
    for (const DataBlock& block : m_chain) {
        for (int slot = 0; slot < block.records; ++slot) {
            ++position;
            const std::uint8_t* record = recordAt(block, slot);
            for (int f : blobFields) {
                const FieldInfo& field = m_fields[f];
                // The last 10 bytes of the field hold the pointer and the length; what comes
                // before them is room for the value's beginning. readHeader has refused blob
                // fields under 10 bytes, so this stays inside the field.
                const std::uint8_t* tail = record + field.offset + field.size - 10;
                const std::uint32_t pointer = blobPointer(tail);
                const std::uint32_t length = blobLength(tail);
                const std::string what = "record " + std::to_string(position) + ", field " + std::to_string(f + 1);
                if (length == 0)
                    continue;
                // Without a pointer the whole value must lie in the record: a 30-byte field has
                // room for 20 bytes, so a length of 21 is a problem.
                if (pointer == 0) {
                    if (length > static_cast<std::uint32_t>(field.size - 10))
                        dbProblem(what + ": a " + std::to_string(length) + "-byte value with no .MB block");
                    continue;
                }
                if (!file) {
                    dbProblem(what + " points into the memo file, which is missing");
                    return;
                }
                // The pointer packs two things: the low byte is the entry number, the rest the
                // block's offset. 0x00003005 means entry 5 of the block at 0x3000 = 12288. Offset
                // 0 is the file's header block and cannot hold a value.
                const std::uint32_t offset = pointer & 0xFFFFFF00u;
                const int index = static_cast<int>(pointer & 0xFF);
                if (offset % 4096 != 0 || offset == 0 || offset >= file->size()) {
                    problem(name, what + " points to offset " + std::to_string(offset) + ", not a block of the file");
                    continue;
                }
                // emplace leaves an existing owner in place, so the message names the record that
                // came first. The value is noted before its block is checked, so even a damaged
                // block counts as referenced later on.
                if (!owners.emplace(std::make_pair(offset, index), position).second) {
                    problem(name,
                            what + " shares its value with record "
                                + std::to_string(owners[std::make_pair(offset, index)]));
                    continue;
                }
                const Bytes head = readMemoBlock(*file, offset);
                if (head.size() < 4096) {
                    problem(name, what + ": the block at " + std::to_string(offset) + " runs past the end of the file");
                    continue;
                }
                // Entry number 0xFF marks a value that has its block, or a run of blocks, to
                // itself. Any other number is a place in the entry table of a block shared by
                // small values.
                if (index == 0xFF) {
                    const unsigned blocks = le16(head, 1);
                    std::uint32_t stored = le32(head, 3);
                    if (head[0] != 2) {
                        problem(name,
                                what + ": the block at " + std::to_string(offset) + " is of type "
                                    + std::to_string(head[0]) + ", not a single-value block");
                    } else if (stored != length) {
                        problem(name,
                                what + ": the record says " + std::to_string(length) + " bytes, the block at "
                                    + std::to_string(offset) + " holds " + std::to_string(stored));
                    } else if (9 + std::uint64_t(stored) > std::uint64_t(blocks) * 4096
                               || offset + std::uint64_t(blocks) * 4096 > file->size()) {
                        problem(name,
                                what + ": the value runs past its " + std::to_string(blocks)
                                    + " blocks or the end of the file");
                    }
                } else {
                    if (head[0] != 3) {
                        problem(name,
                                what + ": the block at " + std::to_string(offset) + " is of type "
                                    + std::to_string(head[0]) + ", not a block of small values");
                        continue;
                    }
                    if (index >= 64) {
                        problem(name, what + ": entry " + std::to_string(index) + " of a 64-entry block");
                        continue;
                    }
                    // The entry table starts at byte 12 with 5 bytes an entry; entry 63, the last,
                    // starts at 12 + 315 = 327, well inside the block. An entry's first byte gives
                    // the start in units of 16 bytes.
                    const std::size_t entry = 12 + 5 * std::size_t(index);
                    const unsigned start = head[entry] * 16u;
                    const unsigned chunks = head[entry + 1];
                    const unsigned last = head[entry + 4];
                    // All chunks but the last are full 16 bytes: 3 chunks with 5 bytes in the last
                    // make 2 * 16 + 5 = 37. A chunk count of 0 is handled apart, because 0 - 1
                    // would wrap to a huge length.
                    const std::uint64_t stored = chunks == 0 ? 0 : (chunks - 1) * 16ull + last;
                    if (start == 0 || last == 0) {
                        problem(name,
                                what + ": entry " + std::to_string(index) + " of the block at " + std::to_string(offset)
                                    + " is unused or deleted");
                    } else if (stored != length) {
                        problem(name,
                                what + ": the record says " + std::to_string(length) + " bytes, entry "
                                    + std::to_string(index) + " of the block at " + std::to_string(offset) + " holds "
                                    + std::to_string(stored));
                    } else if (start + stored > 4096) {
                        problem(name, what + ": entry " + std::to_string(index) + " runs past its block");
                    }
                }
            }
        }
    }
    walkBlocks();
}

void Checker::walkMemoBlocks(RandomFile& file, const std::string& name, const std::set<std::uint64_t>& referenced)
{
    constexpr std::uint64_t kBlock = 4096;
    const std::uint64_t size = file.size();
    // Starts behind the header block, or at the end of a file shorter than that. At the end of the
    // walk, whatever lies between here and the file's size belongs to no record and to no free
    // run.
    std::uint64_t accounted = std::min(size, kBlock); // the end of the last block a record or the free space holds
    for (std::uint64_t at = kBlock; at < size;) {
        const Bytes head = readMemoBlock(file, at);
        const unsigned type = head.empty() ? 0 : head[0];
        const std::uint64_t count = le16(head, 1);
        // A block of small values is a single block, while types 2 and 4 state how many they span.
        // The count must be above 0 for these, or AT would not move and the loop would not end.
        if (type == 3 || ((type == 2 || type == 4) && count > 0)) {
            const std::uint64_t end = at + (type == 3 ? 1 : count) * kBlock;
            if (type == 4) {
                // lower_bound finds the first referenced block at or after this one. A free run of
                // 3 blocks at 8192 ends at 20480, so a value at 16384 lies inside it and is
                // reported.
                const auto covered = referenced.lower_bound(at);
                if (covered != referenced.end() && *covered < end) {
                    problem(name,
                            "the free blocks from offset " + std::to_string(at) + " cover the value at offset "
                                + std::to_string(*covered) + ", which the next value written would overwrite");
                    return;
                }
            }
            // Values without a record do not move the mark, but a later block in use moves it past
            // them, so only those at the end of the file are warned about. A run may claim to go
            // past the end, hence the min.
            if (type == 4 || referenced.count(at))
                accounted = std::min(size, end);
            at = end;
            continue;
        }
        // Zeros to the end (a program that grew the file and stopped before writing the blocks): unused space,
        // which the engine takes as free.
        bool zeros = true;
        // Reads the raw bytes, 256 KB at a time, as deciphering would turn zeros into something
        // else. A read that brings nothing counts as not zero, so a failed read is not taken for
        // unused space.
        for (std::uint64_t z = at; zeros && z < size; z += 64 * kBlock) {
            const Bytes bytes = file.read(z, static_cast<std::size_t>(64 * kBlock));
            zeros = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        }
        if (zeros) {
            warning(name,
                    std::to_string(size - at) + " bytes of zeros at the end of the file, from offset "
                        + std::to_string(at) + ": unused space, which the next values written take over");
            return;
        }
        // Without a valid header the length of this block is unknown, and so is the place where
        // the next one starts. The walk cannot go on from here.
        problem(name,
                "the block at " + std::to_string(at) + " has no valid header (type " + std::to_string(type) + ", "
                    + std::to_string(count) + " blocks): no value can be written to the memo file while it is there");
        return;
    }
    if (accounted < size)
        warning(name,
                "the last " + std::to_string(size - accounted) + " bytes, from offset " + std::to_string(accounted)
                    + ", hold values that no record refers to: space lost, not data, as a program stopped "
                      "during a write or a repair leaves it");
}

int Checker::run()
{
    RandomFile file(m_files, m_path);
    // An unopened file would read as empty and be reported as too short, so it is told apart here
    // and thrown as an error, not counted as a problem.
    if (!file.isOpen())
        throw Error(ErrorCode::TableNotFound, {"Table does not exist.", "File: " + m_path.string()});
    if (!readHeader(file))
        return m_problems;
    // Without the password, links and offsets inside the blocks would be noise, and every pass
    // below would report damage that is not there.
    if (m_encrypted && !m_decipher) {
        m_out << m_path.filename().string() << ": encrypted; only the header was checked\n";
        return m_problems;
    }
    // The order counts: the free-list walk needs m_used from the chain walk, and the key, index
    // and blob checks need m_chain and m_counted.
    walkChain(file);
    walkFreeList(file);
    checkKeyOrder();
    if (m_fileType == 0)
        checkIndex();
    checkBlobs();
    return m_problems;
}

// The engine's message for a table it refuses, on one line: its lines joined, less the one naming the table, which
// the report names already.
std::string engineMessage(const Error& error, const std::string& path)
{
    // Turns the lines "Table does not exist." and "File: ..." into the first alone. PATH must be
    // spelled as it is in the error, or the file line stays in the text.
    std::string text;
    for (const std::string& line : error.lines()) {
        if (line.empty() || line == "File: " + path)
            continue;
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

// Reads the table through the engine, as every other opener does: opening it settles a write a crash left
// unfinished, and a protected table's password is asked for. Then every record and every value (blobs from the .MB)
// is read. Returns the engine's refusal, if any; DECIPHER is set when a protected table opened with its password.

} // namespace

IntegrityCheck::IntegrityCheck(const std::filesystem::path& path, std::ostream& out, FileSystem* files)
    : m_path(path)
    , m_out(out)
    , m_files(files ? files : &FileSystem::byDefault())
{ }

void IntegrityCheck::refused(const Error& error)
{
    // Only stored here: run() writes it after its own findings and counts it as one more problem.
    // This way a table the engine refuses still gets its files checked.
    m_refusal = "the engine refuses to open the table: " + engineMessage(error, m_path.string());
}

void IntegrityCheck::keyFieldDamaged(std::uint32_t key)
{
    // Handed to the Checker in place of the header's key, so the blocks can be walked despite the
    // damaged field. Key 0 means the blocks are plain and are read without deciphering.
    m_keyOfBlocks = key;
    m_refusal = key == 0 ? "the header names an encryption key, but the blocks are not enciphered: the key field is "
                           "damaged, and the engine asks for a password the table never had (repair writes the field "
                           "anew)"
                         : "the header's key field is not the key of the password given, with which the blocks are "
                           "enciphered: the field is damaged, and the engine refuses the password (repair writes the "
                           "field anew)";
}

void IntegrityCheck::readThrough(Table& table)
{
    const std::string name = m_path.filename().string();
    const Recovery found = table.recovery();
    if (found == Recovery::Undone)
        m_out << name << ": a write interrupted by a crash was undone\n";
    else if (found == Recovery::Kept)
        m_out << name << ": a write interrupted by a crash had completed and was kept\n";
    else if (found == Recovery::SetAside)
        m_out << name
              << ": the journal of an interrupted write does not fit the table, which has changed since; "
                 "it was not applied\n";
    // The engine has the table open by now, so if it is protected, the password was right and the
    // header's key can be used by the Checker.
    m_decipher = table.info().encrypted;

    // No table holds more records than its file has room for: a walk that goes on longer goes round in circles.
    std::uint64_t fileSize = 0;
    int error = 0;
    if (const std::unique_ptr<File> file = m_files->openFile(m_path, File::Mode::Read, error))
        fileSize = file->size();
    // The upper bound for the walk: a file of 10240 bytes with 100-byte records gives 103, more
    // than can fit beside the header. The max() keeps a record size of 0 from dividing.
    const std::uint64_t most = fileSize == 0 ? 0 : fileSize / std::uint64_t(std::max(table.recordSize(), 1)) + 1;
    try {
        std::uint64_t steps = 0;
        for (auto row = table.first(); row; row = table.next(*row)) {
            if (++steps > most) {
                m_refusal = "the engine's walk through the records does not end";
                return;
            }
            // The values are thrown away; reading them is the test. What the engine cannot read
            // comes out as an Error, which is kept as the refusal and does not end the check.
            table.values(table.record(*row));
        }
    } catch (const Error& e) {
        m_refusal = "the engine cannot read the table: " + engineMessage(e, m_path.string());
    }
}

int IntegrityCheck::run()
{
    Checker checker(*m_files, m_path, m_decipher, m_keyOfBlocks, m_out);
    int problems = checker.run();
    // Sets the count anew, so it has to come before the lock files below add theirs.
    m_warnings = checker.warnings();
    if (m_refusal) {
        m_out << m_path.filename().string() << ": " << *m_refusal << '\n';
        // The refusal counts even when the walk found nothing wrong, so a table the engine cannot
        // use never comes out with 0 problems.
        ++problems;
    }
    const LockFiles lockFiles = findLockFiles(*m_files, m_path);
    for (const LockFile& lock : lockFiles.found) {
        // A lock file beside the table is named by its file name alone, as the table's own files
        // are. One in another folder gets its full path, as its name would not tell where it is.
        const std::string name = folderOf(lock.path) == folderOf(m_path)
            ? lock.path.filename().string()
            : std::filesystem::path(lock.path).make_preferred().string();
        m_out << name << ": warning: " << describe(lock.kind) << " of other Paradox programs, "
              << (lock.held ? "held by a running program: while it runs, the table is opened read-only and "
                              "nothing is written to it"
                            : "which no running program holds: left behind by one that ended without removing it "
                              "(a crash, a power cut); it is ignored here, and once no Paradox program uses the "
                              "folder it can be deleted, as those programs may refuse the folder while it is there")
              << '\n';
        ++m_warnings;
    }
    // Whether such a lock is held cannot be found out, so it is reported as unknown, separately
    // from the locks that could be looked at.
    for (const std::string& net : lockFiles.unreachable) {
        m_out << "PDOXUSRS.LCK: warning: names the net file " << net
              << ", which cannot be reached from here: whether a program holds it is not known\n";
        ++m_warnings;
    }
    return problems;
}

int checkTable(const std::filesystem::path& path, std::ostream& out, OpenOptions options, int* warnings)
{
    IntegrityCheck check(path, out, options.fileSystem);
    std::unique_ptr<Table> table;
    try {
        // OPTIONS is this function's own copy, so asking for read-only here does not change what
        // the caller passed in.
        options.readOnly = true;
        table = Table::open(path, options);
    } catch (const Error& e) {
        switch (e.code()) {
        case ErrorCode::PasswordRequired:
            // The password may be missing or wrong, or the header's key field may be damaged. If
            // the blocks themselves yield a key, with 0 for plain blocks, the field is at fault
            // and the check goes on; otherwise the engine's request for a password goes on to the
            // caller.
            if (const auto key = keyDespiteHeader(path, options.passwords, options.fileSystem))
                check.keyFieldDamaged(*key);
            else
                throw;
            break;
        // These say that the table cannot be reached at all, not that it is damaged, so they go to
        // the caller as errors. Any other refusal becomes part of the report.
        case ErrorCode::PathNotFound:
        case ErrorCode::TableNotFound:
        case ErrorCode::FileAccess:
        case ErrorCode::TableLocked:
            throw;
        default:
            check.refused(e);
        }
    }
    if (table) {
        check.readThrough(*table);
        // The engine's table is closed before run() opens the files on its own, so the two do not
        // have them open at the same time.
        table.reset();
    }
    const int problems = check.run();
    // WARNINGS may be null when the caller does not want the count. It is left untouched when an
    // error is thrown before this point.
    if (warnings)
        *warnings = check.warnings();
    return problems;
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// The shared state of an open table: reading its header and blocks, walking the chain, comparing keys, reading blob
// values and choosing record locks. (Moved unchanged out of the table's interface file.)
#include "paradox/TableCore.h"

#include "paradox/Crypt.h"
#include "paradox/FieldCodec.h"

#include <algorithm>
#include <cstring>

namespace paradox {

namespace {

// A least recently used block makes way once the cache holds this many.
constexpr std::size_t kCacheBlocks = 64;
// One scan read covers as many whole blocks as fit in 1 MiB: 256 of them at a block size of 4096.
constexpr std::size_t kScanWindowBytes = 1 << 20;

// Folds N bytes into H by the FNV-1a step (xor, then multiply). The caller supplies the start
// value, so one hash can continue from another number. Record lock positions depend on the result,
// so processes sharing a table must compute it identically.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

// Never returns: it ends a read that met an impossible block. If the stamp has moved since the
// table was read, the cause may be another writer, so the caller gets RecordChanged and can
// refresh; only an unchanged table is reported as Corrupt. A stamp of 0 skips that test.
void TableCore::corruptBlock(std::uint32_t block, const std::string& detail) const
{
    if (stamp != 0 && computeStamp() != stamp)
        throw Error(ErrorCode::RecordChanged,
                    {"Record was changed by another user.",
                     "The table changed while it was being read; refresh it.",
                     tableLine()});
    throw Error(ErrorCode::Corrupt,
                {"Corrupt file - other than header.",
                 "Block " + std::to_string(block) + ": " + detail,
                 "File: " + path.string()});
}

// Hashes the common header bytes on top of the file's own stat stamp, so a change in either shows.
// A file shorter than the common header contributes just the bytes it has.
std::uint64_t TableCore::computeStamp() const
{
    std::uint8_t head[Header::kCommonSize];
    const std::size_t n = file->readSome(0, head, sizeof head);
    return fnv(file->statStamp(), head, n);
}

// Replaces the header, file size, fields and TableInfo, but leaves the stamp and the caches alone;
// refreshIfChanged() brings those into line afterwards.
void TableCore::loadHeader()
{
    // The header first, then the file's size: a writer writes the blocks a commit adds before the header that
    // counts them, so a size read after the header is never short of the blocks the header names, however the two
    // reads fall among another process's writes.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(Header::kCommonSize));
    if (file->readSome(0, head.data(), head.size()) < head.size())
        throw Error(
            ErrorCode::Corrupt,
            {"Corrupt table/index header.", "The file is shorter than a table header.", "File: " + path.string()});
    // The real header length is itself in the header, hence two reads. The larger value is taken
    // so that the second read never covers less than the common part.
    const std::size_t headerSize
        = static_cast<std::size_t>(std::max(Header::peekHeaderSize(head.data()), Header::kCommonSize));
    std::vector<std::uint8_t> raw(headerSize);
    const std::size_t got = file->readSome(0, raw.data(), raw.size());
    header = Header::decode(raw.data(), got, path);
    fileSize = file->size();
    const std::string sortName = header.sortOrderName;
    codePage = CodePage::forTable(header.codePage, sortName);
    byteOrderKeys = isByteOrderSort(header.sortOrderId, sortName);
    fields = header.fields;
    for (auto& f : fields)
        f.name = codePage->decode(f.name);
    // The key is the record's leading bytes up to the end of the last key field: key fields of 4
    // and 10 bytes at offsets 0 and 4 give 4 + 10 = 14. Unkeyed tables get 0.
    keySize = header.keyFields > 0 ? fields[static_cast<std::size_t>(header.keyFields - 1)].offset
            + fields[static_cast<std::size_t>(header.keyFields - 1)].size
                                   : 0;
    info = TableInfo{};
    info.level = header.level();
    info.versionByte = header.versionByte;
    info.blockSize = header.blockSize;
    info.headerSize = header.headerSize;
    info.codePage = codePage->number();
    info.sortOrderId = header.sortOrderId;
    info.sortOrderName = sortName;
    info.keyFields = header.keyFields;
    info.recordSize = header.recordSize;
    info.encrypted = header.encryption != 0;
    info.writeProtected = header.writeProtected;
    info.autoIncrement = header.autoInc;
    info.fileBlocks = header.fileBlocks;
}

// Setting windowBlocks to 0 makes every block miss the window while its buffer stays allocated for
// reuse. References obtained from block() are dead after this.
void TableCore::clearCaches()
{
    cache.clear();
    windowBlocks = 0;
    level1Valid = false;
}

// Loads the header between two equal stamps, so that it isn't a mix of two states. After eight
// attempts under constant writing it settles for the last load and returns the stamp taken before
// it; the next refreshIfChanged() then sees a difference and loads again.
std::uint64_t TableCore::loadSteadyHeader()
{
    std::uint64_t before = computeStamp();
    for (int attempt = 1;; ++attempt) {
        loadHeader();
        const std::uint64_t after = computeStamp();
        if (after == before || attempt == 8)
            return before;
        before = after;
    }
}

bool TableCore::refreshIfChanged()
{
    if (computeStamp() == stamp)
        return false;
    // Copied first, because loading the header overwrites the fields and with them their required
    // flags.
    const std::vector<Field> oldFields = fields;
    const std::uint64_t now = loadSteadyHeader();
    applyRequired(oldFields);
    clearCaches();
    // Set last: if a step above throws, the old stamp remains and the next call tries the refresh
    // again.
    stamp = now;
    return true;
}

// Carries the required flags over by position, not by name. When the number of fields differs, the
// positions no longer correspond and the flags stay as loaded.
void TableCore::applyRequired(const std::vector<Field>& previous)
{
    if (previous.size() == fields.size())
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i].required = previous[i].required;
}

// Blocks count from 1, so N must not be 0, which would wrap. With a header of 2048 bytes and
// blocks of 4096, block 3 starts at 2048 + 2 * 4096 = 10240. The casts keep the product in 64
// bits.
std::uint64_t TableCore::blockOffset(std::uint32_t n) const
{
    return static_cast<std::uint64_t>(header.headerSize)
        + static_cast<std::uint64_t>(n - 1) * static_cast<std::uint64_t>(header.blockSize);
}

// Decodes the header into BH and returns the number of records, or throws. AVAILABLE is what was
// really read: a last block cut short by the end of the file passes as long as its records fit, 10
// records of 100 bytes needing 1000 bytes after the block header.
int TableCore::checkBlock(std::uint32_t n, const std::uint8_t* data, std::size_t available, BlockHeader& bh) const
{
    bh = BlockHeader::decode(data);
    const int count = bh.count(header.recordSize);
    if (count < 0)
        corruptBlock(n, "the record offset is not a whole number of records.");
    if (BlockHeader::kSize + static_cast<std::size_t>(count) * static_cast<std::size_t>(header.recordSize) > available)
        corruptBlock(n, "its records run past the end of the block or file.");
    return count;
}

// The block number takes part in the decryption, so N must be the block the data came from.
void TableCore::decrypt(std::uint32_t n, std::uint8_t* data) const
{
    if (header.encryption)
        decryptBlock(data, static_cast<std::size_t>(header.blockSize), header.encryption, n);
}

// The reference points into the cache, and later calls for other blocks may evict it; copy what
// must outlive them.
const LoadedBlock& TableCore::block(std::uint32_t n)
{
    auto it = cache.find(n);
    if (it != cache.end()) {
        it->second.lastUse = ++useCounter;
        return it->second;
    }
    if (!blockInFile(n))
        corruptBlock(n, "the block lies outside the file.");
    if (cache.size() >= kCacheBlocks) {
        auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        cache.erase(oldest);
    }
    LoadedBlock lb;
    // Zero-filled, so a short read leaves zeros behind its data rather than leftovers.
    lb.data.assign(static_cast<std::size_t>(header.blockSize), 0);
    const std::size_t got = file->readSome(blockOffset(n), lb.data.data(), lb.data.size());
    decrypt(n, lb.data.data());
    // Checked before it is cached, so a block that fails is read afresh next time.
    lb.count = checkBlock(n, lb.data.data(), got, lb.header);
    lb.lastUse = ++useCounter;
    return cache.emplace(n, std::move(lb)).first->second;
}

// Reads past the cache and checks neither the block number nor the record count, so it yields a
// header even where block() would throw. The caller must make sure that N is in range.
BlockHeader TableCore::rawBlockHeader(std::uint32_t n) const
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(header.blockSize), 0);
    file->readSome(blockOffset(n), data.data(), data.size());
    decrypt(n, data.data());
    return BlockHeader::decode(data.data());
}

// Walks from N over empty blocks to the nearest one with records; 0 means the chain ended. Each
// block must link back to the one just left: in a chain 5, 9, 2 with 9 empty, block 9 must name 5
// and block 2 must name 9, and the result is 2.
std::uint32_t TableCore::nonEmptyAfter(std::uint32_t n, bool forward)
{
    std::uint32_t steps = 0;
    std::uint32_t from = n;
    // A copy, since the calls to block() below may evict N.
    const BlockHeader start = block(n).header;
    std::uint32_t cur = forward ? start.next : start.prev;
    while (cur) {
        if (++steps > maxSteps())
            corruptBlock(cur, "the block chain loops.");
        const LoadedBlock& b = block(cur);
        if ((forward ? b.header.prev : b.header.next) != from)
            corruptBlock(cur, "the block chain is broken.");
        if (b.count > 0)
            return cur;
        from = cur;
        cur = forward ? b.header.next : b.header.prev;
    }
    return 0;
}

// An upper bound on the blocks a walk can meet; more steps mean a loop. The division counts the
// header's bytes too and the 2 adds slack: 43008 bytes in blocks of 4096 give 10 + 2 = 12.
std::uint32_t TableCore::maxSteps() const
{
    return static_cast<std::uint32_t>(fileSize / static_cast<std::uint64_t>(header.blockSize)) + 2;
}

std::optional<RowId> TableCore::firstRow()
{
    const std::uint32_t first = header.firstBlock;
    if (!first)
        return std::nullopt;
    const LoadedBlock& b = block(first);
    // Besides catching damage, this anchors the back-link checks of a forward walk: a chain that
    // returned to its first block would fail them.
    if (b.header.prev != 0)
        corruptBlock(first, "the first block has a predecessor.");
    if (b.count > 0)
        return RowId{first, 0};
    // Deletions can leave the first block empty while it is still linked, so the first record may
    // lie further on.
    const std::uint32_t n = nextNonEmpty(first);
    if (!n)
        return std::nullopt;
    return RowId{n, 0};
}

std::optional<RowId> TableCore::lastRow()
{
    const std::uint32_t last = header.lastBlock;
    if (!last)
        return std::nullopt;
    const LoadedBlock& b = block(last);
    if (b.header.next != 0)
        corruptBlock(last, "the last block has a successor.");
    if (b.count > 0)
        return RowId{last, static_cast<std::uint32_t>(b.count - 1)};
    const std::uint32_t n = priorNonEmpty(last);
    if (!n)
        return std::nullopt;
    // priorNonEmpty() returns only blocks with records, so the subtraction can't go below 0.
    return RowId{n, static_cast<std::uint32_t>(block(n).count - 1)};
}

// Returns nullptr when the file can't be used in place, and windowBlock() then reads it into its
// buffer. Encrypted tables are never mapped, because their blocks must be decrypted in a private
// copy. A change of file size replaces the mapping, which ends pointers into the old one.
const std::uint8_t* TableCore::mappedFile()
{
    if (header.encryption || fileSize == 0)
        return nullptr;
    if (mapping && mapping->size() == fileSize)
        return mapping->data();
    mapping.reset();
    // Remembers the size at which mapping failed, so a scan doesn't retry for every block; a new
    // size gets a new try.
    if (unmappableSize == fileSize)
        return nullptr;
    mapping = file->map(fileSize);
    if (!mapping) {
        unmappableSize = fileSize;
        return nullptr;
    }
    return mapping->data();
}

// Gives a scan the raw block, from the mapping or from a large read, without filling the block
// cache. The pointer lasts until a later call refills the window or replaces the mapping.
const std::uint8_t* TableCore::windowBlock(std::uint32_t n, bool backward, BlockHeader& bh, int& count)
{
    if (const std::uint8_t* mapped = mappedFile()) {
        if (!blockInFile(n))
            corruptBlock(n, "the block lies outside the file.");
        const std::uint64_t at = blockOffset(n);
        const auto available = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(header.blockSize), fileSize - at));
        count = checkBlock(n, mapped + at, available, bh);
        return mapped + at;
    }
    if (!(n >= windowFirst && n < windowFirst + windowBlocks)) {
        if (!blockInFile(n))
            corruptBlock(n, "the block lies outside the file.");
        const std::uint32_t perWindow
            = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kScanWindowBytes / header.blockSize));
        std::uint32_t first = n;
        // A backward walk wants the blocks before N, so the window ends at N: with 256 blocks per
        // window, N = 300 loads 45 to 300, and N = 200 starts at block 1.
        if (backward)
            first = n > perWindow ? n - perWindow + 1 : 1;
        // Bytes past the end of the file read as zeros; the rest is overwritten, so a reused buffer is not
        // cleared first.
        window.resize(static_cast<std::size_t>(perWindow) * static_cast<std::size_t>(header.blockSize));
        const std::size_t got = file->readSome(blockOffset(first), window.data(), window.size());
        std::fill(window.begin() + static_cast<std::ptrdiff_t>(got), window.end(), std::uint8_t{0});
        windowFirst = first;
        // Rounded up to count a partial last block: 10000 bytes in blocks of 4096 make 3 blocks,
        // the last holding 10000 - 8192 = 1808 bytes.
        windowBlocks = static_cast<std::uint32_t>((got + header.blockSize - 1) / header.blockSize);
        if (header.encryption)
            for (std::uint32_t i = 0; i < windowBlocks; ++i)
                decrypt(first + i, window.data() + static_cast<std::size_t>(i) * header.blockSize);
        // Remember how many bytes the last block really has.
        windowLastBytes = got - static_cast<std::size_t>(windowBlocks - 1) * header.blockSize;
        // A read that returned nothing leaves windowBlocks at 0 and ends here, before
        // windowLastBytes is used.
        if (!(n >= windowFirst && n < windowFirst + windowBlocks))
            corruptBlock(n, "the block lies outside the file.");
    }
    const std::size_t index = n - windowFirst;
    const std::uint8_t* data = window.data() + index * static_cast<std::size_t>(header.blockSize);
    const std::size_t available
        = index + 1 == windowBlocks ? windowLastBytes : static_cast<std::size_t>(header.blockSize);
    count = checkBlock(n, data, available, bh);
    return data;
}

// Orders two records by their key fields; 0 means that the key bytes are identical.
int TableCore::compareKeys(const std::uint8_t* a, const std::uint8_t* b) const
{
    if (byteOrderKeys)
        return std::memcmp(a, b, static_cast<std::size_t>(keySize));
    const auto& fold = codePage->collation().fold;
    for (int i = 0; i < header.keyFields; ++i) {
        const Field& f = fields[static_cast<std::size_t>(i)];
        const std::uint8_t* pa = a + f.offset;
        const std::uint8_t* pb = b + f.offset;
        // Collation weights decide over the whole field before raw bytes do. Where a and A weigh
        // the same, "a1" sorts before "A2" because 1 precedes 2, though plain bytes would say the
        // opposite. Texts of equal weight fall through to memcmp, so they remain distinct keys in
        // a fixed order.
        if (f.type == FieldType::Alpha) {
            for (int k = 0; k < f.size; ++k) {
                if (fold[pa[k]] != fold[pb[k]])
                    return fold[pa[k]] < fold[pb[k]] ? -1 : 1;
            }
        }
        const int c = std::memcmp(pa, pb, static_cast<std::size_t>(f.size));
        if (c)
            return c;
    }
    return 0;
}

MemoFile& TableCore::memoFile()
{
    if (!memo) {
        memo = MemoFile::open(memoPath, !readOnly, header.encryption, files);
        memo->setDeferred(!readOnly); // a write's blobs go to the .MB with its blocks, through the journal
    }
    return *memo;
}

// A second, read-only handle, apart from the one that holds a write's deferred blobs.
MemoFile& TableCore::committedMemoFile()
{
    if (!committedMemo)
        committedMemo = MemoFile::open(memoPath, false, header.encryption, files);
    return *committedMemo;
}

Value TableCore::fieldValue(std::span<const std::uint8_t> record, int index, bool committed)
{
    const Field& f = fields.at(static_cast<std::size_t>(index));
    const std::uint8_t* p = record.data() + f.offset;
    if (!f.isBlob())
        return decodeField(f, p, *codePage);
    // A blob field ends in 10 bytes of reference; what precedes them is the leader, the start of
    // the blob kept in the record. A field of 30 bytes has a leader of 20.
    const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
    std::span<const std::uint8_t, 10> tail(p + leaderSize, 10);
    const std::uint32_t length = readLe32(tail.data() + 4);
    if (length == 0)
        return std::monostate{};
    Bytes blob;
    // No memo block is referenced, so the leader must hold the entire blob.
    if (readLe32(tail.data()) == 0) {
        // In the leader only.
        if (length > leaderSize)
            throw Error(ErrorCode::Corrupt,
                        {"Corrupt file - other than header.",
                         "Field " + f.name + ": the blob is longer than its leader but has no memo block.",
                         "File: " + path.string()});
        blob.assign(p, p + length);
    } else {
        try {
            MemoFile& from = committed && open ? committedMemoFile() : memoFile();
            blob = from.read(std::span<const std::uint8_t>(p, leaderSize), tail, f.type);
        } catch (const Error& e) {
            // A record read before someone else replaced or deleted it points at space that now holds another
            // blob, or none: that is a stale view, not damage, when the table has changed since we read it.
            if (e.code() == ErrorCode::Corrupt && stamp != 0 && computeStamp() != stamp)
                throw Error(ErrorCode::RecordChanged,
                            {"Record was changed by another user.",
                             "The table changed while it was being read; refresh it.",
                             tableLine()});
            throw;
        }
    }
    if (f.type == FieldType::Memo)
        return codePage->decode(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    return blob;
}

void TableCore::checkWritable() const
{
    // Tested before readOnly, so that the refusal names the other program instead of just calling
    // the table read-only.
    if (otherProgram)
        throw heldByAnotherProgram(path, *otherProgram);
    if (readOnly)
        throw Error(ErrorCode::ReadOnly, {"Table is read only.", tableLine()});
    // A Paradox program started since the table was opened: from its first write on, ours would meet its blocks.
    const LockFiles lockFiles = findLockFiles(*files, path);
    if (const LockFile* held = lockFiles.held())
        throw heldByAnotherProgram(path, *held);
}

// Maps a record to one byte in the file's lock range. Keyed tables hash the key alone, so the lock
// survives edits to other fields; unkeyed ones hash the whole record. Two records can fall on the
// same slot, and then a lock on one also refuses the other.
std::int64_t TableCore::recordLockOffset(std::span<const std::uint8_t> record) const
{
    if (record.size() != static_cast<std::size_t>(header.recordSize))
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The record has the wrong size.", tableLine()});
    const std::size_t identity = header.keyFields > 0 ? static_cast<std::size_t>(keySize) : record.size();
    const std::uint64_t h = fnv(1469598103934665603ULL, record.data(), identity);
    return File::kRecordLocks + static_cast<std::int64_t>(h % static_cast<std::uint64_t>(File::kRecordLockSlots));
}

void TableCore::throwRecordLocked() const
{
    throw Error(ErrorCode::RecordLocked, {"Record locked by another user.", tableLine()});
}

void TableCore::checkNotLockedElsewhere(std::span<const std::uint8_t> record) const
{
    const std::int64_t at = recordLockOffset(record);
    // This object's own lock doesn't count as a conflict.
    if (!recordLocks.count(at) && file->lockedElsewhere(at, 1))
        throwRecordLocked();
}

void TableCore::discardMemoChanges() noexcept
{
    if (!memo)
        return;
    try {
        memo->discardChanges();
    } catch (const Error&) {
        memo.reset(); // opened again, from the file, when next needed
    }
}

// Prepares the list of data blocks with their first keys and counts, kept until clearCaches(). The
// .PX is believed only where it agrees with the table header; otherwise the list is built from the
// blocks. It returns true on every path, and errors from that walk pass to the caller.
bool TableCore::ensureLevel1()
{
    if (level1Valid)
        return true;
    level1.clear();
    if (files->exists(indexPath)) {
        try {
            const std::span<const Field> keyFields(fields.data(), static_cast<std::size_t>(header.keyFields));
            PrimaryIndex index = PrimaryIndex::read(indexPath, keyFields, files);
            std::uint64_t sum = 0;
            bool ok = true;
            for (const auto& e : index.level1()) {
                sum += e.count;
                ok = ok && e.block >= 1 && e.block <= header.fileBlocks
                    && e.key.size() == static_cast<std::size_t>(keySize);
            }
            // The counts must add up to the header's total: entries of 40 and 35 fit a table of 75
            // records, while 76 would mean a stale index.
            ok = ok && sum == header.numRecords;
            if (ok && !index.level1().empty())
                ok = index.level1().front().block == header.firstBlock
                    && index.level1().back().block == header.lastBlock;
            if (ok) {
                level1 = index.level1();
                level1Valid = true;
                return true;
            }
        } catch (const Error&) {
            // An unreadable or stale index is rebuilt from the data below.
        }
    }
    level1 = walkChainEntries();
    level1Valid = true;
    return true;
}

// Builds one entry per non-empty block in chain order, reading each block. It can't circle: a
// block reached a second time would have to name two different predecessors, and the first block
// names none.
std::vector<IndexEntry> TableCore::walkChainEntries()
{
    std::vector<IndexEntry> out;
    std::optional<RowId> row = firstRow();
    while (row) {
        const LoadedBlock& b = block(row->block);
        IndexEntry e;
        e.block = row->block;
        e.count = static_cast<std::uint32_t>(b.count);
        const std::uint8_t* rec = b.data.data() + BlockHeader::kSize;
        // The first record's key stands for the block. It is copied because the step to the next
        // block may evict this one.
        e.key.assign(rec, rec + keySize);
        out.push_back(std::move(e));
        const std::uint32_t n = nextNonEmpty(row->block);
        row = n ? std::optional<RowId>(RowId{n, 0}) : std::nullopt;
    }
    return out;
}

} // namespace paradox

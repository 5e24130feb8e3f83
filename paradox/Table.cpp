// SPDX-License-Identifier: GPL-3.0-or-later
// The table: opening, navigation, reading and writing records of a .DB file with its companions.
#include "paradox/Table.h"

#include "paradox/Block.h"
#include "paradox/CodePage.h"
#include "paradox/Crypt.h"
#include "paradox/FieldCodec.h"
#include "paradox/File.h"
#include "paradox/Header.h"
#include "paradox/Journal.h"
#include "paradox/MemoFile.h"
#include "paradox/PrimaryIndex.h"
#include "paradox/ValFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace paradox {

namespace {

constexpr std::size_t kCacheBlocks = 64;
constexpr std::size_t kScanWindowBytes = 1 << 20;

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// NAME.EXT beside PATH, with the extension in the case the .DB file uses, or whichever case exists.
std::filesystem::path companionPath(FileSystem& files, const std::filesystem::path& path, const std::string& upperExt)
{
    std::filesystem::path base = path;
    const std::string ext = path.extension().string();
    const bool lower = !ext.empty() && ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    const std::string preferred = lower ? lowerAscii(upperExt) : upperExt;
    const std::string other = lower ? upperExt : lowerAscii(upperExt);
    std::filesystem::path first = base.replace_extension(preferred);
    if (files.exists(first))
        return first;
    std::filesystem::path second = std::filesystem::path(path).replace_extension(other);
    if (files.exists(second))
        return second;
    return first;
}

std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return h;
}

Table::CommitHook& commitHook()
{
    static Table::CommitHook hook;
    return hook;
}

} // namespace

bool Field::isBlob() const
{
    return type == FieldType::Memo || type == FieldType::Blob || type == FieldType::FormattedMemo
        || type == FieldType::Ole || type == FieldType::Graphic;
}

bool Field::isText() const
{
    return type == FieldType::Alpha || type == FieldType::Memo;
}

// A block read from the file and checked: its header and its records.
struct LoadedBlock
{
    std::vector<std::uint8_t> data; // blockSize bytes (zero past the end of a short last block)
    BlockHeader header;
    int count = 0;
    std::uint64_t lastUse = 0;
};

struct OpenTransaction;

// Everything a Table knows; Table::Impl is this state under the private name the public header declares.
struct TableCore
{
    std::filesystem::path path;
    OpenOptions options;
    FileSystem* files = nullptr; // every file of the table is reached through it
    std::unique_ptr<File> file;
    bool readOnly = false;
    Header header;
    TableInfo info;
    std::vector<Field> fields;
    std::shared_ptr<const CodePage> codePage;
    bool byteOrderKeys = true;
    int keySize = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t stamp = 0;

    std::unordered_map<std::uint32_t, LoadedBlock> cache;
    std::uint64_t useCounter = 0;

    // Scans read the blocks in place from a mapping of the file, as big as the file was when last measured. Where
    // there is none (an encrypted table, whose blocks are decrypted into a buffer, or a file the system cannot map)
    // they read a window of consecutive blocks in one call.
    std::unique_ptr<File::Mapping> mapping;
    std::uint64_t unmappableSize = 0; // the file size at which mapping last failed
    std::vector<std::uint8_t> window;
    std::uint32_t windowFirst = 0;
    std::uint32_t windowBlocks = 0;

    std::unique_ptr<MemoFile> memo;
    std::unique_ptr<MemoFile> committedMemo; // reads the committed blobs while a transaction holds changes in MEMO
    std::filesystem::path memoPath;
    std::filesystem::path indexPath;
    std::filesystem::path journalPath;
    bool wroteJournal = false;
    Recovery recoveredAtOpen = Recovery::None;
    OpenTransaction* open = nullptr; // this object's transaction, which holds the write lock

    // Keyed tables: the chain's blocks in order with their first keys, as the .PX's level 1.
    std::vector<IndexEntry> level1;
    bool level1Valid = false;

    // ---- errors
    // A block that does not fit the chain we know is damage only when the file is still as we read it; when
    // someone wrote in the meantime our cached view is stale, and the caller must refresh and find its record again.
    [[noreturn]] void corruptBlock(std::uint32_t block, const std::string& detail) const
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
    std::string tableLine() const { return "Table: " + path.string(); }

    // ---- header
    std::uint64_t computeStamp() const
    {
        std::uint8_t head[Header::kCommonSize];
        const std::size_t n = file->readSome(0, head, sizeof head);
        return fnv(file->statStamp(), head, n);
    }

    void loadHeader()
    {
        fileSize = file->size();
        std::vector<std::uint8_t> head(
            static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, Header::kCommonSize)));
        file->readSome(0, head.data(), head.size());
        if (head.size() < static_cast<std::size_t>(Header::kCommonSize))
            throw Error(
                ErrorCode::Corrupt,
                {"Corrupt table/index header.", "The file is shorter than a table header.", "File: " + path.string()});
        const std::size_t headerSize
            = static_cast<std::size_t>(std::max(Header::peekHeaderSize(head.data()), Header::kCommonSize));
        std::vector<std::uint8_t> raw(std::min<std::uint64_t>(fileSize, headerSize));
        const std::size_t got = file->readSome(0, raw.data(), raw.size());
        header = Header::decode(raw.data(), got, path);
        const std::string sortName = header.sortOrderName;
        codePage = CodePage::forTable(header.codePage, sortName);
        byteOrderKeys = isByteOrderSort(header.sortOrderId, sortName);
        fields = header.fields;
        for (auto& f : fields)
            f.name = codePage->decode(f.name);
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

    void clearCaches()
    {
        cache.clear();
        windowBlocks = 0;
        level1Valid = false;
    }

    // Re-reads the header when the file changed; true when it had.
    bool refreshIfChanged()
    {
        const std::uint64_t now = computeStamp();
        if (now == stamp)
            return false;
        const std::vector<Field> oldFields = fields;
        loadHeader();
        applyRequired(oldFields);
        clearCaches();
        stamp = now;
        return true;
    }

    void applyRequired(const std::vector<Field>& previous)
    {
        if (previous.size() == fields.size())
            for (std::size_t i = 0; i < fields.size(); ++i)
                fields[i].required = previous[i].required;
    }

    // ---- blocks
    std::uint64_t blockOffset(std::uint32_t n) const
    {
        return static_cast<std::uint64_t>(header.headerSize)
            + static_cast<std::uint64_t>(n - 1) * static_cast<std::uint64_t>(header.blockSize);
    }

    bool blockInFile(std::uint32_t n) const { return n >= 1 && blockOffset(n) + BlockHeader::kSize <= fileSize; }

    // Checks the header of block N (AVAILABLE bytes present) and returns its record count.
    int checkBlock(std::uint32_t n, const std::uint8_t* data, std::size_t available, BlockHeader& bh) const
    {
        bh = BlockHeader::decode(data);
        const int count = bh.count(header.recordSize);
        if (count < 0)
            corruptBlock(n, "the record offset is not a whole number of records.");
        if (BlockHeader::kSize + static_cast<std::size_t>(count) * static_cast<std::size_t>(header.recordSize)
            > available)
            corruptBlock(n, "its records run past the end of the block or file.");
        return count;
    }

    void decrypt(std::uint32_t n, std::uint8_t* data) const
    {
        if (header.encryption)
            decryptBlock(data, static_cast<std::size_t>(header.blockSize), header.encryption, n);
    }

    const LoadedBlock& block(std::uint32_t n)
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
        lb.data.assign(static_cast<std::size_t>(header.blockSize), 0);
        const std::size_t got = file->readSome(blockOffset(n), lb.data.data(), lb.data.size());
        decrypt(n, lb.data.data());
        lb.count = checkBlock(n, lb.data.data(), got, lb.header);
        lb.lastUse = ++useCounter;
        return cache.emplace(n, std::move(lb)).first->second;
    }

    // Block N's links as stored, its record count unchecked (the block may hold anything).
    BlockHeader rawBlockHeader(std::uint32_t n) const
    {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(header.blockSize), 0);
        file->readSome(blockOffset(n), data.data(), data.size());
        decrypt(n, data.data());
        return BlockHeader::decode(data.data());
    }

    // The next / previous non-empty block after N in the chain, checking the back pointers so that a loop or a
    // broken chain is reported instead of followed.
    std::uint32_t nextNonEmpty(std::uint32_t n) { return nonEmptyAfter(n, true); }
    std::uint32_t priorNonEmpty(std::uint32_t n) { return nonEmptyAfter(n, false); }

    std::uint32_t nonEmptyAfter(std::uint32_t n, bool forward)
    {
        std::uint32_t steps = 0;
        std::uint32_t from = n;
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

    std::uint32_t maxSteps() const
    {
        return static_cast<std::uint32_t>(fileSize / static_cast<std::uint64_t>(header.blockSize)) + 2;
    }

    std::optional<RowId> firstRow()
    {
        const std::uint32_t first = header.firstBlock;
        if (!first)
            return std::nullopt;
        const LoadedBlock& b = block(first);
        if (b.header.prev != 0)
            corruptBlock(first, "the first block has a predecessor.");
        if (b.count > 0)
            return RowId{first, 0};
        const std::uint32_t n = nextNonEmpty(first);
        if (!n)
            return std::nullopt;
        return RowId{n, 0};
    }

    std::optional<RowId> lastRow()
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
        return RowId{n, static_cast<std::uint32_t>(block(n).count - 1)};
    }

    // ---- scan window
    // The mapping of the file's first fileSize bytes, made again when the size changed; nullptr when scans must
    // read into the window instead.
    const std::uint8_t* mappedFile()
    {
        if (header.encryption || fileSize == 0)
            return nullptr;
        if (mapping && mapping->size() == fileSize)
            return mapping->data();
        mapping.reset();
        if (unmappableSize == fileSize)
            return nullptr;
        mapping = file->map(fileSize);
        if (!mapping) {
            unmappableSize = fileSize;
            return nullptr;
        }
        return mapping->data();
    }

    const std::uint8_t* windowBlock(std::uint32_t n, bool backward, BlockHeader& bh, int& count)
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
            if (backward)
                first = n > perWindow ? n - perWindow + 1 : 1;
            // Bytes past the end of the file read as zeros; the rest is overwritten, so a reused buffer is not
            // cleared first.
            window.resize(static_cast<std::size_t>(perWindow) * static_cast<std::size_t>(header.blockSize));
            const std::size_t got = file->readSome(blockOffset(first), window.data(), window.size());
            std::fill(window.begin() + static_cast<std::ptrdiff_t>(got), window.end(), std::uint8_t{0});
            windowFirst = first;
            windowBlocks = static_cast<std::uint32_t>((got + header.blockSize - 1) / header.blockSize);
            if (header.encryption)
                for (std::uint32_t i = 0; i < windowBlocks; ++i)
                    decrypt(first + i, window.data() + static_cast<std::size_t>(i) * header.blockSize);
            // Remember how many bytes the last block really has.
            windowLastBytes = got - static_cast<std::size_t>(windowBlocks - 1) * header.blockSize;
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
    std::size_t windowLastBytes = 0;

    // ---- keys
    int compareKeys(const std::uint8_t* a, const std::uint8_t* b) const
    {
        if (byteOrderKeys)
            return std::memcmp(a, b, static_cast<std::size_t>(keySize));
        const auto& fold = codePage->collation().fold;
        for (int i = 0; i < header.keyFields; ++i) {
            const Field& f = fields[static_cast<std::size_t>(i)];
            const std::uint8_t* pa = a + f.offset;
            const std::uint8_t* pb = b + f.offset;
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

    // ---- memo
    MemoFile& memoFile()
    {
        if (!memo) {
            memo = MemoFile::open(memoPath, !readOnly, header.encryption, files);
            memo->setDeferred(!readOnly); // a write's blobs go to the .MB with its blocks, through the journal
        }
        return *memo;
    }

    // COMMITTED: as the table was last committed, not with the open transaction's blobs (for the public reads).
    MemoFile& committedMemoFile()
    {
        if (!committedMemo)
            committedMemo = MemoFile::open(memoPath, false, header.encryption, files);
        return *committedMemo;
    }

    Value fieldValue(std::span<const std::uint8_t> record, int index, bool committed = false)
    {
        const Field& f = fields.at(static_cast<std::size_t>(index));
        const std::uint8_t* p = record.data() + f.offset;
        if (!f.isBlob())
            return decodeField(f, p, *codePage);
        const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
        std::span<const std::uint8_t, 10> tail(p + leaderSize, 10);
        const std::uint32_t length = readLe32(tail.data() + 4);
        if (length == 0)
            return std::monostate{};
        Bytes blob;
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

    // ---- writing
    void checkWritable() const
    {
        if (readOnly)
            throw Error(ErrorCode::ReadOnly, {"Table is read only.", tableLine()});
    }

    struct WriteLock
    {
        File& file;
        explicit WriteLock(File& f)
            : file(f)
        {
            file.lock(File::kWriteLock, 1, true);
        }
        ~WriteLock() { file.unlock(File::kWriteLock, 1); }
    };

    bool ensureLevel1();
    std::vector<IndexEntry> walkChainEntries();

    // ---- record locks
    // A record is locked by one byte of the record-lock range. RowIds move whenever anyone writes, so the byte is
    // chosen by the record's content: its key on a keyed table (which an edit in place keeps), all its bytes on an
    // unkeyed one, hashed into 2^32 slots. Two records whose hashes meet share a byte: that can refuse an edit with
    // a spurious "locked", but never lets two cursors edit one record. (Identical records of an unkeyed table share
    // theirs by design: nothing tells them apart.)
    std::map<std::int64_t, int> recordLocks; // the bytes this object holds, with how many of its records use each
    std::vector<std::uint8_t> lastWritten; // the record the last insert or update stored

    std::int64_t recordLockOffset(std::span<const std::uint8_t> record) const
    {
        if (record.size() != static_cast<std::size_t>(header.recordSize))
            throw Error(ErrorCode::InvalidParameter,
                        {"Invalid parameter.", "The record has the wrong size.", tableLine()});
        const std::size_t identity = header.keyFields > 0 ? static_cast<std::size_t>(keySize) : record.size();
        const std::uint64_t h = fnv(1469598103934665603ULL, record.data(), identity);
        return File::kRecordLocks + static_cast<std::int64_t>(h % static_cast<std::uint64_t>(File::kRecordLockSlots));
    }

    [[noreturn]] void throwRecordLocked() const
    {
        throw Error(ErrorCode::RecordLocked, {"Record locked by another user.", tableLine()});
    }

    // Writes to a record that someone else is editing are refused.
    void checkNotLockedElsewhere(std::span<const std::uint8_t> record) const
    {
        const std::int64_t at = recordLockOffset(record);
        if (!recordLocks.count(at) && file->lockedElsewhere(at, 1))
            throwRecordLocked();
    }

    // ---- recovery
    // With the write lock held through LOCKED (a file of this table open for writing): undoes, or keeps when it had
    // completed, a write that a crashed process left with its journal. The caller then reads the header again and
    // calls finishRecovery(). TIDY: a journal that is not valid (a finished one left by a process that ended) is
    // removed.
    Recovery undoInterrupted(File& locked, bool tidy)
    {
        if (!files->exists(journalPath))
            return Recovery::None;
        const std::optional<Journal> journal = readJournal(*files, journalPath);
        if (!journal) {
            if (tidy)
                files->remove(journalPath);
            return Recovery::None;
        }
        std::unique_ptr<File> memoFile;
        if (journal->memoSize) {
            try {
                memoFile = openFile(*files, memoPath, File::Mode::ReadWrite, "Memo file does not exist.");
            } catch (const Error& e) {
                if (e.code() != ErrorCode::TableNotFound)
                    throw;
            }
        }
        const Recovery result = applyJournal(*journal, locked, memoFile.get(), false);
        if (memo)
            memo->discardChanges();
        stamp = 0;
        return result;
    }

    // After undoInterrupted() and a fresh header: the .PX follows the data, and the journal is done.
    void finishRecovery(Recovery result)
    {
        if (result == Recovery::None)
            return;
        if (result != Recovery::SetAside && header.keyFields > 0) {
            level1 = walkChainEntries();
            level1Valid = true;
            const std::span<const Field> keyFields(fields.data(), static_cast<std::size_t>(header.keyFields));
            PrimaryIndex::write(
                indexPath, keyFields, level1, header.versionByte, header.sortOrderId, header.codePage, 2, files);
        }
        endJournal(*files, journalPath);
    }

    // The start of every write, under the write lock: a crashed writer's change is settled first, then our view
    // follows the file.
    void beginWrite()
    {
        const Recovery recovered = undoInterrupted(*file, false);
        refreshIfChanged();
        finishRecovery(recovered);
        if (header.keyFields > 0)
            ensureLevel1();
    }

    void discardMemoChanges() noexcept
    {
        if (!memo)
            return;
        try {
            memo->discardChanges();
        } catch (const Error&) {
            memo.reset(); // opened again, from the file, when next needed
        }
    }
};

// Recovery by a process that is not writing (opening or refreshing the table): only when nobody holds the write
// lock, since a live writer's journal is its own business. It works through the table's file when that is open for
// writing, else through one opened for the purpose; a table we may not write is read as it is.
class RecoveryScope
{
public:
    RecoveryScope(TableCore& d, bool tidy)
        : m_d(d)
    {
        // Our own transaction's journal: the lock we would take is the one it holds.
        if (d.open)
            return;
        if (!d.files->exists(d.journalPath))
            return;
        File* writable = d.file->writable() ? d.file.get() : nullptr;
        if (!writable) {
            try {
                m_own = openFile(*d.files, d.path, File::Mode::ReadWrite);
            } catch (const Error&) {
                return;
            }
            writable = m_own.get();
        }
        if (!writable->tryLock(File::kWriteLock, 1, true))
            return;
        m_locked = writable;
        m_result = d.undoInterrupted(*writable, tidy);
        m_tidy = tidy;
    }
    ~RecoveryScope()
    {
        if (m_locked)
            m_locked->unlock(File::kWriteLock, 1);
    }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;

    Recovery finish()
    {
        if (!m_locked)
            return Recovery::None;
        m_d.finishRecovery(m_result);
        if (m_tidy && m_result != Recovery::None)
            m_d.files->remove(m_d.journalPath);
        return m_result;
    }

private:
    TableCore& m_d;
    std::unique_ptr<File> m_own;
    File* m_locked = nullptr;
    Recovery m_result = Recovery::None;
    bool m_tidy = false;
};

struct Table::Impl : TableCore
{
};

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
        e.key.assign(rec, rec + keySize);
        out.push_back(std::move(e));
        const std::uint32_t n = nextNonEmpty(row->block);
        row = n ? std::optional<RowId>(RowId{n, 0}) : std::nullopt;
    }
    return out;
}

// A read-only look at a block image.
struct BlockView
{
    const std::uint8_t* data;
    int recordSize;
    std::uint32_t next() const { return readLe16(data); }
    int count() const { return BlockHeader::decode(data).count(recordSize); }
    const std::uint8_t* record(int slot) const { return data + BlockHeader::kSize + slot * recordSize; }
};

constexpr std::size_t kMemoBlockSize = 4096;

// The changes of one transaction: block images and header changes collected in memory, then applied together.
// Blocks numbered past the header's count at the start (new ones) may go to the file before the commit, once they
// hold more than the memory limit: nothing refers to them until the new header is written.
class WriteSet
{
public:
    explicit WriteSet(TableCore& impl, std::size_t memoryLimit = ~std::size_t{0})
        : d(impl)
        , h(impl.header)
        , level1(impl.level1)
        , m_startBlocks(impl.header.fileBlocks)
        , m_startSize(impl.file->size())
        , m_memoryLimit(memoryLimit)
    { }

    TableCore& d;
    Header h;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;
    std::vector<IndexEntry> level1;

    int recordSize() const { return h.recordSize; }
    int capacity() const { return (h.blockSize - BlockHeader::kSize) / h.recordSize; }

    // Block N as this transaction changes it (it joins the changed blocks).
    BlockImage image(std::uint32_t n)
    {
        auto it = blocks.find(n);
        if (it == blocks.end()) {
            const LoadedBlock& lb = d.block(n);
            it = blocks.emplace(n, lb.data).first;
            if (n > m_startBlocks)
                ++m_newHeld;
        }
        return BlockImage{it->second.data(), h.recordSize};
    }

    // Block N as this transaction sees it, for reading only: valid until the next block is looked at.
    BlockView view(std::uint32_t n)
    {
        auto it = blocks.find(n);
        return BlockView{it != blocks.end() ? it->second.data() : d.block(n).data.data(), h.recordSize};
    }

    bool exists(std::uint32_t n) const { return n >= 1 && n <= h.fileBlocks && (blocks.count(n) || d.blockInFile(n)); }

    std::uint32_t allocate()
    {
        std::uint32_t n = 0;
        if (h.firstFreeBlock && d.blockInFile(h.firstFreeBlock) && h.firstFreeBlock <= h.fileBlocks
            && !blocks.count(h.firstFreeBlock)) {
            n = h.firstFreeBlock;
            BlockImage img = image(n);
            if (img.count() != 0)
                d.corruptBlock(n, "a block on the free list holds records.");
            h.firstFreeBlock = img.next();
        } else {
            if (h.fileBlocks >= 0xFFFF)
                throw Error(ErrorCode::InvalidValue, {"The table is full.", d.tableLine()});
            if (h.firstFreeBlock && (h.firstFreeBlock > h.fileBlocks || !d.blockInFile(h.firstFreeBlock)))
                h.firstFreeBlock = 0; // a damaged free list is dropped rather than followed
            n = ++h.fileBlocks;
            h.nextBlock = h.fileBlocks;
            blocks[n].assign(static_cast<std::size_t>(h.blockSize), 0);
            ++m_newHeld;
        }
        BlockImage img = image(n);
        std::memset(img.data, 0, static_cast<std::size_t>(h.blockSize));
        img.setCount(0);
        return n;
    }

    void release(std::uint32_t n)
    {
        BlockImage img = image(n);
        std::memset(img.data, 0, static_cast<std::size_t>(h.blockSize));
        img.setNext(h.firstFreeBlock);
        img.setPrev(0);
        img.setCount(0);
        h.firstFreeBlock = n;
    }

    // Links a new block N after block AFTER in the chain.
    void linkAfter(std::uint32_t after, std::uint32_t n)
    {
        BlockImage a = image(after);
        BlockImage b = image(n);
        const std::uint32_t next = a.next();
        b.setPrev(after);
        b.setNext(next);
        a.setNext(n);
        if (next)
            image(next).setPrev(n);
        else
            h.lastBlock = n;
    }

    RowId insertAt(std::uint32_t n, int pos, const std::uint8_t* record)
    {
        const auto rs = static_cast<std::size_t>(h.recordSize);
        BlockImage b = image(n);
        const int count = b.count();
        if (count < capacity()) {
            std::memmove(b.record(pos + 1), b.record(pos), static_cast<std::size_t>(count - pos) * rs);
            std::memcpy(b.record(pos), record, rs);
            b.setCount(count + 1);
            ++h.numRecords;
            return RowId{n, static_cast<std::uint32_t>(pos)};
        }
        const std::uint32_t fresh = allocate();
        const bool last = b.next() == 0;
        linkAfter(n, fresh);
        b = image(n);
        BlockImage f = image(fresh);
        if (last && pos == count) {
            std::memcpy(f.record(0), record, rs);
            f.setCount(1);
            ++h.numRecords;
            return RowId{fresh, 0};
        }
        const int half = count / 2;
        std::memcpy(f.record(0), b.record(half), static_cast<std::size_t>(count - half) * rs);
        std::memset(b.record(half), 0, static_cast<std::size_t>(count - half) * rs);
        f.setCount(count - half);
        b.setCount(half);
        if (pos <= half)
            return insertAt(n, pos, record);
        return insertAt(fresh, pos - half, record);
    }

    // Removes the record at ROW; true when that emptied its block.
    bool removeAt(RowId row)
    {
        const auto rs = static_cast<std::size_t>(h.recordSize);
        BlockImage b = image(row.block);
        const int count = b.count();
        const int slot = static_cast<int>(row.slot);
        std::memmove(b.record(slot), b.record(slot + 1), static_cast<std::size_t>(count - slot - 1) * rs);
        std::memset(b.record(count - 1), 0, rs);
        b.setCount(count - 1);
        --h.numRecords;
        if (count - 1 == 0)
            emptied(row.block);
        return count - 1 == 0;
    }

    // Block N lost its last record: it leaves the chain for the free list. Block 1 stays where it is and takes
    // over a neighbour's records instead.
    void emptied(std::uint32_t n)
    {
        BlockImage b = image(n);
        const std::uint32_t prev = b.prev();
        const std::uint32_t next = b.next();
        if (n != 1) {
            if (prev)
                image(prev).setNext(next);
            else
                h.firstBlock = next;
            if (next)
                image(next).setPrev(prev);
            else
                h.lastBlock = prev;
            release(n);
            return;
        }
        const std::uint32_t donor = next ? next : prev;
        if (!donor)
            return; // the table's only block stays, empty
        BlockImage src = image(donor);
        const std::size_t payload = static_cast<std::size_t>(h.blockSize - BlockHeader::kSize);
        b = image(1);
        std::memcpy(b.data + BlockHeader::kSize, src.data + BlockHeader::kSize, payload);
        b.setCount(src.count());
        if (donor == next) {
            const std::uint32_t after = src.next();
            b.setNext(after);
            if (after)
                image(after).setPrev(1);
            else
                h.lastBlock = 1;
        } else {
            const std::uint32_t before = src.prev();
            b.setPrev(before);
            if (before)
                image(before).setNext(1);
            else
                h.firstBlock = 1;
        }
        release(donor);
    }

    // Keyed tables: where KEY is or would go, and the level-1 entry of its block (npos when there is none).
    struct KeyPosition
    {
        std::uint32_t block = 0;
        int pos = 0;
        bool found = false;
        std::size_t entry = std::string::npos;
    };

    KeyPosition findKey(const std::uint8_t* key)
    {
        KeyPosition kp;
        if (level1.empty()) {
            kp.block = h.firstBlock;
            return kp;
        }
        // Last entry whose first key <= KEY.
        auto it = std::upper_bound(level1.begin(), level1.end(), key, [&](const std::uint8_t* k, const IndexEntry& e) {
            return d.compareKeys(k, e.key.data()) < 0;
        });
        kp.entry = it == level1.begin() ? 0 : static_cast<std::size_t>(it - level1.begin()) - 1;
        kp.block = level1[kp.entry].block;
        const BlockView b = view(kp.block);
        int lo = 0;
        int hi = b.count();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (d.compareKeys(b.record(mid), key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        kp.pos = lo;
        kp.found = lo < b.count() && d.compareKeys(b.record(lo), key) == 0;
        return kp;
    }

    RowId insertRecord(const std::uint8_t* record, std::optional<RowId> before)
    {
        if (h.firstBlock == 0) {
            const std::uint32_t n = allocate();
            h.firstBlock = h.lastBlock = n;
        }
        if (h.keyFields > 0) {
            const KeyPosition kp = findKey(record);
            if (kp.found)
                throw Error(ErrorCode::KeyViolation, {"Key violation.", d.tableLine()});
            const std::uint32_t n = kp.block ? kp.block : h.firstBlock;
            const RowId at = insertAt(n, kp.pos, record);
            if (kp.entry == std::string::npos)
                rebuildLevel1();
            else
                refreshEntries(kp.entry);
            return at;
        }
        std::uint32_t n = h.lastBlock;
        int pos = image(n).count();
        if (before && exists(before->block)) {
            const int count = view(before->block).count();
            if (count > 0 && before->slot < static_cast<std::uint32_t>(count)) {
                n = before->block;
                pos = static_cast<int>(before->slot);
            }
        }
        return insertAt(n, pos, record);
    }

    void removeRecord(RowId row)
    {
        const bool emptiedBlock = removeAt(row);
        if (h.keyFields == 0)
            return;
        if (emptiedBlock) {
            rebuildLevel1();
            return;
        }
        const auto entry
            = std::find_if(level1.begin(), level1.end(), [&](const IndexEntry& e) { return e.block == row.block; });
        if (entry == level1.end()) {
            rebuildLevel1();
            return;
        }
        refreshEntries(static_cast<std::size_t>(entry - level1.begin()));
    }

    // Appends the level-1 entry of block NUMBER, viewed as B, to ENTRIES; an empty block has none.
    void addEntry(std::vector<IndexEntry>& entries, std::uint32_t number, const BlockView& b) const
    {
        const int count = b.count();
        if (count <= 0)
            return;
        IndexEntry e;
        e.block = number;
        e.count = static_cast<std::uint32_t>(count);
        e.key.assign(b.record(0), b.record(0) + d.keySize);
        entries.push_back(std::move(e));
    }

    // After an insert into the block of level-1 entry ENTRY, which may have split it: the entries of that block
    // and of the blocks now linked between it and the next entry's block.
    void refreshEntries(std::size_t entry)
    {
        const std::uint32_t stop = entry + 1 < level1.size() ? level1[entry + 1].block : 0;
        std::vector<IndexEntry> fresh;
        std::uint32_t steps = 0;
        for (std::uint32_t cur = level1[entry].block; cur && cur != stop;) {
            if (++steps > h.fileBlocks + 2)
                d.corruptBlock(cur, "the block chain loops.");
            const BlockView b = view(cur);
            addEntry(fresh, cur, b);
            cur = b.next();
        }
        const auto at = level1.begin() + static_cast<std::ptrdiff_t>(entry);
        if (fresh.size() == 1) {
            *at = std::move(fresh.front());
            return;
        }
        level1.erase(at);
        level1.insert(level1.begin() + static_cast<std::ptrdiff_t>(entry),
                      std::make_move_iterator(fresh.begin()),
                      std::make_move_iterator(fresh.end()));
    }

    // Recomputes the level-1 entries from the changed blocks and the previous entries of the unchanged ones.
    void rebuildLevel1()
    {
        if (h.keyFields == 0)
            return;
        std::unordered_map<std::uint32_t, std::size_t> old;
        for (std::size_t i = 0; i < level1.size(); ++i)
            old.emplace(level1[i].block, i);
        std::vector<IndexEntry> fresh;
        std::uint32_t cur = h.firstBlock;
        std::uint32_t steps = 0;
        const std::uint32_t limit = h.fileBlocks + 2;
        while (cur) {
            if (++steps > limit)
                d.corruptBlock(cur, "the block chain loops.");
            auto dirty = blocks.find(cur);
            auto known = old.find(cur);
            if (dirty == blocks.end() && known != old.end()) {
                fresh.push_back(level1[known->second]);
                cur = known->second + 1 < level1.size() ? level1[known->second + 1].block : 0;
                continue;
            }
            const BlockView b = view(cur);
            addEntry(fresh, cur, b);
            cur = b.next();
        }
        level1 = std::move(fresh);
    }

    // ---- writing ahead

    // Once the new blocks held in memory pass the limit, they go to the files.
    void writeAheadWhenFull()
    {
        const std::size_t memoHeld = d.memo ? d.memo->pendingBlocks() * kMemoBlockSize : 0;
        if (m_newHeld * static_cast<std::size_t>(h.blockSize) + memoHeld > m_memoryLimit)
            writeAhead(true);
    }

    // Writes the new blocks of the .DB (all but the last block of the chain, which appends go on filling, when
    // KEEPLAST) and of the .MB past its old end. The first time, a journal marked as written before the commit goes
    // first, so that recovery cuts the .MB back should the process die before the commit.
    void writeAhead(bool keepLast)
    {
        File& f = *d.file;
        if (!m_wroteAhead) {
            if (std::any_of(d.fields.begin(), d.fields.end(), [](const Field& field) { return field.isBlob(); })) {
                try {
                    m_memoBase = d.memoFile().file().size();
                } catch (const Error& e) {
                    if (e.code() != ErrorCode::TableNotFound)
                        throw;
                }
            }
            Journal open;
            open.beforeCommit = true;
            open.tableSize = m_startSize;
            open.memoSize = m_memoBase;
            open.headerBefore = d.header.raw;
            open.headerAfter = d.header.raw;
            writeJournal(*d.files, d.journalPath, open);
            d.wroteJournal = true;
            m_wroteAhead = true;
        }
        const std::uint32_t keep = keepLast ? h.lastBlock : 0;
        const auto bs = static_cast<std::size_t>(h.blockSize);
        std::vector<std::uint8_t> run;
        std::uint32_t runFirst = 0;
        auto flush = [&] {
            if (!run.empty())
                f.writeAt(d.blockOffset(runFirst), run.data(), run.size());
            run.clear();
        };
        for (auto it = blocks.upper_bound(m_startBlocks); it != blocks.end();) {
            if (it->first == keep) {
                ++it;
                continue;
            }
            if (run.empty() || runFirst + static_cast<std::uint32_t>(run.size() / bs) != it->first) {
                flush();
                runFirst = it->first;
            }
            const std::size_t at = run.size();
            run.insert(run.end(), it->second.begin(), it->second.end());
            if (h.encryption)
                encryptBlock(run.data() + at, bs, h.encryption, it->first);
            d.cache.erase(it->first);
            it = blocks.erase(it);
            if (run.size() >= (std::size_t{1} << 20))
                flush();
        }
        flush();
        m_newHeld = keep && blocks.count(keep) && keep > m_startBlocks ? 1 : 0;
        d.fileSize = f.size();
        d.windowBlocks = 0;
        if (d.memo && m_memoBase) {
            for (const MemoFile::Change& c : d.memo->takeChanges((*m_memoBase + kMemoBlockSize - 1) / kMemoBlockSize))
                d.memo->file().writeAt(c.offset, c.bytes.data(), c.bytes.size());
        }
    }

    // ---- the end

    // Writes the change: the new blocks written ahead (if any were) first, synced; then its journal (durable); then
    // the remaining blocks, the .MB's changes and the header, synced; then the .PX replaced and the journal ended.
    // Any failure on the way puts the old bytes back and rethrows.
    void commit()
    {
        h.changeCount1 = (h.changeCount1 + 1) & 0xFF;
        h.encodeCounters();
        File& f = *d.file;
        try {
            if (m_wroteAhead) {
                writeAhead(false);
                f.sync();
                if (d.memo && m_memoBase)
                    d.memo->sync();
            }
        } catch (const Error&) {
            abandon();
            throw;
        }
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> tableWrites;
        for (auto& [n, data] : blocks) {
            std::vector<std::uint8_t> out = std::move(data);
            if (h.encryption)
                encryptBlock(out.data(), out.size(), h.encryption, n);
            tableWrites.emplace_back(d.blockOffset(n), std::move(out));
        }
        blocks.clear();
        std::vector<MemoFile::Change> memoWrites;
        if (d.memo)
            memoWrites = d.memo->takeChanges();

        Journal journal;
        journal.tableSize = m_startSize;
        for (const auto& [offset, bytes] : tableWrites)
            journal.add(JournalFile::Table, f, journal.tableSize, offset, bytes);
        journal.add(JournalFile::Table, f, journal.tableSize, 0, h.raw);
        journal.headerBefore = journal.regions.back().before;
        journal.headerBefore.resize(h.raw.size(), 0);
        journal.headerAfter = h.raw;
        if (!memoWrites.empty() || m_memoBase) {
            File& m = d.memo->file();
            journal.memoSize = m_memoBase ? *m_memoBase : m.size();
            for (const MemoFile::Change& c : memoWrites)
                journal.add(JournalFile::Memo, m, *journal.memoSize, c.offset, c.bytes);
        }
        try {
            writeJournal(*d.files, d.journalPath, journal);
        } catch (const Error&) {
            endJournal(*d.files, d.journalPath); // it may be whole, only its sync having failed
            abandon();
            throw;
        }
        d.wroteJournal = true;

        bool indexTouched = false;
        try {
            for (const auto& [offset, bytes] : tableWrites)
                f.writeAt(offset, bytes.data(), bytes.size());
            for (const MemoFile::Change& c : memoWrites)
                d.memo->file().writeAt(c.offset, c.bytes.data(), c.bytes.size());
            f.writeAt(0, h.raw.data(), h.raw.size());
            f.sync();
            if (!memoWrites.empty())
                d.memo->sync();
            if (h.keyFields > 0) {
                indexTouched = true;
                const std::span<const Field> keyFields(d.fields.data(), static_cast<std::size_t>(h.keyFields));
                PrimaryIndex::write(
                    d.indexPath, keyFields, level1, h.versionByte, h.sortOrderId, h.codePage, 2, d.files);
            }
        } catch (const Error&) {
            rollBack(journal, indexTouched);
            throw;
        }
        endJournal(*d.files, d.journalPath);
        // Our view follows the file.
        d.header = h;
        d.fileSize = f.size();
        d.clearCaches();
        d.level1 = std::move(level1);
        d.level1Valid = h.keyFields > 0;
        d.stamp = d.computeStamp();
        d.info.autoIncrement = h.autoInc;
        d.info.fileBlocks = h.fileBlocks;
    }

    // Ends a transaction that has not reached its commit journal: nothing visible has changed, the .MB is cut back
    // to its old size (the .DB keeps its blocks written ahead, past the header's count) and the open journal is
    // ended. Should the cut fail, the journal stays for the next write or open to finish it.
    void abandon() noexcept
    {
        bool settled = true;
        if (m_wroteAhead && m_memoBase && d.memo) {
            try {
                File& m = d.memo->file();
                if (m.size() > *m_memoBase) {
                    m.truncate(*m_memoBase);
                    m.sync();
                }
            } catch (const Error&) {
                settled = false;
            }
        }
        if (m_wroteAhead && settled)
            endJournal(*d.files, d.journalPath);
        blocks.clear();
        d.discardMemoChanges();
        d.clearCaches();
        d.stamp = 0;
    }

    // After a failed write: the old bytes go back (and the old .PX, when it may have been replaced). Should that
    // fail too, the journal stays for the next write or open to finish the undo.
    void rollBack(const Journal& journal, bool indexTouched) noexcept
    {
        try {
            applyJournal(journal, *d.file, d.memo ? &d.memo->file() : nullptr, true);
            if (indexTouched && d.level1Valid) {
                const std::span<const Field> keyFields(d.fields.data(), static_cast<std::size_t>(d.header.keyFields));
                PrimaryIndex::write(d.indexPath,
                                    keyFields,
                                    d.level1,
                                    d.header.versionByte,
                                    d.header.sortOrderId,
                                    d.header.codePage,
                                    2,
                                    d.files);
            }
            endJournal(*d.files, d.journalPath);
        } catch (const Error&) {
            // Left for recovery.
        }
        d.discardMemoChanges();
        d.clearCaches();
        d.stamp = 0;
    }

private:
    std::uint32_t m_startBlocks; // the header's block count when the transaction began
    std::uint64_t m_startSize; // the .DB's size then
    std::size_t m_memoryLimit;
    std::size_t m_newHeld = 0; // new blocks among BLOCKS
    bool m_wroteAhead = false; // the open journal is written and new blocks may be in the files
    std::optional<std::uint64_t> m_memoBase; // once writing ahead: the .MB's size before the transaction
};

// A transaction between begin() and its end: the write lock, the changes, and what the commit hook is told.
struct OpenTransaction
{
    OpenTransaction(Table& owner, TableCore& core)
        : table(&owner)
        , d(&core)
        , tableLine(core.tableLine())
    { }

    struct Event
    {
        Table::WriteKind kind;
        std::vector<Value> before;
        std::vector<Value> after;
    };

    Table* table;
    TableCore* d; // null once ended
    std::string tableLine;
    std::optional<TableCore::WriteLock> lock;
    std::optional<WriteSet> changes;
    std::vector<Event> events; // only while a commit hook is set
    std::optional<std::vector<std::uint8_t>> lastWritten;
    std::uint64_t count = 0;

    TableCore& active() const
    {
        if (!d)
            throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended.", tableLine});
        return *d;
    }

    // Releases the lock and lets the table write again.
    void finish() noexcept
    {
        if (!d)
            return;
        d->open = nullptr;
        d->committedMemo.reset();
        changes.reset();
        lock.reset();
        d = nullptr;
    }

    void abort() noexcept
    {
        if (!d)
            return;
        if (changes)
            changes->abandon();
        finish();
    }

    // Runs one operation; when it throws, the whole transaction is taken back.
    template <typename Operation> auto run(Operation operation)
    {
        TableCore& t = active();
        try {
            auto result = operation(t, *changes);
            ++count;
            changes->writeAheadWhenFull();
            return result;
        } catch (...) {
            abort();
            throw;
        }
    }
};

Table::Table()
    : d(std::make_unique<Impl>())
{ }

Table::~Table()
{
    if (!d || !d->file)
        return;
    if (d->open)
        d->open->abort();
    // The journal of our writes is kept between them; the last one out removes it.
    if (d->wroteJournal) {
        try {
            if (d->file->tryLock(File::kWriteLock, 1, true)) {
                if (!readJournal(*d->files, d->journalPath))
                    d->files->remove(d->journalPath);
                d->file->unlock(File::kWriteLock, 1);
            }
        } catch (const Error&) {
            // Left for the next opener to tidy.
        }
    }
    d->file->unlock(File::kOpenLock, 1);
}

std::unique_ptr<Table> Table::open(const std::filesystem::path& path, const OpenOptions& options)
{
    std::unique_ptr<Table> t(new Table);
    Impl& d = *t->d;
    d.path = path;
    d.options = options;
    d.files = options.fileSystem ? options.fileSystem : &FileSystem::byDefault();
    if (options.readOnly) {
        d.file = openFile(*d.files, path, File::Mode::Read);
        d.readOnly = true;
    } else {
        try {
            d.file = openFile(*d.files, path, File::Mode::ReadWrite);
        } catch (const Error& e) {
            if (e.code() != ErrorCode::FileAccess)
                throw;
            d.file = openFile(*d.files, path, File::Mode::Read);
            d.readOnly = true;
        }
    }
    const bool exclusive = options.exclusive && !d.readOnly;
    if (!d.file->tryLock(File::kOpenLock, 1, exclusive))
        throw Error(ErrorCode::TableLocked, {"Table is busy.", "File: " + path.string()});
    d.memoPath = companionPath(*d.files, path, ".MB");
    d.indexPath = companionPath(*d.files, path, ".PX");
    d.journalPath = journalPath(path);
    RecoveryScope recovery(d, true);
    d.loadHeader();
    d.stamp = d.computeStamp();
    if (d.header.writeProtected)
        d.readOnly = true;
    if (d.header.encryption) {
        const bool ok = std::any_of(options.passwords.begin(), options.passwords.end(), [&](const std::string& p) {
            return passwordChecksum(p) == d.header.encryption;
        });
        if (!ok)
            throw Error(ErrorCode::PasswordRequired,
                        {"Insufficient table rights for operation. Password required.", "File: " + path.string()});
    }
    d.recoveredAtOpen = recovery.finish();
    const ValidityChecks checks
        = readValidityChecks(companionPath(*d.files, path, ".VAL"), static_cast<int>(d.fields.size()), d.files);
    for (std::size_t i = 0; i < d.fields.size() && i < checks.required.size(); ++i)
        d.fields[i].required = checks.required[i];
    return t;
}

const std::filesystem::path& Table::path() const
{
    return d->path;
}

const TableInfo& Table::info() const
{
    return d->info;
}

const std::vector<Field>& Table::fields() const
{
    return d->fields;
}

int Table::findField(std::string_view name) const
{
    const std::string wanted = lowerAscii(name);
    for (std::size_t i = 0; i < d->fields.size(); ++i)
        if (lowerAscii(d->fields[i].name) == wanted)
            return static_cast<int>(i);
    return -1;
}

int Table::recordSize() const
{
    return d->header.recordSize;
}

bool Table::isReadOnly() const
{
    return d->readOnly;
}

Recovery Table::recovery() const
{
    return d->recoveredAtOpen;
}

const Collation& Table::collation() const
{
    return d->codePage->collation();
}

std::string Table::encode(std::string_view utf8) const
{
    std::string out;
    std::string bad;
    if (!d->codePage->encode(utf8, out, &bad))
        throw Error(
            ErrorCode::InvalidValue,
            {"The character '" + bad + "' cannot be stored in code page " + std::to_string(d->codePage->number()) + ".",
             d->tableLine()});
    return out;
}

bool Table::tryEncode(std::string_view utf8, std::string& out) const
{
    return d->codePage->encode(utf8, out);
}

std::string Table::decode(std::string_view stored) const
{
    return d->codePage->decode(stored);
}

bool Table::refresh()
{
    RecoveryScope recovery(*d, false);
    const bool changed = d->refreshIfChanged();
    recovery.finish();
    return changed;
}

std::uint64_t Table::changeStamp() const
{
    return d->computeStamp();
}

std::uint64_t Table::recordCount() const
{
    return d->header.numRecords;
}

std::optional<RowId> Table::first()
{
    return d->firstRow();
}

std::optional<RowId> Table::last()
{
    return d->lastRow();
}

std::optional<RowId> Table::next(RowId row)
{
    const LoadedBlock& b = d->block(row.block);
    if (row.slot + 1 < static_cast<std::uint32_t>(b.count))
        return RowId{row.block, row.slot + 1};
    const std::uint32_t n = d->nextNonEmpty(row.block);
    if (!n)
        return std::nullopt;
    return RowId{n, 0};
}

std::optional<RowId> Table::prior(RowId row)
{
    const LoadedBlock& b = d->block(row.block);
    if (row.slot > 0 && b.count > 0)
        return RowId{row.block, std::min<std::uint32_t>(row.slot, static_cast<std::uint32_t>(b.count)) - 1};
    const std::uint32_t n = d->priorNonEmpty(row.block);
    if (!n)
        return std::nullopt;
    return RowId{n, static_cast<std::uint32_t>(d->block(n).count - 1)};
}

std::span<const std::uint8_t> Table::record(RowId row)
{
    const LoadedBlock& b = d->block(row.block);
    if (row.slot >= static_cast<std::uint32_t>(b.count))
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.",
                     "No record at block " + std::to_string(row.block) + ", slot " + std::to_string(row.slot) + ".",
                     d->tableLine()});
    const auto rs = static_cast<std::size_t>(d->header.recordSize);
    return std::span<const std::uint8_t>(b.data.data() + BlockHeader::kSize + row.slot * rs, rs);
}

Value Table::value(std::span<const std::uint8_t> record, int field)
{
    return d->fieldValue(record, field, true);
}

std::vector<Value> Table::values(std::span<const std::uint8_t> record)
{
    std::vector<Value> out;
    out.reserve(d->fields.size());
    for (std::size_t i = 0; i < d->fields.size(); ++i)
        out.push_back(d->fieldValue(record, static_cast<int>(i), true));
    return out;
}

std::optional<RowId> Table::scan(std::optional<RowId> start, bool backward, const Visitor& visit)
{
    const auto rs = static_cast<std::size_t>(d->header.recordSize);
    return scanRuns(start, backward, [&](const RecordRun& run) -> std::optional<std::uint32_t> {
        if (backward) {
            for (std::uint32_t i = run.count; i-- > 0;)
                if (!visit(RowId{run.block, run.firstSlot + i}, run.records + i * rs))
                    return run.firstSlot + i;
        } else {
            for (std::uint32_t i = 0; i < run.count; ++i)
                if (!visit(RowId{run.block, run.firstSlot + i}, run.records + i * rs))
                    return run.firstSlot + i;
        }
        return std::nullopt;
    });
}

std::optional<RowId> Table::scanRuns(std::optional<RowId> start, bool backward, const RunVisitor& visit)
{
    if (!start)
        start = backward ? d->lastRow() : d->firstRow();
    if (!start)
        return std::nullopt;
    const auto rs = static_cast<std::size_t>(d->header.recordSize);
    const std::uint32_t limit = d->maxSteps();
    std::uint32_t steps = 0;
    std::uint32_t n = start->block;
    std::uint32_t from = 0;
    std::int64_t slot = start->slot;
    bool firstBlock = true;
    while (n) {
        if (++steps > limit)
            d->corruptBlock(n, "the block chain loops.");
        BlockHeader bh;
        int count = 0;
        const std::uint8_t* data = d->windowBlock(n, backward, bh, count);
        if (!firstBlock && (backward ? bh.next : bh.prev) != from)
            d->corruptBlock(n, "the block chain is broken.");
        if (!firstBlock)
            slot = backward ? count - 1 : 0;
        else if (slot >= count)
            slot = backward ? count - 1 : count;
        firstBlock = false;
        // Forward: slots SLOT .. COUNT - 1; backward: 0 .. SLOT.
        const auto begin = static_cast<std::uint32_t>(backward ? 0 : slot);
        const auto end = static_cast<std::uint32_t>(backward ? slot + 1 : count);
        if (begin < end) {
            const RecordRun run{n, begin, end - begin, data + BlockHeader::kSize + begin * rs};
            if (const auto stop = visit(run))
                return RowId{n, *stop};
        }
        from = n;
        n = backward ? bh.prev : bh.next;
    }
    return std::nullopt;
}

bool Table::holds(RowId row)
{
    const Header& h = d->header;
    const auto inFile = [&](std::uint32_t n) { return n >= 1 && n <= h.fileBlocks && d->blockInFile(n); };
    if (!inFile(row.block))
        return false;
    const BlockHeader at = d->rawBlockHeader(row.block);
    const bool prevLinked
        = at.prev == 0 ? row.block == h.firstBlock : inFile(at.prev) && d->rawBlockHeader(at.prev).next == row.block;
    const bool nextLinked
        = at.next == 0 ? row.block == h.lastBlock : inFile(at.next) && d->rawBlockHeader(at.next).prev == row.block;
    return prevLinked && nextLinked;
}

std::optional<RowId> Table::locate(std::span<const std::uint8_t> record, std::optional<RowId> hint)
{
    const auto rs = static_cast<std::size_t>(d->header.recordSize);
    if (record.size() != rs)
        return std::nullopt;
    if (hint && d->blockInFile(hint->block) && hint->block <= d->header.fileBlocks) {
        const LoadedBlock& b = d->block(hint->block);
        for (int i = 0; i < b.count; ++i)
            if (std::memcmp(b.data.data() + BlockHeader::kSize + static_cast<std::size_t>(i) * rs, record.data(), rs)
                == 0)
                return RowId{hint->block, static_cast<std::uint32_t>(i)};
    }
    if (d->header.keyFields > 0) {
        d->ensureLevel1();
        WriteSet probe(*d);
        const auto kp = probe.findKey(record.data());
        if (!kp.found)
            return std::nullopt;
        const RowId row{kp.block, static_cast<std::uint32_t>(kp.pos)};
        auto stored = this->record(row);
        if (std::memcmp(stored.data(), record.data(), rs) == 0)
            return row;
        return std::nullopt;
    }
    return scan(
        std::nullopt, false, [&](RowId, const std::uint8_t* r) { return std::memcmp(r, record.data(), rs) != 0; });
}

void Table::failGone(std::span<const std::uint8_t> record, std::optional<RowId> hint)
{
    Impl& t = *d;
    const auto rs = static_cast<std::size_t>(t.header.recordSize);
    bool changed = false;
    if (record.size() == rs && t.header.keyFields > 0) {
        t.ensureLevel1();
        WriteSet probe(t);
        changed = probe.findKey(record.data()).found;
    } else if (record.size() == rs && hint && t.blockInFile(hint->block) && hint->block <= t.header.fileBlocks) {
        const LoadedBlock& b = t.block(hint->block);
        changed = static_cast<int>(hint->slot) < b.count
            && std::memcmp(b.data.data() + BlockHeader::kSize + hint->slot * rs,
                           record.data(),
                           static_cast<std::size_t>(t.fields[0].size))
                == 0;
    }
    if (changed)
        throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
    throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
}

namespace {

// Encodes VALUES into RECORD; blank Autoincrement fields take the next number (AUTOINC is updated). Blob fields go
// to the .MB's deferred changes, written with the rest of the write or forgotten when it fails.
struct RecordEncoder
{
    TableCore& d;
    Header& h;

    std::vector<std::uint8_t> encode(const std::vector<Value>& values, const std::uint8_t* previous)
    {
        if (values.size() != d.fields.size())
            throw Error(
                ErrorCode::InvalidParameter,
                {"Invalid parameter.",
                 "Expected " + std::to_string(d.fields.size()) + " values, got " + std::to_string(values.size()) + ".",
                 d.tableLine()});
        std::vector<std::uint8_t> record(static_cast<std::size_t>(h.recordSize), 0);
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            const Field& f = d.fields[i];
            const Value& v = values[i];
            std::uint8_t* p = record.data() + f.offset;
            if (f.type == FieldType::AutoInc && isBlank(v)) {
                if (previous && !isAllZero(previous + f.offset, 4)) {
                    std::memcpy(p, previous + f.offset, 4);
                    continue;
                }
                ++h.autoInc;
                encodeField(f, static_cast<std::int64_t>(h.autoInc), p, *d.codePage);
                continue;
            }
            if (f.required && isBlank(v))
                throw Error(ErrorCode::RequiredField, {"Field value required.", "Field: " + f.name, d.tableLine()});
            if (!f.isBlob()) {
                encodeField(f, v, p, *d.codePage);
                if (f.type == FieldType::AutoInc) {
                    const auto n = std::get<std::int64_t>(decodeField(f, p, *d.codePage));
                    if (n > 0 && static_cast<std::uint64_t>(n) > h.autoInc)
                        h.autoInc = static_cast<std::uint32_t>(n);
                }
                continue;
            }
            encodeBlob(f, v, p, previous ? previous + f.offset : nullptr);
        }
        return record;
    }

    void encodeBlob(const Field& f, const Value& v, std::uint8_t* p, const std::uint8_t* old)
    {
        if (isBlank(v))
            return;
        Bytes blob;
        if (f.type == FieldType::Memo) {
            const std::string* s = std::get_if<std::string>(&v);
            if (!s)
                throwInvalidValue(f, "A Memo value is required.");
            std::string stored;
            std::string bad;
            if (!d.codePage->encode(*s, stored, &bad))
                throw Error(ErrorCode::InvalidValue,
                            {"The character '" + bad + "' cannot be stored in code page "
                                 + std::to_string(d.codePage->number()) + ".",
                             "Field: " + f.name,
                             d.tableLine()});
            blob.assign(stored.begin(), stored.end());
        } else {
            const Bytes* b = std::get_if<Bytes>(&v);
            if (!b)
                throwInvalidValue(f, std::string("A ") + fieldTypeName(f.type) + " value is required.");
            blob = *b;
        }
        if (blob.empty())
            return;
        const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
        if (old) {
            // Unchanged blobs keep their place in the .MB.
            const Value current
                = d.fieldValue(std::span<const std::uint8_t>(old - f.offset, static_cast<std::size_t>(h.recordSize)),
                               static_cast<int>(&f - d.fields.data()));
            if (current == v) {
                std::memcpy(p, old, static_cast<std::size_t>(f.size));
                return;
            }
        }
        if (blob.size() <= leaderSize) {
            std::memcpy(p, blob.data(), blob.size());
            writeLe32(p + leaderSize + 4, static_cast<std::uint32_t>(blob.size()));
            return;
        }
        const auto tail = d.memoFile().write(blob, f.type, std::span<std::uint8_t>(p, leaderSize));
        std::memcpy(p + leaderSize, tail.data(), tail.size());
    }
};

void releaseBlobs(TableCore& d, const std::uint8_t* oldRecord, const std::uint8_t* newRecord)
{
    for (const Field& f : d.fields) {
        if (!f.isBlob())
            continue;
        const std::size_t leaderSize = static_cast<std::size_t>(f.size - 10);
        const std::uint8_t* tail = oldRecord + f.offset + leaderSize;
        if (readLe32(tail) == 0)
            continue;
        if (newRecord && std::memcmp(tail, newRecord + f.offset + leaderSize, 10) == 0)
            continue;
        try {
            d.memoFile().release(std::span<const std::uint8_t, 10>(tail, 10));
        } catch (const Error&) {
            // The record no longer refers to it; a blob that cannot be freed only wastes space.
        }
    }
}

} // namespace

namespace {

// The values of RECORD for the commit hook; read only while a hook is set.
std::vector<Value> hookValues(TableCore& t, std::span<const std::uint8_t> record)
{
    std::vector<Value> values;
    if (commitHook())
        for (std::size_t i = 0; i < t.fields.size(); ++i)
            values.push_back(t.fieldValue(record, static_cast<int>(i)));
    return values;
}

// Finds EXPECTED at or near ROW in the transaction's view; throws RecordChanged / RecordDeleted when it is gone.
RowId findExpected(TableCore& t, WriteSet& tx, RowId row, std::span<const std::uint8_t> expected)
{
    const auto rs = static_cast<std::size_t>(t.header.recordSize);
    if (expected.size() != rs)
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.", "The record has the wrong size.", t.tableLine()});
    bool slotExists = false;
    bool sameFirstField = false;
    if (tx.exists(row.block)) {
        const BlockView b = tx.view(row.block);
        if (row.slot < static_cast<std::uint32_t>(std::max(0, b.count()))) {
            slotExists = true;
            const std::uint8_t* stored = b.record(static_cast<int>(row.slot));
            if (std::memcmp(stored, expected.data(), rs) == 0)
                return row;
            sameFirstField = std::memcmp(stored, expected.data(), static_cast<std::size_t>(t.fields[0].size)) == 0;
        }
    }
    if (t.header.keyFields > 0) {
        const auto kp = tx.findKey(expected.data());
        if (!kp.found)
            throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
        if (std::memcmp(tx.view(kp.block).record(kp.pos), expected.data(), rs) != 0)
            throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
        return RowId{kp.block, static_cast<std::uint32_t>(kp.pos)};
    }
    std::uint32_t steps = 0;
    for (std::uint32_t n = tx.h.firstBlock; n;) {
        if (++steps > tx.h.fileBlocks + 2)
            t.corruptBlock(n, "the block chain loops.");
        const BlockView b = tx.view(n);
        const int count = b.count();
        for (int i = 0; i < count; ++i)
            if (std::memcmp(b.record(i), expected.data(), rs) == 0)
                return RowId{n, static_cast<std::uint32_t>(i)};
        n = b.next();
    }
    // Unkeyed records carry no identity: the record now in its place with the same first field counts as
    // changed, anything else as deleted.
    if (slotExists && sameFirstField)
        throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
    throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
}

} // namespace

struct Table::Transaction::State : OpenTransaction
{
    using OpenTransaction::OpenTransaction;
};

Table::Transaction Table::begin(std::size_t memoryLimit)
{
    Impl& t = *d;
    t.checkWritable();
    if (t.open)
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.", "A transaction is already open on this table.", t.tableLine()});
    auto state = std::make_unique<Transaction::State>(*this, t);
    state->lock.emplace(*t.file);
    t.beginWrite();
    state->changes.emplace(t, memoryLimit);
    t.open = state.get();
    return Transaction(std::move(state));
}

Table::Transaction::Transaction(std::unique_ptr<State> state)
    : s(std::move(state))
{ }

Table::Transaction::Transaction(Transaction&& other) noexcept
    : s(std::move(other.s))
{ }

Table::Transaction::~Transaction()
{
    rollback();
}

bool Table::Transaction::active() const
{
    return s && s->d;
}

std::uint64_t Table::Transaction::changes() const
{
    return s ? s->count : 0;
}

void Table::Transaction::rollback() noexcept
{
    if (s)
        s->abort();
}

RowId Table::Transaction::insert(const std::vector<Value>& values, std::optional<RowId> before)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    return s->run([&](TableCore& t, WriteSet& tx) {
        RecordEncoder encoder{t, tx.h};
        std::vector<std::uint8_t> record = encoder.encode(values, nullptr);
        const RowId at = tx.insertRecord(record.data(), before);
        if (commitHook())
            s->events.push_back({WriteKind::Insert, {}, hookValues(t, record)});
        s->lastWritten = std::move(record);
        return at;
    });
}

RowId Table::Transaction::update(RowId row, std::span<const std::uint8_t> expected, const std::vector<Value>& values)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    return s->run([&](TableCore& t, WriteSet& tx) {
        const RowId at = findExpected(t, tx, row, expected);
        t.checkNotLockedElsewhere(expected);
        const std::vector<std::uint8_t> oldRecord(expected.begin(), expected.end());
        std::vector<Value> before = hookValues(t, oldRecord);
        RecordEncoder encoder{t, tx.h};
        std::vector<std::uint8_t> record = encoder.encode(values, oldRecord.data());
        RowId result = at;
        if (t.header.keyFields > 0
            && std::memcmp(record.data(), oldRecord.data(), static_cast<std::size_t>(t.keySize))) {
            if (tx.findKey(record.data()).found)
                throw Error(ErrorCode::KeyViolation, {"Key violation.", t.tableLine()});
            tx.removeRecord(at);
            result = tx.insertRecord(record.data(), std::nullopt);
        } else {
            BlockImage b = tx.image(at.block);
            std::memcpy(b.record(static_cast<int>(at.slot)), record.data(), record.size());
        }
        releaseBlobs(t, oldRecord.data(), record.data());
        if (commitHook())
            s->events.push_back({WriteKind::Update, std::move(before), hookValues(t, record)});
        s->lastWritten = std::move(record);
        return result;
    });
}

void Table::Transaction::remove(RowId row, std::span<const std::uint8_t> expected)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    s->run([&](TableCore& t, WriteSet& tx) {
        const RowId at = findExpected(t, tx, row, expected);
        t.checkNotLockedElsewhere(expected);
        const std::vector<std::uint8_t> oldRecord(expected.begin(), expected.end());
        std::vector<Value> before = hookValues(t, oldRecord);
        tx.removeRecord(at);
        releaseBlobs(t, oldRecord.data(), nullptr);
        if (commitHook())
            s->events.push_back({WriteKind::Remove, std::move(before), {}});
        return 0;
    });
}

void Table::Transaction::commit()
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    TableCore& t = s->active();
    try {
        s->changes->commit();
    } catch (...) {
        s->finish(); // the commit has put the old bytes back
        throw;
    }
    if (s->lastWritten)
        t.lastWritten = std::move(*s->lastWritten);
    // The hook hears of the writes while the lock is still held, so that processes report them in their order.
    for (const OpenTransaction::Event& e : s->events)
        s->table->committed(e.kind, e.before, e.after);
    s->finish();
}

RowId Table::insert(const std::vector<Value>& values, std::optional<RowId> before)
{
    Transaction tx = begin();
    const RowId at = tx.insert(values, before);
    tx.commit();
    return at;
}

RowId Table::update(RowId row, std::span<const std::uint8_t> expected, const std::vector<Value>& values)
{
    Transaction tx = begin();
    const RowId at = tx.update(row, expected, values);
    tx.commit();
    return at;
}

void Table::remove(RowId row, std::span<const std::uint8_t> expected)
{
    Transaction tx = begin();
    tx.remove(row, expected);
    tx.commit();
}

void Table::lockRecord(std::span<const std::uint8_t> record)
{
    Impl& t = *d;
    t.checkWritable();
    const std::int64_t at = t.recordLockOffset(record);
    auto held = t.recordLocks.find(at);
    if (held != t.recordLocks.end()) {
        ++held->second;
        return;
    }
    if (!t.file->tryLock(at, 1, true))
        t.throwRecordLocked();
    t.recordLocks.emplace(at, 1);
}

void Table::unlockRecord(std::span<const std::uint8_t> record)
{
    Impl& t = *d;
    const std::int64_t at = t.recordLockOffset(record);
    auto held = t.recordLocks.find(at);
    if (held == t.recordLocks.end())
        return;
    if (--held->second > 0)
        return;
    t.recordLocks.erase(held);
    t.file->unlock(at, 1);
}

std::span<const std::uint8_t> Table::lastWritten() const
{
    return d->lastWritten;
}

void Table::setCommitHook(CommitHook hook)
{
    commitHook() = std::move(hook);
}

void Table::committed(WriteKind kind, const std::vector<Value>& before, const std::vector<Value>& after)
{
    if (commitHook())
        commitHook()(*this, kind, before, after);
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// The inside of a transaction: its changed blocks, its level-1 index entries, writing ahead and the commit; and the
// open transaction that holds them with the write lock. Inside the engine only.
#ifndef PENNADEX_PARADOX_WRITESET_H
#define PENNADEX_PARADOX_WRITESET_H

#include "paradox/Journal.h"
#include "paradox/TableCore.h"

#include <map>
#include <optional>

namespace paradox {

// A read-only look at a block image.
struct BlockView
{
    const std::uint8_t* data;
    int recordSize;
    std::uint32_t next() const { return readLe16(data); }
    int count() const { return BlockHeader::decode(data).count(recordSize); }
    const std::uint8_t* record(int slot) const { return data + BlockHeader::kSize + slot * recordSize; }
};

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
    BlockImage image(std::uint32_t n);

    // Block N as this transaction sees it, for reading only: valid until the next block is looked at.
    BlockView view(std::uint32_t n);
    bool exists(std::uint32_t n) const { return n >= 1 && n <= h.fileBlocks && (blocks.count(n) || d.blockInFile(n)); }

    std::uint32_t allocate();
    void release(std::uint32_t n);

    // Links a new block N after block AFTER in the chain.
    void linkAfter(std::uint32_t after, std::uint32_t n);
    RowId insertAt(std::uint32_t n, int pos, const std::uint8_t* record);

    // Removes the record at ROW; true when that emptied its block.
    bool removeAt(RowId row);

    // Block N lost its last record: it leaves the chain for the free list. Block 1 stays where it is and takes
    // over a neighbour's records instead.
    void emptied(std::uint32_t n);

    // Keyed tables: where KEY is or would go, and the level-1 entry of its block (npos when there is none).
    struct KeyPosition
    {
        std::uint32_t block = 0;
        int pos = 0;
        bool found = false;
        std::size_t entry = std::string::npos;
    };

    KeyPosition findKey(const std::uint8_t* key);
    RowId insertRecord(const std::uint8_t* record, std::optional<RowId> before);
    void removeRecord(RowId row);

    // Appends the level-1 entry of block NUMBER, viewed as B, to ENTRIES; an empty block has none.
    void addEntry(std::vector<IndexEntry>& entries, std::uint32_t number, const BlockView& b) const;

    // After an insert into the block of level-1 entry ENTRY, which may have split it: the entries of that block
    // and of the blocks now linked between it and the next entry's block.
    void refreshEntries(std::size_t entry);

    // Recomputes the level-1 entries from the changed blocks and the previous entries of the unchanged ones.
    void rebuildLevel1();

    // ---- writing ahead

    // Once the new blocks held in memory pass the limit, they go to the files.
    void writeAheadWhenFull();

    // Writes the new blocks of the .DB (all but the last block of the chain, which appends go on filling, when
    // KEEPLAST) and of the .MB past its old end. The first time, a journal marked as written before the commit goes
    // first, so that recovery cuts the .MB back should the process die before the commit.
    void writeAhead(bool keepLast);

    // ---- the end

    // Writes the change: the new blocks written ahead (if any were) first, synced; then its journal (durable); then
    // the remaining blocks, the .MB's changes and the header, synced; then the .PX replaced and the journal ended.
    // Any failure on the way puts the old bytes back and rethrows.
    void commit();

    // Ends a transaction that has not reached its commit journal: nothing visible has changed, the .MB is cut back
    // to its old size (the .DB keeps its blocks written ahead, past the header's count) and the open journal is
    // ended. Should the cut fail, the journal stays for the next write or open to finish it.
    void abandon() noexcept;

    // After a failed write: the old bytes go back (and the old .PX, when it may have been replaced). Should that
    // fail too, the journal stays for the next write or open to finish the undo.
    void rollBack(const Journal& journal, bool indexTouched) noexcept;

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
    RecordPlace lastWrittenPlace;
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

} // namespace paradox

#endif

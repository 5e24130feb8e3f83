// SPDX-License-Identifier: GPL-3.0-or-later
// A transaction's changes: records placed in blocks, blocks split, emptied and freed, level-1 entries kept, new
// blocks written ahead, and the journaled commit. (Moved unchanged out of the table's interface file.)
#include "paradox/WriteSet.h"

#include "paradox/Crypt.h"

#include <algorithm>
#include <cstring>

namespace paradox {

namespace {

// Both the memory estimate for pending .MB data and the rounding of the .MB's old end to a block
// boundary count in this unit.
constexpr std::size_t kMemoBlockSize = 4096;

} // namespace

// The first call for a block copies it out of the table's cache into BLOCKS; later calls return
// that same copy. The pointer inside the image stays good while further blocks join, because a
// std::map does not move its elements; erasing the block from BLOCKS ends it.
BlockImage WriteSet::image(std::uint32_t n)
{
    auto it = blocks.find(n);
    if (it == blocks.end()) {
        const LoadedBlock& lb = d.block(n);
        it = blocks.emplace(n, lb.data).first;
        // A new block dropped from BLOCKS by writing ahead and then changed again comes back this
        // way, so it has to count towards the memory limit once more.
        if (n > m_startBlocks)
            ++m_newHeld;
    }
    return BlockImage{it->second.data(), h.recordSize};
}

// Reading does not mark the block as changed: a changed block comes from BLOCKS, any other from
// the table's cache. Going through image() for a mere look would put the block into the commit and
// its journal.
BlockView WriteSet::view(std::uint32_t n)
{
    auto it = blocks.find(n);
    return BlockView{it != blocks.end() ? it->second.data() : d.block(n).data.data(), h.recordSize};
}

std::uint32_t WriteSet::allocate()
{
    // The head of the free list is reused unless BLOCKS already holds it, as after a release() in
    // this transaction; then the file grows instead and the list stays as it is.
    std::uint32_t n = 0;
    if (h.firstFreeBlock && d.blockInFile(h.firstFreeBlock) && h.firstFreeBlock <= h.fileBlocks
        && !blocks.count(h.firstFreeBlock)) {
        n = h.firstFreeBlock;
        BlockImage img = image(n);
        if (img.count() != 0)
            d.corruptBlock(n, "a block on the free list holds records.");
        // The next free block has to be read here, since the clearing below wipes the link.
        h.firstFreeBlock = img.next();
    } else {
        // Block links are 16 bits wide, so 65535 is the highest number a block can have.
        if (h.fileBlocks >= 0xFFFF)
            throw Error(ErrorCode::InvalidValue, {"The table is full.", d.tableLine()});
        if (h.firstFreeBlock && (h.firstFreeBlock > h.fileBlocks || !d.blockInFile(h.firstFreeBlock)))
            h.firstFreeBlock = 0; // a damaged free list is dropped rather than followed
        n = ++h.fileBlocks;
        h.nextBlock = h.fileBlocks;
        // The zeroed buffer must be in BLOCKS before image(n) runs below; otherwise image() would
        // try to load a block that the file does not have yet. As image() then finds it present,
        // the new block is counted here.
        blocks[n].assign(static_cast<std::size_t>(h.blockSize), 0);
        ++m_newHeld;
    }
    BlockImage img = image(n);
    std::memset(img.data, 0, static_cast<std::size_t>(h.blockSize));
    img.setCount(0);
    return n;
}

// Pushes the block onto the head of the free list, with the old head as its successor. The caller
// must have taken it out of the chain and read what it needs from it, because contents and links
// are cleared first.
void WriteSet::release(std::uint32_t n)
{
    BlockImage img = image(n);
    std::memset(img.data, 0, static_cast<std::size_t>(h.blockSize));
    img.setNext(h.firstFreeBlock);
    img.setPrev(0);
    img.setCount(0);
    h.firstFreeBlock = n;
}

void WriteSet::linkAfter(std::uint32_t after, std::uint32_t n)
{
    BlockImage a = image(after);
    BlockImage b = image(n);
    // AFTER's old successor is read before its link is overwritten; without it the rest of the
    // chain would be lost.
    const std::uint32_t next = a.next();
    b.setPrev(after);
    b.setNext(next);
    a.setNext(n);
    if (next)
        image(next).setPrev(n);
    else
        h.lastBlock = n;
}

// POS runs from 0 to the block's count, where the count itself means behind the last record. The
// RowId returned may name another block than N, because a full block is split first.
RowId WriteSet::insertAt(std::uint32_t n, int pos, const std::uint8_t* record)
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
    // Has to be asked before linkAfter(), which gives the block a successor in every case.
    const bool last = b.next() == 0;
    linkAfter(n, fresh);
    b = image(n);
    BlockImage f = image(fresh);
    // Appending behind a full last block starts a new one with just this record, so that records
    // arriving in order leave full blocks behind them, not half-filled ones.
    if (last && pos == count) {
        std::memcpy(f.record(0), record, rs);
        f.setCount(1);
        ++h.numRecords;
        return RowId{fresh, 0};
    }
    // With 10 records, slots 5 to 9 move to the new block. An insert at 7 then goes to slot 2
    // there, while one at 5 goes to the end of the old block.
    const int half = count / 2;
    std::memcpy(f.record(0), b.record(half), static_cast<std::size_t>(count - half) * rs);
    std::memset(b.record(half), 0, static_cast<std::size_t>(count - half) * rs);
    f.setCount(count - half);
    b.setCount(half);
    if (pos <= half)
        return insertAt(n, pos, record);
    return insertAt(fresh, pos - half, record);
}

// The slot must hold a record. Those behind it move down by one and the freed last slot is zeroed,
// so RowIds of later records in this block no longer fit.
bool WriteSet::removeAt(RowId row)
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
    // Taken from the old count, not from the block: emptied() may have refilled block 1 with a
    // neighbour's records, and the caller still has to learn that the chain changed.
    return count - 1 == 0;
}

void WriteSet::emptied(std::uint32_t n)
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
    // In the chain 1, 4, 7, block 1 takes the records of 4, links to 7, and 4 is freed. The
    // previous block is the donor only when 1 is last in the chain; either way the records keep
    // their order.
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
    // The donor is freed last, since its records and links are read above and release() clears
    // them.
    release(donor);
}

// With first keys 10, 20 and 30, key 25 leads to the entry of 20, and key 5, below them all, to
// the first entry. In a block holding 20, 22 and 27, key 25 gets position 2 and is not found.
// Without entries the result is the first block at position 0, with no entry.
WriteSet::KeyPosition WriteSet::findKey(const std::uint8_t* key)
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
    // The first record not less than KEY; equal to the count when all are less, which is why the
    // next line checks the range before it compares.
    kp.pos = lo;
    kp.found = lo < b.count() && d.compareKeys(b.record(lo), key) == 0;
    return kp;
}

RowId WriteSet::insertRecord(const std::uint8_t* record, std::optional<RowId> before)
{
    if (h.firstBlock == 0) {
        const std::uint32_t n = allocate();
        // A table without blocks has no chain to link into, so both ends are set here directly.
        h.firstBlock = h.lastBlock = n;
    }
    if (h.keyFields > 0) {
        const KeyPosition kp = findKey(record);
        if (kp.found)
            throw Error(ErrorCode::KeyViolation, {"Key violation.", d.tableLine()});
        const std::uint32_t n = kp.block ? kp.block : h.firstBlock;
        const RowId at = insertAt(n, kp.pos, record);
        // No entry means that the index was empty, so there is nothing to refresh and the list is
        // built from the chain.
        if (kp.entry == std::string::npos)
            rebuildLevel1();
        else
            refreshEntries(kp.entry);
        return at;
    }
    // Without a key, records are appended unless BEFORE names a slot that holds a record now; a
    // stale position falls back to appending.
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

void WriteSet::removeRecord(RowId row)
{
    const bool emptiedBlock = removeAt(row);
    if (h.keyFields == 0)
        return;
    // An emptied block has left the chain, or block 1 has absorbed its neighbour, so more than one
    // entry may be out of date.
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

void WriteSet::addEntry(std::vector<IndexEntry>& entries, std::uint32_t number, const BlockView& b) const
{
    const int count = b.count();
    if (count <= 0)
        return;
    IndexEntry e;
    e.block = number;
    e.count = static_cast<std::uint32_t>(count);
    // The key is the first keySize bytes of the record: key fields come first in it.
    e.key.assign(b.record(0), b.record(0) + d.keySize);
    entries.push_back(std::move(e));
}

void WriteSet::refreshEntries(std::size_t entry)
{
    // If block 9 was split off between 3 and 5, the walk from 3 stops at 5 and yields entries for
    // 3 and 9. For the last entry the stop is 0, the end of the chain.
    const std::uint32_t stop = entry + 1 < level1.size() ? level1[entry + 1].block : 0;
    std::vector<IndexEntry> fresh;
    std::uint32_t steps = 0;
    for (std::uint32_t cur = level1[entry].block; cur && cur != stop;) {
        // A sound chain cannot have more blocks than the file, so a longer walk means a loop.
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

void WriteSet::rebuildLevel1()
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
        // An unchanged block still has its old successor, as relinking would have put it into
        // BLOCKS. Its entry and the block of the next entry can therefore be taken over without
        // loading it.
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

void WriteSet::writeAheadWhenFull()
{
    // Changed blocks from before the transaction are not counted, because writing ahead could not
    // free them. With 4096-byte blocks and a limit of 1048576, 200 new blocks and 57 pending memo
    // blocks come to 1052672 and pass it.
    const std::size_t memoHeld = d.memo ? d.memo->pendingBlocks() * kMemoBlockSize : 0;
    if (m_newHeld * static_cast<std::size_t>(h.blockSize) + memoHeld > m_memoryLimit)
        writeAhead(true);
}

void WriteSet::writeAhead(bool keepLast)
{
    File& f = *d.file;
    if (!m_wroteAhead) {
        if (std::any_of(d.fields.begin(), d.fields.end(), [](const Field& field) { return field.isBlob(); })) {
            try {
                m_memoBase = d.memoFile().file().size();
            } catch (const Error& e) {
                // With this error m_memoBase stays empty, and the .MB steps here and in abandon()
                // are skipped.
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
        // The journal must be written before the first block is. The header is not touched at this
        // stage, so its before and after bytes are the same.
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
        // Neighbouring blocks are gathered into one write. A run from 101 with three blocks
        // expects 104 next; if 106 comes, the run is written and a new one starts there.
        if (run.empty() || runFirst + static_cast<std::uint32_t>(run.size() / bs) != it->first) {
            flush();
            runFirst = it->first;
        }
        const std::size_t at = run.size();
        run.insert(run.end(), it->second.begin(), it->second.end());
        if (h.encryption)
            encryptBlock(run.data() + at, bs, h.encryption, it->first);
        // The cached copy may be older than what was just written, so a later look has to load the
        // block anew.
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
        // The old end is rounded up to a whole block: a size of 10000 gives block 3, at offset
        // 12288. Block 2 still holds old bytes and must not be overwritten before the commit
        // journal has them.
        for (const MemoFile::Change& c : d.memo->takeChanges((*m_memoBase + kMemoBlockSize - 1) / kMemoBlockSize))
            d.memo->file().writeAt(c.offset, c.bytes.data(), c.bytes.size());
    }
}

void WriteSet::commit()
{
    h.changeCount1 = (h.changeCount1 + 1) & 0xFF;
    h.encodeCounters();
    File& f = *d.file;
    try {
        if (m_wroteAhead) {
            // These blocks do not get into the commit journal, so they must be durable before it
            // is written and a header that counts them can follow.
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
        // The buffers are moved out and encrypted in place, so that the journal gets the same
        // bytes as the file. The write set cannot be used for further changes after this.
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
    // The size from the beginning of the transaction, not the present one, which blocks written
    // ahead may have raised.
    journal.tableSize = m_startSize;
    for (const auto& [offset, bytes] : tableWrites)
        journal.add(JournalFile::Table, f, journal.tableSize, offset, bytes);
    // The header has to be the last region added so far, because the next line takes its old bytes
    // from the back of the list.
    journal.add(JournalFile::Table, f, journal.tableSize, 0, h.raw);
    journal.headerBefore = journal.regions.back().before;
    journal.headerBefore.resize(h.raw.size(), 0);
    journal.headerAfter = h.raw;
    // Needed even without remaining .MB changes once data was written ahead, so that an undo knows
    // the size to go back to.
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
            // Set before the write, since a write that fails may already have replaced the .PX.
            indexTouched = true;
            const std::span<const Field> keyFields(d.fields.data(), static_cast<std::size_t>(h.keyFields));
            PrimaryIndex::write(d.indexPath, keyFields, level1, h.versionByte, h.sortOrderId, h.codePage, 2, d.files);
        }
    } catch (const Error&) {
        rollBack(journal, indexTouched);
        throw;
    }
    // Until this point the journal still holds the old bytes, so it may end only after the files
    // and the .PX are written.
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

void WriteSet::abandon() noexcept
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
    // The journal ends after the .MB is cut and synced; in the other order, a crash in between
    // would leave the .MB long with nothing to tell its old size.
    if (m_wroteAhead && settled)
        endJournal(*d.files, d.journalPath);
    blocks.clear();
    d.discardMemoChanges();
    d.clearCaches();
    d.stamp = 0;
}

void WriteSet::rollBack(const Journal& journal, bool indexTouched) noexcept
{
    try {
        applyJournal(journal, *d.file, d.memo ? &d.memo->file() : nullptr, true);
        // The old index can be written again from d.level1 and d.header, because commit() replaces
        // them only after everything has succeeded.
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

} // namespace paradox

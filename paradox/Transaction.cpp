// SPDX-License-Identifier: GPL-3.0-or-later
// Transactions: begin, insert, update, remove, commit and rollback, the single writes made of one, and the commit
// hook. (Moved unchanged out of the table's interface file.)
#include "paradox/RecordEncoder.h"
#include "paradox/WriteSet.h"

#include "paradox/FieldCodec.h"
#include "paradox/Place.h"

#include <cstring>

namespace paradox {

namespace {

// A write runs inside a transaction: begin() takes the write lock, brings the table's view up to
// date and sets up the write set that collects the changes. Insert, update and remove then run as
// callbacks through the transaction's state, so each works on the view that earlier steps left.
// Update and remove first find the record by the bytes its caller read, which tells whether
// someone changed or deleted it since. commit() writes the set, passes the last written record to
// the table, reports the gathered events to the hook and ends the transaction. The single writes
// on Table are the same path with one step.
Table::CommitHook& commitHook()
{
    // One hook serves all tables of the process. As a local static it is constructed at the first
    // call, whatever the order in which other globals are set up.
    static Table::CommitHook hook;
    return hook;
}

// The values of RECORD for the commit hook; read only while a hook is set.
std::vector<Value> hookValues(TableCore& t, std::span<const std::uint8_t> record)
{
    // fieldValue() is left at committed = false, so blob fields are read as the open transaction
    // has them, including a memo written in this same transaction.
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
    // The comparisons below read a full record from EXPECTED, so a shorter span would be read past
    // its end.
    if (expected.size() != rs)
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.", "The record has the wrong size.", t.tableLine()});
    bool slotExists = false;
    bool sameFirstField = false;
    // ROW is only a hint, since rows move when anyone writes: its block may be gone or its slot
    // beyond the last record. When the bytes still match there, no search is needed.
    if (tx.exists(row.block)) {
        const BlockView b = tx.view(row.block);
        // A negative count is raised to 0 before the unsigned cast; -1 would become 4294967295 and
        // let nearly every slot through.
        if (row.slot < static_cast<std::uint32_t>(std::max(0, b.count()))) {
            slotExists = true;
            const std::uint8_t* stored = b.record(static_cast<int>(row.slot));
            if (std::memcmp(stored, expected.data(), rs) == 0)
                return row;
            sameFirstField = std::memcmp(stored, expected.data(), static_cast<std::size_t>(t.fields[0].size)) == 0;
        }
    }
    // The key fields lead the record, so the start of EXPECTED serves as the key and finds the
    // record wherever it moved. A record whose key someone changed is therefore reported as
    // deleted, one with other changes as changed.
    if (t.header.keyFields > 0) {
        const auto kp = tx.findKey(expected.data());
        if (!kp.found)
            throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
        if (std::memcmp(tx.view(kp.block).record(kp.pos), expected.data(), rs) != 0)
            throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
        return RowId{kp.block, static_cast<std::uint32_t>(kp.pos)};
    }
    // Without a key the whole chain is searched and the first identical record taken. A sound
    // chain visits no block twice, so the step limit ends a loop: with 10 file blocks the 13th
    // step reports corruption.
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

// Finds the record read at PLACE with the bytes EXPECTED in the transaction's view (see RecordPlace); throws
// RecordChanged when records identical to it stand where it was but which of them it is cannot be told, and as
// findExpected() does when none does.
RowId findPlaced(TableCore& t, WriteSet& tx, const RecordPlace& place, std::span<const std::uint8_t> expected)
{
    const auto rs = static_cast<std::size_t>(t.header.recordSize);
    // A key identifies its record without any counting of copies. A record of the wrong size also
    // goes this way, because findExpected() rejects it before comparing.
    if (t.header.keyFields > 0 || expected.size() != rs)
        return findExpected(t, tx, place.row, expected);
    // Lets around() walk the transaction's view instead of the file. A block that does not exist
    // gives nullopt, as a place read earlier may name one.
    const auto look = [&tx](std::uint32_t n) -> std::optional<BlockLook> {
        if (!tx.exists(n))
            return std::nullopt;
        const BlockView b = tx.view(n);
        const BlockHeader h = BlockHeader::decode(b.data);
        return BlockLook{h.prev, h.next, static_cast<std::uint32_t>(std::max(0, b.count())), b.record(0)};
    };
    const Around found = around(look, tx.h.firstBlock, tx.h.lastBlock, place, expected.data(), rs);
    if (found.broken)
        t.corruptBlock(found.broken, "the block chain is broken.");
    // The rank among identical records holds only while their number is the one noted at reading.
    // With 3 copies noted and 2 found, the missing one could be ours, so the search falls through
    // and reports RecordChanged.
    if (found.copies == place.copies && found.ranked)
        return *found.ranked;
    bool changed = found.copies > 0;
    if (!changed && tx.exists(place.row.block)) {
        const BlockView b = tx.view(place.row.block);
        changed = place.row.slot < static_cast<std::uint32_t>(std::max(0, b.count()))
            && std::memcmp(b.record(static_cast<int>(place.row.slot)),
                           expected.data(),
                           static_cast<std::size_t>(t.fields[0].size))
                == 0;
    }
    // Moved on by others' inserts before it as well as changed (as Table::failGone() tells).
    if (!changed) {
        changed = around(look,
                         tx.h.firstBlock,
                         tx.h.lastBlock,
                         place,
                         rs,
                         [&](const std::uint8_t* r) { return changedFrom(r, expected.data(), t.fields); })
                      .copies
            > 0;
    }
    if (changed)
        throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
    throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
}

// The place of the record at ROW in the transaction's view.
RecordPlace placeInView(TableCore& t, WriteSet& tx, RowId row)
{
    const BlockView b = tx.view(row.block);
    // placeIn() looks through the block to tell identical records apart. On a keyed table the key
    // does that, so fixed values are enough.
    if (t.header.keyFields > 0)
        return RecordPlace{row, b.next(), 1, 0};
    return placeIn(row,
                   b.next(),
                   b.record(0),
                   static_cast<std::uint32_t>(std::max(0, b.count())),
                   static_cast<std::size_t>(t.header.recordSize));
}

// The update and the removal of a record that FIND finds in the transaction's view, for the transaction STATE.
template <class State, class Find>
RowId updateFound(State& s, const Find& find, std::span<const std::uint8_t> expected, const std::vector<Value>& values)
{
    return s.run([&](TableCore& t, WriteSet& tx) {
        const RowId at = find(t, tx);
        // The lock byte is hashed from the record's content, and FIND has just matched EXPECTED
        // with the stored bytes. The check comes before any change to the record.
        t.checkNotLockedElsewhere(expected);
        const std::vector<std::uint8_t> oldRecord(expected.begin(), expected.end());
        // Read before releaseBlobs() below gives up the old record's blobs.
        std::vector<Value> before = hookValues(t, oldRecord);
        RecordEncoder encoder{t, tx.h};
        std::vector<std::uint8_t> record = encoder.encode(values, oldRecord.data());
        RowId result = at;
        // Only a changed key can move the record in key order. Going from key 7 to 9 looks up 9,
        // removes 7, then inserts 9, and the returned row may differ from AT.
        if (t.header.keyFields > 0
            && std::memcmp(record.data(), oldRecord.data(), static_cast<std::size_t>(t.keySize))) {
            // Looked up before the removal, so that a key violation is thrown with the old record
            // still in its place.
            if (tx.findKey(record.data()).found)
                throw Error(ErrorCode::KeyViolation, {"Key violation.", t.tableLine()});
            // The removal goes first because an insert can shift records, and AT would then name
            // another one.
            tx.removeRecord(at);
            result = tx.insertRecord(record.data(), std::nullopt);
        } else {
            BlockImage b = tx.image(at.block);
            std::memcpy(b.record(static_cast<int>(at.slot)), record.data(), record.size());
        }
        releaseBlobs(t, oldRecord.data(), record.data());
        if (commitHook())
            s.events.push_back({Table::WriteKind::Update, std::move(before), hookValues(t, record)});
        // This empties RECORD, so the event above has to be built first.
        s.lastWritten = std::move(record);
        s.lastWrittenPlace = placeInView(t, tx, result);
        return result;
    });
}

// Takes the same order of steps as updateFound(). It leaves lastWritten alone, so after an insert
// and a removal the state still holds the inserted record.
template <class State, class Find> void removeFound(State& s, const Find& find, std::span<const std::uint8_t> expected)
{
    s.run([&](TableCore& t, WriteSet& tx) {
        const RowId at = find(t, tx);
        t.checkNotLockedElsewhere(expected);
        const std::vector<std::uint8_t> oldRecord(expected.begin(), expected.end());
        std::vector<Value> before = hookValues(t, oldRecord);
        tx.removeRecord(at);
        releaseBlobs(t, oldRecord.data(), nullptr);
        if (commitHook())
            s.events.push_back({Table::WriteKind::Remove, std::move(before), {}});
        return 0;
    });
}

} // namespace

// OpenTransaction under the nested name the public class uses; the inherited constructors let
// begin() build it directly.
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
    // The lock must be held before beginWrite(), which may settle a crashed writer's change. The
    // write set comes after it, so that it starts from the refreshed header.
    state->lock.emplace(*t.file);
    t.beginWrite();
    state->changes.emplace(t, memoryLimit);
    // Set last, so that a failure above leaves no transaction registered on the table. The pointer
    // stays valid when the Transaction is moved, because the state itself stays where it is on the
    // heap.
    t.open = state.get();
    return Transaction(std::move(state));
}

Table::Transaction::Transaction(std::unique_ptr<State> state)
    : s(std::move(state))
{ }

// The source is left without a state: it is inactive, counts 0 changes, and its rollback does
// nothing.
Table::Transaction::Transaction(Transaction&& other) noexcept
    : s(std::move(other.s))
{ }

Table::Transaction::~Transaction()
{
    // Also runs after a successful commit, which keeps the state, so abort() has to accept a
    // transaction that has already ended.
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
    // The state is missing only after a move; commit and rollback leave it in place.
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    return s->run([&](TableCore& t, WriteSet& tx) {
        RecordEncoder encoder{t, tx.h};
        std::vector<std::uint8_t> record = encoder.encode(values, nullptr);
        const RowId at = tx.insertRecord(record.data(), before);
        if (commitHook())
            s->events.push_back({WriteKind::Insert, {}, hookValues(t, record)});
        s->lastWritten = std::move(record);
        s->lastWrittenPlace = placeInView(t, tx, at);
        return at;
    });
}

RowId Table::Transaction::update(RowId row, std::span<const std::uint8_t> expected, const std::vector<Value>& values)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    return updateFound(
        *s, [&](TableCore& t, WriteSet& tx) { return findExpected(t, tx, row, expected); }, expected, values);
}

RowId Table::Transaction::update(const RecordPlace& place,
                                 std::span<const std::uint8_t> expected,
                                 const std::vector<Value>& values)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    // Unlike a bare row, PLACE can tell identical records of an unkeyed table apart, where the
    // search by bytes would take the first match.
    return updateFound(
        *s, [&](TableCore& t, WriteSet& tx) { return findPlaced(t, tx, place, expected); }, expected, values);
}

void Table::Transaction::remove(RowId row, std::span<const std::uint8_t> expected)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    removeFound(
        *s, [&](TableCore& t, WriteSet& tx) { return findExpected(t, tx, row, expected); }, expected);
}

void Table::Transaction::remove(const RecordPlace& place, std::span<const std::uint8_t> expected)
{
    if (!s)
        throw Error(ErrorCode::InvalidParameter, {"Invalid parameter.", "The transaction has ended."});
    removeFound(
        *s, [&](TableCore& t, WriteSet& tx) { return findPlaced(t, tx, place, expected); }, expected);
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
    // The table learns of the record only once the commit has succeeded. A transaction of removals
    // alone has none, and the table keeps what it had.
    if (s->lastWritten) {
        t.lastWritten = std::move(*s->lastWritten);
        t.lastWrittenPlace = s->lastWrittenPlace;
    }
    // The hook hears of the writes while the lock is still held, so that processes report them in their order.
    for (const OpenTransaction::Event& e : s->events)
        s->table->committed(e.kind, e.before, e.after);
    s->finish();
}

RowId Table::insert(const std::vector<Value>& values, std::optional<RowId> before)
{
    // If the insert or the commit throws, the destructor of tx rolls back. As begin() refuses a
    // second transaction, the single writes cannot be used while one is open on this table.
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

RowId Table::update(const RecordPlace& place, std::span<const std::uint8_t> expected, const std::vector<Value>& values)
{
    Transaction tx = begin();
    const RowId at = tx.update(place, expected, values);
    tx.commit();
    return at;
}

void Table::remove(const RecordPlace& place, std::span<const std::uint8_t> expected)
{
    Transaction tx = begin();
    tx.remove(place, expected);
    tx.commit();
}

void Table::setCommitHook(CommitHook hook)
{
    // An empty hook turns reporting off. Events are gathered as each write is made, so a hook set
    // in the middle of a transaction hears only of the writes after it.
    commitHook() = std::move(hook);
}

void Table::committed(WriteKind kind, const std::vector<Value>& before, const std::vector<Value>& after)
{
    // Tested again because the hook may have been cleared between the write and its commit.
    if (commitHook())
        commitHook()(*this, kind, before, after);
}

} // namespace paradox

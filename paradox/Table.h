// SPDX-License-Identifier: GPL-3.0-or-later
// A Paradox table (.DB with its .PX, .MB and .VAL companions): the engine's public interface.
#ifndef PENNADEX_PARADOX_TABLE_H
#define PENNADEX_PARADOX_TABLE_H

#include "paradox/Error.h"
#include "paradox/Schema.h"
#include "paradox/Value.h"

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

// Where a record lives: data block number (from 1) and slot in the block. Stable only until the next write to
// the table by anyone; the layers above find records again by their place (RecordPlace) after a change.
struct RowId
{
    std::uint32_t block = 0;
    std::uint32_t slot = 0;
    auto operator<=>(const RowId&) const = default;
};

// Where a record stood when it was read, and what told it then from the records identical to it, so that it can be
// found again after others wrote. A record of an unkeyed table has no identity but its bytes and its place, and
// identical records (a file imported twice leaves them) have only their places. A write moves the records after it in
// its block, a block that overflows moves its second half into a new block put after it, and nothing changes the
// order of records. So the record is one of those with its bytes in its own block and in the blocks put between that
// block and the one that followed it: when they are as many as its block held then, it is the one of the same rank;
// when there are more or fewer, nobody can tell which of them it is. (A keyed table's records have their key.)
struct RecordPlace
{
    RowId row;
    std::uint32_t nextBlock = 0; // the block that followed row.block in the chain; 0: none did
    std::uint16_t copies = 1; // records of row.block with the record's bytes, itself included
    std::uint16_t rank = 0; // how many of those came before it
    bool operator==(const RecordPlace&) const = default;
};

// What opening a table found of a write that a crashed process left unfinished.
enum class Recovery {
    None, // nothing to do
    Undone, // the write was cut short and has been taken back
    Kept, // the write had completed; only its journal was left
    SetAside, // the journal no longer fits the table (someone changed it since) and was not applied
};

class FileSystem;
class HeaderWatch;

struct OpenOptions
{
    bool readOnly = false; // open for reading only
    bool exclusive = false; // refuse other openers while open
    std::vector<std::string> passwords; // tried in order on a protected table
    // The file system every file of the table goes through (see paradox/File.h); nullptr: the default one. It must
    // outlive the table.
    FileSystem* fileSystem = nullptr;
};

class Table
{
public:
    // Opens PATH (the .DB file). Throws TableNotFound / PathNotFound / Corrupt / PasswordRequired / ... naming
    // the file. A table marked read-only by other software, or a file we may not write, opens read-only.
    static std::unique_ptr<Table> open(const std::filesystem::path& path, const OpenOptions& options = {});
    // Creates a new, empty table (and its .PX when keyed) through FILESYSTEM (nullptr: the default one). Throws when
    // the file already exists.
    static void create(const std::filesystem::path& path, const TableSpec& design, FileSystem* fileSystem = nullptr);

    virtual ~Table();

    const std::filesystem::path& path() const;
    const TableInfo& info() const;
    const std::vector<Field>& fields() const;
    int findField(std::string_view name) const; // letter case ignored; -1 when absent
    int recordSize() const;
    bool isReadOnly() const;
    // The lock file of another Paradox program that a running program held when the table was opened for writing
    // (see LockFiles.h): the table was then opened read-only. Empty otherwise.
    const std::filesystem::path& otherProgramLock() const;
    // Throws the refusal a write would meet now (ReadOnly): the table is read-only, or another Paradox program holds
    // its lock files, also one started since the table was opened. Every write asks this itself; callers ask before
    // work that would be in vain.
    void checkWritable() const;
    // What open() found of an interrupted write (None also while another process was writing).
    Recovery recovery() const;
    const Collation& collation() const;

    // Text in the table's code page. encode() throws InvalidValue naming the character when the code page cannot
    // hold it; tryEncode() returns false instead.
    std::string encode(std::string_view utf8) const;
    bool tryEncode(std::string_view utf8, std::string& out) const;
    std::string decode(std::string_view stored) const;

    // Re-reads the header when another cursor or process changed the table; true when it had changed.
    bool refresh();
    // A number that changes whenever the table's data changes (by us or by anyone).
    std::uint64_t changeStamp() const;
    // A watch on the header for callers that ask after every step whether anyone wrote (see HeaderWatch).
    std::unique_ptr<HeaderWatch> watchHeader() const;
    std::uint64_t recordCount() const;

    // Table order: key order on keyed tables, chain order otherwise. nullopt past either end.
    std::optional<RowId> first();
    std::optional<RowId> last();
    std::optional<RowId> next(RowId row);
    std::optional<RowId> prior(RowId row);

    // The raw record bytes (recordSize() of them) of ROW; valid until the next call on this Table.
    std::span<const std::uint8_t> record(RowId row);
    // Decodes one field of a raw record; blob fields are read from the .MB file.
    Value value(std::span<const std::uint8_t> record, int field);
    std::vector<Value> values(std::span<const std::uint8_t> record);

    // Visits records in table order from START (inclusive) forward, or backward when BACKWARD, until VISIT
    // returns false. Returns the row VISIT stopped at, or nullopt when it ran off the end. A forward START whose
    // slot is past its block's last record starts with the next block (so the slot after a row is a valid start);
    // nullopt starts at the first (last) record.
    using Visitor = std::function<bool(RowId row, const std::uint8_t* record)>;
    std::optional<RowId> scan(std::optional<RowId> start, bool backward, const Visitor& visit);
    // The same walk a block at a time, for callers that test many records: VISIT gets the records of one block
    // that the walk passes, in slot order (a backward walk hands them over in slot order too and expects them to be
    // read from the last), and returns the slot it stopped at, or nullopt to go on. The records are valid until
    // the next call on this Table.
    // COUNT records of recordSize() bytes from RECORDS: slots FIRSTSLOT .. FIRSTSLOT + COUNT - 1 of BLOCK.
    struct RecordRun
    {
        std::uint32_t block = 0;
        std::uint32_t firstSlot = 0;
        std::uint32_t count = 0;
        const std::uint8_t* records = nullptr;
        // The whole block the run is part of: its records from slot 0, how many, the block after it in the chain,
        // the size of a record, and whether records are told apart by a key.
        const std::uint8_t* blockRecords = nullptr;
        std::uint32_t blockCount = 0;
        std::uint32_t nextBlock = 0;
        std::size_t recordSize = 0;
        bool keyed = false;
        // The place of the record in SLOT of the block (see RecordPlace).
        RecordPlace place(std::uint32_t slot) const;
        // The same for the record INDEX of the run (counted from its first), when every record of the run that can
        // be identical to it is among the COUNT at ALIKE, as the records a filter passes are for one it passes.
        RecordPlace placeAmong(std::uint32_t index, const std::uint32_t* alike, std::size_t count) const;
    };
    using RunVisitor = std::function<std::optional<std::uint32_t>(const RecordRun& run)>;
    std::optional<RowId> scanRuns(std::optional<RowId> start, bool backward, const RunVisitor& visit);

    // Finds the record whose bytes equal RECORD, looking near HINT first (keyed tables use the key); the first one
    // found of identical records.
    std::optional<RowId> locate(std::span<const std::uint8_t> record, std::optional<RowId> hint);
    // The place of the record now at ROW.
    RecordPlace place(RowId row);
    // The place now of the record with the bytes RECORD that stood at PLACE when it was read (see RecordPlace);
    // nullopt when it is gone, or when it can no longer be told from the records identical to it. It looks at the
    // record's block and the few put after it since, never through the table.
    std::optional<RecordPlace> find(std::span<const std::uint8_t> record, const RecordPlace& place);
    // For a record read at PLACE that find() no longer finds: throws RecordChanged, naming the table, when records
    // identical to it still stand where it was (which of them it was nobody can tell), when a record with its key
    // stands in its place (keyed tables) or, unkeyed, the record now at HINT (else at PLACE) has the same first
    // field, or one where it can be now has its first field and most of its other fields; RecordDeleted otherwise, as
    // update() and remove() would.
    [[noreturn]] void
    failGone(std::span<const std::uint8_t> record, const RecordPlace& place, std::optional<RowId> hint = std::nullopt);
    // True when ROW's block is still one of the table's record blocks, linked in the chain. A position kept from
    // before another program changed the table may lie in a block since freed or cut off, where a walk from it would
    // find the chain "broken"; this tells that apart from damage. Throws as a read does (I/O errors).
    bool holds(RowId row);

    // Writes. Each one is all or nothing and durable when it returns (a transaction of its own). VALUES holds one Value
    // per field (std::monostate for blank); a blank Autoincrement gets the next number. Keyed tables place the record
    // by its key and refuse a duplicate with KeyViolation; unkeyed ones insert before BEFORE (nullopt: append).
    // update() and remove() take the record's bytes as the caller read them and fail with RecordChanged or
    // RecordDeleted, changing nothing, when the stored record is no longer that, and with RecordLocked while
    // another Table object holds the record's lock.
    // Given the record's PLACE as read instead of its row, they write to that record only: when others wrote since
    // and it can no longer be told from records identical to it, they fail with RecordChanged (see find()). Given a
    // row, the first record with the expected bytes that they find, there or elsewhere, is the one.
    RowId insert(const std::vector<Value>& values, std::optional<RowId> before = std::nullopt);
    RowId update(RowId row, std::span<const std::uint8_t> expected, const std::vector<Value>& values);
    void remove(RowId row, std::span<const std::uint8_t> expected);
    RowId update(const RecordPlace& place, std::span<const std::uint8_t> expected, const std::vector<Value>& values);
    void remove(const RecordPlace& place, std::span<const std::uint8_t> expected);

    // Many writes made as one: begin() takes the table's write lock (waiting while another writer holds it) and
    // returns a transaction whose insert(), update() and remove() work as the ones above, each seeing the ones
    // before it; commit() makes them all durable at once, and until it returns nobody else sees any of them. A
    // crash, a full disk or an I/O error before the commit completes leaves the table as it was. An operation that
    // throws ends the transaction, taking back everything it had done; so does destroying it uncommitted. The
    // RowIds its operations return are valid in its own view only.
    //
    // New blocks (of the .DB and the .MB) are held in memory up to MEMORYLIMIT bytes and then written ahead past
    // the ends the committed header and records know, where nothing refers to them before the commit; changed blocks
    // that already existed are held until the commit. While a transaction is open, this Table object makes no other
    // write and reads the table as it was committed; another Table object, in this process or another, that writes
    // waits for the commit (in the thread that holds the transaction, for ever). Destroying this Table object takes
    // back a transaction still open on it.
    class Transaction;
    static constexpr std::size_t kTransactionMemory = std::size_t{8} << 20;
    Transaction begin(std::size_t memoryLimit = kTransactionMemory);

    // The record as the last insert() or update() of this object stored it. The RowId they return is stale as soon
    // as another process writes; with these bytes locate() finds the record wherever it is by then.
    std::span<const std::uint8_t> lastWritten() const;
    // Its place as the write left the table.
    RecordPlace lastWrittenPlace() const;

    // Record locks, for a cursor that edits a record. lockRecord() takes this Table object's lock on RECORD (its
    // bytes as read) at once, or throws RecordLocked naming the table when another Table object, in this process
    // or another, holds it. unlockRecord() gives it back. The locks are the operating system's, bound to this
    // object's open file: they also end when the object is destroyed or its process dies. A record keeps its lock
    // while its bytes change only in fields outside the key of a keyed table.
    void lockRecord(std::span<const std::uint8_t> record);
    void unlockRecord(std::span<const std::uint8_t> record);

    // For tests that follow the writes of several processes: HOOK is called after each write of every Table
    // object of this process has reached the file, while the table's write lock is still held, so that calls made
    // in different processes come in the order of their writes. BEFORE holds the record's values as they were
    // (empty for an insert), AFTER as written (empty for a remove). HOOK must not throw. Empty: no hook.
    enum class WriteKind { Insert, Update, Remove };
    using CommitHook = std::function<void(
        Table& table, WriteKind kind, const std::vector<Value>& before, const std::vector<Value>& after)>;
    static void setCommitHook(CommitHook hook);

private:
    Table();
    void committed(WriteKind kind, const std::vector<Value>& before, const std::vector<Value>& after);
    struct Impl;
    std::unique_ptr<Impl> d;
};

class Table::Transaction
{
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back when neither commit() nor rollback() has ended the transaction.
    ~Transaction();

    RowId insert(const std::vector<Value>& values, std::optional<RowId> before = std::nullopt);
    RowId update(RowId row, std::span<const std::uint8_t> expected, const std::vector<Value>& values);
    void remove(RowId row, std::span<const std::uint8_t> expected);
    RowId update(const RecordPlace& place, std::span<const std::uint8_t> expected, const std::vector<Value>& values);
    void remove(const RecordPlace& place, std::span<const std::uint8_t> expected);

    // Makes every change durable, or throws (IoError naming the file, ...) leaving the table as it was; either way
    // the transaction has ended and the write lock is released.
    void commit();
    // Takes back every change and releases the write lock. Never throws: what cannot be undone at once is left to
    // the journal's recovery.
    void rollback() noexcept;
    // True until commit(), rollback() or a failed operation ends the transaction. Operations on an ended one throw
    // InvalidParameter.
    bool active() const;
    // Records inserted, updated or removed so far.
    std::uint64_t changes() const;

private:
    friend class Table;
    struct State;
    explicit Transaction(std::unique_ptr<State> state);
    std::unique_ptr<State> s;
};

// Text form of a value for export and display ("" for blank), and its inverse for import. parseValue() throws
// InvalidValue with a message naming the field when TEXT does not fit FIELD.
std::string formatValue(const Value& value, const Field& field);
Value parseValue(std::string_view text, const Field& field);

} // namespace paradox

#endif

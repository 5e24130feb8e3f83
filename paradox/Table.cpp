// SPDX-License-Identifier: GPL-3.0-or-later
// The table: opening, navigation, reading records and record locks of a .DB file with its companions. The writes are
// in Transaction.cpp, recovery in Recovery.cpp, the shared state in TableCore.cpp.
#include "paradox/Table.h"

#include "paradox/Crypt.h"
#include "paradox/HeaderWatch.h"
#include "paradox/Place.h"
#include "paradox/Recovery.h"
#include "paradox/ValFile.h"
#include "paradox/WriteSet.h"

#include <algorithm>
#include <cstring>

namespace paradox {

namespace {

// Opens a .DB file with its companions and serves navigation, record reading, searches and record
// locks over one shared state object, d. open() fills that state in a fixed order, and the other
// methods rely on it. Rows are pairs of block and slot; stepping and single reads go through
// loaded blocks, while scan() sits on scanRuns(), which follows the block chain and hands over the
// records of a block at a time. A record is found again by its bytes: through the key on a keyed
// table, otherwise by looking for identical records. The destructor aborts what is still open and
// gives the open lock back.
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
    // The first letter after the dot decides: ".db" looks for ".px" first and then ".PX", ".DB"
    // the other way round. A path without an extension counts as upper case.
    const bool lower = !ext.empty() && ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    const std::string preferred = lower ? lowerAscii(upperExt) : upperExt;
    const std::string other = lower ? upperExt : lowerAscii(upperExt);
    std::filesystem::path first = base.replace_extension(preferred);
    if (files.exists(first))
        return first;
    // Built from PATH again, because replace_extension() above has already altered BASE itself.
    std::filesystem::path second = std::filesystem::path(path).replace_extension(other);
    if (files.exists(second))
        return second;
    // Neither file exists: the caller still gets a path, in the case of the .DB's own extension,
    // and has to allow for nothing being there.
    return first;
}

} // namespace

Table::Table()
    : d(std::make_unique<Impl>())
{ }

Table::~Table()
{
    // open() destroys a half-built Table when it throws, and that can happen before a file was
    // set; there is nothing to give back then.
    if (!d || !d->file)
        return;
    // Comes first, while the file is still open and before the journal below is looked at.
    if (d->open)
        d->open->abort();
    // The journal of our writes is kept between them; the last one out removes it.
    if (d->wroteJournal) {
        // An error must not leave a destructor, as that would end the program. The write lock is
        // only tried for: when another holds it, the journal stays. It also stays when
        // readJournal() still finds something in it, since an opener may need that to recover the
        // table.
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

// T owns everything from the start, so each throw below runs the destructor, which closes what had
// been set up so far.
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
        // Only a refused access falls back to reading; any other error, such as a missing file,
        // goes to the caller. When the second attempt fails too, its own error is the one
        // reported.
        try {
            d.file = openFile(*d.files, path, File::Mode::ReadWrite);
        } catch (const Error& e) {
            if (e.code() != ErrorCode::FileAccess)
                throw;
            d.file = openFile(*d.files, path, File::Mode::Read);
            d.readOnly = true;
        }
    }
    if (!d.readOnly) {
        // While another Paradox program runs on the table, which sees none of our locks, we only read it.
        const LockFiles lockFiles = findLockFiles(*d.files, path);
        if (const LockFile* held = lockFiles.held()) {
            d.otherProgram = *held;
            d.readOnly = true;
        }
    }
    // A wish for exclusive use is dropped to a shared lock when the table can only be read. The
    // header's write protection is not known yet at this point, so it has no say here.
    const bool exclusive = options.exclusive && !d.readOnly;
    // Taken before the header is read and kept until the destructor runs.
    if (!d.file->tryLock(File::kOpenLock, 1, exclusive))
        throw Error(ErrorCode::TableLocked, {"Table is busy.", "File: " + path.string()});
    d.memoPath = companionPath(*d.files, path, ".MB");
    d.indexPath = companionPath(*d.files, path, ".PX");
    d.journalPath = journalPath(path);
    // Spans the first read of the header and the password check: a missing password throws before
    // finish() is reached. The companion paths are set before it begins.
    RecoveryScope recovery(d, true);
    d.stamp = d.loadSteadyHeader();
    if (d.header.writeProtected)
        d.readOnly = true;
    // The header holds a checksum rather than the password, so each password offered is put
    // through the same checksum and compared. One match is enough; an empty list matches nothing
    // and ends in PasswordRequired.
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
    // Bounded by both lists, since the .VAL may tell of fewer fields than the table has: with 5
    // fields and 3 marks, fields 0 to 2 are set and the last two are left as they were.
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

// Only A to Z are folded, so "NAME" finds "Name", but an accented capital does not match its small
// letter. The first match wins; -1 means no such field.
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

// open() sets this when the caller asked for it, when write access was refused, when another
// program's lock file is held, or when the header is marked write-protected.
bool Table::isReadOnly() const
{
    return d->readOnly;
}

const std::filesystem::path& Table::otherProgramLock() const
{
    // The method returns a reference, so the empty answer needs an object that outlives the call.
    static const std::filesystem::path none;
    return d->otherProgram ? d->otherProgram->path : none;
}

void Table::checkWritable() const
{
    d->checkWritable();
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
    // BAD receives the character that did not fit, for the message. tryEncode() is the same
    // conversion for callers that would rather have false than an exception.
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
    // Kept in a variable because finish() has to run after the refresh and before the return; when
    // the refresh throws, finish() is not reached.
    const bool changed = d->refreshIfChanged();
    recovery.finish();
    return changed;
}

std::uint64_t Table::changeStamp() const
{
    return d->computeStamp();
}

// A file shorter than the mapped length gets a HeaderWatch without a mapping, so the caller has an
// object in either case and never a null pointer.
std::unique_ptr<HeaderWatch> Table::watchHeader() const
{
    // Only a whole first page is mapped: touching mapped bytes that lie past the end of the file would fault.
    if (d->file->size() < HeaderWatch::kMapped)
        return std::make_unique<HeaderWatch>();
    return std::make_unique<HeaderWatch>(d->file->map(HeaderWatch::kMapped));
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
    // With 5 records, slot 3 leads to slot 4, and slot 4 or anything past it to slot 0 of the next
    // block that has records. A row whose block has shrunk meanwhile therefore moves on instead of
    // failing. Block 0 stands for the end of the chain.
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
    // The slot is first brought down to the count, so a stale row lands on the last record still
    // there: with 5 records, slot 9 gives min(9, 5) - 1 = 4, and slot 3 gives 2.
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
    // A view into the loaded block, not a copy: it must not be used once that block's data may
    // have been replaced. With 40-byte records, slot 3 begins 120 bytes after the block header.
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
    // The visitor returns false to stop, and the row it stopped at is the result; nullopt means it
    // saw everything. The lambda returns a slot counted from the start of the block, not of the
    // run, as scanRuns() builds the RowId from it.
    return scanRuns(start, backward, [&](const RecordRun& run) -> std::optional<std::uint32_t> {
        if (backward) {
            // The test comes before the decrement, so an unsigned counter works down to 0: a count
            // of 3 visits 2, 1, 0.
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
    // Signed and wide, because an empty block read backward gives slot -1, which makes the range
    // below 0 to 0 and so skips it.
    std::int64_t slot = start->slot;
    bool firstBlock = true;
    while (n) {
        // Links that form a ring would keep the loop going for ever; the step limit turns that
        // into an error.
        if (++steps > limit)
            d->corruptBlock(n, "the block chain loops.");
        BlockHeader bh;
        int count = 0;
        const std::uint8_t* data = d->windowBlock(n, backward, bh, count);
        // Each block must point back at the one it was reached from: going forward from 7 to 9,
        // the prev of 9 has to be 7. The starting block was not reached by a link, so it is
        // exempt.
        if (!firstBlock && (backward ? bh.next : bh.prev) != from)
            d->corruptBlock(n, "the block chain is broken.");
        // Later blocks start at their near end. A start slot past the records is adjusted: with 5
        // records and slot 8, a forward scan gets the empty range 5 to 5 and goes on to the next
        // block, a backward scan starts at slot 4.
        if (!firstBlock)
            slot = backward ? count - 1 : 0;
        else if (slot >= count)
            slot = backward ? count - 1 : count;
        firstBlock = false;
        // Forward: slots SLOT .. COUNT - 1; backward: 0 .. SLOT.
        const auto begin = static_cast<std::uint32_t>(backward ? 0 : slot);
        const auto end = static_cast<std::uint32_t>(backward ? slot + 1 : count);
        if (begin < end) {
            // Points into the block's bytes without copying them, so a visitor that wants to keep
            // a record must copy it. RECORDS starts at the run's first slot, the block's own
            // pointer at slot 0.
            const RecordRun run{n,
                                begin,
                                end - begin,
                                data + BlockHeader::kSize + begin * rs,
                                data + BlockHeader::kSize,
                                static_cast<std::uint32_t>(count),
                                bh.next,
                                rs,
                                d->header.keyFields > 0};
            if (const auto stop = visit(run))
                return RowId{n, *stop};
        }
        from = n;
        n = backward ? bh.prev : bh.next;
    }
    return std::nullopt;
}

// Tells whether the row's block is still in the chain; the slot is not looked at. For block 7
// between 4 and 9, the next of 4 and the prev of 9 must both be 7. A block without a neighbour on
// one side must be the header's first or last block. Every number is tested against the file
// before its header is read.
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
    // The whole hinted block is searched, not just the slot, since inserts and deletes before a
    // record shift it within its block.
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
        // The key alone is not enough: a record with the same key but other bytes has been
        // changed, and gives nullopt.
        if (!kp.found)
            return std::nullopt;
        const RowId row{kp.block, static_cast<std::uint32_t>(kp.pos)};
        auto stored = this->record(row);
        if (std::memcmp(stored.data(), record.data(), rs) == 0)
            return row;
        return std::nullopt;
    }
    // The visitor returns false on the identical record, which stops the scan there and makes that
    // row the result. Without a key this may read the whole table.
    return scan(
        std::nullopt, false, [&](RowId, const std::uint8_t* r) { return std::memcmp(r, record.data(), rs) != 0; });
}

RecordPlace Table::RecordRun::place(std::uint32_t slot) const
{
    // A key is held by one record only, so there is one copy, of rank 0, and no comparing to do.
    if (keyed || !blockRecords)
        return RecordPlace{{block, slot}, nextBlock, 1, 0};
    return placeIn({block, slot}, nextBlock, blockRecords, blockCount, recordSize);
}

RecordPlace Table::RecordRun::placeAmong(std::uint32_t index, const std::uint32_t* alike, std::size_t number) const
{
    // Records outside the run may be identical to it too, unless the run is its whole block.
    if (keyed || !blockRecords || firstSlot != 0 || count != blockCount)
        return place(firstSlot + index);
    // ALIKE lists candidates by their index in the run; each is still compared in full. COPIES
    // starts at 1 for the record itself, RANK counts the identical ones before it: for index 5 and
    // identical records at 2, 5 and 9, copies is 3 and rank is 1. The count stops at 0xFFFF, the
    // most its 16 bits hold.
    RecordPlace place{{block, index}, nextBlock, 1, 0};
    const std::uint8_t* record = records + index * recordSize;
    for (std::size_t k = 0; k < number; ++k) {
        if (alike[k] != index && sameRecord(records + alike[k] * recordSize, record, recordSize)) {
            place.copies = static_cast<std::uint16_t>(std::min(place.copies + 1, 0xFFFF));
            if (alike[k] < index)
                ++place.rank;
        }
    }
    return place;
}

namespace {

// The blocks as the table's view reads them, for around(): every block the readers follow a link to, also one past
// the count a damaged header gives.
auto tableLook(TableCore& t)
{
    return [&t](std::uint32_t n) -> std::optional<BlockLook> {
        if (n < 1 || !t.blockInFile(n))
            return std::nullopt;
        const LoadedBlock& b = t.block(n);
        return BlockLook{
            b.header.prev, b.header.next, static_cast<std::uint32_t>(b.count), b.data.data() + BlockHeader::kSize};
    };
}

} // namespace

RecordPlace Table::place(RowId row)
{
    const LoadedBlock& b = d->block(row.block);
    if (row.slot >= static_cast<std::uint32_t>(b.count))
        throw Error(ErrorCode::InvalidParameter,
                    {"Invalid parameter.",
                     "No record at block " + std::to_string(row.block) + ", slot " + std::to_string(row.slot) + ".",
                     d->tableLine()});
    if (d->header.keyFields > 0)
        return RecordPlace{row, b.header.next, 1, 0};
    return placeIn(row,
                   b.header.next,
                   b.data.data() + BlockHeader::kSize,
                   static_cast<std::uint32_t>(b.count),
                   static_cast<std::size_t>(d->header.recordSize));
}

std::optional<RecordPlace> Table::find(std::span<const std::uint8_t> record, const RecordPlace& place)
{
    Impl& t = *d;
    const auto rs = static_cast<std::size_t>(t.header.recordSize);
    if (record.size() != rs)
        return std::nullopt;
    // With a key the remembered place serves only as a hint to locate().
    if (t.header.keyFields > 0) {
        const auto row = locate(record, place.row);
        return row ? std::optional<RecordPlace>(this->place(*row)) : std::nullopt;
    }
    const Around found = around(tableLook(t), t.header.firstBlock, t.header.lastBlock, place, record.data(), rs);
    if (found.broken)
        t.corruptBlock(found.broken, "the block chain is broken.");
    // Identical records can be told apart only by their order, so the number of copies must be
    // what it was: when 3 have become 2, nothing says which one went, and no row is returned.
    if (found.copies != place.copies || !found.ranked)
        return std::nullopt;
    // Worked out anew, as the row may have moved since PLACE was taken.
    return this->place(*found.ranked);
}

// Never returns normally: it works out whether the record was changed or deleted and throws the
// matching error. A record of the wrong size skips the tests and is reported as deleted.
void Table::failGone(std::span<const std::uint8_t> record, const RecordPlace& place, std::optional<RowId> hint)
{
    Impl& t = *d;
    const auto rs = static_cast<std::size_t>(t.header.recordSize);
    const RowId at = hint ? *hint : place.row;
    bool changed = false;
    if (record.size() == rs && t.header.keyFields > 0) {
        t.ensureLevel1();
        WriteSet probe(t);
        // The same key still being there means that the other fields were changed.
        changed = probe.findKey(record.data()).found;
    } else if (record.size() == rs) {
        const Around found = around(tableLook(t), t.header.firstBlock, t.header.lastBlock, place, record.data(), rs);
        if (found.broken)
            t.corruptBlock(found.broken, "the block chain is broken.");
        // Identical records remain, though perhaps not as many as before. Failing that, a record
        // at the old slot that begins with the same bytes, as many as the first field is wide, is
        // taken for the changed one.
        changed = found.copies > 0;
        if (!changed && t.blockInFile(at.block) && at.block <= t.header.fileBlocks) {
            const LoadedBlock& b = t.block(at.block);
            changed = static_cast<int>(at.slot) < b.count
                && std::memcmp(b.data.data() + BlockHeader::kSize + at.slot * rs,
                               record.data(),
                               static_cast<std::size_t>(t.fields[0].size))
                    == 0;
        }
        // Moved on by others' inserts before it as well as changed.
        if (!changed) {
            changed = around(tableLook(t),
                             t.header.firstBlock,
                             t.header.lastBlock,
                             place,
                             rs,
                             [&](const std::uint8_t* r) { return changedFrom(r, record.data(), t.fields); })
                          .copies
                > 0;
        }
    }
    if (changed)
        throw Error(ErrorCode::RecordChanged, {"Record was changed by another user.", t.tableLine()});
    throw Error(ErrorCode::RecordDeleted, {"Record was deleted by another user.", t.tableLine()});
}

void Table::lockRecord(std::span<const std::uint8_t> record)
{
    Impl& t = *d;
    t.checkWritable();
    // The lock is a single byte at an offset worked out from the record. Locks are counted per
    // offset, so two calls for the same record need two calls of unlockRecord().
    const std::int64_t at = t.recordLockOffset(record);
    auto held = t.recordLocks.find(at);
    if (held != t.recordLocks.end()) {
        ++held->second;
        return;
    }
    // Does not wait: a byte held by someone else is an error at once. The entry is added only
    // after success, so a failed attempt leaves no count behind.
    if (!t.file->tryLock(at, 1, true))
        t.throwRecordLocked();
    t.recordLocks.emplace(at, 1);
}

void Table::unlockRecord(std::span<const std::uint8_t> record)
{
    Impl& t = *d;
    // The offset is worked out again from the bytes given, so the caller passes the record it
    // locked. An offset with no lock counted is ignored, and the byte is freed only when the count
    // falls to 0.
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
    // A view into the table's state, not a copy; a caller that needs the bytes beyond the next
    // write must copy them.
    return d->lastWritten;
}

RecordPlace Table::lastWrittenPlace() const
{
    return d->lastWrittenPlace;
}

} // namespace paradox

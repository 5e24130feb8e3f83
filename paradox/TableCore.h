// SPDX-License-Identifier: GPL-3.0-or-later
// The state every part of an open table shares, and what the parts do with it: the header, the block cache and the
// scan window, key order, blob values and record locks. Inside the engine only.
#ifndef PENNADEX_PARADOX_TABLECORE_H
#define PENNADEX_PARADOX_TABLECORE_H

#include "paradox/Block.h"
#include "paradox/CodePage.h"
#include "paradox/File.h"
#include "paradox/Header.h"
#include "paradox/LockFiles.h"
#include "paradox/MemoFile.h"
#include "paradox/PrimaryIndex.h"
#include "paradox/Table.h"

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace paradox {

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
    // The lock file of another Paradox program that made a table opened for writing read-only (see LockFiles.h).
    std::optional<LockFile> otherProgram;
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
    [[noreturn]] void corruptBlock(std::uint32_t block, const std::string& detail) const;
    std::string tableLine() const { return "Table: " + path.string(); }

    // ---- header
    std::uint64_t computeStamp() const;
    void loadHeader();
    // loadHeader() until the change stamp taken before it and after it agree, so that the header, the file size and
    // the stamp returned describe one state of the file, however another program's commit falls among the reads.
    // After a few tries it gives up and returns the stamp from before the last one, which the next refresh then
    // finds changed.
    std::uint64_t loadSteadyHeader();
    void clearCaches();

    // Re-reads the header when the file changed; true when it had.
    bool refreshIfChanged();

    // Keeps the Required marks of PREVIOUS (from the .VAL) when the fields are still the same.
    void applyRequired(const std::vector<Field>& previous);

    // ---- blocks
    std::uint64_t blockOffset(std::uint32_t n) const;
    bool blockInFile(std::uint32_t n) const { return n >= 1 && blockOffset(n) + BlockHeader::kSize <= fileSize; }

    // Checks the header of block N (AVAILABLE bytes present) and returns its record count.
    int checkBlock(std::uint32_t n, const std::uint8_t* data, std::size_t available, BlockHeader& bh) const;
    void decrypt(std::uint32_t n, std::uint8_t* data) const;
    const LoadedBlock& block(std::uint32_t n);
    // Block N's links as stored, its record count unchecked (the block may hold anything).
    BlockHeader rawBlockHeader(std::uint32_t n) const;

    // The next / previous non-empty block after N in the chain, checking the back pointers so that a loop or a
    // broken chain is reported instead of followed.
    std::uint32_t nextNonEmpty(std::uint32_t n) { return nonEmptyAfter(n, true); }
    std::uint32_t priorNonEmpty(std::uint32_t n) { return nonEmptyAfter(n, false); }

    std::uint32_t nonEmptyAfter(std::uint32_t n, bool forward);
    std::uint32_t maxSteps() const;
    std::optional<RowId> firstRow();
    std::optional<RowId> lastRow();

    // ---- scan window
    // The mapping of the file's first fileSize bytes, made again when the size changed; nullptr when scans must
    // read into the window instead.
    const std::uint8_t* mappedFile();
    const std::uint8_t* windowBlock(std::uint32_t n, bool backward, BlockHeader& bh, int& count);
    std::size_t windowLastBytes = 0;

    // ---- keys
    int compareKeys(const std::uint8_t* a, const std::uint8_t* b) const;

    // ---- memo
    MemoFile& memoFile();

    // COMMITTED: as the table was last committed, not with the open transaction's blobs (for the public reads).
    MemoFile& committedMemoFile();
    Value fieldValue(std::span<const std::uint8_t> record, int index, bool committed = false);

    // ---- writing
    void checkWritable() const;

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
    RecordPlace lastWrittenPlace; // and its place then

    std::int64_t recordLockOffset(std::span<const std::uint8_t> record) const;
    [[noreturn]] void throwRecordLocked() const;

    // Writes to a record that someone else is editing are refused.
    void checkNotLockedElsewhere(std::span<const std::uint8_t> record) const;

    // ---- recovery (Recovery.cpp)
    // With the write lock held through LOCKED (a file of this table open for writing): undoes, or keeps when it had
    // completed, a write that a crashed process left with its journal. The caller then reads the header again and
    // calls finishRecovery(). TIDY: a journal that is not valid (a finished one left by a process that ended) is
    // removed.
    Recovery undoInterrupted(File& locked, bool tidy);

    // After undoInterrupted() and a fresh header: the .PX follows the data, and the journal is done.
    void finishRecovery(Recovery result);

    // The start of every write, under the write lock: a crashed writer's change is settled first, then our view
    // follows the file.
    void beginWrite();

    // Forgets the blob changes of a write that will not be committed.
    void discardMemoChanges() noexcept;
};

struct Table::Impl : TableCore
{
};

} // namespace paradox

#endif

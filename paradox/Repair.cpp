// SPDX-License-Identifier: GPL-3.0-or-later
// Repair: the integrity check, the salvage of every readable record, the backup and the journaled rewrite.
#include "paradox/Repair.h"

#include "paradox/Block.h"
#include "paradox/CipherProbe.h"
#include "paradox/CodePage.h"
#include "paradox/Crypt.h"
#include "paradox/Endian.h"
#include "paradox/FieldCodec.h"
#include "paradox/File.h"
#include "paradox/Header.h"
#include "paradox/IntegrityCheck.h"
#include "paradox/Journal.h"
#include "paradox/LockFiles.h"
#include "paradox/MemoFile.h"
#include "paradox/PrimaryIndex.h"
#include "paradox/StoredField.h"
#include "paradox/System.h"
#include "paradox/Table.h"
#include "paradox/ValFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace paradox {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Written in capitals, which is the form companion() takes. repair() walks this list to choose
// what is copied next to the .DB in the backup; a companion that does not exist is passed over.
constexpr const char* kCompanions[] = {".PX", ".MB", ".VAL"};

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale: 'P'
// (80) becomes 'p' (112).
std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// NAME.EXT beside PATH in whichever case exists; the .DB's case when neither does.
fs::path companion(FileSystem& files, const fs::path& path, const std::string& upperExt)
{
    // The first letter of the table's own extension decides which case is tried first. For
    // orders.db and ".PX" that is orders.px, then orders.PX; with neither there, orders.px is
    // returned, so the result may name a file that does not exist and callers test for it. Mixed
    // spellings such as .Px are not tried.
    const std::string ext = path.extension().string();
    const bool lower = ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    const fs::path preferred = fs::path(path).replace_extension(lower ? lowerAscii(upperExt) : upperExt);
    const fs::path other = fs::path(path).replace_extension(lower ? upperExt : lowerAscii(upperExt));
    if (files.exists(preferred))
        return preferred;
    if (files.exists(other))
        return other;
    return preferred;
}

Bytes readWhole(const File& file)
{
    // The size is taken once and the buffer is filled by as many reads as it takes. A read that
    // gives nothing ends the loop, and the buffer is then cut to what arrived, so a file that
    // ended early yields fewer bytes and no invented zeros.
    Bytes bytes(static_cast<std::size_t>(file.size()));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t got = file.readSome(at, bytes.data() + at, bytes.size() - at);
        if (got == 0)
            break;
        at += got;
    }
    bytes.resize(at);
    return bytes;
}

unsigned le16At(const Bytes& b, std::size_t at)
{
    // A word past the end reads as 0, which callers take as "none": a chain or free list whose
    // first-block word is cut off is simply empty.
    return at + 2 <= b.size() ? readLe16(b.data() + at) : 0;
}

std::string hexOffset(std::uint64_t value)
{
    // Room for "0x", the 16 digits of the largest 64-bit value and the terminator. 7936 gives
    // "0x1F00".
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// One thing the salvage could not keep: where it was, why, and its bytes as stored.
struct Drop
{
    // Finished text that names the place and the reason; it goes into the report and the side file
    // as it stands.
    std::string what;
    std::uint64_t offset = 0; // in the .DB
    Bytes bytes;
    bool wholeFile = false; // BYTES are a whole companion file
};

// A record that passed the decoding test, with the place it came from. Block and slot are kept so
// that a record dropped later for a duplicate key can still be named and its stored bytes found
// again.
struct Salvaged
{
    Bytes record; // deciphered
    // Blocks are numbered from 1.
    std::uint32_t block = 0;
    // Slots are numbered from 0; the messages add 1.
    int slot = 0;
};

bool isBlob(const Field& f)
{
    return f.isBlob();
}

// The header to rebuild with and where the damaged file's blocks are.
struct Structure
{
    Header header;
    // Kept apart from header.headerSize because a borrowed header may have another length than the
    // damaged file's: block offsets in the old file are counted from here.
    std::uint64_t dataStart = 0;
    bool borrowed = false;
};

// Reads the damaged table without changing any file. One call of run() fills the public members,
// which repair() then takes over. The .DB's bytes and the structure are held by reference and have
// to outlive the object.
class Salvage
{
public:
    Salvage(FileSystem& files, const fs::path& path, const Bytes& db, const Structure& structure, std::uint32_t key)
        : m_files(files)
        , m_path(path)
        , m_db(db)
        , m_s(structure)
        , m_h(structure.header)
        , m_key(key)
    { }

    void run();

    std::vector<std::string> notes;
    std::vector<Drop> drops;
    // In the order they were read: the chain's blocks first, then those the chain did not reach.
    // The choice between equal keys in repair() rests on this order.
    std::vector<Salvaged> records;
    // Counts the records lost while reading; repair() adds those it drops for a duplicate key.
    std::uint64_t recordsDropped = 0;
    std::uint64_t blobsDropped = 0;
    std::uint64_t blocksDropped = 0;
    // The largest positive Autoincrement value met in the salvaged records, 0 when there is none.
    std::uint32_t autoInc = 0;
    // Set when the .MB is there but its header block is not: the engine cannot read any of its values, and repair
    // does not rewrite the .MB.
    std::string memoUnreadable;

private:
    // N has to be at least 1, since n - 1 is unsigned and would wrap for 0. With data starting at
    // 2048 and blocks of 4096 bytes, block 3 is at 2048 + 2 x 4096 = 10240.
    std::uint64_t blockOffset(std::uint32_t n) const { return m_s.dataStart + std::uint64_t(n - 1) * m_h.blockSize; }
    Bytes storedBytes(std::uint64_t offset, std::size_t count) const
    {
        // A range past the end gives nothing and one that crosses it is shortened, so damaged
        // offsets can be passed in unchecked and callers look at the size they get back.
        if (offset >= m_db.size())
            return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_db.size() - offset));
        return Bytes(m_db.begin() + static_cast<std::ptrdiff_t>(offset),
                     m_db.begin() + static_cast<std::ptrdiff_t>(offset + count));
    }
    void drop(const std::string& what, std::uint64_t offset, std::size_t count)
    {
        // The bytes are taken from the file image and not from a deciphered working copy, so for a
        // protected table they stay enciphered, as the side file says.
        drops.push_back({what, offset, storedBytes(offset, count)});
        notes.push_back("dropped " + what);
    }
    void readBlock(std::uint32_t n);
    // Opens the .MB, once; sets memoUnreadable when its header block is damaged.
    void openMemo();
    // Empty when RECORD decodes; else why not.
    std::string undecodable(const std::uint8_t* record) const;
    // Blanks the blob fields of RECORD whose pointers lead to no value of the .MB, dropping their bytes.
    void checkBlobs(Bytes& record, std::uint32_t block, int slot);
    Bytes memoBlock(std::uint64_t offset);

    FileSystem& m_files;
    fs::path m_path;
    const Bytes& m_db;
    const Structure& m_s;
    const Header& m_h;
    // 0 for a table that is not enciphered. It is handed in separately because repair() may have
    // found another key than the one the structure's header names.
    std::uint32_t m_key;
    std::shared_ptr<const CodePage> m_codePage;
    std::unique_ptr<File> m_memo;
    std::unique_ptr<MemoFile> m_memoReader; // reads the values as the engine does
    bool m_memoOpened = false;
    std::map<std::uint64_t, Bytes> m_memoBlocks;
    // The values already claimed, as block offset and index within the block. Two records pointing
    // at one value cannot both own it, so the first one read keeps it.
    std::set<std::pair<std::uint32_t, int>> m_blobOwners;
};

Bytes Salvage::memoBlock(std::uint64_t offset)
{
    // Gives a copy of the deciphered block, since the cache may be emptied by a later call. M_memo
    // has to be open.
    const auto found = m_memoBlocks.find(offset);
    if (found != m_memoBlocks.end())
        return found->second;
    Bytes bytes(4096);
    // Near the end of the file fewer bytes arrive, and the size tells the caller so. Deciphering
    // works on whole 256-byte pieces; a shorter rest is left as stored.
    bytes.resize(m_memo->readSome(offset, bytes.data(), bytes.size()));
    if (m_key)
        decryptMemoBlock(bytes.data(), bytes.size() / 256 * 256, m_key);
    // Emptied as a whole once it holds more than 256 blocks, which keeps the cache at about 1 MB
    // however large the memo file is.
    if (m_memoBlocks.size() > 256)
        m_memoBlocks.clear();
    m_memoBlocks[offset] = bytes;
    return bytes;
}

void Salvage::openMemo()
{
    if (m_memoOpened)
        return;
    // Set before the attempt, so that a missing or damaged memo file is tried once and not again
    // for each blob field.
    m_memoOpened = true;
    int error = 0;
    const fs::path path = companion(m_files, m_path, ".MB");
    // When the file cannot be opened m_memo stays null and memoUnreadable stays empty. That is a
    // different case from a damaged header block: the table is still repaired, and checkBlobs()
    // drops the values that point into the memo file.
    m_memo = m_files.openFile(path, File::Mode::Read, error);
    if (m_memo) {
        const Bytes head = memoBlock(0);
        try {
            // Thrown inside the try so that this test and a failure of MemoFile::open end in the
            // same handler and give a message of the same form.
            if (head.size() < 3 || head[0] != 0)
                throw Error(ErrorCode::Corrupt, {"", "it does not start with a memo-file header block"});
            m_memoReader = MemoFile::open(path, false, m_key, &m_files);
        } catch (const Error& e) {
            // The second line of an error carries the detail when there is one; the first is used
            // otherwise.
            memoUnreadable
                = path.filename().string() + ": " + (e.lines().size() > 1 ? e.lines()[1] : e.lines().front());
        }
    }
}

std::string Salvage::undecodable(const std::uint8_t* record) const
{
    // Blob fields are passed over here because a bad pointer costs one field and not the record;
    // checkBlobs() deals with them. The first field that fails decides, and its number, counted
    // from 1, goes into the reason.
    for (std::size_t i = 0; i < m_h.fields.size(); ++i) {
        const Field& f = m_h.fields[i];
        if (isBlob(f))
            continue;
        const std::uint8_t* p = record + f.offset;
        // A logical field has three stored forms: 0 for blank, 0x80 and 0x81. Another byte means
        // that the record's bytes are not what the field layout says.
        if (f.type == FieldType::Logical && p[0] != 0 && p[0] != 0x80 && p[0] != 0x81)
            return "field " + std::to_string(i + 1) + " holds " + std::to_string(p[0]) + ", not a logical value";
        // The decoded value is thrown away; what counts is whether decoding throws.
        try {
            decodeField(f, p, *m_codePage);
        } catch (const Error& e) {
            return "field " + std::to_string(i + 1) + " cannot be decoded (" + e.lines().front() + ")";
        }
    }
    return {};
}

void Salvage::checkBlobs(Bytes& record, std::uint32_t block, int slot)
{
    for (std::size_t i = 0; i < m_h.fields.size(); ++i) {
        const Field& f = m_h.fields[i];
        if (!isBlob(f))
            continue;
        // A blob field ends in a 10-byte tail with the pointer and the length; the f.size - 10
        // bytes before it are the part kept in the record. In a 20-byte field that leaves 10
        // bytes.
        const std::uint8_t* tail = record.data() + f.offset + f.size - 10;
        const std::uint32_t pointer = blobPointer(tail);
        const std::uint32_t length = blobLength(tail);
        // A length of 0 means there is no value to look for, whatever the pointer says, so the
        // field is left as it is.
        if (length == 0)
            continue;
        std::string wrong;
        // Without a block the whole value has to sit in the record. In a 20-byte field a length of
        // 10 fits, and a length of 12 has lost its last bytes.
        if (pointer == 0) {
            if (length > static_cast<std::uint32_t>(f.size - 10))
                wrong = "a " + std::to_string(length) + "-byte value with no .MB block";
        } else {
            openMemo();
            // The low byte of the pointer is the index and the rest the block's offset: 0x3005 is
            // entry 5 of the block at 0x3000 (12288). The index 0xFF marks a value with a block of
            // its own.
            const std::uint32_t offset = pointer & 0xFFFFFF00u;
            const int index = static_cast<int>(pointer & 0xFF);
            // The order of the tests matters: the file has to be there before its size is asked
            // for, and the offset has to lie on a block within it before that block is read.
            if (!m_memo) {
                wrong = "a pointer into the memo file, which is missing";
            } else if (offset == 0 || offset % 4096 != 0 || offset >= m_memo->size()) {
                wrong = "a pointer to offset " + std::to_string(offset) + ", not a block of the memo file";
            } else if (m_blobOwners.count({offset, index})) {
                wrong = "a pointer to a value an earlier record holds";
            } else {
                const Bytes head = memoBlock(offset);
                if (head.size() < 12) {
                    wrong = "a pointer to a block cut off by the end of the memo file";
                } else if (index == 0xFF) {
                    // A single-value block holds its length in blocks at byte 1 and the value's
                    // length at byte 3, and the value starts at byte 9. A value of 5000 bytes
                    // needs 5009, so one block of 4096 is too few and two are enough.
                    const std::uint64_t blocks = readLe16(head.data() + 1);
                    const std::uint32_t stored = readLe32(head.data() + 3);
                    if (head[0] != 2)
                        wrong = "a pointer to a block of type " + std::to_string(head[0]) + " at "
                            + std::to_string(offset) + ", not a single-value block";
                    else if (stored != length)
                        wrong = "a " + std::to_string(length) + "-byte value whose block holds "
                            + std::to_string(stored) + " bytes";
                    else if (9 + std::uint64_t(stored) > blocks * 4096 || offset + blocks * 4096 > m_memo->size())
                        wrong = "a value that runs past its blocks or the end of the memo file";
                } else {
                    // The entries are 5 bytes each and start at byte 12. Entry 0 is at 12 and the
                    // last one, 63, at 12 + 315 = 327.
                    const std::size_t entry = 12 + 5 * std::size_t(index);
                    if (head[0] != 3)
                        wrong = "a pointer to a block of type " + std::to_string(head[0]) + " at "
                            + std::to_string(offset) + ", not a block of small values";
                    else if (index >= 64 || entry + 5 > head.size())
                        wrong = "a pointer to entry " + std::to_string(index) + " of a 64-entry block";
                    else {
                        // Start and length are stored in 16-byte units, with the bytes used of the
                        // last unit kept separately. An entry with start 21, 3 chunks and last 8
                        // describes a value at byte 336 of 2 x 16 + 8 = 40 bytes, and that has to
                        // equal the length in the record.
                        const unsigned start = head[entry] * 16u;
                        const unsigned chunks = head[entry + 1];
                        const unsigned last = head[entry + 4];
                        const std::uint64_t stored = chunks == 0 ? 0 : (chunks - 1) * 16ull + last;
                        if (start == 0 || last == 0)
                            wrong = "a pointer to an unused entry of the block at " + std::to_string(offset);
                        else if (stored != length)
                            wrong = "a " + std::to_string(length) + "-byte value whose entry holds "
                                + std::to_string(stored) + " bytes";
                        else if (start + stored > 4096)
                            wrong = "a value that runs past its block";
                    }
                }
            }
            if (wrong.empty() && m_memoReader) {
                // What the walk above cannot tell, the engine's own reading of the value does.
                try {
                    // The value itself is not used. The read is made for the error it throws when
                    // the memo file does not bear out the pointer.
                    m_memoReader->read(
                        std::span<const std::uint8_t>(record.data() + f.offset, std::size_t(f.size - 10)),
                        std::span<const std::uint8_t, 10>(tail, 10),
                        f.type);
                } catch (const Error& e) {
                    wrong = "a value the memo file does not hold as it should ("
                        + (e.lines().size() > 1 ? e.lines()[1] : e.lines().front()) + ")";
                }
            }
            // A value is claimed after it has passed all the tests. A pointer that failed claims
            // nothing, so a later record may still keep the value.
            if (wrong.empty())
                m_blobOwners.insert({offset, index});
        }
        if (wrong.empty())
            continue;
        // The field's place in the .DB: block start, block header, the records before this one,
        // then the field's offset in the record.
        const std::uint64_t at = blockOffset(block) + BlockHeader::kSize
            + std::uint64_t(slot) * std::uint64_t(m_h.recordSize) + std::uint64_t(f.offset);
        drop("field " + std::to_string(i + 1) + " of record " + std::to_string(slot + 1) + " in block "
                 + std::to_string(block) + " (" + wrong + "); the field is left blank",
             at,
             static_cast<std::size_t>(f.size));
        // Zeros in the whole field clear the pointer and the length as well as the part kept in
        // the record. The record then reads as having a blank field, and the rebuilt table has no
        // pointer to the bad place.
        std::fill(record.begin() + f.offset, record.begin() + f.offset + f.size, std::uint8_t{0});
        ++blobsDropped;
    }
}

// Adds what can be kept of block N to records and what cannot to drops. The tests go from coarse
// to fine: a block without a sound header is dropped whole, then single records, then single blob
// fields.
void Salvage::readBlock(std::uint32_t n)
{
    const std::uint64_t offset = blockOffset(n);
    const std::size_t blockSize = static_cast<std::size_t>(m_h.blockSize);
    // A copy, so that deciphering it leaves the file image as it was; drops take their bytes from
    // that image.
    Bytes block = storedBytes(offset, blockSize);
    if (block.size() < static_cast<std::size_t>(BlockHeader::kSize)) {
        drop("block " + std::to_string(n) + " at " + hexOffset(offset) + ": cut off by the end of the file",
             offset,
             block.size());
        ++blocksDropped;
        return;
    }
    // The block's number goes into the cipher together with the key. A block can therefore be read
    // under its own number alone, and repair() has to encipher the repacked blocks under their new
    // ones.
    if (m_key)
        decryptBlock(block.data(), block.size() / 256 * 256, m_key, n);
    const BlockHeader bh = BlockHeader::decode(block.data());
    const int recordSize = m_h.recordSize;
    const int capacity = (m_h.blockSize - BlockHeader::kSize) / recordSize;
    // The stored offset is that of the last record, so an empty block stands one record before the
    // first: -100 for records of 100 bytes. It counts as neither a loss nor a note.
    if (bh.lastOffset == -recordSize)
        return; // empty: whatever it holds was deleted
    // Has to come before the count is taken: a last-record offset of 0 would mean one record, and
    // a wiped block would add a blank record to the table.
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) {
        drop("block " + std::to_string(n) + " at " + hexOffset(offset) + ": every byte is zero", offset, blockSize);
        ++blocksDropped;
        return;
    }
    // A negative offset other than the one for an empty block, or a count above what the block can
    // hold, makes the block's count useless. Where its records end is then unknown, and the whole
    // block goes to the side file.
    const int count = bh.lastOffset < 0 ? -1 : bh.count(recordSize);
    if (count < 0 || count > capacity) {
        drop("block " + std::to_string(n) + " at " + hexOffset(offset) + ": its last-record offset "
                 + std::to_string(bh.lastOffset) + " is not a record boundary inside the block",
             offset,
             blockSize);
        ++blocksDropped;
        return;
    }
    // How many whole records the file really has here, which is less than the header's count when
    // the last block is cut off. With a 6-byte header, 450 bytes left and records of 100 bytes it
    // is 4; further records are reported as cut off one by one.
    const int present = static_cast<int>((block.size() - BlockHeader::kSize) / std::size_t(recordSize));
    for (int slot = 0; slot < count; ++slot) {
        const std::uint64_t at = offset + BlockHeader::kSize + std::uint64_t(slot) * std::uint64_t(recordSize);
        const std::string where = "record " + std::to_string(slot + 1) + " of block " + std::to_string(n);
        if (slot >= present) {
            drop(where + ": cut off by the end of the file", at, static_cast<std::size_t>(recordSize));
            ++recordsDropped;
            continue;
        }
        const std::uint8_t* p = block.data() + BlockHeader::kSize + std::size_t(slot) * std::size_t(recordSize);
        const std::string why = undecodable(p);
        if (!why.empty()) {
            drop(where + ": " + why, at, static_cast<std::size_t>(recordSize));
            ++recordsDropped;
            continue;
        }
        // From here on the record is kept. CheckBlobs() may still blank some of its fields, and it
        // changes this copy.
        Salvaged s{Bytes(p, p + recordSize), n, slot};
        checkBlobs(s.record, n, slot);
        // Records dropped above do not reach this point, so their numbers do not raise the
        // counter. An all-zero field is blank and has no number. The value is capped at 0x7FFFFFFF
        // before it is narrowed to 32 bits.
        for (const Field& f : m_h.fields)
            if (f.type == FieldType::AutoInc && !isAllZero(s.record.data() + f.offset, f.size)) {
                const Value v = decodeField(f, s.record.data() + f.offset, *m_codePage);
                if (const auto* number = std::get_if<std::int64_t>(&v); number && *number > 0)
                    autoInc
                        = std::max(autoInc, static_cast<std::uint32_t>(std::min<std::int64_t>(*number, 0x7FFFFFFF)));
            }
        records.push_back(std::move(s));
    }
}

void Salvage::run()
{
    // Needed before the first block is read, as decoding the fields uses it.
    m_codePage = CodePage::forTable(m_h.codePage, m_h.sortOrderName);
    const std::uint64_t blockSize = static_cast<std::uint64_t>(m_h.blockSize);
    const std::uint64_t dataBytes = m_db.size() > m_s.dataStart ? m_db.size() - m_s.dataStart : 0;
    // Rounded up, so that a last block cut off by the end of the file still counts and gets read
    // as far as it goes. Block numbers are 16-bit words in the file, hence the cap at 65535.
    const std::uint32_t inFile
        = static_cast<std::uint32_t>(std::min<std::uint64_t>((dataBytes + blockSize - 1) / blockSize, 0xFFFF));
    // The counts and links of the damaged file's own common header, whichever header the records are read with.
    const std::uint32_t declared = le16At(m_db, 0x0C);
    const std::uint32_t firstBlock = le16At(m_db, 0x0E);
    const std::uint32_t firstFree = le16At(m_db, 0x4D);

    if (std::any_of(m_h.fields.begin(), m_h.fields.end(), [](const Field& f) { return f.isBlob(); })
        && m_files.exists(companion(m_files, m_path, ".MB")))
        openMemo();
    // Block N's link to the next one in its list, as stored (deciphered); nullopt when the file ends inside it.
    const auto nextLink = [&](std::uint32_t n) -> std::optional<std::uint32_t> {
        // A plain block gives its link from its first 6 bytes. For an enciphered one the whole
        // block is fetched, since the bytes have to be deciphered first.
        Bytes head = storedBytes(blockOffset(n), static_cast<std::size_t>(m_key ? blockSize : 6));
        if (head.size() < 6)
            return std::nullopt;
        if (m_key)
            decryptBlock(head.data(), head.size() / 256 * 256, m_key, n);
        return readLe16(head.data());
    };
    std::vector<std::uint32_t> order;
    std::set<std::uint32_t> seen;
    // The chain is followed from the damaged file's first block until a link is 0, leads past the
    // end, comes back to a block already seen or cannot be read. Blocks collected up to that point
    // are kept; the ones behind a broken link are picked up below.
    for (std::uint32_t n = firstBlock; n != 0;) {
        if (n > inFile) {
            notes.push_back("the chain links to block " + std::to_string(n) + ", past the end of the file");
            break;
        }
        if (!seen.insert(n).second) {
            notes.push_back("the chain comes back to block " + std::to_string(n));
            break;
        }
        // Added before its link is read, so that a block cut off by the end of the file is still
        // examined and reported.
        order.push_back(n);
        const std::optional<std::uint32_t> next = nextLink(n);
        if (!next)
            break;
        n = *next;
    }
    // The free list, as far as it leads through blocks that are not the chain's: a link into the chain is damage,
    // and what follows it is no free block.
    std::set<std::uint32_t> free;
    for (std::uint32_t n = firstFree; n != 0 && n <= inFile;) {
        if (seen.count(n)) {
            notes.push_back("the free-block list runs into block " + std::to_string(n) + " of the chain");
            break;
        }
        // A free list that runs in a circle ends here. The blocks found so far are still taken as
        // free.
        if (!free.insert(n).second)
            break;
        const std::optional<std::uint32_t> next = nextLink(n);
        if (!next)
            break;
        n = *next;
    }

    // The blocks that neither list reached are read as well, since a broken link hides sound
    // blocks behind it. The search stops at the header's own block count, or at the end of the
    // file when that comes first. With blocks 1 and 2 in the chain, 4 free and 5 counted, blocks 3
    // and 5 are added.
    const std::uint32_t counted = std::min(declared, inFile);
    std::uint64_t leftOut = 0;
    for (std::uint32_t n = 1; n <= counted; ++n) {
        if (seen.count(n) || free.count(n))
            continue;
        order.push_back(n);
        ++leftOut;
    }
    if (leftOut > 0)
        notes.push_back(std::to_string(leftOut) + (leftOut == 1 ? " block" : " blocks")
                        + " the chain does not reach were read as well");
    // The chain's blocks come first in the list, so their records win over those of the left-out
    // blocks, both for a blob value claimed twice and for equal keys.
    for (std::uint32_t n : order)
        readBlock(n);
}

// The header to read the damaged table with: its own when that decodes, else the borrowed one. Empty, with WHY
// set, when there is none to trust.
std::optional<Structure> chooseStructure(FileSystem& files,
                                         const fs::path& path,
                                         const Bytes& db,
                                         const RepairOptions& options,
                                         std::vector<std::string>& notes,
                                         std::string& why)
{
    const std::string name = path.filename().string();
    std::string ownProblem;
    try {
        Structure s;
        // When the table's own header decodes it is used, and no other table is looked at even if
        // one was given.
        s.header = Header::decode(db.data(), db.size(), path);
        s.dataStart = static_cast<std::uint64_t>(s.header.headerSize);
        return s;
    } catch (const Error& e) {
        ownProblem = e.lines().size() > 1 ? e.lines()[1] : e.lines().front();
    }
    if (!options.structureFrom) {
        why = name + ": the header cannot be trusted (" + ownProblem
            + "); give an intact table of the same layout with --structure-from to take the fields from";
        return std::nullopt;
    }
    Bytes donor;
    {
        const std::unique_ptr<File> file = openFile(files, *options.structureFrom, File::Mode::Read);
        donor = readWhole(*file);
    }
    Structure s;
    s.borrowed = true;
    try {
        // Just the header part of the donor is handed to the decoder: the length it states, but at
        // least the 0x58 bytes of the common header, and no more than the file has.
        const std::size_t headerSize
            = donor.size() >= 4 ? static_cast<std::size_t>(Header::peekHeaderSize(donor.data())) : 0;
        s.header = Header::decode(
            donor.data(), std::min(donor.size(), std::max<std::size_t>(headerSize, 0x58)), *options.structureFrom);
    } catch (const Error& e) {
        why = options.structureFrom->filename().string() + ": its header cannot be read either ("
            + (e.lines().size() > 1 ? e.lines()[1] : e.lines().front()) + ")";
        return std::nullopt;
    }
    // The two words that can still be compared although the header as a whole does not decode. A
    // file too short to have them gives 0, which counts as disagreement.
    const int ownRecordSize = db.size() >= 2 ? static_cast<int>(le16At(db, 0)) : 0;
    const int ownBlockSize = db.size() > 5 ? db[5] * 1024 : 0;
    const bool agrees = ownRecordSize == s.header.recordSize && ownBlockSize == s.header.blockSize;
    // A structure that was only guessed has to match the damaged file in both sizes, or nothing is
    // repaired. One the caller named outright is used in spite of a mismatch, with a note in the
    // report.
    if (!agrees && options.structureIsGuess) {
        why = name + ": the header cannot be trusted (" + ownProblem + "), and its record size ("
            + std::to_string(ownRecordSize) + ") or block size (" + std::to_string(ownBlockSize)
            + ") is not the one of " + options.structureFrom->filename().string()
            + "; give an intact table of the same layout with --structure-from";
        return std::nullopt;
    }
    notes.push_back("the header cannot be trusted (" + ownProblem + "); its structure was taken from "
                    + options.structureFrom->string());
    if (!agrees)
        notes.push_back("the damaged header's record size " + std::to_string(ownRecordSize) + " or block size "
                        + std::to_string(ownBlockSize)
                        + " differs from the borrowed structure's; the borrowed one was used");
    // The damaged file's blocks start where its own header said, when that word is sane.
    const std::uint64_t own = le16At(db, 2);
    // The word is believed when it lies between the size of the common header and the end of the
    // file. Otherwise the donor's header size is the best estimate of where block 1 starts.
    s.dataStart = own >= static_cast<std::uint64_t>(Header::kCommonSize) && own <= db.size()
        ? own
        : static_cast<std::uint64_t>(s.header.headerSize);
    // What is the damaged table's own and not its layout's: its password, its Autoincrement counter, its write
    // counters.
    Header& h = s.header;
    if (db.size() >= 0x58) {
        h.changeCount1 = db[0x2D];
        h.autoInc = readLe32(db.data() + 0x49);
        // The key is at 0x5C in files with a data header and at 0x25 in the others; the donor's
        // header decides which. It is put into the field and into the raw bytes, because the new
        // table's header is built from the raw bytes and would otherwise carry the donor's key.
        const std::uint32_t key
            = h.hasDataHeader() ? (db.size() >= 0x60 ? readLe32(db.data() + 0x5C) : 0) : readLe32(db.data() + 0x25);
        h.encryption = key;
        if (h.hasDataHeader())
            writeLe32(h.raw.data() + 0x5C, key);
        else
            writeLe32(h.raw.data() + 0x25, key);
    }
    return s;
}

// Holds the open lock and the write lock of the table for as long as the object lives. They are
// taken in that order and given back in the reverse one. A lock that cannot be had raises
// TableLocked. The file has to outlive this object.
class Locks
{
public:
    Locks(File& file, const fs::path& path)
        : m_file(file)
    {
        auto busy = [&] { return Error(ErrorCode::TableLocked, {"Table is busy.", "File: " + path.string()}); };
        if (!m_file.tryLock(File::kOpenLock, 1, true))
            throw busy();
        m_open = true;
        if (!m_file.tryLock(File::kWriteLock, 1, true))
            throw busy();
        m_write = true;
    }
    ~Locks()
    {
        if (m_write)
            m_file.unlock(File::kWriteLock, 1);
        if (m_open)
            m_file.unlock(File::kOpenLock, 1);
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;

private:
    File& m_file;
    bool m_open = false;
    bool m_write = false;
};

// Runs the integrity check as `pennadex-db check` does (checkTable); returns its lines. Throws what opening throws for
// reasons that say nothing of the table's soundness.
std::vector<std::string>
checkLines(const fs::path& path, const std::vector<std::string>& passwords, FileSystem& files, int& problems)
{
    // The check writes its findings as text to a stream; that text is split into lines for the
    // report. PROBLEMS gets the number checkTable returns, and 0 is what repair() takes as a
    // consistent table.
    std::ostringstream out;
    OpenOptions options;
    options.passwords = passwords;
    options.fileSystem = &files;
    problems = checkTable(path, out, options);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string stamp()
{
    // Local time down to the second. Two repairs within one second get the same stamp, which
    // repair() resolves with a number behind the name.
    const std::tm local = os::localTime(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Whether MEMO holds nothing but zeros from OFFSET to SIZE, its end.
bool zerosToTheEnd(const File& memo, std::uint64_t offset, std::uint64_t size)
{
    Bytes bytes(64 * 1024);
    for (std::uint64_t at = offset; at < size;) {
        // Read in pieces of 64 KB, the last one cut to SIZE. A read that gives nothing counts as
        // the end.
        const std::size_t got = memo.readSome(
            at, bytes.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - at)));
        if (got == 0)
            return true;
        if (!std::all_of(
                bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got), [](std::uint8_t b) { return b == 0; }))
            return false;
        at += got;
    }
    return true;
}

// The block headers that make the .MB (SIZE bytes, enciphered with KEY) walkable again, when the walk the engine makes
// for free space meets a block it cannot pass (a damaged header) or a free run over a value that is kept: every
// stretch of blocks that no kept value of RECORDS uses becomes one free run. Each as its offset and the first 256
// bytes of its block to write, as stored. Empty when the walk passes every block, and the .MB is left as it is.
std::vector<std::pair<std::uint64_t, Bytes>> freeSpaceRepairs(const File& memo,
                                                              std::uint64_t size,
                                                              std::uint32_t key,
                                                              const std::vector<Salvaged>& records,
                                                              const std::vector<Field>& fields)
{
    constexpr std::uint64_t kBlock = 4096;
    constexpr std::size_t kHead = 256;
    // Rounded up, so that a last block the file ends inside is part of the walk.
    const std::uint64_t blocks = (size + kBlock - 1) / kBlock;
    const auto head = [&](std::uint64_t block) {
        // The buffer starts as zeros, so a block the file ends inside gives zeros for the missing
        // bytes. 256 bytes are read because the cipher works on pieces of that size and the fields
        // needed are in the first one.
        Bytes bytes(kHead, 0);
        memo.readSome(block * kBlock, bytes.data(), bytes.size());
        if (key)
            decryptMemoBlock(bytes.data(), bytes.size(), key);
        return bytes;
    };
    // The blocks of the kept values: a single-value block and the blocks it spans, or a block of small values.
    std::map<std::uint64_t, std::uint64_t> used;
    for (const Salvaged& s : records)
        for (const Field& f : fields) {
            if (!f.isBlob())
                continue;
            const std::uint8_t* tail = s.record.data() + f.offset + f.size - 10;
            const std::uint32_t pointer = blobPointer(tail);
            if (pointer == 0 || blobLength(tail) == 0)
                continue;
            const std::uint64_t block = (pointer & 0xFFFFFF00u) / kBlock;
            // The index 0xFF means a value with its own blocks, whose number is in the block's
            // header; other indexes lie in a block of small values, which is one block. The span
            // is at least 1, so that the walks below always move forward.
            const std::uint64_t span = (pointer & 0xFF) == 0xFF ? std::max(1u, le16At(head(block), 1)) : 1;
            used[block] = std::max(used[block], span);
        }
    bool passes = true;
    // The walk starts behind the header block and jumps over the kept values. With a kept value in
    // blocks 2 to 4 it looks at block 1, goes on to 2, jumps to 5 and reads the header there.
    for (std::uint64_t b = 1; b < blocks;) {
        if (const auto u = used.find(b); u != used.end()) {
            b += u->second;
            continue;
        }
        const Bytes h = head(b);
        const std::uint64_t count = le16At(h, 1);
        // A block of small values (type 3) is one block long; a single-value block (2) and a free
        // run (4) state their length. Another type or a length of 0 gives no way to step on, and
        // ends the walk.
        const std::uint64_t span = h[0] == 3 ? 1 : (h[0] == 2 || h[0] == 4) && count > 0 ? count : 0;
        if (span == 0) {
            passes = zerosToTheEnd(memo, b * kBlock, size); // unused space the engine takes as free
            break;
        }
        const auto next = used.upper_bound(b);
        // A free run that reaches a kept value is damage although it can be stepped over. A run of
        // 4 blocks from block 5 with a kept value in block 7 is such a case, since 7 < 9.
        if (h[0] == 4 && next != used.end() && next->first < b + span) {
            passes = false; // the engine would write new values over a kept one
            break;
        }
        b += span;
    }
    std::vector<std::pair<std::uint64_t, Bytes>> out;
    if (passes)
        return out;
    // The second walk ignores the old headers and goes by the kept values alone: each gap from B
    // up to the next kept block, or to the end of the file, is marked free. Blocks of dropped
    // values become free in this way too.
    for (std::uint64_t b = 1; b < blocks;) {
        if (const auto u = used.find(b); u != used.end()) {
            b += u->second;
            continue;
        }
        const auto next = used.upper_bound(b);
        const std::uint64_t end = next == used.end() ? blocks : next->first;
        // The length of a run is a 16-bit word, so a longer gap is split: 70000 blocks give one
        // run of 65535 and one of 4465.
        for (std::uint64_t at = b; at < end; at += 0xFFFF) {
            // The old first 256 bytes are kept apart from the type and the length, then enciphered
            // again as one piece. The rest of the block does not have to be rewritten.
            Bytes h = head(at);
            h[0] = 4;
            writeLe16(h.data() + 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFF, end - at)));
            if (key)
                encryptMemoBlock(h.data(), h.size(), key);
            out.emplace_back(at * kBlock, std::move(h));
        }
        b = end;
    }
    return out;
}

void writeNew(FileSystem& files, const fs::path& path, const Bytes& bytes)
{
    const std::unique_ptr<File> file = openFile(files, path, File::Mode::CreateNew);
    if (!bytes.empty())
        file->writeAt(0, bytes.data(), bytes.size());
    // Synced before returning. The table is changed only after its copies have been written
    // through this function, so they have to be on disk by then.
    file->sync();
}

std::string sideFileText(const fs::path& table, const std::vector<Drop>& drops)
{
    std::string text = "What repair could not keep of " + table.string()
        + ", each with the bytes the .DB held there before the repair (hexadecimal;\n"
          "a protected table's as stored, enciphered). The backup beside this file holds the whole table.\n";
    for (const Drop& d : drops) {
        text += "\n" + d.what + "\n"
            + (d.wholeFile ? std::string("the whole file") : ".DB offset " + hexOffset(d.offset)) + ", "
            + std::to_string(d.bytes.size()) + " bytes:\n";
        // Rows of 32 bytes, each with its offset inside the dropped piece in front. 40 bytes give
        // a row 000000 and a row 000020 with the last 8.
        for (std::size_t i = 0; i < d.bytes.size(); i += 32) {
            char line[24];
            std::snprintf(line, sizeof line, "%06zx ", i);
            text += line;
            for (std::size_t k = i; k < std::min(d.bytes.size(), i + 32); ++k) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", d.bytes[k]);
                text += hex;
            }
            text += '\n';
        }
    }
    return text;
}

} // namespace

// Checks, salvages, backs up and then rewrites, in that order. Up to the backup a real run changes
// nothing but what an interrupted write left behind, and a dry run returns before the new table is
// built, with the report it has so far. Outcomes such as CannotRepair are returned in the report;
// a busy table or a missing password is thrown.
RepairReport repair(const std::filesystem::path& path, const RepairOptions& options, FileSystem* fileSystem)
{
    FileSystem& files = fileSystem ? *fileSystem : FileSystem::byDefault();
    RepairReport report;
    report.dryRun = options.dryRun;
    const std::string name = path.filename().string();

    int problems = 0;
    report.findings = checkLines(path, options.passwords, files, problems);
    // A table with nothing wrong is left before any lock is taken or the file is opened for
    // writing.
    if (problems == 0) {
        report.outcome = RepairOutcome::Consistent;
        return report;
    }
    if (!options.dryRun) {
        // Another Paradox program, which sees none of our locks, may be writing the table (see LockFiles.h).
        const LockFiles lockFiles = findLockFiles(files, path);
        if (const LockFile* held = lockFiles.held())
            throw heldByAnotherProgram(path, *held);
    }

    // A dry run opens the table for reading, takes no locks and leaves a journal where it is. The
    // file is declared before the locks so that these are released while it is still open.
    const std::unique_ptr<File> file = openFile(files, path, options.dryRun ? File::Mode::Read : File::Mode::ReadWrite);
    std::optional<Locks> locks;
    if (!options.dryRun) {
        locks.emplace(*file, path);
        // A write (or a repair) that a crash cut short is settled first, as the next opener would.
        const fs::path journal = journalPath(path);
        if (files.exists(journal)) {
            // A journal that gives nothing readable is not applied, and is removed below like one
            // that has been settled.
            if (const std::optional<Journal> j = readJournal(files, journal)) {
                std::unique_ptr<File> memo;
                if (j->memoSize) {
                    int error = 0;
                    memo = files.openFile(companion(files, path, ".MB"), File::Mode::ReadWrite, error);
                }
                const Recovery settled = applyJournal(*j, *file, memo.get(), false);
                // A journal that does not fit stops the repair and is left in place, since it may
                // describe bytes the table still needs.
                if (settled == Recovery::SetAside) {
                    report.outcome = RepairOutcome::CannotRepair;
                    report.actions.push_back(name
                                             + ": the journal of an interrupted write does not fit the table; "
                                               "move "
                                             + journal.string() + " away and repair again");
                    return report;
                }
                report.actions.push_back(name
                                         + (settled == Recovery::Kept
                                                ? ": an interrupted write had completed and was kept"
                                                : ": an interrupted write was undone"));
            }
            files.remove(journal);
        }
    }
    // Read after the journal has been settled, as that may have changed the file. The salvage, the
    // backup and the journal of the rewrite all work from these bytes.
    const Bytes db = readWhole(*file);

    std::string why;
    const std::optional<Structure> structure = chooseStructure(files, path, db, options, report.actions, why);
    if (!structure) {
        report.outcome = RepairOutcome::CannotRepair;
        report.actions.push_back(why);
        return report;
    }
    // A copy, which takes the new counts and possibly another key. The salvage goes on using the
    // structure as it was read.
    Header header = structure->header;
    std::uint32_t key = header.encryption;
    // Entered when the header names a key and none of the passwords given leads to it.
    if (key != 0 && std::none_of(options.passwords.begin(), options.passwords.end(), [&](const std::string& p) {
            return passwordChecksum(p) == key;
        })) {
        // The key field may be damaged itself: the blocks tell whether they are plain, or enciphered with the key of
        // a password given (CipherProbe.h).
        std::vector<std::uint32_t> keys{key};
        for (const std::string& p : options.passwords)
            keys.push_back(passwordChecksum(p));
        // The first 256 bytes of the memo file, where there is one, serve as further evidence for
        // the key. A memo file that cannot be opened just leaves this empty.
        Bytes memoHead;
        if (const fs::path mb = companion(files, path, ".MB"); files.exists(mb)) {
            int error = 0;
            if (const std::unique_ptr<File> m = files.openFile(mb, File::Mode::Read, error)) {
                memoHead.resize(256);
                memoHead.resize(m->readSome(0, memoHead.data(), memoHead.size()));
            }
        }
        const std::optional<std::uint32_t> told = keyOfBlocks(db, header, structure->dataStart, keys, memoHead);
        // Without an answer, or with the header's own key as the answer, the table really is
        // protected by a password that was not given.
        if (!told || *told == key)
            throw Error(ErrorCode::PasswordRequired,
                        {"Insufficient table rights for operation. Password required.", "File: " + path.string()});
        report.actions.push_back(
            name + ": the header names the key " + hexOffset(key) + ", but the blocks are "
            + (*told == 0 ? std::string("not enciphered") : "enciphered with the key of the password given")
            + ": the key field is damaged, and is written anew");
        key = *told;
        header.encryption = key;
        // The new .DB starts with the raw header bytes, so setting the field alone would write the
        // damaged key back.
        writeLe32(header.raw.data() + (header.hasDataHeader() ? 0x5C : 0x25), key);
    }

    Salvage salvage(files, path, db, *structure, key);
    salvage.run();
    // Here the repair ends before anything is written. Going on would drop the blob values
    // although the memo file may still hold them.
    if (!salvage.memoUnreadable.empty()) {
        report.outcome = RepairOutcome::CannotRepair;
        report.actions.push_back(salvage.memoUnreadable
                                 + "; none of its values can be read, and repair does not rewrite the memo file");
        return report;
    }
    for (const std::string& note : salvage.notes)
        report.actions.push_back(name + ": " + note);

    // Key order, the first of equal keys kept (chain order first, then the blocks the chain left out).
    std::vector<Salvaged>& records = salvage.records;
    std::vector<Drop> drops = std::move(salvage.drops);
    if (header.keyFields > 0) {
        const auto codePage = CodePage::forTable(header.codePage, header.sortOrderName);
        const bool byteOrder = isByteOrderSort(header.sortOrderId, header.sortOrderName);
        const Field& lastKey = header.fields[static_cast<std::size_t>(header.keyFields - 1)];
        // The key fields are the first fields of the record, so the key is its leading bytes up to
        // the end of the last key field.
        const std::size_t keySize = static_cast<std::size_t>(lastKey.offset + lastKey.size);
        const auto compare = [&](const Bytes& a, const Bytes& b) {
            if (byteOrder)
                return std::memcmp(a.data(), b.data(), keySize);
            // Alpha fields are compared by their folded bytes first and by the stored bytes when
            // those are equal. Two keys that fold alike, differing in case for example, therefore
            // stand next to each other but are not equal, and both are kept. The result is 0 just
            // when all key bytes are the same.
            const auto& fold = codePage->collation().fold;
            for (int i = 0; i < header.keyFields; ++i) {
                const Field& f = header.fields[static_cast<std::size_t>(i)];
                if (f.type == FieldType::Alpha)
                    for (int k = 0; k < f.size; ++k) {
                        const std::uint8_t x = fold[a[std::size_t(f.offset + k)]];
                        const std::uint8_t y = fold[b[std::size_t(f.offset + k)]];
                        if (x != y)
                            return x < y ? -1 : 1;
                    }
                const int c = std::memcmp(a.data() + f.offset, b.data() + f.offset, static_cast<std::size_t>(f.size));
                if (c)
                    return c;
            }
            return 0;
        };
        // The sort has to be stable: among equal keys the record read first stays in front, and
        // that is the one kept.
        std::stable_sort(records.begin(), records.end(), [&](const Salvaged& a, const Salvaged& b) {
            return compare(a.record, b.record) < 0;
        });
        // After sorting, equal keys are neighbours, so comparing with the last kept record finds
        // every duplicate.
        std::vector<Salvaged> unique;
        unique.reserve(records.size());
        for (Salvaged& s : records) {
            if (!unique.empty() && compare(unique.back().record, s.record) == 0) {
                const std::string what = "record " + std::to_string(s.slot + 1) + " of block " + std::to_string(s.block)
                    + ": its key is that of record " + std::to_string(unique.back().slot + 1) + " of block "
                    + std::to_string(unique.back().block) + ", which was kept";
                const std::uint64_t at = structure->dataStart + std::uint64_t(s.block - 1) * header.blockSize
                    + BlockHeader::kSize + std::uint64_t(s.slot) * header.recordSize;
                // Taken from the file image, so still enciphered for a protected table. Both ends
                // are held within the file.
                Bytes stored(
                    db.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at, db.size())),
                    db.begin()
                        + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at + header.recordSize, db.size())));
                drops.push_back({what, at, std::move(stored)});
                report.actions.push_back(name + ": dropped " + what);
                ++salvage.recordsDropped;
                continue;
            }
            unique.push_back(std::move(s));
        }
        records = std::move(unique);
    }
    // Validity checks the engine cannot read keep the table from opening at all: the .VAL goes (its backup keeps it).
    const fs::path valPath = companion(files, path, ".VAL");
    bool dropVal = false;
    if (files.exists(valPath)) {
        try {
            readValidityChecks(valPath, header.numFields, &files);
        } catch (const Error& e) {
            dropVal = true;
            std::string unreadable;
            // The first line of the error and its "File:" lines are left out, as the message
            // already names the file.
            for (std::size_t i = 1; i < e.lines().size(); ++i)
                if (e.lines()[i].rfind("File: ", 0) != 0)
                    unreadable += (unreadable.empty() ? "" : " ") + e.lines()[i];
            const std::string what = valPath.filename().string() + ": the validity checks cannot be read (" + unreadable
                + "); the file is removed, and with it the fields' Required marks";
            int error = 0;
            Bytes stored;
            if (const std::unique_ptr<File> val = files.openFile(valPath, File::Mode::Read, error))
                stored = readWhole(*val);
            drops.push_back({what, 0, std::move(stored), true});
            report.actions.push_back(name + ": dropped " + what);
        }
    }
    report.recordsKept = records.size();
    report.recordsDropped = salvage.recordsDropped;
    report.blobsDropped = salvage.blobsDropped;
    report.blocksDropped = salvage.blocksDropped;
    // Written after the duplicates were removed, so the numbers are those of the table to be
    // written.
    report.actions.push_back(name + ": " + std::to_string(records.size()) + " records kept, "
                             + std::to_string(salvage.recordsDropped) + " records, "
                             + std::to_string(salvage.blocksDropped) + " unreadable blocks and "
                             + std::to_string(salvage.blobsDropped) + " blob values dropped");
    report.outcome = drops.empty() ? RepairOutcome::Repaired : RepairOutcome::RepairedWithDrops;
    // A memo file that ends inside its last block (the values kept above are all before its end) is filled out with
    // zeros to whole blocks, as the engine and other programs read it. One whose blocks the engine cannot walk for
    // free space, which keeps it from writing any value, has the space between the kept values marked free.
    const fs::path memoPath = companion(files, path, ".MB");
    std::unique_ptr<File> memo;
    std::uint64_t memoSize = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> memoHeads;
    if (files.exists(memoPath)) {
        memo = openFile(files, memoPath, options.dryRun ? File::Mode::Read : File::Mode::ReadWrite);
        memoSize = memo->size();
        if (memoSize % 4096 != 0)
            report.actions.push_back(memoPath.filename().string() + ": ends " + std::to_string(memoSize % 4096)
                                     + " bytes into its last block; filled out with zeros to a whole block");
        // Works on the records that are left after the duplicates were dropped, so the values of a
        // dropped duplicate count as unused space.
        memoHeads = freeSpaceRepairs(*memo, memoSize, key, records, header.fields);
        if (!memoHeads.empty())
            report.actions.push_back(memoPath.filename().string()
                                     + ": its blocks cannot be walked for free space (a damaged block header); the "
                                       "blocks no value kept uses are marked free, in "
                                     + std::to_string(memoHeads.size()) + (memoHeads.size() == 1 ? " run" : " runs"));
        // With nothing to fill and nothing to mark the file is closed. From here on an open memo
        // means that there is something to write to it.
        if (memoSize % 4096 == 0 && memoHeads.empty())
            memo.reset();
    }
    if (options.dryRun)
        return report;

    // The new .DB: the header with its counts, the records packed into blocks 1..n in one chain.
    const int recordSize = header.recordSize;
    const std::size_t blockSize = static_cast<std::size_t>(header.blockSize);
    // A block holds whole records only. With blocks of 2048 bytes, a 6-byte header and records of
    // 100 bytes, 20 fit; 45 records then take (45 + 19) / 20 = 3 blocks, and no records take none.
    const std::size_t perBlock = (blockSize - BlockHeader::kSize) / static_cast<std::size_t>(recordSize);
    const std::uint32_t blocks = static_cast<std::uint32_t>((records.size() + perBlock - 1) / perBlock);
    if (blocks > 0xFFFF) {
        report.outcome = RepairOutcome::CannotRepair;
        report.actions.push_back(name + ": the records do not fit the 65535 blocks a table can have");
        return report;
    }
    // The counts describe the packed table: blocks 1 to n in one chain with no free ones. Without
    // records the first and last block are both 0.
    header.numRecords = static_cast<std::uint32_t>(records.size());
    header.nextBlock = blocks;
    header.fileBlocks = blocks;
    header.firstBlock = blocks > 0 ? 1 : 0;
    header.lastBlock = blocks;
    header.firstFreeBlock = 0;
    // The counter is one byte and wraps from 255 to 0.
    header.changeCount1 = (header.changeCount1 + 1) & 0xFF;
    // The larger of the header's counter and the highest number found in the records, so that a
    // damaged counter does not lead to numbers already in use.
    header.autoInc = std::max(header.autoInc, salvage.autoInc);
    header.encodeCounters();
    Bytes image(header.raw);
    std::vector<IndexEntry> level1;
    const std::size_t keySize = header.keyFields > 0
        ? static_cast<std::size_t>(header.fields[std::size_t(header.keyFields - 1)].offset
                                   + header.fields[std::size_t(header.keyFields - 1)].size)
        : 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        Bytes block(blockSize, 0);
        const std::size_t first = b * perBlock;
        const std::size_t count = std::min(perBlock, records.size() - first);
        BlockHeader bh;
        // B counts from 0 and block numbers from 1. In a table of 3 blocks the first has next 2
        // and prev 0, the last next 0 and prev 2.
        bh.next = b + 1 < blocks ? b + 2 : 0;
        bh.prev = b;
        bh.setCount(static_cast<int>(count), recordSize);
        bh.encode(block.data());
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(block.data() + BlockHeader::kSize + i * std::size_t(recordSize),
                        records[first + i].record.data(),
                        static_cast<std::size_t>(recordSize));
        // One index entry for each block, with the key of its first record. It is taken from the
        // plain record, before the block is enciphered.
        if (keySize)
            level1.push_back({Bytes(records[first].record.begin(),
                                    records[first].record.begin() + static_cast<std::ptrdiff_t>(keySize)),
                              b + 1,
                              static_cast<std::uint32_t>(count)});
        if (key)
            encryptBlock(block.data(), block.size() / 256 * 256, key, b + 1);
        image.insert(image.end(), block.begin(), block.end());
    }

    // The backup, and the side file beside it, made durable before the table is touched.
    const fs::path folder = folderOf(path);
    std::vector<fs::path> sources{path};
    for (const char* ext : kCompanions) {
        const fs::path c = companion(files, path, ext);
        if (files.exists(c))
            sources.push_back(c);
    }
    const std::string base = path.stem().string() + ".backup-" + stamp();
    fs::path backup;
    for (int n = 1;; ++n) {
        const std::string candidate = base + (n > 1 ? "-" + std::to_string(n) : "");
        backup = folder / candidate;
        // A name is used when neither the side file nor any of the copies exists under it. All
        // files of one backup thus share a base name, and an older backup is not touched. The
        // second try ends in "-2".
        bool taken = files.exists(fs::path(backup).concat(".dropped.txt"));
        for (const fs::path& source : sources)
            taken = taken || files.exists(fs::path(backup).concat(source.extension().string()));
        if (!taken)
            break;
    }
    report.backup = backup;
    for (const fs::path& source : sources) {
        const fs::path target = fs::path(backup).concat(source.extension().string());
        if (source == path) {
            // The copy is made from the bytes the salvage worked on, without reading the table
            // again.
            writeNew(files, target, db);
        } else {
            const std::unique_ptr<File> in = openFile(files, source, File::Mode::Read);
            writeNew(files, target, readWhole(*in));
        }
        report.backupFiles.push_back(target);
    }
    if (!drops.empty()) {
        report.sideFile = fs::path(backup).concat(".dropped.txt");
        const std::string text = sideFileText(path, drops);
        writeNew(files, report.sideFile, Bytes(text.begin(), text.end()));
    }
    files.syncDirectory(folder);
    // A .VAL the engine cannot read keeps the table from opening, the repaired one too: it goes before the rewrite,
    // its backup now durable, so that no crash leaves the repaired .DB beside it.
    if (dropVal) {
        files.remove(valPath);
        files.syncDirectory(folder);
    }

    // The rewrite under the rollback journal: one region over the whole file, zeros past the new end.
    const std::uint64_t oldSize = db.size();
    // Filled up to the old length when the new table is shorter, so the file does not shrink while
    // the journal may still have to bring the old contents back. It is cut to size after the
    // journal has been ended.
    Bytes after = image;
    if (after.size() < oldSize)
        after.resize(static_cast<std::size_t>(oldSize), 0);
    Journal journal;
    journal.tableSize = oldSize;
    const std::size_t common = static_cast<std::size_t>(Header::kCommonSize);
    // A file shorter than the common header is padded with zeros, so that both header copies in
    // the journal have the same length.
    journal.headerBefore.assign(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(std::min(common, db.size())));
    journal.headerBefore.resize(common, 0);
    journal.headerAfter.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(common));
    journal.add(JournalFile::Table, *file, oldSize, 0, after);
    // For a memo file of 10000 bytes, which ends 1808 bytes into its third block, these are 2288
    // zeros. Empty when the file ends on a block boundary.
    const Bytes memoFill(memo && memoSize % 4096 ? static_cast<std::size_t>(4096 - memoSize % 4096) : 0, 0);
    if (memo) {
        journal.memoSize = memoSize;
        if (!memoFill.empty())
            journal.add(JournalFile::Memo, *memo, memoSize, memoSize, memoFill);
        for (const auto& [offset, bytes] : memoHeads)
            journal.add(JournalFile::Memo, *memo, memoSize, offset, bytes);
    }
    const fs::path journalFile = journalPath(path);
    // The journal has to be written before the first byte of the table or the memo file changes,
    // as it is what an opener settles an interrupted rewrite with.
    writeJournal(files, journalFile, journal);
    file->writeAt(0, after.data(), after.size());
    file->sync();
    if (memo) {
        if (!memoFill.empty())
            memo->writeAt(memoSize, memoFill.data(), memoFill.size());
        for (const auto& [offset, bytes] : memoHeads)
            memo->writeAt(offset, bytes.data(), bytes.size());
        memo->sync();
    }
    // The index is written anew from the entries gathered while packing, after the blocks they
    // point to have been synced. A table without key fields has none to write.
    if (header.keyFields > 0) {
        const std::span<const Field> keyFields(header.fields.data(), static_cast<std::size_t>(header.keyFields));
        PrimaryIndex::write(companion(files, path, ".PX"),
                            keyFields,
                            level1,
                            header.versionByte,
                            header.sortOrderId,
                            header.codePage,
                            2,
                            &files);
    }
    // Comes after the table, the memo file and the index are written, and before the file is
    // shortened: from here on the old contents are no longer to be brought back.
    endJournal(files, journalFile);
    if (image.size() < oldSize) {
        file->truncate(image.size());
        file->sync();
    }
    files.remove(journalFile);
    // Released before the table is checked again, because the check opens it on its own.
    locks.reset();

    int left = 0;
    std::vector<std::string> afterCheck = checkLines(path, options.passwords, files, left);
    // Findings are reported as remaining when the second check still counts problems; otherwise
    // the list stays empty.
    if (left > 0)
        report.remaining = std::move(afterCheck);
    return report;
}

} // namespace paradox

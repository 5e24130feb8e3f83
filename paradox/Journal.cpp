// SPDX-License-Identifier: GPL-3.0-or-later
// Writing, reading and applying the rollback journal of a table write.
#include "paradox/Journal.h"

#include "paradox/Endian.h"
#include "paradox/Error.h"
#include "paradox/File.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace paradox {

namespace {

// Turns a planned table write into a checksummed journal image, stores it on disk, and later uses
// it to keep or reverse that write. Each region goes through Journal::add before its new bytes are
// written; encode lays the result out for writeJournal, and endJournal clears the magic once the
// write is done. On recovery readJournal passes the bytes to decode, which accepts only an intact
// image, and applyJournal then compares the files with it and chooses between setting aside,
// keeping and undoing. The offsets below are shared by encode, decode and readJournal, so they
// must change together.
constexpr char kMagic[8] = {'P', 'N', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kFixedSize = 0x38;
constexpr std::size_t kRegionHead = 0x20;
constexpr std::size_t kChecksumAt = 0x18;
// Upper bound on the zero buffer undo allocates, however long the stretch it clears.
constexpr std::size_t kRestoreChunk = 1 << 20;

// XORs each byte in before multiplying, the FNV-1a order; the product is meant to wrap modulo
// 2^64. Passing an earlier result as H continues that sum.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t h = 14695981039346656037ULL)
{
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    return h;
}

// Shifts bytes out lowest first, so the layout doesn't depend on the host's byte order: 0x01020304
// is appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads [OFFSET, OFFSET + LENGTH) of FILE; shorter where the file ends.
std::vector<std::uint8_t> readRange(const File& file, std::uint64_t offset, std::uint64_t length)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // The shrink is how callers learn that the file ended early: fits and complete compare the
    // returned size with the one they asked for.
    bytes.resize(file.readSome(offset, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

void Journal::add(JournalFile file,
                  const File& source,
                  std::uint64_t sizeBefore,
                  std::uint64_t offset,
                  std::span<const std::uint8_t> after)
{
    Region r;
    r.file = file;
    r.offset = offset;
    r.length = after.size();
    // Only bytes that existed before the write can be kept. With SIZEBEFORE 4096, 2048 new bytes
    // at 3072 keep min(2048, 1024) = 1024 old ones; a region starting at or past 4096 keeps none.
    if (offset < sizeBefore)
        r.before = readRange(source, offset, std::min<std::uint64_t>(after.size(), sizeBefore - offset));
    r.afterSum = fnv1a(after);
    regions.push_back(std::move(r));
}

std::vector<std::uint8_t> Journal::encode() const
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, kFormat);
    put32(out, static_cast<std::uint32_t>(regions.size()));
    put64(out, 0); // length
    put64(out, 0); // checksum
    put64(out, tableSize);
    // The added 1 tells an empty .MB (stored as 1) from a write that has none to restore (stored
    // as 0); decode subtracts it again.
    put64(out, memoSize ? *memoSize + 1 : 0);
    put32(out, static_cast<std::uint32_t>(headerBefore.size()));
    put32(out, beforeCommit ? 1 : 0);
    out.insert(out.end(), headerBefore.begin(), headerBefore.end());
    // The format stores one header length for both copies, so the new header is padded with zeros
    // or cut to the old one's size.
    std::vector<std::uint8_t> after = headerAfter;
    after.resize(headerBefore.size(), 0);
    out.insert(out.end(), after.begin(), after.end());
    for (const Region& r : regions) {
        out.push_back(static_cast<std::uint8_t>(r.file));
        out.insert(out.end(), 3, 0);
        put32(out, static_cast<std::uint32_t>(r.before.size()));
        put64(out, r.offset);
        put64(out, r.length);
        put64(out, r.afterSum);
        out.insert(out.end(), r.before.begin(), r.before.end());
    }
    // Known only now that everything is appended. It must be patched in before the checksum is
    // taken, because the sum covers it. A 4-byte header and one region with 2 old bytes give 56 +
    // 8 + 32 + 2 = 98.
    const std::uint64_t length = out.size();
    for (int i = 0; i < 8; ++i)
        out[0x10 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    const std::uint64_t sum = fnv1a(out);
    for (int i = 0; i < 8; ++i)
        out[kChecksumAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    return out;
}

std::optional<Journal> Journal::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kFixedSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0
        || readLe32(bytes.data() + 8) != kFormat)
        return std::nullopt;
    const std::uint64_t length = get64(bytes.data() + 0x10);
    // BYTES may be longer than the journal, but not shorter; whatever follows the stated length is
    // ignored.
    if (length < kFixedSize || length > bytes.size())
        return std::nullopt;
    // A copy, because the checksum field must be zero while summing, as it was in encode, and
    // BYTES is read-only.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    std::fill_n(copy.begin() + kChecksumAt, 8, 0);
    if (fnv1a(copy) != get64(bytes.data() + kChecksumAt))
        return std::nullopt;

    Journal j;
    const std::uint32_t regions = readLe32(copy.data() + 0x0C);
    j.tableSize = get64(copy.data() + 0x20);
    if (const std::uint64_t memo = get64(copy.data() + 0x28))
        j.memoSize = memo - 1;
    const std::uint64_t headerSize = readLe32(copy.data() + 0x30);
    j.beforeCommit = (readLe32(copy.data() + 0x34) & 1) != 0;
    // AT never passes LENGTH: each advance is checked first, so the unsigned LENGTH - AT below
    // cannot wrap.
    std::size_t at = kFixedSize;
    // Halving the remainder leaves room for both header copies: with 100 bytes left, a header of
    // 50 passes and one of 51 is refused.
    if (headerSize > (length - at) / 2)
        return std::nullopt;
    j.headerBefore.assign(copy.begin() + static_cast<std::ptrdiff_t>(at),
                          copy.begin() + static_cast<std::ptrdiff_t>(at + headerSize));
    at += headerSize;
    j.headerAfter.assign(copy.begin() + static_cast<std::ptrdiff_t>(at),
                         copy.begin() + static_cast<std::ptrdiff_t>(at + headerSize));
    at += headerSize;
    for (std::uint32_t i = 0; i < regions; ++i) {
        if (length - at < kRegionHead)
            return std::nullopt;
        const std::uint8_t* p = copy.data() + at;
        Region r;
        if (p[0] > 1)
            return std::nullopt;
        r.file = static_cast<JournalFile>(p[0]);
        const std::uint64_t kept = readLe32(p + 4);
        r.offset = get64(p + 8);
        r.length = get64(p + 0x10);
        r.afterSum = get64(p + 0x18);
        at += kRegionHead;
        // A region cannot keep more old bytes than it covers; undo relies on this when it computes
        // where the zeros begin.
        if (kept > r.length || length - at < kept)
            return std::nullopt;
        r.before.assign(copy.begin() + static_cast<std::ptrdiff_t>(at),
                        copy.begin() + static_cast<std::ptrdiff_t>(at + kept));
        at += kept;
        j.regions.push_back(std::move(r));
    }
    return j;
}

std::filesystem::path journalPath(const std::filesystem::path& tablePath)
{
    const std::string ext = tablePath.extension().string();
    // The first letter of the extension alone decides: "T.db" gives "T.jnl", while "T.DB" or a
    // name without an extension gives ".JNL".
    const bool lower = ext.size() > 1 && std::islower(static_cast<unsigned char>(ext[1]));
    return std::filesystem::path(tablePath).replace_extension(lower ? ".jnl" : ".JNL");
}

void writeJournal(FileSystem& files, const std::filesystem::path& path, const Journal& journal)
{
    bool created = true;
    int error = 0;
    std::unique_ptr<File> file = files.openFile(path, File::Mode::CreateNew, error);
    // A journal file left from an earlier write is reused and overwritten from the start without
    // being cut. A longer predecessor's tail may remain, which readers skip because they stop at
    // the stored length.
    if (!file && error == EEXIST) {
        created = false;
        file = files.openFile(path, File::Mode::ReadWrite, error);
    }
    if (!file) {
        if (isDiskFailure(error))
            throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()}, error);
        throw Error(ErrorCode::FileAccess,
                    {"Cannot write the table's journal.", std::strerror(error), "File: " + path.string()},
                    error);
    }
    const std::vector<std::uint8_t> bytes = journal.encode();
    file->writeAt(0, bytes.data(), bytes.size());
    file->sync();
    // Syncing the file doesn't make its new directory entry durable; a reused file already has
    // one.
    if (created)
        files.syncDirectory(folderOf(path));
}

void endJournal(FileSystem& files, const std::filesystem::path& path) noexcept
{
    try {
        int error = 0;
        const std::unique_ptr<File> file = files.openFile(path, File::Mode::ReadWrite, error);
        if (!file)
            return;
        // Clearing the magic is enough, as both readJournal and decode refuse a journal without
        // it.
        const std::uint8_t zeros[sizeof kMagic] = {};
        file->writeAt(0, zeros, sizeof zeros);
    } catch (const Error&) {
        // Recovery finds the write complete and keeps it.
    }
}

std::optional<Journal> readJournal(FileSystem& files, const std::filesystem::path& path)
{
    int error = 0;
    const std::unique_ptr<File> file = files.openFile(path, File::Mode::Read, error);
    if (!file)
        return std::nullopt;
    std::uint8_t head[kFixedSize];
    if (file->readSome(0, head, sizeof head) < sizeof head || std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint64_t length = get64(head + 0x10);
    // Checked before the length is used to size a buffer, so a damaged field cannot ask for more
    // memory than the file's own size.
    if (length > file->size())
        return std::nullopt;
    return Journal::decode(readRange(*file, 0, length));
}

std::optional<Journal> readJournal(const std::filesystem::path& path)
{
    return readJournal(FileSystem::byDefault(), path);
}

namespace {

// Whether the files may be the ones JOURNAL was made for: nobody else has written to them since.
bool fits(const Journal& journal, const File& table, const File* memo)
{
    // Only a shorter file is refused; a longer one is expected, since the interrupted write may
    // already have extended it.
    if (table.size() < journal.tableSize)
        return false;
    if (journal.memoSize && (!memo || memo->size() < *journal.memoSize))
        return false;
    const std::vector<std::uint8_t> header = readRange(table, 0, journal.headerBefore.size());
    if (header.size() != journal.headerBefore.size())
        return false;
    // Each byte is judged by itself. With old header 01 02 and new 03 04, a torn 03 02 fits, but
    // 05 02 does not. Both copies have equal length in a decoded journal, so one index serves
    // them.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] != journal.headerBefore[i] && header[i] != journal.headerAfter[i])
            return false;
    return true;
}

// Compares checksums, since the journal doesn't hold the new bytes. With no regions the answer is
// true, so applyJournal must test beforeCommit first.
bool complete(const Journal& journal, const File& table, const File* memo)
{
    for (const Journal::Region& r : journal.regions) {
        const File* file = r.file == JournalFile::Table ? &table : memo;
        if (!file)
            return false;
        const std::vector<std::uint8_t> now = readRange(*file, r.offset, r.length);
        if (now.size() != r.length || fnv1a(now) != r.afterSum)
            return false;
    }
    return true;
}

void undo(const Journal& journal, File& table, File* memo)
{
    // Goes backwards so that, where regions overlap, the old bytes noted first are written last
    // and win.
    for (auto it = journal.regions.rbegin(); it != journal.regions.rend(); ++it) {
        const Journal::Region& r = *it;
        File* file = r.file == JournalFile::Table ? &table : memo;
        if (!file)
            continue;
        if (!r.before.empty())
            file->writeAt(r.offset, r.before.data(), r.before.size());
        if (r.file != JournalFile::Table)
            continue; // the .MB is cut to its old size below
        // Past the old end of the .DB: zeros, as far as the file reaches now.
        const std::uint64_t size = file->size();
        std::uint64_t at = r.offset + r.before.size();
        // Bounded by the present size so that zeroing never grows the file. For a region at 3072
        // of length 2048 with 1024 bytes kept, a file of 4608 gets zeros from 4096 to 4608; one
        // that ends at 4096 gets none.
        const std::uint64_t end = std::min(r.offset + r.length, size);
        const std::vector<std::uint8_t> zeros(
            static_cast<std::size_t>(std::min<std::uint64_t>(kRestoreChunk, end > at ? end - at : 0)), 0);
        // When nothing needs clearing ZEROS is empty, but then AT is not below END and the loop
        // never starts, so a step of 0 cannot spin.
        for (; at < end; at += zeros.size())
            file->writeAt(at, zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at)));
    }
    // The restored .DB reaches the disk before the .MB is cut. In the other order, a crash between
    // them could leave a .DB still pointing at blobs already cut off.
    table.sync();
    if (memo && journal.memoSize) {
        if (memo->size() > *journal.memoSize)
            memo->truncate(*journal.memoSize);
        memo->sync();
    }
}

} // namespace

Recovery applyJournal(const Journal& journal, File& table, File* memo, bool forceUndo)
{
    // FORCEUNDO skips both tests, including the one that protects files changed by someone else,
    // so the caller must know the journal belongs to them.
    if (!forceUndo) {
        if (!fits(journal, table, memo))
            return Recovery::SetAside;
        if (!journal.beforeCommit && complete(journal, table, memo))
            return Recovery::Kept;
    }
    // Repeating this after a crash in the middle is harmless: it writes the same old bytes and
    // zeros again. The journal itself isn't touched here; retiring it is left to the caller.
    undo(journal, table, memo);
    return Recovery::Undone;
}

} // namespace paradox

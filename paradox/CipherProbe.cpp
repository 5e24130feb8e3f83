// SPDX-License-Identifier: GPL-3.0-or-later
// Telling from the blocks whether a table is enciphered (see CipherProbe.h).
#include "paradox/CipherProbe.h"

#include "paradox/Block.h"
#include "paradox/CodePage.h"
#include "paradox/Crypt.h"
#include "paradox/Error.h"
#include "paradox/FieldCodec.h"
#include "paradox/File.h"
#include "paradox/Header.h"

#include <algorithm>
#include <cstring>

namespace paradox {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The blocks looked at: enough to outvote chance, few enough for a large table.
constexpr std::uint64_t kProbedBlocks = 64;

// A memo file's header block starts so (type 0, one block), then its modification count, then these six bytes.
constexpr std::uint8_t kMemoStart[] = {0x00, 0x01, 0x00};
constexpr std::uint8_t kMemoMarks[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};

// How many of the first blocks of DB read as sound blocks when deciphered with KEY (0: read as they are).
int soundBlocks(const Bytes& db, const Header& h, std::uint64_t dataStart, std::uint32_t key)
{
    const std::size_t blockSize = static_cast<std::size_t>(h.blockSize);
    const int recordSize = h.recordSize;
    if (blockSize == 0 || recordSize <= 0 || db.size() <= dataStart)
        return 0;
    const std::uint64_t inFile = (db.size() - dataStart + blockSize - 1) / blockSize;
    const int capacity = (h.blockSize - BlockHeader::kSize) / recordSize;
    const auto codePage = CodePage::forTable(h.codePage, h.sortOrderName);
    int sound = 0;
    for (std::uint64_t n = 1; n <= std::min(inFile, kProbedBlocks); ++n) {
        const std::uint64_t at = dataStart + (n - 1) * blockSize;
        if (at + blockSize > db.size())
            break;
        Bytes block(db.begin() + static_cast<std::ptrdiff_t>(at),
                    db.begin() + static_cast<std::ptrdiff_t>(at + blockSize));
        if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }))
            continue; // plain or not, zeros tell nothing
        if (key)
            decryptBlock(block.data(), block.size() / 256 * 256, key, static_cast<std::uint32_t>(n));
        const BlockHeader bh = BlockHeader::decode(block.data());
        if (bh.next > inFile || bh.prev > inFile)
            continue;
        if (bh.lastOffset == -recordSize) {
            ++sound; // an empty block: the rest is what deletes left
            continue;
        }
        const int count = bh.count(recordSize);
        if (count < 1 || count > capacity)
            continue;
        bool decodes = true;
        for (int slot = 0; decodes && slot < count; ++slot) {
            const std::uint8_t* record
                = block.data() + BlockHeader::kSize + std::size_t(slot) * std::size_t(recordSize);
            for (const Field& f : h.fields) {
                if (f.isBlob())
                    continue;
                const std::uint8_t* p = record + f.offset;
                if (f.type == FieldType::Logical && p[0] != 0 && p[0] != 0x80 && p[0] != 0x81) {
                    decodes = false;
                    break;
                }
                try {
                    decodeField(f, p, *codePage);
                } catch (const Error&) {
                    decodes = false;
                    break;
                }
            }
        }
        if (decodes)
            ++sound;
    }
    return sound;
}

bool memoHeaderReads(Bytes head, std::uint32_t key)
{
    if (head.size() < 256)
        return false;
    head.resize(256);
    if (key)
        decryptMemoBlock(head.data(), head.size(), key);
    return std::equal(std::begin(kMemoStart), std::end(kMemoStart), head.begin())
        && std::equal(std::begin(kMemoMarks), std::end(kMemoMarks), head.begin() + 5);
}

} // namespace

std::optional<std::uint32_t> keyOfBlocks(const Bytes& db,
                                         const Header& header,
                                         std::uint64_t dataStart,
                                         const std::vector<std::uint32_t>& keys,
                                         const Bytes& memoHead)
{
    std::vector<std::uint32_t> candidates{0};
    for (const std::uint32_t key : keys)
        if (std::find(candidates.begin(), candidates.end(), key) == candidates.end())
            candidates.push_back(key);
    std::optional<std::uint32_t> winner;
    int best = 0;
    bool tie = false;
    for (const std::uint32_t key : candidates) {
        const int sound = soundBlocks(db, header, dataStart, key);
        if (sound > best) {
            best = sound;
            winner = key;
            tie = false;
        } else if (sound == best && sound > 0) {
            tie = true;
        }
    }
    if (best > 0)
        return tie ? std::nullopt : winner;
    // No block to go by: the memo file's header block, when there is one.
    winner.reset();
    for (const std::uint32_t key : candidates) {
        if (!memoHeaderReads(memoHead, key))
            continue;
        if (winner)
            return std::nullopt;
        winner = key;
    }
    return winner;
}

std::optional<std::uint32_t>
keyDespiteHeader(const std::filesystem::path& table, const std::vector<std::string>& passwords, FileSystem* files)
{
    FileSystem& fs = files ? *files : FileSystem::byDefault();
    const auto readStart = [&fs](const std::filesystem::path& path, std::uint64_t most) {
        int error = 0;
        Bytes bytes;
        if (const std::unique_ptr<File> file = fs.openFile(path, File::Mode::Read, error)) {
            bytes.resize(static_cast<std::size_t>(std::min(file->size(), most)));
            bytes.resize(file->readSome(0, bytes.data(), bytes.size()));
        }
        return bytes;
    };
    try {
        // The header and the blocks looked at, of the largest block size.
        const Bytes db = readStart(table, 0x1000 + kProbedBlocks * 32 * 1024);
        if (db.size() < 4)
            return std::nullopt;
        const Header h = Header::decode(db.data(), db.size(), table);
        if (h.encryption == 0)
            return std::nullopt;
        std::vector<std::uint32_t> keys{h.encryption};
        for (const std::string& password : passwords)
            keys.push_back(passwordChecksum(password));
        std::filesystem::path memo = table;
        const std::string ext = table.extension().string();
        memo.replace_extension(ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z' ? ".mb" : ".MB");
        const std::optional<std::uint32_t> key
            = keyOfBlocks(db, h, static_cast<std::uint64_t>(h.headerSize), keys, readStart(memo, 256));
        if (key && *key != h.encryption)
            return key;
    } catch (const Error&) {
        // A header that does not decode is damage of its own.
    }
    return std::nullopt;
}

bool plainDespiteKey(const std::filesystem::path& table, FileSystem* files)
{
    const std::optional<std::uint32_t> key = keyDespiteHeader(table, {}, files);
    return key && *key == 0;
}

} // namespace paradox

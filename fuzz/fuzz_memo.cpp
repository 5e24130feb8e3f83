// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a .MB image read, freed from and written to through MemoFile.
//
// The input is the .MB image alone. The tails to read are found in it the way a table's records would point into
// it: one per single-blob block and one per used entry of a suballocated block, each also with a length one too
// long and with the wrong entry index, so that both the blocks and the checks of a tail against its blob are
// exercised.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/MemoFile.h"

#include <array>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kMaxTails = 64;

using Tail = std::array<std::uint8_t, 10>;

std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | (offset + std::size_t(i) < bytes.size() ? bytes[offset + std::size_t(i)] : 0);
    return value;
}

Tail makeTail(std::uint32_t blockOffset, std::uint8_t entry, std::uint32_t length, std::uint16_t modification)
{
    const std::uint32_t address = blockOffset | entry;
    Tail tail{};
    for (int i = 0; i < 4; ++i) {
        tail[std::size_t(i)] = std::uint8_t(address >> (8 * i));
        tail[std::size_t(4 + i)] = std::uint8_t(length >> (8 * i));
    }
    tail[8] = std::uint8_t(modification);
    tail[9] = std::uint8_t(modification >> 8);
    return tail;
}

std::vector<Tail> tailsIn(std::span<const std::uint8_t> image)
{
    std::vector<Tail> tails;
    auto add = [&tails](const Tail& tail) {
        if (tails.size() < kMaxTails)
            tails.push_back(tail);
    };
    for (std::size_t block = kBlock; block < image.size() && tails.size() < kMaxTails; block += kBlock) {
        const std::uint8_t type = image[block];
        if (type == 2) {
            const std::uint32_t length = le(image, block + 3, 4);
            const std::uint16_t modification = std::uint16_t(le(image, block + 7, 2));
            add(makeTail(std::uint32_t(block), 0xFF, length, modification));
            add(makeTail(std::uint32_t(block), 0xFF, length + 1, modification));
            add(makeTail(std::uint32_t(block), 0, length, modification));
        } else if (type == 3) {
            for (std::uint8_t entry = 0; entry < 64; ++entry) {
                const std::size_t at = block + 12 + 5 * std::size_t(entry);
                if (le(image, at, 1) == 0)
                    continue;
                const std::uint32_t chunks = le(image, at + 1, 1);
                const std::uint32_t last = le(image, at + 4, 1);
                const std::uint32_t length = chunks == 0 ? last : (chunks - 1) * 16 + last;
                const std::uint16_t modification = std::uint16_t(le(image, at + 2, 2));
                add(makeTail(std::uint32_t(block), entry, length, modification));
                add(makeTail(std::uint32_t(block), entry, length + 1, modification));
                add(makeTail(std::uint32_t(block), 0xFF, length, modification));
            }
        }
    }
    // One past the end of the file and one at a misaligned address.
    add(makeTail(std::uint32_t((image.size() / kBlock + 1) * kBlock), 0xFF, 10, 1));
    add(makeTail(0x1234, 0xFF, 10, 1));
    return tails;
}

const paradox::FieldType kTypes[] = {
    paradox::FieldType::Memo, paradox::FieldType::Blob, paradox::FieldType::Graphic, paradox::FieldType::FormattedMemo};

} // namespace

int fuzz::memoFile(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    const std::filesystem::path path = scratch().file("T.MB");
    writeFile(path, input);
    const std::vector<Tail> tails = tailsIn(input);
    std::array<std::uint8_t, 20> leader{};
    leader.fill('L');
    try {
        const auto file = paradox::MemoFile::open(path, true);
        std::size_t n = 0;
        for (const Tail& tail : tails) {
            try {
                file->read(leader, tail, kTypes[n++ % std::size(kTypes)]);
            } catch (const paradox::Error&) { }
        }
        // Writes into the damaged file, small and large, then frees what was read and what was written.
        std::vector<Tail> written;
        for (const std::size_t size : {std::size_t(30), std::size_t(700), std::size_t(5000)}) {
            const std::vector<std::uint8_t> blob(size, 0xB1);
            std::array<std::uint8_t, 10> shortLeader{};
            try {
                written.push_back(file->write(blob, paradox::FieldType::Memo, shortLeader));
            } catch (const paradox::Error&) { }
        }
        for (const Tail& tail : tails) {
            try {
                file->release(tail);
            } catch (const paradox::Error&) { }
        }
        for (const Tail& tail : written) {
            try {
                file->read(std::span<const std::uint8_t>(leader.data(), 10), tail, paradox::FieldType::Memo);
                file->release(tail);
            } catch (const paradox::Error&) { }
        }
    } catch (const paradox::Error&) {
        // The file did not open: the engine said so.
    }
    return 0;
}

FUZZ_ENTRY(fuzz::memoFile)

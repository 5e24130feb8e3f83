// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a .PX image read through PrimaryIndex and searched.
//
// The key fields are taken from the file's own descriptors (count at 0x21, type and size pairs from 0x58), so that
// the descriptor check passes and the reading of the tree below it is exercised.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/PrimaryIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<paradox::Field> keyFieldsOf(std::span<const std::uint8_t> image)
{
    std::vector<paradox::Field> fields;
    const std::size_t count = image.size() > 0x21 ? image[0x21] : 1;
    int offset = 0;
    for (std::size_t i = 0; i < count && i < 16; ++i) {
        const std::size_t at = 0x58 + 2 * i;
        paradox::Field field;
        field.name = "K" + std::to_string(i);
        field.type = paradox::FieldType(at < image.size() ? image[at] : 1);
        field.size = at + 1 < image.size() ? image[at + 1] : 1;
        field.offset = offset;
        field.isKey = true;
        offset += field.size;
        fields.push_back(field);
    }
    return fields;
}

} // namespace

int fuzz::primaryIndex(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    const std::filesystem::path path = scratch().file("T.PX");
    writeFile(path, input);
    const std::vector<paradox::Field> keyFields = keyFieldsOf(input);
    try {
        const paradox::PrimaryIndex index = paradox::PrimaryIndex::read(path, keyFields);
        const auto compare = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
            const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
            return order != 0 ? order : int(a.size()) - int(b.size());
        };
        std::size_t keySize = 0;
        for (const paradox::Field& field : keyFields)
            keySize += std::size_t(field.size);
        for (const std::uint8_t fill : {0x00, 0x80, 0xFF}) {
            const std::vector<std::uint8_t> key(keySize, fill);
            index.findBlock(key, compare);
        }
        for (const paradox::IndexEntry& entry : index.level1())
            index.findBlock(entry.key, compare);
    } catch (const paradox::Error&) { }
    return 0;
}

FUZZ_ENTRY(fuzz::primaryIndex)

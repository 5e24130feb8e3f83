// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a record of an unkeyed table again by its place (see RecordPlace), over any view of the blocks: the table's
// as read, or a transaction's with its changes. Inside the engine only.
#ifndef PENNADEX_PARADOX_PLACE_H
#define PENNADEX_PARADOX_PLACE_H

#include "paradox/Table.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace paradox {

// Two records of SIZE bytes are the same; most differ in their first eight, compared at once.
inline bool sameRecord(const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    if (size >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    return std::memcmp(a, b, size) == 0;
}

// The place of the record in SLOT of a block that holds COUNT records of SIZE bytes from RECORDS.
inline RecordPlace
placeIn(RowId row, std::uint32_t nextBlock, const std::uint8_t* records, std::uint32_t count, std::size_t size)
{
    RecordPlace place{row, nextBlock, 0, 0};
    const std::uint8_t* record = records + row.slot * size;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == row.slot || sameRecord(records + i * size, record, size)) {
            place.rank = static_cast<std::uint16_t>(place.rank + (i < row.slot ? 1 : 0));
            place.copies = static_cast<std::uint16_t>(std::min<std::uint32_t>(place.copies + 1u, 0xFFFF));
        }
    }
    return place;
}

// What a look at block N of a view gives: its links, its records and how many.
struct BlockLook
{
    std::uint32_t prev = 0;
    std::uint32_t next = 0;
    std::uint32_t count = 0;
    const std::uint8_t* records = nullptr;
};

// The records that MATCH where PLACE's record can be now: its block, when that is still one of the chain, and the
// blocks put after it since, up to the one that followed it then (a few at most: the blocks further on are taken for
// ones that were there before). How many there are, and the one of PLACE's rank among them in table order; or the
// block where the links of the chain do not meet, which is damage (a block that left the chain, freed, has none).
struct Around
{
    std::uint32_t copies = 0;
    std::optional<RowId> ranked;
    std::uint32_t broken = 0;
};

// LOOK(n) gives a BlockLook of block N, or nothing when N is no block of the file; what it gives may be valid only
// until the next look. FIRST and LAST are the chain's ends; records are SIZE bytes long.
template <class Look, class Match>
Around
around(Look&& look, std::uint32_t first, std::uint32_t last, const RecordPlace& place, std::size_t size, Match&& match)
{
    constexpr int kBlocksPut = 8;
    Around found;
    const std::uint32_t start = place.row.block;
    const std::optional<BlockLook> at = look(start);
    if (!at)
        return found;
    // A block that left the chain (emptied and freed) heads nothing; one that is still in it is linked both ways.
    const std::uint32_t prev = at->prev;
    const std::uint32_t next = at->next;
    if (prev == 0 && start != first)
        return found;
    if (prev != 0) {
        const std::optional<BlockLook> before = look(prev);
        if (!before || before->next != start) {
            found.broken = start;
            return found;
        }
    }
    if (next == 0 && start != last) {
        found.broken = start;
        return found;
    }
    if (next != 0) {
        const std::optional<BlockLook> after = look(next);
        if (!after || after->prev != start) {
            found.broken = next;
            return found;
        }
    }
    std::uint32_t n = start;
    std::uint32_t from = 0;
    for (int blocks = 0; blocks < kBlocksPut; ++blocks) {
        const std::optional<BlockLook> b = look(n);
        if (!b || (from && b->prev != from)) {
            found.broken = n;
            return found;
        }
        for (std::uint32_t i = 0; i < b->count; ++i) {
            if (match(b->records + i * size)) {
                if (found.copies == place.rank)
                    found.ranked = RowId{n, i};
                ++found.copies;
            }
        }
        if (b->next == 0 || b->next == place.nextBlock)
            break;
        from = n;
        n = b->next;
    }
    return found;
}

// around() for the records with RECORD's bytes.
template <class Look>
Around around(Look&& look,
              std::uint32_t first,
              std::uint32_t last,
              const RecordPlace& place,
              const std::uint8_t* record,
              std::size_t size)
{
    return around(
        look, first, last, place, size, [&](const std::uint8_t* other) { return sameRecord(other, record, size); });
}

// CANDIDATE may be RECORD as someone changed it: the same first field, and more of the fields that either has filled
// alike than not (a namesake differs in most).
inline bool changedFrom(const std::uint8_t* candidate, const std::uint8_t* record, const std::vector<Field>& fields)
{
    const auto blank = [](const std::uint8_t* p, int size) {
        return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
    };
    if (fields.empty()
        || std::memcmp(candidate + fields[0].offset, record + fields[0].offset, std::size_t(fields[0].size)) != 0)
        return false;
    int filled = 0;
    int alike = 0;
    for (const Field& field : fields) {
        const std::uint8_t* a = candidate + field.offset;
        const std::uint8_t* b = record + field.offset;
        if (blank(a, field.size) && blank(b, field.size))
            continue;
        ++filled;
        if (std::memcmp(a, b, std::size_t(field.size)) == 0)
            ++alike;
    }
    return 2 * alike > filled;
}

} // namespace paradox

#endif

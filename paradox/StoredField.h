// SPDX-License-Identifier: GPL-3.0-or-later
// Raw access to the fields of a stored record, for callers that test, show or check many records without decoding
// them into Values: an Alpha field's bytes, numbers as comparable keys, blob pointers, and the integers with a
// flipped sign bit that records and index entries share.
#ifndef PENNADEX_PARADOX_STOREDFIELD_H
#define PENNADEX_PARADOX_STOREDFIELD_H

// Fixed-size numbers are stored big-endian with the sign bit flipped (Number, Currency and Timestamp: positive
// values with it set, negative ones with every bit inverted), so that their bytes compare in numeric order; a field
// of zero bytes is blank. A blob field ends with a 10-byte tail after its leader: the .MB pointer (4 bytes,
// little-endian: block offset | entry index; 0 when the value lies in the leader), the length (4 bytes) and a
// modification number (2 bytes).

#include "paradox/Endian.h"
#include "paradox/Schema.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace paradox {

// A 16-bit integer stored with its sign bit flipped: Short fields, and the numbers of index entries.
inline std::uint16_t readFlipped16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(readBe(p, 2) ^ 0x8000u);
}

inline void writeFlipped16(std::uint8_t* p, std::uint32_t v)
{
    writeBe(p, 2, (v & 0xFFFF) ^ 0x8000u);
}

// The same for 32 bits: Long, Autoincrement, Date and Time fields.
inline std::uint32_t readFlipped32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(readBe(p, 4) ^ 0x80000000u);
}

// The length of an Alpha field's text: its bytes up to the first zero byte, or all WIDTH of them.
inline std::size_t alphaLength(const std::uint8_t* field, std::size_t width)
{
    // Looked for a word at a time while whole words lie within the field. In a word, the lowest byte flagged is
    // the first zero one (a flag above a zero byte may be false).
    std::size_t length = 0;
    std::size_t end = width;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= end) {
            std::uint64_t word = 0;
            std::memcpy(&word, field + length, 8);
            const std::uint64_t zeros = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
            if (zeros != 0) {
                length += static_cast<std::size_t>(std::countr_zero(zeros) / 8);
                end = length; // found: the loop below stops at once
                break;
            }
            length += 8;
        }
    }
    while (length < end && field[length] != 0)
        ++length;
    return length;
}

// The stored bytes of FIELD's text in RECORD, in the table's code page.
inline std::string_view alphaBytes(const std::uint8_t* record, const Field& field)
{
    const std::uint8_t* p = record + field.offset;
    return {reinterpret_cast<const char*>(p), alphaLength(p, static_cast<std::size_t>(field.size))};
}

// A fixed-size field (Short, Long, Autoincrement, Date, Time, Number, Currency, Timestamp, Logical, BCD) at P as a
// number that compares as the values do (days for a Date, milliseconds for a Time or Timestamp); false when it is
// blank or of another type.
bool numericKey(const std::uint8_t* p, const Field& field, long double& out);

// The tail of blob field FIELD in RECORD, and what it says.
inline const std::uint8_t* blobTail(const std::uint8_t* record, const Field& field)
{
    return record + field.offset + field.size - 10;
}
inline std::uint32_t blobPointer(const std::uint8_t* tail)
{
    return readLe32(tail);
}
inline std::uint32_t blobLength(const std::uint8_t* tail)
{
    return readLe32(tail + 4);
}

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Stored fields as comparable numbers.
#include "paradox/StoredField.h"

#include <algorithm>
#include <cmath>

namespace paradox {

// Turns the stored bytes of one fixed-size field into a long double that compares as the values
// do. Blank fields and types with no numeric form give false and leave OUT untouched.
bool numericKey(const std::uint8_t* p, const Field& field, long double& out)
{
    // Must come before decoding: zero bytes in a Short would otherwise decode to -32768 instead of
    // blank.
    if (std::all_of(p, p + field.size, [](std::uint8_t b) { return b == 0; }))
        return false;
    switch (field.type) {
    case FieldType::Short:
        out = static_cast<std::int16_t>(readFlipped16(p));
        return true;
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time:
        out = static_cast<std::int32_t>(readFlipped32(p));
        return true;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp: {
        std::uint64_t bits = readBe(p, 8);
        // 1.0 is stored as BFF0..., top bit set, and flips back to 3FF0...; -1.0 is stored as
        // 400FFF..., top bit clear, and inverts to BFF0....
        bits = (bits & 0x8000000000000000ull) ? bits ^ 0x8000000000000000ull : ~bits;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out = d;
        return true;
    }
    case FieldType::Logical:
        out = p[0] == 0x81 ? 1 : 0;
        return true;
    case FieldType::Bcd: {
        const bool negative = !(p[0] & 0x80);
        const int decimals = p[0] & 0x3F;
        long double v = 0;
        for (int i = 1; i < 17; ++i) {
            // Negative values hold each digit as 15 minus itself. Digits 12345 with 2 decimals
            // give 123.45.
            for (int nibble : {p[i] >> 4, p[i] & 0x0F})
                v = v * 10 + (negative ? 15 - nibble : nibble);
        }
        out = (negative ? -v : v) / std::pow(10.0L, decimals);
        return true;
    }
    default:
        return false;
    }
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded field values as the engine hands them to the layers above.
#ifndef PENNADEX_PARADOX_VALUE_H
#define PENNADEX_PARADOX_VALUE_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace paradox {

struct Date
{
    std::int32_t day = 0; // day 1 = 0001-01-01, proleptic Gregorian
    bool operator==(const Date&) const = default;
};

struct Time
{
    std::int32_t ms = 0; // milliseconds since midnight
    bool operator==(const Time&) const = default;
};

struct Timestamp
{
    double ms = 0; // milliseconds, day d starting at d * 86'400'000
    bool operator==(const Timestamp&) const = default;
};

struct Bcd
{
    std::string text; // plain decimal text, "-12.50"; exactly the field's number of decimals
    bool operator==(const Bcd&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// One field's value. std::monostate is blank (null), which is distinct from empty text, zero and false.
// Text (Alpha, Memo) is UTF-8; Short, Long and Autoincrement are integers; Number and Currency doubles;
// Bytes, Binary, Formatted memo, Graphic and OLE raw bytes.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, Time, Timestamp, Bcd, Bytes>;

inline bool isBlank(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Field values in the record: their byte encoding, and their text form.
#ifndef PENNADEX_PARADOX_FIELDCODEC_H
#define PENNADEX_PARADOX_FIELDCODEC_H

// Values are stored big-endian with the top bit of the first byte inverted, so that raw byte comparison sorts
// them and an all-zero field is blank:
//
//   TYPE                   SIZE  ENCODING
//   Alpha                  n     code page bytes, NUL padded (empty text is blank)
//   Short                  2     two's complement ^ 0x8000
//   Long, Autoinc          4     two's complement ^ 0x80000000
//   Date                   4     as Long: days, 1 = 0001-01-01 (proleptic Gregorian)
//   Time                   4     as Long: milliseconds since midnight
//   Number, Currency       8     IEEE double: >= 0 top bit set, < 0 every bit inverted
//   Timestamp              8     as Number: milliseconds, day d starting at d * 86 400 000
//   Logical                1     0x80 false, 0x81 true
//   BCD                    17    byte 0: 0x80 if >= 0, 0x40, decimals; then 32 digit nibbles (15 - d if < 0)
//   Bytes                  n     raw, zero padded
//   Memo, BLOB ...         n     leader (first bytes of the blob) and a 10-byte tail, see MemoFile.h

#include "paradox/CodePage.h"
#include "paradox/Table.h"

#include <cstdint>
#include <string>

namespace paradox {

bool isAllZero(const std::uint8_t* p, int size);
// Decodes a field that is not a blob. A BCD field holding digits above 9 comes back as its raw Bytes.
Value decodeField(const Field& field, const std::uint8_t* p, const CodePage& codePage);
// Encodes VALUE into the SIZE bytes at P for a field that is not a blob. Throws InvalidValue naming the field.
// Whatever decodeField() returns is encoded back to the same bytes, a Timestamp that is not a finite number aside:
// a Date or Time takes any count its Long holds (a day before year 1, a time past midnight), a BCD field its raw
// Bytes. Text goes through parseValue(), which takes real dates and times of day only.
void encodeField(const Field& field, const Value& value, std::uint8_t* p, const CodePage& codePage);

// Day numbers (1 = 0001-01-01, 0 = 0000-12-31, -365 = 0000-01-01) and calendar dates, years counted as
// astronomers do: year 0 is 1 BC, a leap year. dayFromCivil() needs a year whose day fits.
std::int32_t dayFromCivil(int year, int month, int day);
void civilFromDay(std::int32_t dayNumber, int& year, int& month, int& day);

constexpr std::int64_t kMsPerDay = 86'400'000;
// The days a Date holds and a Timestamp is shown for: a Long's range less the one value stored as blank.
constexpr std::int64_t kFirstDay = -2'147'483'647;
constexpr std::int64_t kLastDay = 2'147'483'647;
// Splits a Timestamp's milliseconds, rounded to the nearest whole one, into the day it falls in (counted down
// before day 0, so that -1 ms is the last millisecond of day -1) and the milliseconds since that day's midnight.
// False when the day is outside kFirstDay..kLastDay or MS is not a number.
bool splitTimestamp(double ms, std::int64_t& day, std::int64_t& msOfDay);

const char* fieldTypeName(FieldType type);
[[noreturn]] void throwInvalidValue(const Field& field, const std::string& detail);

} // namespace paradox

#endif

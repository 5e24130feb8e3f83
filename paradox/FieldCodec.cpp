// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding and decoding of field values, and their text form for export and import.
#include "paradox/FieldCodec.h"

#include "paradox/Endian.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace paradox {

namespace {

// Days since 1970-01-01 (H. Hinnant's algorithm), shifted so that 0001-01-01 is day 1; exact for any year an int
// holds.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division rounds toward zero, so negative years are shifted first to get the floor: y = -1
    // gives (-1 - 399) / 400 = -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March. For 0001-01-01, y is 0 and the month index 10, giving (1530 + 2) / 5 =
    // 306; the last line then yields 306 - 719468 + 719163 = 1.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719163;
}

std::int64_t decodeInt(const std::uint8_t* p, int size)
{
    // Integers are stored high byte first with the sign bit inverted, so comparing the bytes gives
    // numeric order and zero is not all zero bytes.
    const std::uint64_t signBit = std::uint64_t{1} << (8 * size - 1);
    const std::uint64_t raw = readBe(p, size) ^ signBit;
    // Sign-extend.
    return static_cast<std::int64_t>((raw ^ signBit)) - static_cast<std::int64_t>(signBit);
}

void encodeInt(std::uint8_t* p, int size, std::int64_t v)
{
    const std::uint64_t signBit = std::uint64_t{1} << (8 * size - 1);
    // Shifting a 64-bit value by 64 is undefined, so size 8 needs its own mask. With size 2, -1 is
    // cut to 0xFFFF and stored as 7F FF.
    const std::uint64_t mask = size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    writeBe(p, size, (static_cast<std::uint64_t>(v) & mask) ^ signBit);
}

double decodeDouble(const std::uint8_t* p)
{
    std::uint64_t bits = readBe(p, 8);
    // A set top bit means a value that is not negative, with just that bit inverted; in a negative
    // one all bits are inverted. This undoes encodeDouble().
    if (bits & (std::uint64_t{1} << 63))
        bits ^= std::uint64_t{1} << 63;
    else
        bits = ~bits;
    return std::bit_cast<double>(bits);
}

void encodeDouble(std::uint8_t* p, double v)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // Inverting all bits of negatives makes larger magnitudes sort lower, so the bytes compare in
    // numeric order. 1.0 is stored as BF F0 and zeros, -1.0 as 40 0F followed by FF bytes.
    if (bits & (std::uint64_t{1} << 63))
        bits = ~bits;
    else
        bits ^= std::uint64_t{1} << 63;
    writeBe(p, 8, bits);
}

Value decodeBcd(const Field& field, const std::uint8_t* p)
{
    // The first of the 17 bytes holds the sign in its top bit (set when not negative) and the
    // number of decimals in its low six bits; 32 digits follow, two to a byte, high half first.
    const bool negative = (p[0] & 0x80) == 0;
    const int decimals = p[0] & 0x3F;
    std::string digits;
    digits.reserve(32);
    for (int i = 0; i < 32; ++i) {
        int nibble = (p[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        // Digits of a negative value are stored as 15 minus the digit.
        if (negative)
            nibble = 15 - nibble;
        // An impossible digit or a decimal count other than the field's returns the raw 17 bytes,
        // which encodeField() can write back unchanged.
        if (nibble > 9 || decimals > 32 || decimals != field.decimals)
            return Bytes(p, p + 17);
        digits += static_cast<char>('0' + nibble);
    }
    // With 2 decimals, digits ending in 012345 split into an integer part that shortens to "123"
    // and the fraction "45". An integer part of zeros alone becomes "0".
    std::string integer = digits.substr(0, 32 - decimals);
    const std::size_t firstDigit = integer.find_first_not_of('0');
    integer = firstDigit == std::string::npos ? "0" : integer.substr(firstDigit);
    std::string text = integer;
    if (decimals > 0)
        text += "." + digits.substr(32 - decimals);
    // A zero is written without a minus even if its stored sign is negative.
    if (negative && digits.find_first_not_of('0') != std::string::npos)
        text.insert(0, "-");
    return Bcd{text};
}

template <typename T> const T* as(const Value& v)
{
    // Null when V holds another type; there is no conversion between types here.
    return std::get_if<T>(&v);
}

bool numberOf(const Value& v, double& out)
{
    if (auto d = as<double>(v)) {
        out = *d;
        return true;
    }
    if (auto i = as<std::int64_t>(v)) {
        out = static_cast<double>(*i);
        return true;
    }
    return false;
}

bool integerOf(const Value& v, std::int64_t& out)
{
    if (auto i = as<std::int64_t>(v)) {
        out = *i;
        return true;
    }
    if (auto d = as<double>(v)) {
        // 3.0 passes as 3 while 3.5 is refused. The bound stays below 2^63, beyond which the cast
        // would be undefined.
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e18) {
            out = static_cast<std::int64_t>(*d);
            return true;
        }
    }
    return false;
}

void encodeBcd(const Field& field, const std::string& text, std::uint8_t* p)
{
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const std::size_t point = s.find('.');
    // Without a point, POINT is npos and substr() takes the whole text as the integer part.
    std::string_view integer = s.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    auto allDigits = [](std::string_view d) {
        for (char c : d)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    // One of the two parts may be empty, so "5." and ".5" are accepted while "-" or "." alone is
    // not.
    if ((integer.empty() && fraction.empty()) || !allDigits(integer) || !allDigits(fraction))
        throwInvalidValue(field, "'" + text + "' is not a number.");
    while (integer.size() > 1 && integer[0] == '0')
        integer.remove_prefix(1);
    // Surplus zeros at the end do no harm: with 2 decimals "1.500" becomes "1.50". Other surplus
    // digits are refused below instead of being rounded.
    while (fraction.size() > static_cast<std::size_t>(field.decimals) && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (fraction.size() > static_cast<std::size_t>(field.decimals))
        throwInvalidValue(field, "'" + text + "' has more than " + std::to_string(field.decimals) + " decimals.");
    if (integer.size() > static_cast<std::size_t>(32 - field.decimals))
        throwInvalidValue(field, "'" + text + "' has too many digits.");
    // The decimal point has a fixed place before the last field.decimals digits. With 2 decimals,
    // "12.5" puts "12" at position 28 and "5" at 30, so the digits end in 1250.
    std::string digits(32, '0');
    digits.replace(32 - field.decimals - integer.size(), integer.size(), integer);
    digits.replace(32 - field.decimals, fraction.size(), fraction);
    // "-0" is stored as plain zero, so that zero has one stored form.
    if (digits.find_first_not_of('0') == std::string::npos)
        negative = false;
    // With 2 decimals this gives 0xC2 for a positive value and 0x42 for a negative one.
    p[0] = static_cast<std::uint8_t>((negative ? 0 : 0x80) | 0x40 | field.decimals);
    for (int i = 0; i < 32; ++i) {
        int nibble = digits[i] - '0';
        if (negative)
            nibble = 15 - nibble;
        // The even digit assigns the whole byte and clears what was there; the odd one is then
        // merged in, so the order matters.
        if (i % 2 == 0)
            p[1 + i / 2] = static_cast<std::uint8_t>(nibble << 4);
        else
            p[1 + i / 2] |= static_cast<std::uint8_t>(nibble);
    }
}

std::string formatDouble(double d)
{
    char buffer[40];
    // Fifteen digits keep 0.1 as "0.1"; when they do not read back as the same double, 17 digits
    // do.
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    if (std::strtod(buffer, nullptr) != d)
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

std::string formatDate(std::int32_t dayNumber)
{
    int y = 0, m = 0, d = 0;
    civilFromDay(dayNumber, y, m, d);
    char buffer[32];
    // The width of four includes the minus, so year -5 is written "-005", the form parseDateText()
    // expects.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

// MS is a time of day: 0 to kMsPerDay - 1.
std::string formatClock(std::int64_t ms)
{
    char buffer[32];
    const int h = static_cast<int>(ms / 3'600'000);
    const int m = static_cast<int>(ms / 60'000 % 60);
    const int s = static_cast<int>(ms / 1000 % 60);
    const int rest = static_cast<int>(ms % 1000);
    // Milliseconds appear just when there are some: 3,723,004 gives "01:02:03.004" and 3,723,000
    // gives "01:02:03".
    if (rest)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", h, m, s, rest);
    else
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, m, s);
    return buffer;
}

std::string formatTime(std::int32_t ms)
{
    // A Time can hold a count outside one day; it is shown as a marker, which parseTimeText() does
    // not accept.
    if (ms < 0 || ms >= kMsPerDay)
        return "<invalid time " + std::to_string(ms) + ">";
    return formatClock(ms);
}

std::string formatTimestamp(double ms)
{
    std::int64_t day = 0, msOfDay = 0;
    // splitTimestamp() has to succeed first: its check on the day comes before the narrowing to 32
    // bits below.
    if (!splitTimestamp(ms, day, msOfDay))
        return "<invalid timestamp " + formatDouble(ms) + ">";
    return formatDate(static_cast<std::int32_t>(day)) + " " + formatClock(msOfDay);
}

std::string hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (auto c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

[[noreturn]] void badText(std::string_view text, const Field& field)
{
    throw Error(ErrorCode::InvalidValue,
                {"'" + std::string(text) + "' is not a valid " + fieldTypeName(field.type) + " value for field "
                 + field.name + "."});
}

bool parseInt(std::string_view s, std::int64_t& out)
{
    // Twenty characters are enough for the longest 64-bit value, -9223372036854775808.
    if (s.empty() || s.size() > 20)
        return false;
    std::string copy(s);
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(copy.c_str(), &end, 10);
    // strtoll() reports overflow through errno, which is why it is cleared first. It also skips
    // leading blanks and stops at foreign characters, so both ends of the text are checked.
    return errno == 0 && end == copy.c_str() + copy.size() && !std::isspace(static_cast<unsigned char>(copy[0]));
}

bool parseDigits(std::string_view s, std::size_t pos, std::size_t count, int& out)
{
    if (pos + count > s.size())
        return false;
    // OUT is changed even when a later character fails. The callers ask for at most seven digits,
    // which an int holds.
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// The form formatDate() writes: a year of four digits or more (a minus and three digits or more before year 0),
// without leading zeros beyond those, then -MM-DD. Any day a Date field holds can be written this way.
bool parseDateText(std::string_view s, std::int32_t& day)
{
    // A leading minus belongs to the year, so the search for the dash after the year starts behind
    // it.
    const bool negative = !s.empty() && s[0] == '-';
    const std::size_t yearStart = negative ? 1 : 0;
    const std::size_t yearEnd = s.find('-', yearStart);
    if (yearEnd == std::string_view::npos || s.size() != yearEnd + 6 || s[yearEnd + 3] != '-')
        return false;
    const std::size_t yearDigits = yearEnd - yearStart;
    const std::size_t minDigits = negative ? 3 : 4;
    // Extra zeros in front are refused, so "02024-01-01" is not a second spelling of 2024. Seven
    // digits also keep the year within an int.
    if (yearDigits < minDigits || yearDigits > 7 || (yearDigits > minDigits && s[yearStart] == '0'))
        return false;
    int y = 0, m = 0, d = 0;
    if (!parseDigits(s, yearStart, yearDigits, y) || !parseDigits(s, yearEnd + 1, 2, m)
        || !parseDigits(s, yearEnd + 4, 2, d) || (negative && y == 0) || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    if (negative)
        y = -y;
    const std::int64_t n = daysFromCivil(y, m, d);
    // Checked on the 64-bit count, before it is narrowed.
    if (n < kFirstDay || n > kLastDay)
        return false;
    day = static_cast<std::int32_t>(n);
    // The day was tested against 31 whatever the month. Converting back exposes days that do not
    // exist: 2023-02-30 comes back as 2 March and is refused.
    int y2 = 0, m2 = 0, d2 = 0;
    civilFromDay(day, y2, m2, d2);
    return y2 == y && m2 == m && d2 == d;
}

bool parseTimeText(std::string_view s, std::int64_t& ms)
{
    int h = 0, m = 0, sec = 0, frac = 0;
    // The shortest form is HH:MM; seconds and one to three decimals of a second may follow.
    if (s.size() < 5 || s[2] != ':' || !parseDigits(s, 0, 2, h) || !parseDigits(s, 3, 2, m))
        return false;
    if (s.size() > 5) {
        if (s.size() < 8 || s[5] != ':' || !parseDigits(s, 6, 2, sec))
            return false;
        if (s.size() > 8) {
            if (s[8] != '.' || s.size() < 10 || s.size() > 12)
                return false;
            const std::size_t n = s.size() - 9;
            if (!parseDigits(s, 9, n, frac))
                return false;
            // The decimals are scaled to milliseconds, so ".5" becomes 500 and ".05" becomes 50.
            for (std::size_t i = n; i < 3; ++i)
                frac *= 10;
        }
    }
    if (h > 23 || m > 59 || sec > 59)
        return false;
    // The largest result, for 23:59:59.999, is 86,399,999, which fits the 32 bits of a Time.
    ms = ((h * 60 + m) * 60 + sec) * 1000LL + frac;
    return true;
}

} // namespace

const char* fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Alpha:
        return "Alpha";
    case FieldType::Date:
        return "Date";
    case FieldType::Short:
        return "Short";
    case FieldType::Long:
        return "Long";
    case FieldType::Currency:
        return "Money";
    case FieldType::Number:
        return "Number";
    case FieldType::Logical:
        return "Logical";
    case FieldType::Memo:
        return "Memo";
    case FieldType::Blob:
        return "Binary";
    case FieldType::FormattedMemo:
        return "Formatted memo";
    case FieldType::Ole:
        return "OLE";
    case FieldType::Graphic:
        return "Graphic";
    case FieldType::Time:
        return "Time";
    case FieldType::Timestamp:
        return "Timestamp";
    case FieldType::AutoInc:
        return "Autoincrement";
    case FieldType::Bcd:
        return "BCD";
    case FieldType::Bytes:
        return "Bytes";
    }
    // Reached by a value that matches no case, such as an unknown type number cast to FieldType.
    return "Unknown";
}

void throwInvalidValue(const Field& field, const std::string& detail)
{
    // Leaves by exception on every call; callers rely on this and go on without a return after it.
    throw Error(ErrorCode::InvalidValue, {"Invalid value for field " + field.name + ".", detail});
}

std::int32_t dayFromCivil(int year, int month, int day)
{
    // Nothing is checked before the narrowing, so the caller must pass a date whose day number
    // fits 32 bits.
    return static_cast<std::int32_t>(daysFromCivil(year, month, day));
}

void civilFromDay(std::int32_t dayNumber, int& year, int& month, int& day)
{
    // Reverses daysFromCivil(): the count is moved to start at 1 March of year 0 and split into
    // eras of 400 years, 146,097 days each.
    const std::int64_t z = static_cast<std::int64_t>(dayNumber) - 719163 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // fall into the next year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month 0 is March. Day number 1 gives doy 306 and mp = 1532 / 153 = 10, hence January, and
    // the year goes from 0 to 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool splitTimestamp(double ms, std::int64_t& day, std::int64_t& msOfDay)
{
    // Rounds to the nearest millisecond, so a fraction close to midnight can carry into the next
    // day.
    const double whole = std::round(ms);
    if (!(std::fabs(whole) < 0x1p62)) // also NaN
        return false;
    const auto total = static_cast<std::int64_t>(whole);
    // For -1 ms the quotient is 0 and the remainder -1; the correction below makes this day -1
    // with kMsPerDay - 1.
    day = total / kMsPerDay;
    msOfDay = total % kMsPerDay;
    if (msOfDay < 0) { // before day 0: the day is counted down, so that the time of day stays positive
        msOfDay += kMsPerDay;
        --day;
    }
    // DAY and MSOFDAY are already set when this returns false, so the result must be tested before
    // they are used.
    return day >= kFirstDay && day <= kLastDay;
}

bool isAllZero(const std::uint8_t* p, int size)
{
    for (int i = 0; i < size; ++i)
        if (p[i])
            return false;
    return true;
}

Value decodeField(const Field& field, const std::uint8_t* p, const CodePage& codePage)
{
    // All zero bytes mean blank for every type, so this test comes before the type is looked at.
    // Numeric zeros are not caught by it: their inverted sign bit is set.
    if (isAllZero(p, field.size))
        return std::monostate{};
    switch (field.type) {
    case FieldType::Alpha:
        return codePage.decode(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(field.size)));
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
        // The field's size gives the width, so the one call serves the two-byte and the wider
        // integers.
        return decodeInt(p, field.size);
    case FieldType::Date:
        return Date{static_cast<std::int32_t>(decodeInt(p, 4))};
    case FieldType::Time:
        return Time{static_cast<std::int32_t>(decodeInt(p, 4))};
    case FieldType::Currency:
    case FieldType::Number:
        return decodeDouble(p);
    case FieldType::Timestamp:
        return Timestamp{decodeDouble(p)};
    case FieldType::Logical:
        // A zero byte has already been returned as blank; of the rest, just 0x80 is false, and
        // encodeField() writes 0x81 for true.
        return p[0] != 0x80;
    case FieldType::Bcd:
        return decodeBcd(field, p);
    case FieldType::Bytes:
        return Bytes(p, p + field.size);
    default:
        return Bytes(p, p + field.size);
    }
}

void encodeField(const Field& field, const Value& value, std::uint8_t* p, const CodePage& codePage)
{
    // Zeros are both the blank value and the padding behind short text or bytes. An error thrown
    // further down leaves the field zeroed, not with its former content.
    std::memset(p, 0, static_cast<std::size_t>(field.size));
    if (isBlank(value))
        return;
    // Throws, so the pointers tested before a call to it are not null in the lines that follow.
    auto mismatch
        = [&]() { throwInvalidValue(field, std::string("A ") + fieldTypeName(field.type) + " value is required."); };
    switch (field.type) {
    case FieldType::Alpha: {
        const std::string* s = as<std::string>(value);
        if (!s)
            mismatch();
        std::string stored;
        std::string bad;
        if (!codePage.encode(*s, stored, &bad)) {
            // encode() hands back the NUL itself as the bad character, which could not be shown in
            // the message.
            if (bad.empty() || bad[0] == '\0')
                throwInvalidValue(field, "Text may not contain a NUL character.");
            throw Error(
                ErrorCode::InvalidValue,
                {"The character '" + bad + "' cannot be stored in code page " + std::to_string(codePage.number()) + ".",
                 "Field: " + field.name});
        }
        // Measured after conversion, because the field holds stored bytes: a character that takes
        // two bytes in the code page counts twice.
        if (stored.size() > static_cast<std::size_t>(field.size))
            throwInvalidValue(field,
                              "The text is " + std::to_string(stored.size()) + " characters long; the field holds "
                                  + std::to_string(field.size) + ".");
        std::memcpy(p, stored.data(), stored.size());
        return;
    }
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc: {
        std::int64_t v = 0;
        if (!integerOf(value, v))
            mismatch();
        // The range is symmetric on purpose: with its sign bit inverted, -32768 would be stored as
        // 00 00 and read back as blank. The same holds for the lowest 32-bit value.
        const std::int64_t limit = field.size == 2 ? 32767 : 2147483647;
        if (v < -limit || v > limit)
            throwInvalidValue(field,
                              std::to_string(v) + " is out of range (" + std::to_string(-limit) + " to "
                                  + std::to_string(limit) + ").");
        encodeInt(p, field.size, v);
        return;
    }
    case FieldType::Date: {
        const Date* d = as<Date>(value);
        if (!d)
            mismatch();
        if (d->day == std::numeric_limits<std::int32_t>::min()) // would be stored as blank
            throwInvalidValue(field, "The date is out of range.");
        encodeInt(p, 4, d->day);
        return;
    }
    case FieldType::Time: {
        const Time* t = as<Time>(value);
        if (!t)
            mismatch();
        if (t->ms == std::numeric_limits<std::int32_t>::min()) // would be stored as blank
            throwInvalidValue(field, "The time is out of range.");
        encodeInt(p, 4, t->ms);
        return;
    }
    case FieldType::Currency:
    case FieldType::Number: {
        double d = 0;
        if (!numberOf(value, d))
            mismatch();
        // Infinities and NaN are refused; a NaN with all bits set would even be stored as all zero
        // bytes, the blank value.
        if (!std::isfinite(d))
            throwInvalidValue(field, "The number is not finite.");
        encodeDouble(p, d);
        return;
    }
    case FieldType::Timestamp: {
        const Timestamp* t = as<Timestamp>(value);
        if (!t)
            mismatch();
        // Just the finite test applies here; a finite value outside the supported days is stored,
        // and formatTimestamp() shows it as invalid.
        if (!std::isfinite(t->ms))
            throwInvalidValue(field, "The timestamp is out of range.");
        encodeDouble(p, t->ms);
        return;
    }
    case FieldType::Logical: {
        const bool* b = as<bool>(value);
        if (!b)
            mismatch();
        p[0] = *b ? 0x81 : 0x80;
        return;
    }
    case FieldType::Bcd: {
        if (const Bcd* b = as<Bcd>(value)) {
            encodeBcd(field, b->text, p);
        } else if (const Bytes* raw = as<Bytes>(value); raw && raw->size() == 17) {
            std::memcpy(p, raw->data(), 17); // a value with invalid digits, as decodeField() read it
        } else if (const std::int64_t* i = as<std::int64_t>(value)) {
            encodeBcd(field, std::to_string(*i), p);
        } else if (const double* d = as<double>(value)) {
            char buffer[64];
            // Rounds to the field's decimals first, since encodeBcd() refuses extra ones. "nan"
            // and "inf" fail its digit test.
            std::snprintf(buffer, sizeof buffer, "%.*f", field.decimals, *d);
            encodeBcd(field, buffer, p);
        } else {
            mismatch();
        }
        return;
    }
    case FieldType::Bytes: {
        const Bytes* b = as<Bytes>(value);
        if (!b)
            mismatch();
        if (b->size() > static_cast<std::size_t>(field.size))
            throwInvalidValue(field,
                              "The value is " + std::to_string(b->size()) + " bytes long; the field holds "
                                  + std::to_string(field.size) + ".");
        // The length is not stored: a shorter value keeps the zeros behind it and comes back from
        // decodeField() with the full field size.
        std::memcpy(p, b->data(), b->size());
        return;
    }
    default:
        // Types without a case above can be set to blank here, but not to a value.
        mismatch();
    }
}

std::string formatValue(const Value& value, const Field& field)
{
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return formatDouble(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, Date>)
                return formatDate(v.day);
            else if constexpr (std::is_same_v<T, Time>)
                return formatTime(v.ms);
            else if constexpr (std::is_same_v<T, Timestamp>)
                return formatTimestamp(v.ms);
            else if constexpr (std::is_same_v<T, Bcd>)
                return v.text;
            else {
                // Raw bytes in a BCD field are what decodeBcd() returns for digits it cannot read;
                // the marker keeps them from passing as a number.
                if (field.type == FieldType::Bcd)
                    return "<invalid BCD " + hex(v) + ">";
                return hex(v);
            }
        },
        value);
}

Value parseValue(std::string_view text, const Field& field)
{
    // Empty text means blank for every type, so an empty string and a blank cannot be told apart
    // after export and import.
    if (text.empty())
        return std::monostate{};
    switch (field.type) {
    case FieldType::Alpha:
    case FieldType::Memo:
        return std::string(text);
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc: {
        std::int64_t v = 0;
        // The same symmetric limits as in encodeField(), chosen by the type here instead of by the
        // field's size.
        const std::int64_t limit = field.type == FieldType::Short ? 32767 : 2147483647;
        if (!parseInt(text, v) || v < -limit || v > limit)
            badText(text, field);
        return v;
    }
    case FieldType::Currency:
    case FieldType::Number: {
        std::string copy(text);
        char* end = nullptr;
        const double d = std::strtod(copy.c_str(), &end);
        // strtod() skips leading blanks and accepts "inf" and "nan", so these are refused
        // separately. A number too large becomes infinite and fails the same test.
        if (end != copy.c_str() + copy.size() || !std::isfinite(d) || std::isspace(static_cast<unsigned char>(copy[0])))
            badText(text, field);
        return d;
    }
    case FieldType::Logical: {
        std::string lower;
        // The cast to unsigned char is needed because tolower() is undefined for negative values,
        // which bytes above 0x7F can be.
        for (char c : text)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "true" || lower == "1" || lower == "yes")
            return true;
        if (lower == "false" || lower == "0" || lower == "no")
            return false;
        badText(text, field);
    }
    case FieldType::Date: {
        std::int32_t day = 0;
        if (!parseDateText(text, day))
            badText(text, field);
        return Date{day};
    }
    case FieldType::Time: {
        std::int64_t ms = 0;
        if (!parseTimeText(text, ms))
            badText(text, field);
        return Time{static_cast<std::int32_t>(ms)};
    }
    case FieldType::Timestamp: {
        // Either separator is accepted. Without one, substr() takes the whole text as the date and
        // the time stays at midnight.
        const std::size_t timeAt = text.find_first_of(" T");
        std::int32_t day = 0;
        std::int64_t ms = 0;
        if (!parseDateText(text.substr(0, timeAt), day)
            || (timeAt != std::string_view::npos && !parseTimeText(text.substr(timeAt + 1), ms)))
            badText(text, field);
        // One rounding, from the exact count to the double: beyond 2^53 ms (year 285 000 or so) not every
        // millisecond has a double of its own.
        return Timestamp{static_cast<double>(day * kMsPerDay + ms)};
    }
    case FieldType::Bcd: {
        std::uint8_t buffer[17];
        // Going through the stored form checks the text and normalizes it: with 2 decimals "007.5"
        // becomes "7.50".
        encodeBcd(field, std::string(text), buffer);
        return decodeBcd(field, buffer);
    }
    default: {
        // Bytes and binary blobs: hexadecimal digits.
        if (text.size() % 2)
            badText(text, field);
        Bytes out;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            // Returns 0 to 15 for either letter case; any other character throws, so a bad digit
            // does not reach the result.
            auto digit = [&](char c) -> int {
                if (c >= '0' && c <= '9')
                    return c - '0';
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (c >= 'a' && c <= 'f')
                    return c - 'a' + 10;
                badText(text, field);
            };
            // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31. This reads back what
            // hex() writes.
            out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        }
        return out;
    }
    }
}

} // namespace paradox

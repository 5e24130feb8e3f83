// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 checks and the single-byte character sets of import files.
#include "contacts/Encoding.h"

#include "paradox/CodePage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>

namespace contacts {

// Validates UTF-8, converts it to and from single-byte text, and gives callers small helpers for
// case, length and quoting. The stream check hands buffered pieces to the string check and carries
// a character cut at a piece's end over to the next piece. Both Windows-1252 directions share one
// code page object, created on first use. The length and quoting helpers find characters by
// skipping continuation bytes (10xxxxxx), so their counts are meaningful for UTF-8 input.
bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<std::uint8_t>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2; they end
        // in the last branch with stray continuation bytes and F5 to FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
            c = b0 & 0x1F;
            least = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            c = b0 & 0x0F;
            least = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            c = b0 & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // Keeps text[i + k] inside the text: a three-byte lead with two bytes left gives 2 <= 2
        // and is refused.
        if (text.size() - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3F);
        }
        // The byte patterns alone let some bad values through: E0 80 80 decodes to 0, below the
        // least 0x800, and F4 90 80 80 to 0x110000.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isUtf8(std::istream& in)
{
    constexpr std::size_t chunk = 64 * 1024;
    constexpr std::size_t longest = 4; // bytes of a character
    const auto buffer = std::make_unique_for_overwrite<char[]>(longest + chunk);
    std::size_t carried = 0; // the start of a character that the last piece cut, moved to the buffer's front
    // The last, short piece makes read() fail though it delivered bytes, so gcount() decides
    // whether there is something to check.
    while (in.read(buffer.get() + carried, chunk) || in.gcount() > 0) {
        const std::size_t size = carried + static_cast<std::size_t>(in.gcount());
        // A character that the piece cuts in two is checked with the next piece.
        std::size_t keep = 0;
        // Looks back at most three bytes for the last lead byte. A piece ending in E2 82 finds E2
        // at back = 2 with length 3, so keep becomes 2; a complete character leaves it 0.
        for (std::size_t back = 1; back < longest && back <= size; ++back) {
            const auto b = static_cast<std::uint8_t>(buffer[size - back]);
            if ((b & 0xC0) == 0x80)
                continue;
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (length > back)
                keep = back;
            break;
        }
        if (!isUtf8(std::string_view(buffer.get(), size - keep)))
            return false;
        std::memmove(buffer.get(), buffer.get() + size - keep, keep);
        carried = keep;
    }
    // Bytes still carried here began a character that the stream never finished. An empty stream
    // counts as valid.
    return carried == 0;
}

namespace {

// The engine's table of the code page, the one it reads and writes Windows-1252 tables with.
const paradox::CodePage& windows1252()
{
    // The static pointer holds the page for the rest of the program, so the returned reference
    // stays valid.
    static const std::shared_ptr<const paradox::CodePage> page = paradox::CodePage::forTable(1252, {});
    return *page;
}

} // namespace

bool utf8ToWindows1252(std::string_view text, std::string& out, std::string* bad)
{
    out.clear();
    return windows1252().encode(text, out, bad);
}

std::string windows1252ToUtf8(std::string_view text)
{
    const paradox::CodePage& page = windows1252();
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char byte : text) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (b < 0x80)
            out += byte;
        else
            out += page.byteText(b);
    }
    return out;
}

std::string latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // A Latin-1 byte's value is its Unicode code point; the cast keeps bytes from 0x80 up from
    // turning negative where char is signed.
    for (const char byte : text)
        paradox::appendUtf8(out, static_cast<std::uint8_t>(byte));
    return out;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (const char byte : text) {
        if ((static_cast<std::uint8_t>(byte) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

std::string quotedForMessage(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    // Exactly 40 characters stay whole; 41 become 37 plus three dots, 40 again, with the outer
    // quotes not counted.
    if (utf8Length(text) > 40) {
        std::size_t cut = 0;
        for (std::size_t count = 0; cut < text.size() && count < 37; ++count) {
            ++cut;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                ++cut;
        }
        text = text.substr(0, cut) + "...";
    }
    return "\"" + text + "\"";
}

} // namespace contacts

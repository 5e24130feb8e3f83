// SPDX-License-Identifier: GPL-3.0-or-later
// Code page tables built from the system's conversion (HP Roman-8 from the engine's own), and the case- and
// accent-insensitive folding table.
#include "paradox/CodePage.h"

#include "paradox/Error.h"
#include "paradox/System.h"

#include <map>

namespace paradox {

namespace {

// Converts text between a table's code page and UTF-8, and derives the byte folding used for
// collation. forTable() settles the page number, then builds the page under a lock and caches it,
// so later calls share one constant object. buildSingleByte() has to run before buildCollation(),
// which reads the byte-to-character and character-to-byte tables it fills. decode() and encode()
// then look single-byte text up in those tables, while multi-byte pages go through convert(),
// which opens an iconv descriptor per call. kInvalid marks an undecodable sequence or an undefined
// byte throughout.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Base letters of U+00C0..U+017F ('.' where the letter keeps its own form).
constexpr std::string_view kLatin1Base = "AAAAAA.CEEEEIIIIDNOOOOO.OUUUUY..aaaaaa.ceeeeiiiidnooooo.ouuuuy.y";
// Indexed by c - 0x100, so the two literals together must keep one entry per code point: U+0141 is
// entry 65, an 'L'.
constexpr std::string_view kLatinExtABase = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKk.LlLlLlLlLl"
                                            "NnNnNnnNnOoOoOo..RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// HP Roman-8, the text of tables without a code page and with the ROMAN8 sort order: 0xA0..0xFE (0x80..0x9F are
// the C1 controls, 0xFF is undefined). Windows has no conversion of its own for it, so the engine keeps the table.
constexpr char16_t kRoman8High[]
    = {0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9,
       0x00DB, 0x20A4, 0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1, 0x00A1, 0x00BF, 0x00A4, 0x00A3,
       0x00A5, 0x00A7, 0x0192, 0x00A2, 0x00E2, 0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA, 0x00E0, 0x00E8,
       0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC, 0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6,
       0x00C4, 0x00EC, 0x00D6, 0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4, 0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD,
       0x00CC, 0x00D3, 0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF, 0x00DE, 0x00FE, 0x00B7, 0x00B5,
       0x00B6, 0x00BE, 0x2014, 0x00BC, 0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1};
static_assert(std::size(kRoman8High) == 0xFF - 0xA0);

constexpr int kRoman8 = 0;

// The character of byte B of code page NUMBER, or kInvalid.
char32_t systemChar(int number, unsigned char b)
{
    if (number == kRoman8) {
        if (b < 0xA0)
            return b;
        return b < 0xFF ? kRoman8High[b - 0xA0] : kInvalid;
    }
    const char byte = static_cast<char>(b);
    std::string utf8;
    if (!os::toUtf8(number, std::string_view(&byte, 1), utf8) || utf8.empty())
        return kInvalid;
    std::size_t pos = 0;
    const char32_t c = nextUtf8(utf8, pos);
    return pos == utf8.size() ? c : kInvalid;
}

} // namespace

void appendUtf8(std::string& out, char32_t c)
{
    // There is no range check, so callers must keep kInvalid out. U+00E9 takes the two-byte
    // branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t nextUtf8(std::string_view in, std::size_t& pos)
{
    // POS must be below in.size(); the callers' loops test this before each call.
    const auto b0 = static_cast<unsigned char>(in[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        ++pos;
        return kInvalid;
    }
    // The last continuation byte would sit at pos + extra, so a two-byte lead at the very end of
    // the text is refused here instead of being read past.
    if (pos + extra >= in.size()) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(in[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Moving on by one byte, not by the whole sequence, guarantees progress and lets the
            // next call start at the byte that broke this one.
            ++pos;
            return kInvalid;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos += extra + 1;
    return c;
}

char32_t CodePage::foldChar(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c < 0xC0)
        return c;
    if (c <= 0xFF) {
        const char base = kLatin1Base[c - 0xC0];
        // U+00C9 is entry 9, an 'E', and folds to 'e'; entries already in lower case are returned
        // as they are.
        if (base != '.')
            return static_cast<char32_t>(base >= 'a' ? base : base + 0x20);
        // Letters without a base letter still lose their case, as U+00C6 becomes U+00E6. U+00D7 is
        // the multiplication sign in the middle of the letters and stays unchanged.
        if (c <= 0xDE && c != 0xD7 && c != 0xDF)
            return c + 0x20;
        return c;
    }
    if (c <= 0x17F) {
        const char base = kLatinExtABase[c - 0x100];
        if (base != '.')
            return static_cast<char32_t>(base >= 'a' ? base : base + 0x20);
        return (c & 1) ? c : c + 1; // IJ, OE: lower case only
    }
    // S and T with comma below, in both cases, lie outside the two tables.
    if (c >= 0x218 && c <= 0x21B)
        return c < 0x21A ? U's' : U't';
    if (c >= 0x391 && c <= 0x3A9)
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    // This row of Cyrillic capitals lies 0x50 below its small letters, not 0x20: U+0401 becomes
    // U+0451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

std::shared_ptr<const CodePage> CodePage::forTable(int number, std::string_view sortOrder)
{
    if (number == 0 && sortOrder != "BLROM800")
        number = 437;
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const CodePage>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(number);
    if (it != cache.end())
        return it->second;
    std::shared_ptr<CodePage> page(new CodePage);
    page->m_number = number;
    if (number != kRoman8 && !os::hasCodePage(number))
        throw Error(ErrorCode::Unsupported,
                    {"Unsupported table format.", "Code page " + std::to_string(number) + " is not available."});
    page->m_multiByte = number == 936 || number == 932 || number == 949 || number == 950;
    page->buildSingleByte();
    page->buildCollation();
    cache.emplace(number, page);
    return page;
}

void CodePage::buildSingleByte()
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0) {
            m_toChar[0] = 0;
            continue;
        }
        if (m_multiByte && b >= 0x80) {
            m_toChar[b] = kInvalid;
            continue;
        }
        char32_t c = systemChar(m_number, static_cast<unsigned char>(b));
        // Windows code pages leave a few bytes undefined; they keep their byte value as a C1 control, as Windows
        // itself converts them, so that any stored byte survives a round trip.
        if (c == kInvalid && b >= 0x80 && b < 0xA0)
            c = static_cast<char32_t>(b);
        m_toChar[b] = c;
        if (c != kInvalid) {
            appendUtf8(m_toUtf8[b], c);
            m_fromChar.emplace(c, static_cast<std::uint8_t>(b));
        }
        if (b < 0x80 && c != static_cast<char32_t>(b))
            m_asciiCompatible = false;
    }
}

void CodePage::buildCollation()
{
    m_collation.multiByte = m_multiByte;
    for (int b = 0; b < 256; ++b) {
        std::uint8_t folded = static_cast<std::uint8_t>(b);
        const char32_t c = m_toChar[b];
        if (c != kInvalid) {
            const char32_t f = foldChar(c);
            if (f != c) {
                // A folded character must have a byte in this page; otherwise the byte folds to
                // itself. In 1252, byte 0xC9 folds to 0x65, the byte of 'e'.
                auto it = m_fromChar.find(f);
                if (it != m_fromChar.end())
                    folded = it->second;
            }
        }
        m_collation.fold[b] = folded;
    }
}

std::string CodePage::decode(std::string_view stored) const
{
    const std::size_t end = stored.find('\0');
    if (end != std::string_view::npos)
        stored = stored.substr(0, end);
    std::string out;
    if (m_multiByte) {
        if (!os::toUtf8(m_number, stored, out)) {
            // Decode what converts; a damaged multi-byte sequence becomes U+FFFD.
            out.clear();
            std::size_t i = 0;
            while (i < stored.size()) {
                const auto b = static_cast<unsigned char>(stored[i]);
                if (b < 0x80) {
                    out += static_cast<char>(b);
                    ++i;
                    continue;
                }
                std::string pair;
                if (i + 1 < stored.size() && os::toUtf8(m_number, stored.substr(i, 2), pair)) {
                    out += pair;
                    i += 2;
                } else {
                    appendUtf8(out, 0xFFFD);
                    ++i;
                }
            }
        }
        return out;
    }
    out.reserve(stored.size());
    for (const char ch : stored) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 && m_asciiCompatible)
            out += ch;
        else if (!m_toUtf8[b].empty())
            out += m_toUtf8[b];
        else
            appendUtf8(out, 0xFFFD);
    }
    return out;
}

bool CodePage::encode(std::string_view utf8, std::string& out, std::string* bad) const
{
    out.clear();
    if (m_multiByte) {
        std::size_t pos = 0;
        while (pos < utf8.size()) {
            const std::size_t start = pos;
            const char32_t c = nextUtf8(utf8, pos);
            bool ok = c != kInvalid && c != 0;
            std::string piece;
            if (ok) {
                if (c < 0x80)
                    piece = std::string(1, static_cast<char>(c));
                else
                    ok = os::fromUtf8(m_number, utf8.substr(start, pos - start), piece);
            }
            if (!ok) {
                if (bad)
                    *bad = std::string(utf8.substr(start, pos - start));
                return false;
            }
            out += piece;
        }
        return true;
    }
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        if (m_asciiCompatible) { // a run of ASCII goes across as it is
            std::size_t end = pos;
            while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80 && utf8[end] != 0)
                ++end;
            out.append(utf8.data() + pos, end - pos);
            pos = end;
            if (pos == utf8.size())
                break;
        }
        const std::size_t start = pos;
        const char32_t c = nextUtf8(utf8, pos);
        auto it = c == kInvalid || c == 0 ? m_fromChar.end() : m_fromChar.find(c);
        if (it == m_fromChar.end()) {
            if (bad)
                *bad = std::string(utf8.substr(start, pos - start));
            return false;
        }
        out += static_cast<char>(it->second);
    }
    return true;
}

} // namespace paradox

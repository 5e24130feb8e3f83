// SPDX-License-Identifier: GPL-3.0-or-later
// Code page tables built with iconv, and the case- and accent-insensitive folding table.
#include "paradox/CodePage.h"

#include "paradox/Error.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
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

std::string iconvNameFor(int number)
{
    // Number 0 arrives here just for ROMAN8 tables, because forTable() has turned other zeros into
    // 437. Numbers without a case of their own get a CP name, as 1252 gives "CP1252".
    switch (number) {
    case 0:
        return "ROMAN8";
    case 936:
        return "GBK";
    default: {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "CP%d", number);
        return buffer;
    }
    }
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
    // Held until the page is complete, so two threads asking for the same new page cannot build it
    // twice or see it half built.
    std::lock_guard lock(mutex);
    auto it = cache.find(number);
    if (it != cache.end())
        return it->second;
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<CodePage> page(new CodePage);
    page->m_number = number;
    page->m_iconvName = iconvNameFor(number);
    // Opened just to learn whether iconv knows the page. A failure throws before anything is
    // cached, so a later call tries again.
    iconv_t probe = iconv_open("UTF-8", page->m_iconvName.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1))
        throw Error(ErrorCode::Unsupported,
                    {"Unsupported table format.", "Code page " + std::to_string(number) + " is not available."});
    iconv_close(probe);
    page->m_multiByte = number == 936 || number == 932 || number == 949 || number == 950;
    page->buildSingleByte();
    page->buildCollation();
    cache.emplace(number, page);
    return page;
}

std::string CodePage::convert(const char* from, const char* to, std::string_view in, bool* ok) const
{
    iconv_t cd = iconv_open(to, from);
    std::string out;
    *ok = cd != reinterpret_cast<iconv_t>(-1);
    if (!*ok)
        return out;
    // Four output bytes per input byte plus a small reserve; if that should run out, iconv reports
    // an error and *ok becomes false.
    out.resize(in.size() * 4 + 8);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // The second call, without input, flushes what a stateful encoding still holds back. An
    // incomplete sequence at the end of IN makes the first call fail.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)
        || iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        *ok = false;
    iconv_close(cd);
    // After a failed conversion this is the part written so far, so callers must look at *ok
    // before using the text.
    out.resize(out.size() - outLeft);
    return out;
}

void CodePage::buildSingleByte()
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0) {
            // NUL gets no UTF-8 text and no reverse entry, since it ends a stored string.
            m_toChar[0] = 0;
            continue;
        }
        if (m_multiByte && b >= 0x80) {
            // Such a byte may be half of a pair and has no meaning by itself; decode() and
            // encode() convert these through iconv instead.
            m_toChar[b] = kInvalid;
            continue;
        }
        const char byte = static_cast<char>(b);
        bool ok = false;
        std::string utf8 = convert(m_iconvName.c_str(), "UTF-8", std::string_view(&byte, 1), &ok);
        char32_t c = kInvalid;
        if (ok && !utf8.empty()) {
            std::size_t pos = 0;
            c = nextUtf8(utf8, pos);
            // A byte that yields more than one character cannot be held in the tables and counts
            // as undefined.
            if (pos != utf8.size())
                c = kInvalid;
        }
        // Windows code pages leave a few bytes undefined; they keep their byte value as a C1 control, as Windows
        // itself converts them, so that any stored byte survives a round trip.
        if (c == kInvalid && b >= 0x80 && b < 0xA0)
            c = static_cast<char32_t>(b);
        m_toChar[b] = c;
        if (c != kInvalid) {
            appendUtf8(m_toUtf8[b], c);
            // emplace() keeps an existing entry, so when two bytes stand for the same character,
            // the lower byte is the one encode() writes.
            m_fromChar.emplace(c, static_cast<std::uint8_t>(b));
        }
        // One deviating byte below 0x80 turns off the ASCII shortcuts in decode() and encode() for
        // the whole page.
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
        bool ok = false;
        out = convert(m_iconvName.c_str(), "UTF-8//TRANSLIT", stored, &ok);
        if (!ok) {
            // Decode what converts; a damaged multi-byte sequence becomes U+FFFD.
            out.clear();
            // The whole string failed, so it is taken again in steps: ASCII bytes singly, others
            // in pairs. A high byte at the very end has no partner and becomes U+FFFD.
            std::size_t i = 0;
            while (i < stored.size()) {
                const auto b = static_cast<unsigned char>(stored[i]);
                if (b < 0x80) {
                    out += static_cast<char>(b);
                    ++i;
                    continue;
                }
                bool pairOk = false;
                std::string pair = i + 1 < stored.size()
                    ? convert(m_iconvName.c_str(), "UTF-8", stored.substr(i, 2), &pairOk)
                    : std::string();
                if (pairOk) {
                    out += pair;
                    i += 2;
                } else {
                    appendUtf8(out, 0xFFFD);
                    // Skipping one byte instead of two gives the second byte a chance to be ASCII
                    // or to start a valid pair.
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
            // NUL is refused like an unknown character because decode() would cut the text there.
            bool ok = c != kInvalid && c != 0;
            std::string piece;
            if (ok) {
                if (c < 0x80)
                    piece = std::string(1, static_cast<char>(c));
                else
                    piece = convert("UTF-8", m_iconvName.c_str(), utf8.substr(start, pos - start), &ok);
            }
            if (!ok) {
                // BAD receives the UTF-8 bytes just consumed; OUT keeps what was converted before
                // them, so it is of no use after a false return.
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
            // The run stops at a NUL as well, which then fails in the lookup below.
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

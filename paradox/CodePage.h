// SPDX-License-Identifier: GPL-3.0-or-later
// Text conversion between a table's code page and UTF-8, and the collation folding table built from it.
#ifndef PENNADEX_PARADOX_CODEPAGE_H
#define PENNADEX_PARADOX_CODEPAGE_H

#include "paradox/Schema.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace paradox {

// One code page. Single-byte code pages convert through two tables built once from the system's conversion (iconv,
// or Windows's own), HP Roman-8 from the engine's; multi-byte ones (936) go through the system for every string.
class CodePage
{
public:
    // The code page of a table: NUMBER from the header (0 or absent: see below), SORTORDER its sort-order name.
    // Tables without a code page are read as 437, except the ROMAN8 ones (sort order "BLROM800").
    // Throws Unsupported when the system cannot convert the code page.
    static std::shared_ptr<const CodePage> forTable(int number, std::string_view sortOrder);

    int number() const { return m_number; }
    bool isMultiByte() const { return m_multiByte; }

    // Stored bytes (up to the first NUL) to UTF-8. Bytes the code page does not define come back as U+FFFD.
    std::string decode(std::string_view stored) const;
    // UTF-8 to stored bytes. On a character the code page cannot hold returns false and sets BAD to it (UTF-8);
    // invalid UTF-8 counts as such a character.
    bool encode(std::string_view utf8, std::string& out, std::string* bad = nullptr) const;

    // The UTF-8 text of one byte of a single-byte code page; empty for NUL and for bytes it does not define. A
    // Windows code page's undefined bytes 0x80-0x9F are C1 controls here, as Windows converts them.
    const std::string& byteText(std::uint8_t byte) const { return m_toUtf8[byte]; }

    const Collation& collation() const { return m_collation; }

    // The folding of one character: lower case without accent for Latin, Greek and Cyrillic letters.
    static char32_t foldChar(char32_t c);

private:
    CodePage() = default;
    void buildSingleByte();
    void buildCollation();

    int m_number = 0;
    bool m_multiByte = false;
    bool m_asciiCompatible = true;
    std::array<std::string, 256> m_toUtf8; // per byte: its UTF-8 text (empty: undefined)
    std::array<char32_t, 256> m_toChar{};
    std::unordered_map<char32_t, std::uint8_t> m_fromChar;
    Collation m_collation;
};

// UTF-8 helpers.
void appendUtf8(std::string& out, char32_t c);
// Decodes the character at IN[POS] and advances POS; 0xFFFFFFFF for an invalid sequence (POS advances by one).
char32_t nextUtf8(std::string_view in, std::size_t& pos);

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The character sets import files arrive in, turned into the UTF-8 contacts are handled in.
#ifndef PENNADEX_CONTACTS_ENCODING_H
#define PENNADEX_CONTACTS_ENCODING_H

#include <iosfwd>
#include <string>
#include <string_view>

namespace contacts {

// True when TEXT is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isUtf8(std::string_view text);
// The same for the rest of the stream IN, read a piece at a time; IN is left at its end (or, on a read error, bad).
bool isUtf8(std::istream& in);

// Single-byte text to UTF-8. Windows-1252's five undefined bytes keep their value as C1 controls, as Windows
// converts them.
std::string windows1252ToUtf8(std::string_view text);
std::string latin1ToUtf8(std::string_view text);
// UTF-8 to Windows-1252, through the same table as windows1252ToUtf8(). False when TEXT holds a character that
// Windows-1252 does not have; BAD is then set to it.
bool utf8ToWindows1252(std::string_view text, std::string& out, std::string* bad = nullptr);

// TEXT with its ASCII letters in lower or upper case; other bytes are left as they are.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// The length of TEXT in characters.
std::size_t utf8Length(std::string_view text);

// TEXT as a message quotes it: in double quotes, line breaks as blanks, cut to 40 characters ("...").
std::string quotedForMessage(std::string text);

} // namespace contacts

#endif

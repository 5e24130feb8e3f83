// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine asks of the operating system besides its files: the local time, and the conversion of the code
// pages it keeps no table of its own for. One implementation a system, chosen by the build: PosixSystem.cpp (iconv)
// and WindowsSystem.cpp (the system's own conversion).
#ifndef PENNADEX_PARADOX_SYSTEM_H
#define PENNADEX_PARADOX_SYSTEM_H

#include <ctime>
#include <string>
#include <string_view>

namespace paradox::os {

// TIME in the local time zone.
std::tm localTime(std::time_t time);

// Whether the system converts the Windows code page NUMBER (437, 850, 1252, 936 ...).
bool hasCodePage(int number);

// IN, text in code page NUMBER, as UTF-8 in OUT; false when IN holds a byte sequence the code page does not define.
bool toUtf8(int number, std::string_view in, std::string& out);
// IN, UTF-8, as text in code page NUMBER in OUT; false when IN holds a character the code page cannot hold (or is
// not UTF-8). Nothing is replaced by a look-alike.
bool fromUtf8(int number, std::string_view in, std::string& out);

} // namespace paradox::os

#endif

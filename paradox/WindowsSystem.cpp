// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows side of paradox/System.h: localtime_s, and the system's own code page conversion.
#include "paradox/System.h"

#include <windows.h>

namespace paradox::os {

namespace {

// Converts text between a Windows code page and UTF-8 by way of UTF-16, and turns a time into
// local time. Each conversion calls the API twice, first to measure and then to fill the buffer,
// and returns false when a call fails or a character has no place in the target. toUtf8 and
// fromUtf8 chain the same two helpers in opposite directions.
bool toWide(UINT codePage, std::string_view in, std::wstring& out)
{
    out.clear();
    // The API fails on a length of 0, so empty input is answered here as a success.
    if (in.empty())
        return true;
    const int n
        = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), out.data(), n)
        == n;
}

// WC_NO_BEST_FIT_CHARS: a character the code page lacks is a failure, never a look-alike; UTF-8 takes no flags.
bool fromWide(UINT codePage, const std::wstring& in, std::string& out)
{
    out.clear();
    if (in.empty())
        return true;
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // With CP_UTF8 this pointer must be null, or the call fails.
    BOOL* check = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int n
        = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, check);
    if (n <= 0 || usedDefault)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(), n, nullptr, check)
        == n
        && !usedDefault;
}

} // namespace

std::tm localTime(std::time_t time)
{
    std::tm local{};
    // Microsoft's version takes the result first and the time second, the reverse of C11's.
    localtime_s(&local, &time);
    return local;
}

bool hasCodePage(int number)
{
    return number > 0 && IsValidCodePage(static_cast<UINT>(number));
}

bool toUtf8(int number, std::string_view in, std::string& out)
{
    std::wstring wide;
    return toWide(static_cast<UINT>(number), in, wide) && fromWide(CP_UTF8, wide, out);
}

bool fromUtf8(int number, std::string_view in, std::string& out)
{
    std::wstring wide;
    return toWide(CP_UTF8, in, wide) && fromWide(static_cast<UINT>(number), wide, out);
}

} // namespace paradox::os

// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX side of paradox/System.h: localtime_r, and iconv for the code pages.
#include "paradox/System.h"

#include <cstdio>
#include <iconv.h>

namespace paradox::os {

namespace {

// Besides giving the local time, this maps code page numbers to iconv encoding names and sends
// both directions of conversion through one helper, which opens and closes its own iconv
// descriptor so that no state passes between calls.
std::string iconvName(int number)
{
    if (number == 936)
        return "GBK";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "CP%d", number);
    return buffer;
}

bool convert(const std::string& from, const std::string& to, std::string_view in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes for each input byte and eight spare: 10 bytes of input get 48.
    out.resize(in.size() * 4 + 8);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // The second call, without input, flushes what a stateful encoding still has to write.
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)
        && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    // Cut to what was written, also on failure, when OUT holds the part converted so far.
    out.resize(out.size() - outLeft);
    return ok;
}

} // namespace

std::tm localTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

bool hasCodePage(int number)
{
    iconv_t probe = iconv_open("UTF-8", iconvName(number).c_str());
    if (probe == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(probe);
    return true;
}

bool toUtf8(int number, std::string_view in, std::string& out)
{
    return convert(iconvName(number), "UTF-8", in, out);
}

bool fromUtf8(int number, std::string_view in, std::string& out)
{
    return convert("UTF-8", iconvName(number), in, out);
}

} // namespace paradox::os

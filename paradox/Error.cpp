// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's error and the rule that turns its lines into one message.
#include "paradox/Error.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace paradox {

namespace {

// Builds an exception's what() text once, at construction, while the object keeps the unfiltered
// lines beside it. Both constructors meet in the two-argument one, and composeMessage() leaves the
// filtering to joinLines().
bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    // The size test keeps std::equal from reading past b; unsigned char keeps bytes above 0x7F
    // from reaching tolower() as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Lines that are all empty count as none: PathNotFound then gives "BDE error $2101".
std::string composeMessage(ErrorCode code, const std::vector<std::string>& lines)
{
    std::string text = Error::joinLines(lines);
    if (text.empty()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "BDE error $%.4X", static_cast<unsigned>(code));
        text = buffer;
    }
    return text;
}

} // namespace

// The base is initialised before the members, so composeMessage() reads the lines before they are
// moved out.
Error::Error(ErrorCode code, std::vector<std::string> lines)
    : std::runtime_error(composeMessage(code, lines))
    , m_code(code)
    , m_lines(std::move(lines))
{ }

Error::Error(ErrorCode code, std::vector<std::string> lines, int systemError)
    : Error(code, std::move(lines))
{
    m_systemError = systemError;
}

std::string Error::joinLines(const std::vector<std::string>& lines)
{
    // Pointers into the caller's vector, in order: {"A", "", "a", "B"} gives "A\nB", the first
    // spelling winning.
    std::vector<const std::string*> kept;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const std::string* k) { return equalIgnoringCase(*k, line); }))
            continue;
        kept.push_back(&line);
    }
    std::string text;
    for (const std::string* line : kept) {
        if (!text.empty())
            text += '\n';
        text += *line;
    }
    return text;
}

} // namespace paradox

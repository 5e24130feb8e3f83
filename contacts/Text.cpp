// SPDX-License-Identifier: GPL-3.0-or-later
// Texts in English, and the failures of reading and writing contacts.
#include "contacts/Text.h"

#include "contacts/Encoding.h"
#include "contacts/Error.h"

#include "paradox/Error.h"

#include <algorithm>
#include <cstring>

namespace contacts {

Text::Text(std::string plain)
    : m_plain(std::move(plain))
{ }

Text::Text(Translatable source, std::vector<Text> arguments)
    : m_kind(Kind::Translated)
    , m_source(source)
    , m_parts(std::move(arguments))
{ }

Text Text::systemError(int code)
{
    Text text;
    text.m_kind = Kind::SystemError;
    text.m_code = code;
    return text;
}

Text Text::lines(std::vector<Text> lines)
{
    Text text;
    text.m_kind = Kind::Lines;
    text.m_parts = std::move(lines);
    return text;
}

// ContactsError is tried first, then the engine's error; what() serves any other exception.
Text Text::of(const std::exception& error)
{
    if (const auto* contacts = dynamic_cast<const ContactsError*>(&error))
        return contacts->text();
    if (const auto* engine = dynamic_cast<const paradox::Error*>(&error)) {
        // The lines the engine's message is made of, by its rule: no empty line, none twice.
        std::vector<std::string> kept;
        for (const std::string& line : engine->lines()) {
            // Compared without regard to ASCII case, the first spelling being kept: "Disk full",
            // "", "disk full" leaves only "Disk full".
            const auto same = [&line](const std::string& earlier) { return asciiLower(earlier) == asciiLower(line); };
            if (!line.empty() && std::none_of(kept.begin(), kept.end(), same))
                kept.push_back(line);
        }
        std::vector<Text> lines;
        // Copied into a string because a later strerror call may overwrite the buffer it returned.
        // Code 0 means no system error and gives an empty text, which matches no line below.
        const std::string system = engine->systemError() ? std::strerror(engine->systemError()) : std::string();
        // The line that equals the system's own wording is stored by its errno code, so it can be
        // shown in another language; the others stay plain.
        for (const std::string& line : kept)
            lines.push_back(!system.empty() && line == system ? systemError(engine->systemError()) : Text(line));
        return Text::lines(std::move(lines));
    }
    return Text(std::string(error.what()));
}

std::string Text::fill(const std::string& pattern, const std::vector<std::string>& arguments)
{
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A place is one digit, so "%10" is argument 1 followed by "0". A "%" before anything
        // else, or at the end, is copied as it stands.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A place without an argument stays in the text: "%2" with one argument is still "%2".
            if (n < arguments.size()) {
                text += arguments[n];
                // Steps onto the digit, and the loop's own increment then steps past it.
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

std::string Text::english() const
{
    switch (m_kind) {
    case Kind::Plain:
        return m_plain;
    case Kind::SystemError:
        return std::strerror(m_code);
    case Kind::Translated: {
        std::vector<std::string> arguments;
        // Arguments are texts themselves, so a nested translated text or system error is rendered
        // before it is filled in.
        for (const Text& part : m_parts)
            arguments.push_back(part.english());
        return fill(m_source.source, arguments);
    }
    case Kind::Lines: {
        std::string text;
        for (const Text& part : m_parts) {
            // Compares addresses, not contents, so a line equal to the first one still gets its
            // break.
            if (&part != &m_parts.front())
                text += '\n';
            text += part.english();
        }
        return text;
    }
    }
    return m_plain;
}

Text lineText(int line)
{
    return Text(PENNADEX_TEXT("contacts", "line %1"), {std::to_string(line)});
}

namespace {

std::string whole(const Text& place, const Text& message)
{
    return place.empty() ? message.english() : place.english() + ": " + message.english();
}

} // namespace

// The base is initialised before the members, so english() reads the message before it is moved
// from. what() is therefore fixed in English at construction.
ContactsError::ContactsError(Text message)
    : std::runtime_error(message.english())
    , m_message(std::move(message))
{ }

ContactsError::ContactsError(Text place, Text message)
    : std::runtime_error(whole(place, message))
    , m_place(std::move(place))
    , m_message(std::move(message))
{ }

Text ContactsError::text() const
{
    if (m_place.empty())
        return m_message;
    return Text(PENNADEX_TEXT("contacts", "%1: %2"), {m_place, m_message});
}

} // namespace contacts

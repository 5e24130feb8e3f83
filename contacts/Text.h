// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the contacts library gives its users, kept so that each program shows them in its own language: the
// command-line tool in English, the windows through their translation catalogue (Qt's translation system; the
// catalogue is app/translations/pennadex_it.ts, whose texts lupdate finds where PENNADEX_TEXT marks them).
#ifndef PENNADEX_CONTACTS_TEXT_H
#define PENNADEX_CONTACTS_TEXT_H

#include <exception>
#include <string>
#include <vector>

namespace contacts {

// A text of the catalogue: its context and its English source, which numbers the places its arguments fill
// (%1 to %9).
struct Translatable
{
    const char* context;
    const char* source;
};

} // namespace contacts

// Marks SOURCE as a text of the catalogue, in CONTEXT; both are string literals. lupdate reads it as it reads
// QT_TRANSLATE_NOOP (its option -tr-function-alias QT_TRANSLATE_NOOP+=PENNADEX_TEXT).
#define PENNADEX_TEXT(context, source) (::contacts::Translatable{context, source})

namespace contacts {

class Text
{
public:
    enum class Kind {
        Plain, // shown as it is in every language: a value, a file's name, a field's name
        Translated, // a text of the catalogue with its arguments
        SystemError, // an operating-system error, by its errno code
        Lines, // lines joined by line breaks
    };

    Text() = default;
    // Not explicit, so that plain arguments can be written as strings: Text(PENNADEX_TEXT(...), {name, line}).
    Text(std::string plain);
    Text(const char* plain)
        : Text(std::string(plain))
    { }
    Text(Translatable source, std::vector<Text> arguments = {});
    static Text systemError(int code);
    // Lines joined by line breaks.
    static Text lines(std::vector<Text> lines);
    // The text of an exception: a ContactsError's own, the engine's lines (its operating-system error among them,
    // as such), otherwise what() as it is.
    static Text of(const std::exception& error);

    Kind kind() const { return m_kind; }
    const Translatable& source() const { return m_source; }
    const std::string& plain() const { return m_plain; }
    int code() const { return m_code; }
    // The arguments of a translated text, the lines of lines().
    const std::vector<Text>& parts() const { return m_parts; }

    bool empty() const { return m_kind == Kind::Plain && m_plain.empty(); }
    // As the command-line tool says it: the English source with its arguments, the operating system's own text of
    // an error (strerror).
    std::string english() const;

    // Fills the places %1 to %9 of PATTERN with ARGUMENTS, in one pass, so that an argument's own "%1" stays.
    static std::string fill(const std::string& pattern, const std::vector<std::string>& arguments);

private:
    Kind m_kind = Kind::Plain;
    Translatable m_source{nullptr, nullptr};
    std::string m_plain;
    int m_code = 0;
    std::vector<Text> m_parts;
};

// The place "line LINE" of a file, as errors and warnings name it.
Text lineText(int line);

} // namespace contacts

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, writing and changing the cards of a synchronisation.
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"

#include "contacts/Error.h"
#include "contacts/VCard.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace contactsync {

namespace {

using contacts::ContactFields;

// The lambda takes an unsigned char because toupper is undefined for the negative values a plain
// char can have.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// One content line of the card: where its bytes are (with its continuation lines and its line end) and its text
// with the folding taken out, taken apart.
struct Line
{
    // begin is the first byte and end one past the last; patchCard copies this range for a line it
    // leaves alone.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string unfolded;
    std::string prefix; // "item1.TEL;TYPE=HOME" : everything before the value's colon
    std::string name; // upper case, without its group
    std::vector<std::string> types; // lower case
    // 0 when the line states none; otherwise 1 is the most preferred and larger numbers less so.
    int preference = 0;
    bool encoded = false; // ENCODING= or CHARSET=, or 2.1's bare QUOTED-PRINTABLE: written anew, not patched
    bool uriValue = false; // VALUE=uri
    std::string value; // raw, still escaped
};

// "CELL,pref" adds the type "cell" and sets preference 1; quotes around a single name are taken
// off.
void addTypes(Line& line, std::string_view list)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string type = lower(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (type.size() >= 2 && type.front() == '"' && type.back() == '"')
            type = type.substr(1, type.size() - 2);
        // Does not override a PREF= seen earlier, while a later PREF= replaces this 1: either
        // order of "TYPE=pref" and "PREF=5" ends at 5.
        if (type == "pref") {
            if (line.preference == 0)
                line.preference = 1;
        } else if (!type.empty()) {
            line.types.push_back(type);
        }
    }
}

// Fills the fields from unfolded. A line without a colon outside quotes keeps an empty name and
// value, so it matches no field and patchCard copies it as it is.
void takeApart(Line& line)
{
    const std::string& text = line.unfolded;
    // A quoted parameter may contain a colon: in ADR;LABEL="a:b":x the value is "x".
    bool quoted = false;
    std::size_t colon = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos)
        return;
    line.prefix = text.substr(0, colon);
    line.value = text.substr(colon + 1);
    std::vector<std::string> parts;
    std::size_t start = 0;
    quoted = false;
    // Runs one step past the end so that the last part is stored too; even an empty prefix
    // therefore yields one part, and parts.front() exists.
    for (std::size_t i = 0; i <= line.prefix.size(); ++i) {
        if (i < line.prefix.size() && line.prefix[i] == '"')
            quoted = !quoted;
        if (i == line.prefix.size() || (line.prefix[i] == ';' && !quoted)) {
            parts.push_back(line.prefix.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string name = parts.front();
    // "item1.TEL" becomes "TEL"; the group stays in prefix and so survives a patch.
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name = name.substr(dot + 1);
    line.name = upper(name);
    for (std::size_t p = 1; p < parts.size(); ++p) {
        const std::string& parameter = parts[p];
        const auto equals = parameter.find('=');
        // vCard 2.1 writes parameters without a key: "TEL;HOME;PREF" gives the type "home" and
        // preference 1.
        if (equals == std::string::npos) {
            const std::string bare = upper(parameter);
            if (bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT")
                line.encoded = true;
            else
                addTypes(line, parameter);
            continue;
        }
        const std::string key = upper(parameter.substr(0, equals));
        const std::string value = parameter.substr(equals + 1);
        if (key == "TYPE")
            addTypes(line, value);
        else if (key == "PREF")
            line.preference = std::max(1, std::atoi(value.c_str()));
        else if (key == "ENCODING" || key == "CHARSET")
            line.encoded = true;
        else if (key == "VALUE" && lower(value) == "uri")
            line.uriValue = true;
    }
}

// The ranges of the lines follow each other without a gap, blank lines included, so writing them
// all out again gives the same card. patchCard depends on this.
std::vector<Line> contentLines(std::string_view card)
{
    std::vector<Line> lines;
    std::size_t position = 0;
    while (position < card.size()) {
        const auto newline = card.find('\n', position);
        const std::size_t next = newline == std::string_view::npos ? card.size() : newline + 1;
        std::string_view text = card.substr(position, next - position);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        // Only the one whitespace character that marks the fold is removed; a second one belongs
        // to the text. With no line before it, such a line stands for itself.
        if (!lines.empty() && !text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            lines.back().unfolded += text.substr(1);
            lines.back().end = next;
        } else {
            Line line;
            line.begin = position;
            line.end = next;
            line.unfolded = std::string(text);
            lines.push_back(std::move(line));
        }
        position = next;
    }
    // Done only after all continuation lines are joined, since a fold can fall inside the name or
    // the parameters.
    for (Line& line : lines)
        takeApart(line);
    return lines;
}

// Compares exactly with types already in lower case, so the names have to be given in lower case.
bool hasType(const Line& line, std::initializer_list<const char*> names)
{
    return std::any_of(line.types.begin(), line.types.end(), [&](const std::string& type) {
        return std::any_of(names.begin(), names.end(), [&](const char* name) { return type == name; });
    });
}

// Which line each contact field was read from, following the reader's rules (first match wins, a plain number to
// Telefono while that is empty, the preferred e-mail address, the first note).
std::map<int, std::size_t> fieldLines(const std::vector<Line>& lines)
{
    std::map<int, std::size_t> found;
    std::optional<std::size_t> email;
    int emailPreference = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // An empty property takes no field, which leaves the field free for a later line with a
        // value.
        if (line.value.empty())
            continue;
        if (line.name == "TEL") {
            int field = -1;
            // The order of the tests decides for lines with several types: "HOME,CELL" is a cell
            // number, and "WORK,FAX" is passed over before work is looked at.
            if (hasType(line, {"cell", "mobile", "iphone"}))
                field = contacts::TelefonoCell;
            else if (hasType(line, {"fax", "pager", "modem", "bbs", "isdn", "video", "textphone"}))
                continue;
            else if (hasType(line, {"home"}))
                field = contacts::Telefono;
            else if (hasType(line, {"work"}))
                field = contacts::TelefonoAltro;
            else
                field = found.count(contacts::Telefono) ? contacts::TelefonoAltro : contacts::Telefono;
            // emplace keeps the first line found for a field. Of three numbers without a type, the
            // first goes to Telefono, the second to TelefonoAltro and the third is ignored.
            found.emplace(field, i);
        } else if (line.name == "EMAIL") {
            // Any stated preference beats none, a lower number beats a higher one, and a tie keeps
            // the earlier line: with none, 2, 1 and 1 the third address wins.
            if (!email || (line.preference > 0 && (emailPreference == 0 || line.preference < emailPreference))) {
                email = i;
                emailPreference = line.preference;
            }
        } else if (line.name == "NOTE") {
            found.emplace(contacts::Note, i);
        } else if (line.name == "N") {
            found.emplace(contacts::Nome, i);
        } else if (line.name == "FN") {
            // FN is kept under -1, the key patchCard uses when it rewrites the full name.
            found.emplace(-1, i);
        }
    }
    if (email)
        found.emplace(contacts::Email, *email);
    return found;
}

// The components of a structured value split at the semicolons that are not escaped, still escaped.
std::vector<std::string> rawComponents(const std::string& value)
{
    // Starts with one empty part, so an empty value has one component. "Rossi;Anna\;B;;" gives
    // "Rossi", "Anna\;B" and two empty ones.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    return parts;
}

std::string fullName(const ContactFields& fields)
{
    std::string name = fields[contacts::Nome];
    if (!fields[contacts::Cognome].empty())
        name += (name.empty() ? "" : " ") + fields[contacts::Cognome];
    // Without any name, the first of these that is filled stands in for it.
    for (const int stand : {contacts::Email, contacts::TelefonoCell, contacts::Telefono, contacts::TelefonoAltro}) {
        if (name.empty())
            name = fields[std::size_t(stand)];
    }
    return name;
}

// LINE folded as the writer folds it, with the line ends the card uses (a card read from a report comes with LF
// only: XML normalises its line ends).
std::string folded(const std::string& line, bool crlf)
{
    // The writer ends its lines, folds included, with CR LF; for a card with LF only, each CR
    // directly before an LF is dropped.
    std::ostringstream out;
    contacts::writeVCardLine(out, line);
    std::string text = out.str();
    if (!crlf) {
        std::string lf;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                lf += text[i];
        }
        text = lf;
    }
    return text;
}

} // namespace

ParsedCard parseCard(std::string_view text)
{
    std::vector<contacts::CardContact> cards;
    try {
        cards = contacts::readVCards(text);
    } catch (const contacts::ContactsError& e) {
        throw SyncError(std::string("it is not a vCard that can be read (") + e.what() + ")");
    }
    if (cards.size() != 1)
        throw SyncError("it holds " + std::to_string(cards.size()) + " cards instead of one");
    ParsedCard parsed;
    parsed.fields = cards.front().fields;
    // The UID comes from the card's own lines, as the raw value with its escapes. The first UID
    // line counts, even if it is empty.
    for (const Line& line : contentLines(text)) {
        if (line.name == "UID") {
            parsed.uid = line.value;
            break;
        }
    }
    return parsed;
}

std::string newCard(const ContactFields& fields, const std::string& uid)
{
    std::ostringstream out;
    contacts::writeVCard(out, fields, contacts::VCardVersion::V30, uid);
    return out.str();
}

// Works in two passes. The first compares base with fields and notes which lines to replace, drop
// or add; the second writes the card out line by line, copying the original bytes of every line
// not noted.
std::string patchCard(std::string_view card, const ContactFields& base, const ContactFields& fields)
{
    const std::vector<Line> lines = contentLines(card);
    const std::map<int, std::size_t> at = fieldLines(lines);
    const bool v4 = std::any_of(
        lines.begin(), lines.end(), [](const Line& line) { return line.name == "VERSION" && line.value == "4.0"; });
    std::map<std::size_t, std::optional<std::string>> replaced; // line -> new text, nullopt to drop it
    std::vector<std::string> added;
    // Keeps the line's group and parameters, such as "item1.TEL;TYPE=HOME". An encoded line gets
    // the plain prefix instead, because the new value is written without that encoding.
    const auto prefixOf
        = [&](const Line& line, const std::string& plain) { return line.encoded ? plain : line.prefix; };
    // Expects value already escaped. An empty value drops the field's line, or does nothing if
    // there is none; any other replaces the line or is queued in added.
    const auto change = [&](int field, const std::string& plainPrefix, const std::string& value) {
        const auto found = at.find(field);
        if (found == at.end()) {
            if (!value.empty())
                added.push_back(plainPrefix + ":" + value);
            return;
        }
        const Line& line = lines[found->second];
        if (value.empty())
            replaced[found->second] = std::nullopt;
        else
            replaced[found->second] = prefixOf(line, plainPrefix) + ":" + value;
    };

    using namespace contacts;
    // Both names share the N property, so a change to either rewrites N as a whole, and FN with
    // it.
    if (base[Nome] != fields[Nome] || base[Cognome] != fields[Cognome]) {
        std::string titles = ";;";
        if (const auto found = at.find(Nome); found != at.end()) {
            std::vector<std::string> parts = rawComponents(lines[found->second].value);
            // A short value such as "Rossi;Anna" is filled up to five components, so that parts[3]
            // and parts[4] exist.
            parts.resize(std::max<std::size_t>(parts.size(), 5));
            titles = ";" + parts[3] + ";" + parts[4];
        }
        // With "Rossi;Anna;;Dr.;" in the card and Nome changed to Maria, titles is ";Dr.;" and the
        // result "Rossi;Maria;;Dr.;". The prefixes and suffixes are taken over still escaped and
        // must not be escaped again.
        const std::string n = vcardEscaped(fields[Cognome]) + ";" + vcardEscaped(fields[Nome]) + ";" + titles;
        if (const auto found = at.find(Nome); found != at.end())
            replaced[found->second] = prefixOf(lines[found->second], "N") + ":" + n;
        else
            added.push_back("N:" + n);
        change(-1, "FN", vcardEscaped(fullName(fields)));
    }
    const struct
    {
        int field;
        const char* v3;
        const char* v4;
    } phones[] = {{Telefono, "TEL;TYPE=HOME", "TEL;TYPE=home"},
                  {TelefonoCell, "TEL;TYPE=CELL", "TEL;TYPE=cell"},
                  {TelefonoAltro, "TEL;TYPE=WORK", "TEL;TYPE=work"}};
    for (const auto& phone : phones) {
        // An unchanged number is left out of replaced, so its line keeps its bytes.
        if (base[std::size_t(phone.field)] == fields[std::size_t(phone.field)])
            continue;
        std::string value = vcardEscaped(fields[std::size_t(phone.field)]);
        // The line keeps its VALUE=uri, so the number has to be a URI as well. An empty value gets
        // no "tel:", or change() would not see it as empty and drop the line.
        if (const auto found = at.find(phone.field);
            found != at.end() && lines[found->second].uriValue && !value.empty())
            value = "tel:" + value;
        change(phone.field, v4 ? phone.v4 : phone.v3, value);
    }
    if (base[Email] != fields[Email])
        change(Email, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", vcardEscaped(fields[Email]));
    if (base[Note] != fields[Note])
        change(Note, "NOTE", vcardEscaped(fields[Note]));

    // The first line end decides for the lines written anew; a card without one counts as CR LF.
    const auto firstEnd = card.find('\n');
    const bool crlf = firstEnd == std::string_view::npos || (firstEnd > 0 && card[firstEnd - 1] == '\r');
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // New properties go directly before the first END:VCARD, in any letter case. Clearing
        // added keeps them from being written again at a later END.
        if (line.name == "END" && upper(line.value) == "VCARD") {
            for (const std::string& text : added)
                out += folded(text, crlf);
            added.clear();
        }
        if (const auto found = replaced.find(i); found != replaced.end()) {
            if (found->second)
                out += folded(*found->second, crlf);
            continue;
        }
        out += card.substr(line.begin, line.end - line.begin);
    }
    // Something is left here only if no END:VCARD was met; a card that needed only replacements
    // does not get this error.
    if (!added.empty())
        throw SyncError("it has no END:VCARD");
    return out;
}

bool isSafeUid(const std::string& uid)
{
    // ".." is refused anywhere, so "a..b" fails too. An empty UID passes, so callers have to test
    // for that themselves.
    if (uid.find('/') != std::string::npos || uid.find('\\') != std::string::npos
        || uid.find("..") != std::string::npos)
        return false;
    // Without the cast, the bytes of a non-ASCII UTF-8 letter would be negative where char is
    // signed, and count as control characters.
    return std::none_of(
        uid.begin(), uid.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace contactsync

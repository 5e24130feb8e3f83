// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, writing and changing the cards of a synchronisation.
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"

#include "contacts/Encoding.h"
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

// A raw (still escaped) text value as it reads.
std::string unescaped(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char next = raw[++i];
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

// A raw component of a structured value as the reader puts it into a field: its values (split at the commas that
// are not escaped) joined by blanks.
std::string componentText(const std::string& raw)
{
    std::string out;
    std::string value;
    const auto flush = [&] {
        const std::string text = unescaped(value);
        if (!text.empty())
            out += (out.empty() ? "" : " ") + text;
        value.clear();
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            value += raw.substr(i, 2);
            ++i;
        } else if (raw[i] == ',') {
            flush();
        } else {
            value += raw[i];
        }
    }
    flush();
    return out;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string words(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!part.empty())
            out += (out.empty() ? "" : " ") + part;
    }
    return out;
}

// A byte where a word may end: not an ASCII letter or digit, and no byte of a longer UTF-8 character.
bool wordEdge(const std::string& text, std::size_t at)
{
    if (at >= text.size())
        return true;
    const auto c = static_cast<unsigned char>(text[at]);
    return c < 0x80 && std::isalnum(c) == 0;
}

// TEXT with the first (or last) occurrence of the words OLD replaced by NEW; false when OLD is not there as words.
bool replaceWords(std::string& text, const std::string& old, const std::string& replacement, bool last)
{
    if (old.empty())
        return false;
    for (std::size_t at = last ? text.rfind(old) : text.find(old); at != std::string::npos;
         at = last ? (at == 0 ? std::string::npos : text.rfind(old, at - 1)) : text.find(old, at + 1)) {
        if ((at == 0 || wordEdge(text, at - 1)) && wordEdge(text, at + old.size())) {
            text.replace(at, old.size(), replacement);
            return true;
        }
    }
    return false;
}

// The name a contact without one shows, as the writer puts it into FN: its e-mail address or a number.
std::string standIn(const ContactFields& fields)
{
    for (const int stand : {contacts::Email, contacts::TelefonoCell, contacts::Telefono, contacts::TelefonoAltro}) {
        if (!fields[std::size_t(stand)].empty())
            return fields[std::size_t(stand)];
    }
    return {};
}

// Where a card's name comes from, and its halves as the card holds them (whole, not as the table holds them).
struct CardName
{
    enum Source { Structured, FullName, Company } source = Structured;
    std::optional<std::size_t> n; // the N line
    std::optional<std::size_t> fn; // the FN line
    std::vector<std::string> parts; // N's raw components, at least five
    std::string nome; // for FullName and Company: the halves FN gives
    std::string cognome;
    bool encoded = false; // FN or ORG is quoted-printable or names a CHARSET: the halves are the reader's
};

// A value's text as the reader takes it: UTF-8, or else Windows-1252.
std::string readable(std::string text)
{
    return contacts::isUtf8(text) ? text : contacts::windows1252ToUtf8(text);
}

std::string propertyValue(const std::vector<Line>& lines, const char* name)
{
    for (const Line& line : lines) {
        if (line.name == name)
            return line.value;
    }
    return {};
}

// An FN that only repeats one of the card's numbers or e-mail addresses is no name: writers put it in for a
// contact without one.
bool fnIsStandIn(const std::vector<Line>& lines, const std::string& fn)
{
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
        if (line.name != "TEL" && line.name != "EMAIL")
            return false;
        std::string value = readable(unescaped(line.value));
        if (line.name == "TEL" && line.uriValue && lower(value.substr(0, 4)) == "tel:")
            value.erase(0, 4);
        return trimmed(value) == fn;
    });
}

CardName cardName(const std::vector<Line>& lines)
{
    CardName name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].name == "N" && !name.n)
            name.n = i;
        else if (lines[i].name == "FN" && !name.fn)
            name.fn = i;
    }
    if (name.n) {
        name.parts = rawComponents(lines[*name.n].value);
        name.parts.resize(std::max<std::size_t>(name.parts.size(), 5));
        if (!componentText(name.parts[0]).empty() || !componentText(name.parts[1]).empty()
            || !componentText(name.parts[2]).empty())
            return name;
    } else {
        name.parts.resize(5);
    }
    const auto org = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.name == "ORG"; });
    name.encoded = (name.fn && lines[*name.fn].encoded) || (org != lines.end() && org->encoded);
    const std::string fn = name.fn ? trimmed(readable(unescaped(lines[*name.fn].value))) : std::string();
    const std::string company
        = org == lines.end() ? std::string() : readable(componentText(rawComponents(org->value).front()));
    if (!company.empty() || lower(propertyValue(lines, "KIND")) == "org") {
        name.source = CardName::Company;
        name.cognome = fn.empty() ? company : fn;
        return name;
    }
    name.source = CardName::FullName;
    if (fn.empty() || fnIsStandIn(lines, fn))
        return name;
    const auto blank = fn.find_last_of(' ');
    if (blank == std::string::npos) {
        name.nome = fn;
    } else {
        name.nome = trimmed(fn.substr(0, blank));
        name.cognome = fn.substr(blank + 1);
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
    const std::vector<Line> lines = contentLines(text);
    parsed.uid = propertyValue(lines, "UID");
    parsed.version = propertyValue(lines, "VERSION");
    parsed.prodid = propertyValue(lines, "PRODID");
    if (lower(propertyValue(lines, "KIND")) == "group"
        || lower(propertyValue(lines, "X-ADDRESSBOOKSERVER-KIND")) == "group")
        parsed.kind = CardKind::Group;
    const CardName name = cardName(lines);
    if (name.source != CardName::Structured && !name.encoded) {
        parsed.fields[contacts::Nome] = name.nome;
        parsed.fields[contacts::Cognome] = name.cognome;
    }
    return parsed;
}

std::string newCard(const ContactFields& fields, const std::string& uid)
{
    std::ostringstream out;
    contacts::writeVCard(out, fields, contacts::VCardVersion::V30, uid);
    return out.str();
}

namespace {

using Replacements = std::map<std::size_t, std::optional<std::string>>; // line -> new text, nullopt to drop it

std::string joinComponents(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : ";") + parts[i];
    return out;
}

// N's given and additional names for the table's Nome as edited here: the additional names stay as the card has
// them when the edit kept them at its end.
void editGivenNames(std::vector<std::string>& parts, const std::string& nome)
{
    const std::string additional = componentText(parts[2]);
    if (!additional.empty() && nome.size() > additional.size() + 1 && nome.ends_with(" " + additional)) {
        parts[1] = contacts::vcardEscaped(trimmed(nome.substr(0, nome.size() - additional.size() - 1)));
        return;
    }
    parts[1] = contacts::vcardEscaped(nome);
    parts[2].clear();
}

// Nome and Cognome into the card, component by component: N's (or FN's halves, for a card whose name FN gives) edited
// here are written, the others kept as the card has them; FN follows, each half replaced where FN holds it.
void patchName(const std::vector<Line>& lines,
               const ContactFields& base,
               const ContactFields& fields,
               Replacements& replaced,
               std::vector<std::string>& added)
{
    using namespace contacts;
    const bool nomeEdited = base[Nome] != fields[Nome];
    const bool cognomeEdited = base[Cognome] != fields[Cognome];
    const CardName name = cardName(lines);
    const auto prefixOf = [&](std::size_t line, const char* plain) {
        return lines[line].encoded ? std::string(plain) : lines[line].prefix;
    };
    const auto setLine = [&](const std::optional<std::size_t>& line, const char* property, const std::string& value) {
        if (line)
            replaced[*line] = prefixOf(*line, property) + ":" + value;
        else
            added.push_back(std::string(property) + ":" + value);
    };
    std::vector<std::string> parts = name.parts;
    const std::string oldFn = name.fn ? unescaped(lines[*name.fn].value) : std::string();
    std::string fn = oldFn;
    if (name.source == CardName::Company && !nomeEdited && !name.encoded) {
        // A company keeps its N as it is (empty) and its name in FN; ORG is left alone.
        setLine(name.fn, "FN", vcardEscaped(fields[Cognome].empty() ? standIn(fields) : fields[Cognome]));
        return;
    }
    if (name.source != CardName::Structured || (name.n && lines[*name.n].encoded)) {
        // The halves as the card gives them, into an N of their own (an encoded N is written anew from the table).
        const bool whole = name.source != CardName::Structured && !name.encoded;
        parts = {vcardEscaped(cognomeEdited || !whole ? fields[Cognome] : name.cognome),
                 vcardEscaped(nomeEdited || !whole ? fields[Nome] : name.nome),
                 "",
                 name.n ? parts[3] : "",
                 name.n ? parts[4] : ""};
        if (name.source != CardName::Company)
            fn = words({unescaped(parts[1]), unescaped(parts[0])});
        else if (cognomeEdited)
            fn = fields[Cognome];
    } else {
        const std::string oldFamily = componentText(parts[0]);
        const std::string oldGiven = words({componentText(parts[1]), componentText(parts[2])});
        if (cognomeEdited)
            parts[0] = vcardEscaped(fields[Cognome]);
        if (nomeEdited)
            editGivenNames(parts, fields[Nome]);
        const bool kept = (!cognomeEdited || replaceWords(fn, oldFamily, fields[Cognome], true))
            && (!nomeEdited || replaceWords(fn, oldGiven, fields[Nome], false));
        if (!kept || trimmed(fn) != fn || fn.find("  ") != std::string::npos)
            fn = words({componentText(parts[3]),
                        componentText(parts[1]),
                        componentText(parts[2]),
                        componentText(parts[0]),
                        componentText(parts[4])});
    }
    setLine(name.n, "N", joinComponents(parts));
    if (fn.empty())
        fn = standIn(fields);
    if (fn != oldFn || !name.fn)
        setLine(name.fn, "FN", vcardEscaped(fn));
}

} // namespace

std::string patchCard(std::string_view card, const ContactFields& base, const ContactFields& fields)
{
    const std::vector<Line> lines = contentLines(card);
    const std::map<int, std::size_t> at = fieldLines(lines);
    const bool v4 = std::any_of(
        lines.begin(), lines.end(), [](const Line& line) { return line.name == "VERSION" && line.value == "4.0"; });
    Replacements replaced;
    std::vector<std::string> added;
    const auto prefixOf
        = [&](const Line& line, const std::string& plain) { return line.encoded ? plain : line.prefix; };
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
    if (base[Nome] != fields[Nome] || base[Cognome] != fields[Cognome])
        patchName(lines, base, fields, replaced, added);
    const struct
    {
        int field;
        const char* v3;
        const char* v4;
    } phones[] = {{Telefono, "TEL;TYPE=HOME", "TEL;TYPE=home"},
                  {TelefonoCell, "TEL;TYPE=CELL", "TEL;TYPE=cell"},
                  {TelefonoAltro, "TEL;TYPE=WORK", "TEL;TYPE=work"}};
    for (const auto& phone : phones) {
        if (base[std::size_t(phone.field)] == fields[std::size_t(phone.field)])
            continue;
        std::string value = vcardEscaped(fields[std::size_t(phone.field)]);
        if (const auto found = at.find(phone.field);
            found != at.end() && lines[found->second].uriValue && !value.empty())
            value = "tel:" + value;
        change(phone.field, v4 ? phone.v4 : phone.v3, value);
    }
    if (base[Email] != fields[Email])
        change(Email, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", vcardEscaped(fields[Email]));
    if (base[Note] != fields[Note])
        change(Note, "NOTE", vcardEscaped(fields[Note]));

    const auto firstEnd = card.find('\n');
    const bool crlf = firstEnd == std::string_view::npos || (firstEnd > 0 && card[firstEnd - 1] == '\r');
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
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
    if (!added.empty())
        throw SyncError("it has no END:VCARD");
    return out;
}

std::string withUid(std::string_view card, const std::string& uid)
{
    const std::vector<Line> lines = contentLines(card);
    const auto firstEnd = card.find('\n');
    const bool crlf = firstEnd == std::string_view::npos || (firstEnd > 0 && card[firstEnd - 1] == '\r');
    std::string out;
    bool done = false;
    for (const Line& line : lines) {
        if (line.name == "UID" && !done) {
            out += folded(line.prefix + ":" + uid, crlf);
            done = true;
            continue;
        }
        if (line.name == "END" && upper(line.value) == "VCARD" && !done) {
            out += folded("UID:" + uid, crlf);
            done = true;
        }
        out += card.substr(line.begin, line.end - line.begin);
    }
    return out;
}

StoredForm storedForm(std::string_view asked, std::string_view other)
{
    ParsedCard a;
    ParsedCard b;
    try {
        a = parseCard(asked);
        b = parseCard(other);
    } catch (const SyncError&) {
        return StoredForm::Unknown;
    }
    if (a.version == b.version)
        return StoredForm::Asked; // the server does not convert this card
    // SabreDAV (under Nextcloud, ownCloud and Baikal) converts with its VObject library, which writes its own PRODID
    // in place of the card's.
    const auto converted = [](const ParsedCard& card) { return card.prodid.starts_with("-//Sabre//Sabre VObject"); };
    if (converted(a) != converted(b))
        return converted(a) ? StoredForm::Other : StoredForm::Asked;
    return StoredForm::Unknown;
}

bool isUtf8(std::string_view text)
{
    return contacts::isUtf8(text);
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

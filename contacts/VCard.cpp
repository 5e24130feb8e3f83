// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing vCard files.
#include "contacts/VCard.h"

#include "contacts/Encoding.h"
#include "contacts/Error.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

namespace contacts {

namespace {

// Turns the bytes of a vCard file into contact fields, and contact fields back into a card. On
// reading, the text is cut into physical lines, folded lines are joined again, each joined line is
// parsed into a Property, and a CardReader hands the values to a ContactBuilder until END:VCARD
// closes the card. The version a card names steers both the joining and the unescaping, so it only
// affects the lines after it; until then the 3.0 rules hold. Broken structure and unreadable
// charsets stop the whole read with ContactsError, while lines and values without a place become
// warnings of their card. Writing shares none of that state: values are escaped first, then lines
// are folded.
enum class Version { V21, V30, V40 };

// The file cut into physical lines (LF or CR LF), each with its line number.
struct PhysicalLine
{
    int number = 0;
    std::string_view text;
};

std::vector<PhysicalLine> physicalLines(std::string_view text)
{
    std::vector<PhysicalLine> lines;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may have no line feed. Without this case end + 1 would wrap round to 0 and
        // the same text would be cut forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back({++number, line});
    }
    return lines;
}

// A content line, "group.NAME;PARAM=VALUE;...:value", taken apart.
struct Property
{
    // The first physical line of the property, also when it was folded over several.
    int line = 0;
    std::string name; // upper case, without its group
    std::vector<std::string> types; // lower case, from TYPE= and from 2.1's bare parameters
    int preference = 0; // 1 for TYPE=PREF, N for PREF=N, else 0
    std::string encoding; // upper case: QUOTED-PRINTABLE, B, BASE64, 8BIT...; empty for none
    std::string charset; // upper case; empty for none
    std::string valueType; // lower case VALUE= parameter
    std::string value; // raw: still encoded and escaped
};

// Removes one pair of double quotes around a parameter value.
std::string_view unquoted(std::string_view value)
{
    // The size check keeps a lone '"' from counting as both the opening and the closing quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// Takes a comma-separated list, so "HOME,PREF" adds the type "home" and sets the preference to 1.
// "pref" is never stored as a type, and empty items are dropped.
void addTypes(Property& property, std::string_view list)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string type = asciiLower(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (type == "pref") {
            // A number already set by PREF=N is more exact and is kept. In the other order PREF=N
            // overwrites this 1, so the number wins either way.
            if (property.preference == 0)
                property.preference = 1;
        } else if (!type.empty()) {
            property.types.push_back(type);
        }
    }
}

// Sorts one parameter into its field of the property. A parameter with a name not listed here is
// ignored without a warning; a bare word that is no encoding counts as a type, whether or not any
// code asks for it.
void addParameter(Property& property, std::string_view parameter)
{
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) { // 2.1: "TEL;CELL;PREF", "NOTE;QUOTED-PRINTABLE"
        const std::string token = asciiUpper(parameter);
        if (token == "QUOTED-PRINTABLE" || token == "BASE64" || token == "8BIT" || token == "7BIT" || token == "B")
            property.encoding = token;
        else
            addTypes(property, parameter);
        return;
    }
    const std::string name = asciiUpper(parameter.substr(0, equals));
    // The quotes go before the list is cut, so TYPE="home,work" gives the two types home and work.
    const std::string_view value = unquoted(parameter.substr(equals + 1));
    if (name == "TYPE") {
        addTypes(property, value);
    } else if (name == "PREF") {
        int preference = 0;
        for (const char c : value) {
            // The limit is tested before the multiplication, so the number never goes past 10009
            // and cannot overflow however many digits follow. Reading stops at the first character
            // that is no digit: "12x" gives 12.
            if (c < '0' || c > '9' || preference > 1000)
                break;
            preference = preference * 10 + (c - '0');
        }
        // Zero or a value without leading digits leaves the preference as it was.
        if (preference > 0)
            property.preference = preference;
    } else if (name == "ENCODING") {
        property.encoding = asciiUpper(value);
    } else if (name == "CHARSET") {
        property.charset = asciiUpper(value);
    } else if (name == "VALUE") {
        property.valueType = asciiLower(value);
    }
}

// Splits a logical line into its property; nullopt when it has no unquoted ':'.
std::optional<Property> parseProperty(std::string_view line, int number)
{
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    // A ':' inside a quoted parameter value does not end the head; the first one outside quotes
    // does, and later ones belong to the value.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos)
        return std::nullopt;
    Property property;
    property.line = number;
    property.value = std::string(line.substr(colon + 1));
    const std::string_view head = line.substr(0, colon);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    quoted = false;
    // Runs one step past the end so that the last part is stored by the same branch as the others;
    // the end is tested before head[i] is read. There is thus at least one part, even for an empty
    // head, and parts.front() below is valid. "item1.TEL;TYPE=CELL" gives "item1.TEL" and
    // "TYPE=CELL".
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"')
            quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view name = parts.front();
    // The group ends at the last dot: "item1.TEL" becomes "TEL".
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    property.name = asciiUpper(name);
    for (std::size_t i = 1; i < parts.size(); ++i)
        addParameter(property, parts[i]);
    return property;
}

// Works on the raw line because readVCards asks while it is still joining lines, before there is a
// Property. Only the text before the first ':' is searched, so a value that mentions the encoding
// does not count.
bool isQuotedPrintable(std::string_view line)
{
    const auto colon = line.find(':');
    return asciiUpper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

// Like isQuotedPrintable, a search in the raw head of a line not yet parsed. It covers 2.1's bare
// BASE64 as well as ENCODING=B, in upper or lower case.
bool isBase64(std::string_view line)
{
    const std::string head = asciiUpper(line.substr(0, line.find(':')));
    return head.find("BASE64") != std::string::npos || head.find("ENCODING=B") != std::string::npos;
}

// A line of base64 text only: 2.1 writers go on with a base64 value in lines that need not start with a blank.
bool isBase64Text(std::string_view line)
{
    // An empty line is refused, so it ends the value. A ':' is not in the set either, which is
    // what stops the joining at the next property or at END:VCARD. The unsigned char matters:
    // isalnum is undefined for negative values.
    return !line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t';
    });
}

// Accepts both cases and gives -1 for anything else, which decodeQuotedPrintable uses as its test
// for a real escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Yields bytes in the property's charset, not yet UTF-8; decodedValue converts them afterwards.
std::string decodeQuotedPrintable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: "=C3=A9" becomes the two bytes C3 A9, while "=C" at the end
        // and "=XY" stay as they are.
        if (text[i] == '=' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i]; // not an escape: kept as written
        }
    }
    return out;
}

// Where a problem in a card is: "card 2 (line 9)".
Text cardPlace(const CardContact& card)
{
    return Text(PENNADEX_TEXT("contacts", "card %1 (line %2)"),
                {std::to_string(card.number), std::to_string(card.line)});
}

// "card 2 (line 9), line 12".
Text cardLine(const CardContact& card, int line)
{
    return Text(PENNADEX_TEXT("contacts", "%1, line %2"), {cardPlace(card), std::to_string(line)});
}

// The value as UTF-8 text, before unescaping: quoted-printable decoded and converted from its CHARSET.
std::string decodedValue(const Property& property, const CardContact& card)
{
    // Decoding comes first because the escapes stand for bytes in the CHARSET: "=E9" with
    // ISO-8859-1 becomes the byte E9 and only then the UTF-8 for "é".
    std::string bytes
        = property.encoding == "QUOTED-PRINTABLE" ? decodeQuotedPrintable(property.value) : property.value;
    const std::string& charset = property.charset;
    // Without a CHARSET the bytes decide: a valid UTF-8 sequence is kept, and anything else, such
    // as a lone E9, is taken as Windows-1252.
    if (charset.empty())
        return isUtf8(bytes) ? bytes : windows1252ToUtf8(bytes);
    // A charset that is named is held to: bytes that contradict it throw, with no fallback to
    // Windows-1252 as above. For the ASCII names the test is for UTF-8 too, so UTF-8 text under
    // them is let through.
    if (charset == "UTF-8" || charset == "US-ASCII" || charset == "ASCII") {
        if (!isUtf8(bytes))
            throw ContactsError(cardLine(card, property.line),
                                Text(PENNADEX_TEXT("contacts", "%1 is not valid %2 text"), {property.name, charset}));
        return bytes;
    }
    if (charset == "WINDOWS-1252" || charset == "CP1252")
        return windows1252ToUtf8(bytes);
    if (charset == "ISO-8859-1" || charset == "LATIN1")
        return latin1ToUtf8(bytes);
    throw ContactsError(cardLine(card, property.line),
                        Text(PENNADEX_TEXT("contacts",
                                           "%1 is in CHARSET=%2, which pennadex-db does not read (UTF-8, ISO-8859-1 "
                                           "and Windows-1252 it does)"),
                             {property.name, charset}));
}

// Cuts TEXT at each SEPARATOR that no backslash escapes; the pieces keep their escapes.
std::vector<std::string> splitEscaped(std::string_view text, char separator)
{
    // Starts with one piece, so an empty text gives one empty piece and pieces.back() is valid
    // from the start.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Copying the backslash together with the next character hides an escaped separator from
        // the test below: "a\;b;c" cut at ';' gives "a\;b" and "c". The escapes must survive
        // because components cuts a second time before it unescapes.
        if (text[i] == '\\' && i + 1 < text.size()) {
            pieces.back() += text[i];
            pieces.back() += text[++i];
        } else if (text[i] == separator) {
            pieces.emplace_back();
        } else {
            pieces.back() += text[i];
        }
    }
    return pieces;
}

// Resolves the backslash escapes: \n (or \N) a line break, \\ \; \, a backslash, semicolon, comma. 2.1 knows only
// \; and \\, and keeps every other backslash as it stands.
std::string unescape(std::string_view text, Version version)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it is no escape and stays.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == ';' || next == '\\' || (version != Version::V21 && (next == ',' || next == ':'))) {
            out += next;
            ++i;
        } else if (version != Version::V21 && (next == 'n' || next == 'N')) {
            out += '\n';
            ++i;
        } else {
            // Only the backslash is written, and the next character goes through the loop by
            // itself. It cannot be taken for the start of an escape, since a second backslash was
            // dealt with above.
            out += '\\';
        }
    }
    return out;
}

// A structured value (N, ADR): its components, each a list of values.
std::vector<std::vector<std::string>> components(std::string_view text, Version version)
{
    // Cutting comes before unescaping, since afterwards an escaped ';' or ',' would look like a
    // separator.
    std::vector<std::vector<std::string>> result;
    for (const std::string& component : splitEscaped(text, ';')) {
        result.emplace_back();
        // In 2.1 a comma is plain text, so each component holds exactly one value. "A,B;C" gives
        // {"A,B"}, {"C"} here, but {"A", "B"}, {"C"} in later versions.
        if (version == Version::V21) {
            result.back().push_back(unescape(component, version));
            continue;
        }
        for (const std::string& item : splitEscaped(component, ','))
            result.back().push_back(unescape(item, version));
    }
    return result;
}

// Empty items leave no separator behind: {"", "x", ""} gives "x". The result is empty when all
// items are, and take relies on this to tell whether there is anything to warn about.
std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const std::string& item : items) {
        if (item.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

// True when at least one of NAMES is among the types. NAMES must be in lower case, as the stored
// types are.
bool hasType(const Property& property, std::initializer_list<const char*> names)
{
    for (const std::string& type : property.types) {
        for (const char* name : names) {
            if (type == name)
                return true;
        }
    }
    return false;
}

// Files the number under a single kind; when several types are given, the order of the tests
// decides. "HOME,CELL" is a cell number, and "WORK,FAX" goes to Other rather than to Work, so that
// a fax is not taken for the work telephone.
void addPhone(ContactBuilder& contact, const Property& property, std::string number)
{
    // With VALUE=uri the number is written as "tel:+39..."; the scheme is no part of it.
    if (property.valueType == "uri" && asciiLower(number.substr(0, 4)) == "tel:")
        number.erase(0, 4);
    if (hasType(property, {"cell", "mobile", "iphone"})) {
        contact.addPhone(PhoneKind::Cell, number, Text(PENNADEX_TEXT("contacts", "cell number")));
    } else if (hasType(property, {"fax", "pager", "modem", "bbs", "isdn", "video", "textphone"})) {
        // The general label serves the modem, video and similar types. With both fax and pager,
        // the later test makes it a pager.
        Text label(PENNADEX_TEXT("contacts", "phone number"));
        if (hasType(property, {"fax"}))
            label = Text(PENNADEX_TEXT("contacts", "fax number"));
        if (hasType(property, {"pager"}))
            label = Text(PENNADEX_TEXT("contacts", "pager number"));
        contact.addPhone(PhoneKind::Other, number, label);
    } else if (hasType(property, {"home"})) {
        contact.addPhone(PhoneKind::Home, number, Text(PENNADEX_TEXT("contacts", "home number")));
    } else if (hasType(property, {"work"})) {
        contact.addPhone(PhoneKind::Work, number, Text(PENNADEX_TEXT("contacts", "work number")));
    } else {
        contact.addPhone(PhoneKind::Plain, number, Text(PENNADEX_TEXT("contacts", "phone number")));
    }
}

// Properties that only describe the card itself or another property, and hold nothing of the contact.
bool isBookkeeping(const std::string& name)
{
    // CardReader::take passes over these without a warning, whereas other properties without a
    // field are reported.
    return name == "PRODID" || name == "REV" || name == "UID" || name == "KIND" || name == "SORT-STRING"
        || name == "CLASS" || name == "X-ABUID" || name == "X-ABLABEL" || name == "X-ABADR";
}

// Reads the properties of one card into its contact fields.
class CardReader
{
public:
    explicit CardReader(CardContact& card)
        : m_card(card)
    { }

    Version version() const { return m_version; }

    // Must be given the properties in file order, since VERSION changes how later values are split
    // and unescaped. Throws for an unsupported version or through decodedValue; a value without a
    // field is recorded as not imported.
    void take(const Property& property)
    {
        const std::string& name = property.name;
        if (name == "VERSION") {
            const std::string value(property.value);
            if (value == "2.1")
                m_version = Version::V21;
            else if (value == "3.0")
                m_version = Version::V30;
            else if (value == "4.0")
                m_version = Version::V40;
            else
                throw ContactsError(
                    cardPlace(m_card),
                    Text(PENNADEX_TEXT("contacts", "vCard version %1 is not one pennadex-db reads (2.1, 3.0, 4.0)"),
                         {quotedForMessage(value)}));
            return;
        }
        // Returns before the value is decoded, so a charset that cannot be read in one of these
        // does not stop the file.
        if (isBookkeeping(name))
            return;
        const bool binary = property.encoding == "B" || property.encoding == "BASE64";
        // A binary value is not decoded or converted to text; its warning names just the property.
        const std::string text = binary ? std::string() : decodedValue(property, m_card);
        if (name == "N") {
            if (m_haveName) {
                m_contact.notImported(Text(PENNADEX_TEXT("contacts", "a second N is not imported")));
                return;
            }
            // Set even when N turns out to be empty, so an empty N still keeps FN from being used
            // in finish.
            m_haveName = true;
            auto parts = components(text, m_version);
            // N holds family name, given name, additional names, prefixes and suffixes, and
            // writers may leave off the last ones. Filling up to five keeps parts[0] to parts[4]
            // valid: "A;B" becomes A, B and three empty components.
            parts.resize(std::max<std::size_t>(parts.size(), 5));
            m_contact.addFamilyName(joined(parts[0], " "));
            m_contact.addGivenName(joined(parts[1], " "));
            m_contact.addGivenName(joined(parts[2], " "));
            // Prefixes and suffixes end up in one warning: "Dr." and "Jr." are shown as "Dr.,
            // Jr.".
            const std::string titles = joined({joined(parts[3], " "), joined(parts[4], " ")}, ", ");
            if (!titles.empty())
                m_contact.notImported(
                    Text(PENNADEX_TEXT("contacts", "the title %1 in N is not imported: the table has no field for it"),
                         {quotedForMessage(titles)}));
        } else if (name == "FN") {
            // Only remembered, because an N may still follow; finish decides whether it is used.
            // With several FN the last one stays.
            m_fullName = unescape(text, m_version);
        } else if (name == "TEL") {
            addPhone(m_contact, property, unescape(text, m_version));
        } else if (name == "EMAIL") {
            m_contact.addEmail(unescape(text, m_version), property.preference);
        } else if (name == "NOTE") {
            m_contact.addNote(unescape(text, m_version));
        } else if (binary || property.valueType == "binary" || name == "PHOTO" || name == "LOGO" || name == "SOUND"
                   || name == "KEY") {
            m_contact.notImported(
                Text(PENNADEX_TEXT("contacts", "%1 is not imported: the table has no field for it"), {name}));
        } else {
            // Joins the filled components so that the warning is readable: an ADR of ";;Street
            // 1;Town;;;" is shown as "Street 1, Town". A property whose components are all empty
            // gives no warning.
            std::vector<std::string> parts;
            for (const auto& component : components(text, m_version))
                parts.push_back(joined(component, ", "));
            const std::string value = joined(parts, ", ");
            if (!value.empty())
                m_contact.notImported(
                    Text(PENNADEX_TEXT("contacts", "%1 %2 is not imported: the table has no field for it"),
                         {name, quotedForMessage(value)}));
        }
    }

    // The fields reach the card only here, so readVCards must call this before it drops the
    // reader.
    void finish()
    {
        if (!m_haveName)
            m_contact.setFullName(m_fullName);
        m_card.fields = m_contact.finish(m_card.warnings);
    }

private:
    // Points at an element of the vector in readVCards. The vector grows only while there is no
    // reader; adding a card earlier could move the elements and leave this reference dangling.
    CardContact& m_card;
    ContactBuilder m_contact;
    // What applies to a card without a VERSION, and to the lines before it.
    Version m_version = Version::V30;
    bool m_haveName = false;
    std::string m_fullName;
};

Text lineAt(int line)
{
    return lineText(line);
}

// True for an empty line too. The callers test this before they look for the first character that
// is not blank, so that search always finds one.
bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view withoutByteOrderMark(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

} // namespace

// The first line that is not blank decides, and only the first 4096 bytes are looked at, so the
// cost stays small for a large file. Only the 11 characters of BEGIN:VCARD are compared;
// readVCards is stricter about what follows them.
bool looksLikeVCard(std::string_view text)
{
    for (const PhysicalLine& line : physicalLines(withoutByteOrderMark(text.substr(0, 4096)))) {
        if (isBlank(line.text))
            continue;
        const auto trimmed = line.text.substr(line.text.find_first_not_of(" \t"));
        return asciiUpper(trimmed.substr(0, 11)) == "BEGIN:VCARD";
    }
    return false;
}

std::vector<CardContact> readVCards(std::string_view text)
{
    const std::vector<PhysicalLine> lines = physicalLines(withoutByteOrderMark(text));
    std::vector<CardContact> cards;
    // Holds a value exactly while a card is open, that is from BEGIN:VCARD to its END, and then
    // belongs to cards.back().
    std::optional<CardReader> reader;
    std::size_t i = 0;
    while (i < lines.size()) {
        const int number = lines[i].number;
        // A copy, since unfolding appends the following lines to it.
        std::string line(lines[i].text);
        ++i;
        if (!reader) {
            if (isBlank(line))
                continue;
            const std::string trimmed = asciiUpper(line.substr(line.find_first_not_of(" \t")));
            if (trimmed.starts_with("BEGIN:VCARD") && isBlank(trimmed.substr(11))) {
                cards.emplace_back();
                cards.back().number = static_cast<int>(cards.size());
                cards.back().line = number;
                reader.emplace(cards.back());
                continue;
            }
            if (trimmed.starts_with("END:VCARD"))
                throw ContactsError(lineAt(number),
                                    Text(PENNADEX_TEXT("contacts", "END:VCARD without a BEGIN:VCARD before it")));
            throw ContactsError(lineAt(number),
                                Text(PENNADEX_TEXT("contacts", "text outside a card: %1"), {quotedForMessage(line)}));
        }
        // Unfolding: a line that starts with a blank continues the one before (2.1 keeps the blank, later versions
        // drop it); a quoted-printable value that ends in '=' goes on in the next line, whatever that starts with.
        while (i < lines.size()) {
            const std::string_view next = lines[i].text;
            if (!next.empty() && (next.front() == ' ' || next.front() == '\t')) {
                // " cd" after "NOTE:ab" gives "NOTE:ab cd" in 2.1 and "NOTE:abcd" in later
                // versions.
                line += reader->version() == Version::V21 ? next : next.substr(1);
                // Each joined line is consumed here, so the outer loop goes on after the whole
                // property; NUMBER still names its first line.
                ++i;
            } else if (!line.empty() && line.back() == '=' && isQuotedPrintable(line)) {
                // The '=' is only a soft line break and is dropped: "ab=" and "cd" give "abcd".
                // The check of the head keeps an ordinary value that happens to end in '=' from
                // swallowing the next property.
                line.pop_back();
                line += next;
                ++i;
            } else if (isBase64Text(next) && isBase64(line)) {
                line += next;
                ++i;
            } else {
                break;
            }
        }
        if (isBlank(line))
            continue;
        std::optional<Property> property = parseProperty(line, number);
        CardContact& card = cards.back();
        // A line without a usable ':' costs only itself: the card gets a warning and reading goes
        // on.
        if (!property) {
            card.warnings.push_back(
                Text(PENNADEX_TEXT("contacts", "%1 is not a vCard property and is not imported: %2"),
                     {lineAt(number), quotedForMessage(line)}));
            continue;
        }
        if (property->name == "BEGIN")
            throw ContactsError(cardLine(card, number),
                                Text(PENNADEX_TEXT("contacts", "a card inside a card is not supported")));
        if (property->name == "END") {
            // The fields are stored before the reader goes; without a reader, the next line that
            // is not blank must begin a new card.
            reader->finish();
            reader.reset();
            continue;
        }
        reader->take(*property);
    }
    // A reader left over means that the last card was never closed.
    if (reader)
        throw ContactsError(cardPlace(cards.back()),
                            Text(PENNADEX_TEXT("contacts", "the file ends before its END:VCARD")));
    return cards;
}

std::string vcardEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ',':
            out += "\\,";
            break;
        case ';':
            out += "\\;";
            break;
        // CR LF counts as one line break and gives a single \n; a lone CR or LF gives one as well.
        // Hence no raw line break remains in the value to cut the content line in two.
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void writeVCardLine(std::ostream& out, std::string_view line)
{
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        // Moves back while the first byte of the next line would be a UTF-8 continuation byte
        // (10xxxxxx). With a two-byte character at offsets 74 and 75 the cut goes from 75 to 74,
        // and the whole character moves to the next line.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        // A run of continuation bytes as long as a line is no UTF-8 at all: it is cut where the line is full.
        if (cut == 0)
            cut = limit;
        out << line.substr(0, cut) << "\r\n ";
        line.remove_prefix(cut);
        // The blank that starts a continuation line counts towards the 75 bytes. A line of 160
        // ASCII bytes is cut into 75, 74 and 11.
        limit = 74;
    }
    out << line << "\r\n";
}

namespace {

std::string escaped(std::string_view text)
{
    return vcardEscaped(text);
}

void writeFolded(std::ostream& out, std::string_view line)
{
    writeVCardLine(out, line);
}

} // namespace

void writeVCard(std::ostream& out, const ContactFields& fields, VCardVersion version, const std::string& uid)
{
    const bool v4 = version == VCardVersion::V40;
    writeFolded(out, "BEGIN:VCARD");
    writeFolded(out, v4 ? "VERSION:4.0" : "VERSION:3.0");
    if (!uid.empty())
        writeFolded(out, "UID:" + uid);
    // Each name is escaped on its own, so the ';' added here remain the only separators. The last
    // three leave additional names, prefixes and suffixes empty, which makes the five components
    // of N.
    writeFolded(out, "N:" + escaped(fields[Cognome]) + ";" + escaped(fields[Nome]) + ";;;");
    // FN is required; without a name, the e-mail address or a number stands in, as address books show such a
    // contact. Reading back, N decides the name and FN is not used.
    std::string fullName = fields[Nome];
    if (!fields[Cognome].empty())
        fullName += (fullName.empty() ? "" : " ") + fields[Cognome];
    // The first of these that is filled is taken, the e-mail address before the numbers and the
    // cell number before the others. If all are blank, FN is written with an empty value.
    for (const int stand : {Email, TelefonoCell, Telefono, TelefonoAltro}) {
        if (fullName.empty())
            fullName = fields[stand];
    }
    writeFolded(out, "FN:" + escaped(fullName));
    // The order of the table is the order of the TEL lines in the card. Each prefix already ends
    // in ':', so only the escaped number is added.
    const struct
    {
        int field;
        const char* v3;
        const char* v4;
    } phones[] = {{Telefono, "TEL;TYPE=HOME:", "TEL;TYPE=home:"},
                  {TelefonoCell, "TEL;TYPE=CELL:", "TEL;TYPE=cell:"},
                  {TelefonoAltro, "TEL;TYPE=WORK:", "TEL;TYPE=work:"}};
    for (const auto& phone : phones) {
        if (!fields[phone.field].empty())
            writeFolded(out, (v4 ? phone.v4 : phone.v3) + escaped(fields[phone.field]));
    }
    // TYPE=INTERNET belongs to the older versions of the format; a 4.0 card gets a plain EMAIL.
    if (!fields[Email].empty())
        writeFolded(out, (v4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:") + escaped(fields[Email]));
    if (!fields[Note].empty())
        writeFolded(out, "NOTE:" + escaped(fields[Note]));
    writeFolded(out, "END:VCARD");
}

} // namespace contacts

// SPDX-License-Identifier: GPL-3.0-or-later
// Reading CSV columns into table fields, with the header names of the CSV exports of common address books.
#include "contacts/CsvContacts.h"

#include "contacts/Encoding.h"
#include "contacts/Error.h"

#include "paradox/CodePage.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace contacts {

namespace {

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// NAME as column names are compared: in lower case, without accents ("Città" and "CITTA" are alike).
std::string foldedName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const char32_t c = paradox::nextUtf8(name, at);
        paradox::appendUtf8(out, c == 0xFFFFFFFF ? U'\uFFFD' : paradox::CodePage::foldChar(c));
    }
    return out;
}

// How the CSV exports of address books and mail programs name their columns, as foldedName() gives them. Typed
// pairs such as "Phone 1 - Label" / "Phone 1 - Value" are recognised by their shape instead.
enum class Known {
    Given,
    Middle,
    Family,
    Full,
    Cell,
    Home,
    Work,
    Plain,
    Fax,
    Pager,
    OtherPhone,
    Email,
    Notes,
    Ignored
};

struct KnownColumn
{
    const char* name;
    Known known;
    const char* meaningNothing = ""; // what the program writes in the column when it holds nothing
};

constexpr KnownColumn knownColumns[] = {
    // English. Outlook's CSV export ("First Name", "Mobile Phone", "E-mail Address", with the placeholders it writes
    // for empty dates and settings), Thunderbird's address book export ("Primary Email", "Mobile Number", "Display
    // Name"), Google Contacts' CSV ("Given Name", "Family Name", and the typed "Phone 1 - Label" pairs).
    {"first name", Known::Given},
    {"given name", Known::Given},
    {"middle name", Known::Middle},
    {"additional name", Known::Middle},
    {"last name", Known::Family},
    {"family name", Known::Family},
    {"name", Known::Full},
    {"display name", Known::Full},
    {"mobile phone", Known::Cell},
    {"mobile number", Known::Cell},
    {"home phone", Known::Home},
    {"home phone 2", Known::Home},
    {"business phone", Known::Work},
    {"business phone 2", Known::Work},
    {"work phone", Known::Work},
    {"company main phone", Known::Work},
    {"primary phone", Known::Plain},
    {"other phone", Known::Plain},
    {"car phone", Known::Plain},
    {"callback", Known::Plain},
    {"radio phone", Known::Plain},
    {"home fax", Known::Fax},
    {"business fax", Known::Fax},
    {"other fax", Known::Fax},
    {"fax number", Known::Fax},
    {"pager", Known::Pager},
    {"pager number", Known::Pager},
    {"assistant's phone", Known::OtherPhone},
    {"isdn", Known::OtherPhone},
    {"tty/tdd phone", Known::OtherPhone},
    {"telex", Known::OtherPhone},
    {"e-mail address", Known::Email},
    {"e-mail 2 address", Known::Email},
    {"e-mail 3 address", Known::Email},
    {"primary email", Known::Email},
    {"secondary email", Known::Email},
    {"notes", Known::Notes},
    // The address's kind and how mail shows it, both derived from the address itself; initials from the names.
    {"e-mail type", Known::Ignored},
    {"e-mail display name", Known::Ignored},
    {"e-mail 2 type", Known::Ignored},
    {"e-mail 2 display name", Known::Ignored},
    {"e-mail 3 type", Known::Ignored},
    {"e-mail 3 display name", Known::Ignored},
    {"initials", Known::Ignored},
    // Columns a program fills in for every contact even when the user set nothing.
    {"birthday", Known::Ignored, "0/0/00"},
    {"anniversary", Known::Ignored, "0/0/00"},
    {"gender", Known::Ignored, "Unspecified"},
    {"priority", Known::Ignored, "Normal"},
    {"sensitivity", Known::Ignored, "Normal"},
    {"private", Known::Ignored, "False"},
    {"labels", Known::Ignored, "* myContacts"},
    {"group membership", Known::Ignored, "* myContacts"},
    // Other English spellings of spreadsheets kept by hand.
    {"email", Known::Email},
    {"email address", Known::Email},
    {"mobile", Known::Cell},
    {"phone", Known::Plain},

    // Italian. The localized headers of Outlook's and Thunderbird's CSV exports as Roundcube's public list of them
    // records them (program/localization/it_IT/csv2vcard.inc): "Nome", "Secondo Nome", "Cognome", "Nome
    // visualizzato", "Telefono Mobile", "Numero cellulare", "Telefono di casa", "Telefono di Lavoro", "Telefono
    // lavoro", "Telefono Principale", "Fax di casa", "Fax di Lavoro", "Numero fax", "Numero cercapersone",
    // "Numero Pager", "Indirizzo E-mail" (2, 3), "Email principale", "Email secondaria", "Note".
    {"nome", Known::Given},
    {"secondo nome", Known::Middle},
    {"cognome", Known::Family},
    {"nome visualizzato", Known::Full},
    {"telefono mobile", Known::Cell},
    {"numero cellulare", Known::Cell},
    {"telefono di casa", Known::Home},
    {"telefono di lavoro", Known::Work},
    {"telefono lavoro", Known::Work},
    {"telefono principale", Known::Plain},
    {"fax di casa", Known::Fax},
    {"fax di lavoro", Known::Fax},
    {"numero fax", Known::Fax},
    {"numero cercapersone", Known::Pager},
    {"numero pager", Known::Pager},
    {"indirizzo e-mail", Known::Email},
    {"indirizzo e-mail 2", Known::Email},
    {"indirizzo e-mail 3", Known::Email},
    {"email principale", Known::Email},
    {"email secondaria", Known::Email},
    {"note", Known::Notes},
    // Italian Outlook exports are also met naming the address "Indirizzo posta elettronica" (2, 3), which the list
    // above does not record; "Tipo posta elettronica" and "Nome visualizzato posta elettronica" are taken to stand
    // beside it as "E-mail Type" and "E-mail Display Name" do in the English layout, derived from the address.
    {"indirizzo posta elettronica", Known::Email},
    {"indirizzo posta elettronica 2", Known::Email},
    {"indirizzo posta elettronica 3", Known::Email},
    {"tipo posta elettronica", Known::Ignored},
    {"tipo posta elettronica 2", Known::Ignored},
    {"tipo posta elettronica 3", Known::Ignored},
    {"nome visualizzato posta elettronica", Known::Ignored},
    {"nome visualizzato posta elettronica 2", Known::Ignored},
    {"nome visualizzato posta elettronica 3", Known::Ignored},
    // Spreadsheets of contacts kept by hand, and the Italian labels of the mail programs' windows: "Telefono",
    // "Telefono abitazione", "Telefono casa", "Cellulare", "Telefono cellulare", "Telefono ufficio", "Fax",
    // "Cercapersone", "E-mail", "Posta elettronica", "Indirizzo e-mail".
    {"telefono", Known::Plain},
    {"telefono abitazione", Known::Home},
    {"telefono casa", Known::Home},
    {"cellulare", Known::Cell},
    {"telefono cellulare", Known::Cell},
    {"telefono ufficio", Known::Work},
    {"fax", Known::Fax},
    {"cercapersone", Known::Pager},
    {"e-mail", Known::Email},
    {"indirizzo email", Known::Email},
    {"posta elettronica", Known::Email},
};

// The address book's column of that (folded) NAME, or nullptr.
const KnownColumn* knownColumn(const std::string& name)
{
    const auto found = std::find_if(
        std::begin(knownColumns), std::end(knownColumns), [&](const KnownColumn& known) { return name == known.name; });
    return found == std::end(knownColumns) ? nullptr : &*found;
}

// NAMES as a message lists them: "'a', 'b', 'c'", the separator the catalogue's.
Text listed(const std::vector<Text>& names)
{
    Text list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list = i == 0 ? names[i] : Text(PENNADEX_TEXT("contacts", "%1, %2"), {list, names[i]});
    return list;
}

Text fieldNames(const std::vector<paradox::Field>& fields)
{
    std::string names;
    for (const paradox::Field& field : fields)
        names += (names.empty() ? "" : ", ") + field.name;
    return Text(names);
}

// "phone 2 - value" -> kind "phone", part "value"; nullopt when NAME has another shape.
struct TypedName
{
    std::string kind; // "phone" or "e-mail"
    std::string number;
    std::string part; // "label", "type" or "value"
};

std::optional<TypedName> typedName(const std::string& name)
{
    for (const char* kind : {"phone ", "e-mail "}) {
        const std::string_view prefix(kind);
        if (!name.starts_with(prefix))
            continue;
        std::size_t i = prefix.size();
        const std::size_t digits = i;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
            ++i;
        if (i == digits || name.compare(i, 3, " - ") != 0)
            return std::nullopt;
        const std::string part = name.substr(i + 3);
        if (part != "label" && part != "type" && part != "value")
            return std::nullopt;
        return TypedName{std::string(prefix.substr(0, prefix.size() - 1)), name.substr(digits, i - digits), part};
    }
    return std::nullopt;
}

// "address 1 - label", "website 2 - type": the label of another column's value, which carries the data.
bool isLabelName(const std::string& name)
{
    for (const char* suffix : {" - label", " - type"}) {
        if (!name.ends_with(suffix))
            continue;
        const std::string_view head = std::string_view(name).substr(0, name.size() - std::string_view(suffix).size());
        const auto blank = head.rfind(' ');
        const std::string_view number = blank == std::string_view::npos ? head : head.substr(blank + 1);
        return !number.empty()
            && std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); });
    }
    return false;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

// The values of a cell that holds several, separated by " ::: ".
std::vector<std::string> values(const std::string& cell)
{
    std::vector<std::string> out;
    std::string_view rest(cell);
    for (;;) {
        const auto separator = rest.find(" ::: ");
        out.push_back(trimmed(rest.substr(0, separator)));
        if (separator == std::string_view::npos)
            return out;
        rest.remove_prefix(separator + 5);
    }
}

} // namespace

CsvColumns::CsvColumns(const TextRow& header, const std::vector<paradox::Field>& fields, const ColumnMap& map)
    : m_fields(fields)
{
    const auto fieldNamed = [&](const std::string& name) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (sameName(fields[f].name, name))
                return static_cast<int>(f);
        }
        return -1;
    };
    // A map's column goes to a field of the table or, as a header naming it would, to what an address book's column
    // of that name holds; one that means nothing of its own (a derived or placeholder column) is no place to go.
    const auto meaningful = [](const std::string& name) {
        const KnownColumn* known = knownColumn(foldedName(name));
        return known && known->known != Known::Ignored;
    };
    for (const auto& entry : map) {
        if (std::none_of(header.cells.begin(), header.cells.end(), [&](const std::string& cell) {
                return sameName(trimmed(cell), trimmed(entry.first));
            }))
            throw ColumnMapError(
                Text(PENNADEX_TEXT("contacts", "--map: the file has no column named '%1'"), {entry.first}));
        if (fieldNamed(trimmed(entry.second)) < 0 && !meaningful(trimmed(entry.second)))
            throw ColumnMapError(Text(PENNADEX_TEXT("contacts",
                                                    "--map: the table has no field named '%1', nor is it a column "
                                                    "name the import knows; the table's fields are %2"),
                                      {entry.second, fieldNames(fields)}));
    }

    bool knowsAColumn = !map.empty();
    std::vector<Text> unknownNames;
    // What each kind of known column is, in the order of Known; a phone number with no label of its own is named
    // by its column.
    struct Meaning
    {
        Role role;
        PhoneKind kind = PhoneKind::Plain;
        Translatable label{nullptr, nullptr};
    };
    static constexpr Meaning meanings[] = {
        {Role::GivenName},
        {Role::MiddleName},
        {Role::FamilyName},
        {Role::FullName},
        {Role::Phone, PhoneKind::Cell, PENNADEX_TEXT("contacts", "cell number")},
        {Role::Phone, PhoneKind::Home, PENNADEX_TEXT("contacts", "home number")},
        {Role::Phone, PhoneKind::Work, PENNADEX_TEXT("contacts", "work number")},
        {Role::Phone, PhoneKind::Plain, PENNADEX_TEXT("contacts", "phone number")},
        {Role::Phone, PhoneKind::Other, PENNADEX_TEXT("contacts", "fax number")},
        {Role::Phone, PhoneKind::Other, PENNADEX_TEXT("contacts", "pager number")},
        {Role::Phone, PhoneKind::Other},
        {Role::Email},
        {Role::Notes},
        {Role::Ignored},
    };
    static_assert(std::size(meanings) == static_cast<std::size_t>(Known::Ignored) + 1);
    // Gives COLUMN the role of the address book's column of that (folded) NAME, if there is one.
    const auto takeKnown = [](Column& column, const std::string& name) {
        const KnownColumn* known = knownColumn(name);
        if (!known)
            return;
        column.meaningNothing = known->meaningNothing;
        const Meaning& meaning = meanings[static_cast<std::size_t>(known->known)];
        column.role = meaning.role;
        if (meaning.role == Role::Phone) {
            column.kind = meaning.kind;
            column.label = meaning.label.source ? Text(meaning.label)
                                                : Text(PENNADEX_TEXT("contacts", "phone number (%1)"), {column.name});
        }
    };
    std::vector<bool> mapped(header.cells.size());
    m_columns.resize(header.cells.size());
    for (std::size_t c = 0; c < header.cells.size(); ++c) {
        Column& column = m_columns[c];
        column.name = trimmed(header.cells[c]);
        const std::string name = foldedName(column.name);
        for (const auto& [from, to] : map) {
            if (sameName(trimmed(from), column.name)) {
                Column fresh;
                fresh.name = column.name;
                column = fresh;
                column.field = fieldNamed(trimmed(to));
                if (column.field >= 0)
                    column.role = Role::Field;
                else
                    takeKnown(column, foldedName(trimmed(to)));
                mapped[c] = true;
            }
        }
        if (column.role == Role::Field)
            continue;
        if (mapped[c]) {
            m_namesFieldsOnly = false;
            m_usesContact = true;
            continue;
        }
        column.field = fieldNamed(header.cells[c]);
        if (column.field >= 0) {
            column.role = Role::Field;
            continue;
        }
        // A column without a name (a header that ends in a separator, as spreadsheets save it) says nothing of the
        // file; a value in it is warned about as it comes.
        if (column.name.empty())
            continue;
        m_namesFieldsOnly = false;
        takeKnown(column, name);
        if (column.role == Role::Unknown) {
            if (const auto typed = typedName(name)) {
                if (typed->part == "value") {
                    column.role = typed->kind == "phone" ? Role::TypedPhone : Role::TypedEmail;
                    for (std::size_t l = 0; l < header.cells.size(); ++l) {
                        const auto other = typedName(foldedName(trimmed(header.cells[l])));
                        if (other && other->kind == typed->kind && other->number == typed->number
                            && other->part != "value")
                            column.labelColumn = static_cast<int>(l);
                    }
                } else {
                    column.role = Role::Label;
                }
            } else if (isLabelName(name)) {
                column.role = Role::Label;
            }
        }
        if (column.role == Role::Unknown) {
            unknownNames.push_back(Text("'" + column.name + "'"));
        } else {
            knowsAColumn = true;
            m_usesContact = true;
        }
    }
    if (!m_namesFieldsOnly && !knowsAColumn)
        throw UnknownColumnsError(
            lineText(header.line),
            Text(unknownNames.size() == 1
                     ? PENNADEX_TEXT("contacts", "the table has no field named %1; its fields are %2")
                     : PENNADEX_TEXT("contacts", "the table has no fields named %1; its fields are %2"),
                 {listed(unknownNames), fieldNames(fields)}));
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        for (std::size_t d = 0; d < c; ++d) {
            if (m_columns[c].role == Role::Field && m_columns[d].role == Role::Field
                && m_columns[c].field == m_columns[d].field)
                throw ContactsError(lineText(header.line),
                                    Text(PENNADEX_TEXT("contacts", "field %1 is named twice in the header"),
                                         {fields[m_columns[c].field].name}));
        }
    }
    // In an address book's file, a column that happens to name a contact field ("Nome", "Telefono", "Note") means
    // what the address book means by it: "Nome" beside "Nome visualizzato" is the given name, which the display
    // name is then not split into once more.
    if (!m_namesFieldsOnly && m_usesContact) {
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c].role != Role::Field || mapped[c])
                continue;
            Column known = m_columns[c];
            known.role = Role::Unknown;
            takeKnown(known, foldedName(known.name));
            if (known.role != Role::Unknown)
                m_columns[c] = known;
        }
    }
}

std::vector<std::string> CsvColumns::read(const TextRow& row, std::vector<Text>& warnings) const
{
    if (m_namesFieldsOnly && row.cells.size() != m_columns.size())
        throw ContactsError(lineText(row.line),
                            Text(PENNADEX_TEXT("contacts", "%1 values, but the header names %2 fields"),
                                 {std::to_string(row.cells.size()), std::to_string(m_columns.size())}));
    std::vector<std::string> texts(m_fields.size());
    ContactBuilder contact;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
        const std::string& cell = row.cells[c];
        if (c >= m_columns.size()) {
            if (!trimmed(cell).empty())
                warnings.push_back(
                    Text(PENNADEX_TEXT("contacts", "value %1 %2 is not imported: the header has no column for it"),
                         {std::to_string(c + 1), quotedForMessage(cell)}));
            continue;
        }
        const Column& column = m_columns[c];
        switch (column.role) {
        case Role::Field:
            texts[column.field] = cell;
            break;
        case Role::GivenName:
        case Role::MiddleName: // goes after the given name, as vCard's N does
            contact.addGivenName(trimmed(cell));
            break;
        case Role::FamilyName:
            contact.addFamilyName(trimmed(cell));
            break;
        case Role::FullName:
            contact.setFullName(trimmed(cell));
            break;
        case Role::Phone:
            for (const std::string& number : values(cell))
                contact.addPhone(column.kind, number, column.label);
            break;
        case Role::Email:
            for (const std::string& address : values(cell))
                contact.addEmail(address, 0);
            break;
        case Role::Notes:
            contact.addNote(cell);
            break;
        case Role::TypedPhone:
        case Role::TypedEmail: {
            std::string label
                = column.labelColumn >= 0 && static_cast<std::size_t>(column.labelColumn) < row.cells.size()
                ? foldedName(trimmed(row.cells[column.labelColumn]))
                : std::string();
            // A leading "* " marks the preferred value.
            const bool preferred = label.starts_with("* ");
            if (preferred)
                label.erase(0, 2);
            for (const std::string& value : values(cell)) {
                if (column.role == Role::TypedEmail) {
                    contact.addEmail(value, preferred ? 1 : 0);
                } else if (label == "mobile" || label == "cell" || label == "cellulare") {
                    contact.addPhone(PhoneKind::Cell, value, Text(PENNADEX_TEXT("contacts", "cell number")));
                } else if (label == "home" || label == "casa" || label == "abitazione") {
                    contact.addPhone(PhoneKind::Home, value, Text(PENNADEX_TEXT("contacts", "home number")));
                } else if (label == "work" || label == "lavoro" || label == "ufficio") {
                    contact.addPhone(PhoneKind::Work, value, Text(PENNADEX_TEXT("contacts", "work number")));
                } else if (label.find("fax") != std::string::npos) {
                    contact.addPhone(PhoneKind::Other, value, Text(PENNADEX_TEXT("contacts", "fax number")));
                } else if (label == "pager" || label == "cercapersone") {
                    contact.addPhone(PhoneKind::Other, value, Text(PENNADEX_TEXT("contacts", "pager number")));
                } else {
                    contact.addPhone(PhoneKind::Plain, value, Text(PENNADEX_TEXT("contacts", "phone number")));
                }
            }
            break;
        }
        case Role::Label:
            break;
        case Role::Ignored:
            if (column.meaningNothing.empty())
                break; // derived from other columns: nothing of its own
            [[fallthrough]];
        case Role::Unknown:
            if (!trimmed(cell).empty() && cell != column.meaningNothing)
                warnings.push_back(
                    Text(PENNADEX_TEXT("contacts", "%1 %2 is not imported: the table has no field for it"),
                         {column.name.empty() ? Text(PENNADEX_TEXT("contacts", "column %1"), {std::to_string(c + 1)})
                                              : Text(column.name),
                          quotedForMessage(cell)}));
            break;
        }
    }
    if (!m_usesContact)
        return texts;
    std::vector<Text> contactWarnings;
    const ContactFields parts = contact.finish(contactWarnings);
    for (int part = 0; part < ContactFieldCount; ++part) {
        if (parts[part].empty())
            continue;
        int field = -1;
        for (std::size_t f = 0; f < m_fields.size(); ++f) {
            if (sameName(m_fields[f].name, contactFieldName(part)))
                field = static_cast<int>(f);
        }
        if (field < 0)
            throw ContactsError(lineText(row.line),
                                Text(PENNADEX_TEXT("contacts", "the table has no field named '%1' for %2"),
                                     {contactFieldName(part), quotedForMessage(parts[part])}));
        if (texts[field].empty())
            texts[field] = parts[part];
        else if (texts[field] != parts[part])
            contactWarnings.push_back(
                Text(PENNADEX_TEXT("contacts", "%1 is not imported: %2 already holds %3"),
                     {quotedForMessage(parts[part]), m_fields[field].name, quotedForMessage(texts[field])}));
    }
    warnings.insert(warnings.end(), contactWarnings.begin(), contactWarnings.end());
    return texts;
}

} // namespace contacts

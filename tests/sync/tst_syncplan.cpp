// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation's rules without a server: cards read (names from FN and ORG, groups), cards changed (only what
// was edited here, name components included), the stored version told from two forms of a card, and the plan, rule
// by rule and in a model that draws random histories of edits on the table, on the server and on a phone and checks
// every synchronisation of them. The seed is printed; PENNADEX_MODEL_SEED replays a run, PENNADEX_MODEL_HISTORIES
// and PENNADEX_MODEL_STEPS set its size.
#include "tests/sync/SyncContacts.h"

#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/Plan.h"
#include "contacts/sync/State.h"

#include "contacts/Schema.h"
#include "contacts/carddav/Paths.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

using contacts::ContactFields;
using contactsync::CardKind;
using contactsync::Entry;
using contactsync::Plan;
using contactsync::ServerChanges;
using contactsync::ServerWrite;
using contactsync::TableWrite;

Q_DECLARE_METATYPE(contactsync::Prefer)

namespace {

// The non-blank fields, as a line.
std::string show(const ContactFields& fields)
{
    std::string out;
    for (const std::string& value : fields) {
        if (!value.empty())
            out += (out.empty() ? "" : " ") + value;
    }
    return out.empty() ? "(blank)" : out;
}

const contactsync::TableShape& shape()
{
    // The shape is built on the first call and kept for the whole run. Every fit, plan and card
    // reading in these tests goes through this one object, so they agree on what a field can hold.
    static const contactsync::TableShape table = contactsync::contactTableShape();
    return table;
}

ContactFields fit(const ContactFields& fields)
{
    // Gives the fields as the table would hold them, which can differ from what the card says: a
    // value too long is cut, and a character the table lacks becomes '?'. A card's fields have to
    // pass through here before they are compared with a row, or such a name would look edited.
    return contactsync::fitFields(shape(), fields);
}

// What a card gives the table (a model asks for the same cards again and again).
ContactFields tableFields(const std::string& card)
{
    // The cache is keyed by the card's whole text, so a changed card is a new key and an entry
    // never goes stale. The result depends on the text and the fixed table shape alone.
    static std::map<std::string, ContactFields> known;
    const auto found = known.find(card);
    if (found != known.end())
        return found->second;
    // Bounds the memory of a long run. Dropping everything at once is enough, since a lost entry
    // is only worked out again, and callers hold copies that the clearing does not touch.
    if (known.size() > 20'000)
        known.clear();
    return known[card] = fit(contactsync::parseCard(card).fields);
}

std::string cardOf(const std::string& uid, const ContactFields& fields)
{
    // Swaps the argument order of newCard, so that the cases below can name the UID first and the
    // contact after it.
    return contactsync::newCard(fields, uid);
}

// The content lines of a card with their folding taken out.
std::vector<std::string> unfolded(const std::string& card)
{
    // Lines are taken one at a time and a continuation is joined to the line before it.
    // "PHOTO:AAAA", line end, blank, "BBBB" becomes "PHOTO:AAAABBBB". Both CRLF and LF ends are
    // accepted, and empty lines are dropped.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < card.size()) {
        // A last line without a line end runs to the end of the text. The position then moves one
        // past the size, which ends the loop.
        std::size_t end = card.find('\n', at);
        if (end == std::string::npos)
            end = card.size();
        std::string line = card.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the one blank or tab that marks the fold is removed; a second blank belongs to the
        // value and stays. A first line that begins with a blank has nothing to be joined to and
        // is kept as a line of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else if (!line.empty())
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string propertyName(const std::string& line)
{
    // Cutting at the first ';' or ':' comes first, so that a dot in a parameter or in the value
    // cannot be taken for the group's dot. "item1.tel;TYPE=CELL:333" gives "item1.tel", then
    // "tel", then "TEL".
    std::string name = line.substr(0, line.find_first_of(";:"));
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name = name.substr(dot + 1);
    // The character goes in as unsigned because toupper is undefined for negative values, which
    // bytes above 127 are where char is signed.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name;
}

// N's components, raw.
std::vector<std::string> nameParts(const std::vector<std::string>& lines)
{
    // The first N line counts and later ones are not looked at. A card without N gives an empty
    // vector, which callers can tell from an N whose components are all empty, since that one
    // gives five empty strings.
    for (const std::string& line : lines) {
        if (propertyName(line) != "N")
            continue;
        // Starts with one open component, so that a value without any ';' still gives a family
        // name.
        std::vector<std::string> parts(1);
        const std::string value = line.substr(line.find(':') + 1);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash and the character after it are copied together, so an escaped semicolon
            // does not split. "Rossi\;Bianchi;Mario" gives the two components "Rossi\;Bianchi" and
            // "Mario", with the escape left in, so the parts can be written back as they are.
            if (value[i] == '\\' && i + 1 < value.size()) {
                parts.back() += value.substr(i, 2);
                ++i;
            } else if (value[i] == ';') {
                parts.emplace_back();
            } else {
                parts.back() += value[i];
            }
        }
        // Callers index 0 to 4 (family, given, additional, prefix, suffix) without a check, so a
        // short N such as "N:Rossi;Mario" is filled up with empty components. A longer one keeps
        // what it has.
        parts.resize(std::max<std::size_t>(parts.size(), 5));
        return parts;
    }
    return {};
}

// Why AFTER changes more of BEFORE than the fields edited between BASE and HERE allow, or an empty string: a line of
// a property that holds none of the edited fields changed, came or went; a component of N that holds no edited field
// changed; a fax number changed.
std::string changedBeyondTheEdit(const std::string& before,
                                 const std::string& after,
                                 const ContactFields& base,
                                 const ContactFields& here)
{
    using namespace contacts;
    // BASE and HERE are both in the table's form, so a name that the table cuts or shows with '?'
    // counts as edited only if the row itself was changed.
    const auto edited = [&](int field) { return base[std::size_t(field)] != here[std::size_t(field)]; };
    // Collects the properties whose lines may differ. Either half of the name frees both N and FN
    // as whole lines here; the halves are then told apart component by component further down.
    std::set<std::string> allowed;
    if (edited(Nome) || edited(Cognome))
        allowed.insert({"N", "FN"});
    if (edited(Telefono) || edited(TelefonoCell) || edited(TelefonoAltro))
        allowed.insert("TEL");
    if (edited(Email))
        allowed.insert("EMAIL");
    if (edited(Note))
        allowed.insert("NOTE");
    // Compared without folding, so a line that is only folded at another place does not count as
    // changed.
    const std::vector<std::string> a = unfolded(before);
    const std::vector<std::string> b = unfolded(after);
    // Keeps the lines that must be the same before and after. If only the e-mail address was
    // edited, the EMAIL lines are left out on both sides and all the others remain, TEL, ADR and
    // PHOTO among them.
    const auto others = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            const std::string name = propertyName(line);
            // A fax number is recognised by its parameters and kept in the comparison even when an
            // edited number frees TEL. A patch that wrote the new number into the fax line would
            // show up here.
            const bool fax
                = name == "TEL" && (line.find("FAX") != std::string::npos || line.find("fax") != std::string::npos);
            if (!allowed.count(name) || fax)
                out.push_back(line);
        }
        return out;
    };
    // The vectors are compared in order, so a line that moved counts as a change just as one that
    // was altered, added or lost.
    if (others(a) != others(b))
        return "a line of a property not edited here changed";
    const std::vector<std::string> n = nameParts(a);
    const std::vector<std::string> m = nameParts(b);
    // A card whose name FN gives (N empty or missing) gets N from FN's halves when its name is edited here.
    const bool named
        = !n.empty() && std::any_of(n.begin(), n.end(), [](const std::string& part) { return !part.empty(); });
    if (named && !m.empty()) {
        // Cognome stands for N's first component, and nothing else in the table does. A family
        // name that became "?ukasiewicz" after an edit of the given name would be caught here.
        if (n[0] != m[0] && !edited(Cognome))
            return "N's family name changed: " + n[0] + " -> " + m[0];
        // Given and additional names are checked together because Nome shows both:
        // "N:Rossi;Mario;Luigi" is "Mario Luigi" in the table, so an edit of Nome may change
        // either component.
        if ((n[1] != m[1] || n[2] != m[2]) && !edited(Nome))
            return "N's given names changed: " + n[1] + " -> " + m[1];
        // No field of the table holds the prefix or the suffix, so no edit allows a change of
        // them.
        if (n[3] != m[3] || n[4] != m[4])
            return "N's title changed";
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------- the model

// A contact of the model, with what it is on each side.
enum class Kind { Person, HardName, Company, Version4, Group, NotUtf8, Oversized };

// A random history of edits on the table, on the server (as the table's own synchronisation sees another client,
// a phone, change it) and synchronisations, with a model of both sides: every row and card carries the id of the
// contact it is, and each synchronisation is checked against what the state and both sides said before it.
class Model
{
public:
    // The seed fixes the sequence of numbers the model draws from, and each model has a generator
    // of its own, so histories do not influence one another.
    explicit Model(quint32 seed)
        : m_random(seed)
    { }

    // Runs STEPS steps; false (with the reason in failure()) at the first check that fails.
    bool run(int steps);
    const std::string& failure() const { return m_failure; }
    const std::vector<std::string>& log() const { return m_log; }

private:
    // A row's place in m_table is the record number the plan uses for it, so the order of the rows
    // must not change between planning and carrying out the plan.
    struct Row
    {
        ContactFields fields;
        int person;
    };
    // The entity tag is what tells changes() that a card is another version. Code that alters the
    // text has to give a new tag too, or the synchronisation would pass over the edit.
    struct Card
    {
        std::string etag;
        std::string text;
        int person;
    };
    struct Before // one contact as the synchronisation about to run finds it
    {
        std::optional<ContactFields> base; // the state's entry
        std::string baseText;
        std::optional<ContactFields> here; // the table's row
        std::optional<std::string> there; // the server's card
        Kind kind = Kind::Person;
    };

    // Gives 0 to n - 1. An n of zero or less is treated as 1 and gives 0, which avoids a division
    // by zero; callers still check for an empty list before they index with the result.
    int pick(int n) { return int(m_random() % std::uint32_t(std::max(1, n))); }
    bool chance(int percent) { return pick(100) < percent; }
    // The number comes from the counter shared by the whole model, so a value made here differs
    // from the one it replaces, and two separate edits of one field do not turn out alike by
    // accident.
    std::string unique(const char* prefix) { return prefix + std::to_string(++m_counter); }
    // Tags come from the same counter and are not used twice, so an equal tag means the same
    // version of a card. The quotes are part of the tag, as in HTTP.
    std::string etag() { return "\"e" + std::to_string(++m_counter) + "\""; }

    std::string phoneCard(int person, Kind kind);
    void addHere();
    void addThere();
    void editHere();
    void editThere();
    void deleteHere();
    void deleteThere();
    void sameEditBothSides();
    bool sync();
    // Not a pure query: it also replaces m_leftAlone with the cards left alone in this listing.
    ServerChanges changes();
    void apply(Plan& plan);
    bool check(const std::map<int, Before>& before, const Plan& plan);
    // Lets a check end with "return fail(...)": the reason is stored for failure() and false goes
    // up through check(), sync() and run().
    bool fail(const std::string& why)
    {
        m_failure = why;
        return false;
    }
    std::map<int, Before> snapshot() const;
    // The fields the state holds for PERSON, if any: a contact is edited on each side only while it is as the state
    // holds it, so that an edit stays one changed field (an edit of most fields is a deletion and an addition).
    std::optional<ContactFields> baseOf(int person) const
    {
        // The contact is looked up through the href, since an entry does not carry the model's id.
        // Nothing is returned for a contact that no synchronisation has recorded yet.
        for (const Entry& entry : m_entries) {
            if (m_personOfHref.at(entry.href) == person)
                return entry.fields;
        }
        return std::nullopt;
    }

    std::mt19937 m_random;
    // One series for contact ids, phone numbers, addresses, entity tags and UIDs. It only goes up,
    // which is what makes each of them unique within a history.
    int m_counter = 0;
    std::vector<Row> m_table;
    std::map<std::string, Card> m_server; // by href
    std::map<int, Kind> m_kinds;
    std::map<std::string, int> m_personOfHref; // every card's contact, also after the card is gone
    // The state as the last synchronisation left it. It is handed to the next plan as the base
    // both sides are compared with, and apply() replaces it as a whole.
    std::vector<Entry> m_entries;
    std::map<std::string, std::string> m_leftAlone; // href -> etag
    std::set<int> m_touchedHere; // edited here since the last synchronisation
    // Changed or deleted on the server since the last synchronisation. Together with m_touchedHere
    // it limits a contact to one edit on each side between two synchronisations.
    std::set<int> m_touchedThere;
    std::vector<std::string> m_log;
    std::string m_failure;
};

std::string Model::phoneCard(int person, Kind kind)
{
    const std::string id = std::to_string(person);
    const std::string uid = "phone-" + id;
    // Drawn before the kinds part ways, so the counter moves by one here for a group as well,
    // though a group has no number to put it in.
    const std::string cell = unique("333");
    if (kind == Kind::Group)
        return chance(50) ? "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nKIND:group\r\nFN:Gruppo " + id
                + "\r\nMEMBER:urn:uuid:phone-1\r\nEND:VCARD\r\n"
                          : "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:Gruppo " + id + ";;;;\r\nFN:Gruppo "
                + id + "\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n";
    // The byte 0xE9 is followed here by a digit or a blank, never by the continuation bytes UTF-8
    // asks for, so the card is invalid as UTF-8 and has to be left alone.
    if (kind == Kind::NotUtf8)
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:Duval;Ren\xe9" + id + ";;;\r\nFN:Ren\xe9 Duval\r\n"
            + "TEL;TYPE=CELL:" + cell + "\r\nEND:VCARD\r\n";
    // The note alone is 307,200 bytes, enough for the card to be refused as too large rather than
    // taken with a cut note.
    if (kind == Kind::Oversized)
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:Grande;Carta" + id + ";;;\r\nFN:Carta Grande\r\n"
            + "NOTE:" + std::string(300 * 1024, 'n') + "\r\nEND:VCARD\r\n";
    // N is there but empty, so the name must come from FN or ORG, which hold the same text. The
    // second part of ORG is a department and must not end up in the name.
    if (kind == Kind::Company) {
        const std::string name = "Ditta " + id + " S.p.A.";
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone//EN\r\nUID:" + uid + "\r\nN:;;;;\r\nFN:" + name
            + "\r\nORG:" + name + ";Vendite\r\nX-ABShowAs:COMPANY\r\nTEL;TYPE=WORK:" + cell + "\r\nEND:VCARD\r\n";
    }
    // Names the table cannot show as they are, by their characters or by their length. The row
    // then holds a cut or '?' form, and an edit of another field must not carry that form back
    // into the card.
    static const char* const hardFamilies[]
        = {"Łukasiewicz", "王", "Montgomery-Featherstonehaugh-Cholmondeley", "Nguyễn"};
    static const char* const hardGiven[] = {"Jan", "小明", "Zoë", "Þór"};
    const bool hard = kind == Kind::HardName;
    const std::string family = hard ? hardFamilies[pick(4)] : "Cognome" + id;
    // The id is added to the given name for hard names too, so two contacts that draw the same
    // family and given name still differ.
    const std::string given = (hard ? hardGiven[pick(4)] : "Nome") + id;
    const std::string additional = chance(20) ? "Maria" : "";
    const std::string prefix = chance(20) ? "Dott." : "";
    std::string text = "BEGIN:VCARD\r\nVERSION:" + std::string(kind == Kind::Version4 ? "4.0" : "3.0")
        + "\r\nPRODID:-//Phone//EN\r\nUID:" + uid + "\r\n";
    // For contact 7 with both extras drawn this gives "N:Cognome7;Nome7;Maria;Dott.;" and
    // "FN:Dott. Nome7 Maria Cognome7". FN repeats the components in reading order, so an edit of
    // one name has something to find and replace in it.
    text += "N:" + family + ";" + given + ";" + additional + ";" + prefix + ";\r\n";
    text += "FN:" + std::string(prefix.empty() ? "" : prefix + " ") + given
        + (additional.empty() ? "" : " " + additional) + " " + family + "\r\n";
    // A 4.0 card writes its number as a tel: URI and a birthday without a year, so patching has to
    // keep a different style from the 3.0 cards below.
    if (kind == Kind::Version4)
        text += "TEL;VALUE=uri;TYPE=cell:tel:" + cell + "\r\nEMAIL;PREF=1:" + unique("p") + "@example.org\r\n"
            + "BDAY:--0415\r\n";
    else
        text += "TEL;TYPE=CELL:" + cell + "\r\nEMAIL;TYPE=INTERNET:" + unique("p") + "@example.org\r\n";
    if (chance(40))
        text += "TEL;TYPE=FAX:" + unique("06") + "\r\n";
    // The day is "0" and a digit from 1 to 8, so the date is valid. Neither the address nor the
    // birthday is edited from the table, so both must come through a synchronisation as they were.
    if (chance(40))
        text += "ADR;TYPE=HOME:;;Via Roma " + id + ";Roma;;00100;Italia\r\nBDAY:1980-01-0" + std::to_string(1 + pick(8))
            + "\r\n";
    // An unknown property with a parameter and a long value: both are material for the check that
    // an edit leaves every other line of the card alone.
    if (chance(30))
        text += "X-CUSTOM;X-PARAM=1:tenuto " + id + "\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + std::string(150, 'A') + "\r\n";
    return text + "END:VCARD\r\n";
}

void Model::addHere()
{
    // The contact gets its id at once but no href. That comes when a synchronisation creates its
    // card, and apply() then records which contact the href belongs to.
    const int person = ++m_counter;
    m_kinds[person] = Kind::Person;
    m_table.push_back({contact("Qui" + std::to_string(person),
                               "Tavola",
                               "",
                               unique("347"),
                               chance(50) ? unique("q") + "@example.org" : ""),
                       person});
    m_log.push_back("add here " + show(m_table.back().fields));
}

void Model::addThere()
{
    const int person = ++m_counter;
    // The repeated entries are weights: of nine equal chances, two are plain persons, two are hard
    // names, and one each goes to the other five kinds. Three of the nine are therefore cards the
    // table must never take.
    static const Kind kinds[] = {Kind::Person,
                                 Kind::Person,
                                 Kind::HardName,
                                 Kind::HardName,
                                 Kind::Company,
                                 Kind::Version4,
                                 Kind::Group,
                                 Kind::NotUtf8,
                                 Kind::Oversized};
    const Kind kind = kinds[pick(int(std::size(kinds)))];
    m_kinds[person] = kind;
    const std::string href = "/book/phone-" + std::to_string(person) + ".vcf";
    m_server[href] = {etag(), phoneCard(person, kind), person};
    // Recorded for as long as the model lives. An entry of the state may outlast its card, and
    // snapshot() and baseOf() look its contact up here without a fallback.
    m_personOfHref[href] = person;
    m_log.push_back("add there " + href);
}

void Model::editHere()
{
    // Rows that may be edited: not touched since the last synchronisation, and equal to the
    // state's entry if there is one. A row in an open conflict differs from its entry and is
    // passed over, so it does not gather a second changed field.
    std::vector<std::size_t> candidates;
    for (std::size_t r = 0; r < m_table.size(); ++r) {
        const std::optional<ContactFields> base = baseOf(m_table[r].person);
        if (!m_touchedHere.count(m_table[r].person) && (!base || *base == m_table[r].fields))
            candidates.push_back(r);
    }
    if (candidates.empty())
        return;
    Row& row = m_table[candidates[std::size_t(pick(int(candidates.size())))]];
    static const int fields[] = {contacts::Nome,
                                 contacts::Cognome,
                                 contacts::Telefono,
                                 contacts::TelefonoCell,
                                 contacts::Email,
                                 contacts::Note,
                                 contacts::TelefonoAltro};
    // The bound is the length of the list above and has to follow it if a field is added.
    const int field = fields[pick(7)];
    const char* prefix = field == contacts::Email ? "m" : field == contacts::Note ? "nota " : field <= 1 ? "N" : "02";
    std::string value = unique(prefix);
    if (field == contacts::Email)
        value += "@example.org";
    row.fields[std::size_t(field)] = value;
    m_touchedHere.insert(row.person);
    m_log.push_back("edit here " + std::to_string(row.person) + ": " + contacts::contactFieldName(field) + "=" + value);
}

// The phone edits one property of a card as another client would: a number, the e-mail address, the note, the
// family name, or a property the table has no field for.
void Model::editThere()
{
    // Groups, cards that are not UTF-8 and oversized ones are left out, because the check expects
    // their text to stay exactly as it was. The others follow the same rule as in editHere().
    std::vector<std::string> candidates;
    for (const auto& [href, card] : m_server) {
        const Kind kind = m_kinds[card.person];
        if (m_touchedThere.count(card.person) || kind == Kind::Group || kind == Kind::NotUtf8
            || kind == Kind::Oversized)
            continue;
        // The state is compared with what the card gives the table, not with its text. A card
        // whose birthday was changed earlier still counts as unedited, since the table sees no
        // difference.
        const std::optional<ContactFields> base = baseOf(card.person);
        if (!base || *base == tableFields(card.text))
            candidates.push_back(href);
    }
    if (candidates.empty())
        return;
    Card& card = m_server[candidates[std::size_t(pick(int(candidates.size())))]];
    std::vector<std::string> lines = unfolded(card.text);
    // Five choices: number, address, note, family name, birthday. A company that draws the family
    // name gets the birthday instead, as its N is empty and its name stands in FN.
    const int what = pick(5);
    std::string change;
    // Replaces the first line of the property, or adds one if there is none. Fax lines are passed
    // over for TEL, so the edit reaches the number the table shows and the fax stays a fixed point
    // for the checks.
    const auto replace = [&](const std::string& name, const std::string& newLine) {
        for (std::string& line : lines) {
            if (propertyName(line) == name && (name != "TEL" || line.find("FAX") == std::string::npos)) {
                line = newLine;
                return;
            }
        }
        // The last line is END:VCARD, so a new line goes in just before it and the card stays well
        // formed.
        lines.insert(lines.end() - 1, newLine);
    };
    if (what == 0) {
        change = unique("339");
        replace("TEL", "TEL;TYPE=CELL:" + change);
    } else if (what == 1) {
        change = unique("t") + "@example.org";
        replace("EMAIL", "EMAIL;TYPE=INTERNET:" + change);
    } else if (what == 2) {
        change = unique("nota del telefono ");
        replace("NOTE", "NOTE:" + change);
    } else if (what == 3 && m_kinds[card.person] != Kind::Company) {
        // The components come back raw, so those not edited keep their escapes when N is put
        // together again. FN is left as it was and goes on showing the old family name, as N is
        // what gives the table its name.
        std::vector<std::string> parts = nameParts(lines);
        if (parts.empty())
            return;
        change = unique("Famiglia");
        parts[0] = change;
        std::string n = "N:";
        for (std::size_t i = 0; i < parts.size(); ++i)
            n += (i ? ";" : "") + parts[i];
        replace("N", n);
    } else {
        change = "BDAY " + std::to_string(1950 + pick(50));
        replace("BDAY", "BDAY:" + std::to_string(1950 + pick(50)) + "-02-03");
    }
    // Written again without folding and with CRLF ends. The new entity tag below is what makes the
    // next listing report the card.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    card.text = text;
    card.etag = etag();
    m_touchedThere.insert(card.person);
    m_log.push_back("edit there " + std::to_string(card.person) + ": " + change);
}

void Model::deleteHere()
{
    if (m_table.empty())
        return;
    // A row edited since the last synchronisation can be drawn as well. The edit then goes with
    // the row, and only the deletion is left to be found.
    const std::size_t r = std::size_t(pick(int(m_table.size())));
    m_log.push_back("delete here " + std::to_string(m_table[r].person));
    m_touchedHere.insert(m_table[r].person);
    m_table.erase(m_table.begin() + std::ptrdiff_t(r));
}

void Model::deleteThere()
{
    if (m_server.empty())
        return;
    // A map's iterator cannot jump, so the card is reached by stepping from the first one.
    auto card = std::next(m_server.begin(), pick(int(m_server.size())));
    // Half of the draws that hit a group do nothing, which keeps groups on the server longer.
    if (m_kinds[card->second.person] == Kind::Group && chance(50))
        return;
    m_log.push_back("delete there " + card->first);
    m_touchedThere.insert(card->second.person);
    m_server.erase(card);
}

// The same new number set on both sides: changed alike, no conflict.
void Model::sameEditBothSides()
{
    // Takes the first contact that is untouched on both sides and equal to the state on both, so
    // that the new number is the only difference each side shows. If there is none, the step does
    // nothing and is not logged.
    for (Row& row : m_table) {
        const std::optional<ContactFields> base = baseOf(row.person);
        if (m_touchedHere.count(row.person) || m_touchedThere.count(row.person) || !base || *base != row.fields)
            continue;
        for (auto& [href, card] : m_server) {
            if (card.person != row.person || m_kinds[card.person] != Kind::Person || tableFields(card.text) != *base)
                continue;
            // One number for both sides. Drawing it twice would give two values and turn the case
            // into a conflict.
            const std::string number = unique("320");
            std::vector<std::string> lines = unfolded(card.text);
            for (std::string& line : lines) {
                if (propertyName(line) == "TEL" && line.find("CELL") != std::string::npos)
                    line = "TEL;TYPE=CELL:" + number;
            }
            std::string text;
            for (const std::string& line : lines)
                text += line + "\r\n";
            card.text = text;
            card.etag = etag();
            // The row gets the same value as the card, so both sides differ from the base but not
            // from each other, and the plan should write nothing and only bring the state up to
            // date.
            row.fields[contacts::TelefonoCell] = number;
            m_touchedHere.insert(row.person);
            m_touchedThere.insert(row.person);
            m_log.push_back("edit alike " + std::to_string(row.person) + ": " + number);
            return;
        }
    }
}

// What the server holds against the state, as a listing in full finds it.
ServerChanges Model::changes()
{
    ServerChanges changes;
    std::map<std::string, const Entry*> entries;
    // The entries are indexed by cardKey and not by the href itself, because the plan receives its
    // changes under the same key and the two have to match.
    for (const Entry& entry : m_entries)
        entries[contactsync::cardKey(entry.href)] = &entry;
    std::map<std::string, std::string> leftAlone;
    for (const auto& [href, card] : m_server) {
        const std::string key = contactsync::cardKey(href);
        // An equal entity tag means the version the state already holds, so the card is not read
        // and not reported.
        const auto entry = entries.find(key);
        if (entry != entries.end() && entry->second->etag == card.etag)
            continue;
        // A card already found unusable is not read again while its tag stays the same. Once the
        // tag changes it is read anew and can become a contact.
        if (const auto alone = m_leftAlone.find(href); alone != m_leftAlone.end() && alone->second == card.etag) {
            leftAlone[href] = card.etag;
            continue;
        }
        // The reading either gives a card or a reason to leave it alone. A usable card is reported
        // as changed whether the state knows it or not; the plan tells new from edited.
        contactsync::CardReading reading = contactsync::readServerCard(href, card.etag, card.text, shape());
        if (reading.card) {
            changes.changed.emplace(key, std::move(*reading.card));
            continue;
        }
        // A card that cannot be used is remembered in any case, but reported only if the state has
        // an entry for it. For such an entry the plan must know whether the card is a group now or
        // merely unreadable, since a row depends on it.
        leftAlone[href] = card.etag;
        if (entry != entries.end() && reading.group)
            changes.groups.insert(key);
        else if (entry != entries.end())
            changes.unreadable.emplace(key, reading.leftAlone);
    }
    // Entries whose card is no longer on the server are the deletions made there. Unusable cards
    // are still on the server and so do not appear among them.
    for (const auto& [key, entry] : entries) {
        if (!m_server.count(entry->href))
            changes.removed.insert(key);
    }
    // Replaced rather than added to, so cards that have gone or become readable drop out.
    m_leftAlone = std::move(leftAlone);
    return changes;
}

// The plan carried out on the model: the server's writes (a new card named after its UID), the table's, the state.
void Model::apply(Plan& plan)
{
    // The plan's record numbers refer to the table as it was given to plan(), so the contacts are
    // noted before any row is moved or removed.
    std::map<std::size_t, int> personOfRecord;
    for (std::size_t r = 0; r < m_table.size(); ++r)
        personOfRecord[r] = m_table[r].person;
    // The index is how a write is named when its outcome is reported. Each write ends in either
    // written() or refused(), and what entries() returns below rests on these reports.
    for (std::size_t i = 0; i < plan.server.size(); ++i) {
        const ServerWrite& write = plan.server[i];
        if (write.kind == ServerWrite::Remove) {
            m_server.erase(write.href);
            plan.written(i, {}, {}, {});
            continue;
        }
        std::string href = write.href;
        // The name of a new card is derived from its UID. If that name is taken, the write is
        // refused instead of replacing another contact's card.
        if (write.kind == ServerWrite::Create) {
            href = "/book/" + carddav::paths::memberName(QString::fromStdString(write.uid)).toStdString();
            if (m_server.count(href)) {
                plan.refused(i, "exists");
                continue;
            }
        }
        // A write that comes from a row belongs to that row's contact. One without a row belongs
        // to the contact whose card it changes, which therefore has to be on the server still.
        const int person = write.record ? personOfRecord.at(*write.record) : m_server.at(href).person;
        m_server[href] = {etag(), write.text, person};
        m_personOfHref[href] = person;
        plan.written(i, href, m_server[href].etag, write.text);
    }
    std::vector<Row> table;
    std::set<std::size_t> removed;
    // Updates go in place at once, while removals are only noted. Erasing a row here would shift
    // the ones after it, and later writes of the same plan would hit the wrong records.
    for (const TableWrite& write : plan.table) {
        if (write.kind == TableWrite::Update)
            m_table[write.record].fields = write.fields;
        else if (write.kind == TableWrite::Remove)
            removed.insert(write.record);
    }
    for (std::size_t r = 0; r < m_table.size(); ++r) {
        if (!removed.count(r))
            table.push_back(m_table[r]);
    }
    // Inserted rows come last, after the old record numbers have served their purpose. A new row
    // takes its contact id from the card it was read from, so a contact that returns to the table
    // is still the same one for check().
    for (const TableWrite& write : plan.table) {
        if (write.kind == TableWrite::Insert)
            table.push_back({write.fields, m_server.at(write.card).person});
    }
    m_table = std::move(table);
    // entries() gives pointers, so the entries are copied into a vector of their own first and
    // m_entries is replaced only when the copy is complete.
    std::vector<Entry> entries;
    for (const Entry* entry : plan.entries())
        entries.push_back(*entry);
    m_entries = std::move(entries);
    // The plan itself can decide to leave a card alone, as with a group the state took for a
    // contact. Noting its tag keeps the next listing from reading it again.
    for (const contactsync::LeftAlone& card : plan.leftAlone)
        m_leftAlone[card.href] = card.etag;
}

std::map<int, Model::Before> Model::snapshot() const
{
    // Each side adds what it knows under the contact's id, and a side without the contact leaves
    // its optional empty. Absence is thus recorded too, which is how check() recognises deletions.
    std::map<int, Before> all;
    for (const auto& [href, card] : m_server)
        all[card.person].there = card.text;
    for (const Row& row : m_table)
        all[row.person].here = row.fields;
    // The contact comes from m_personOfHref and not from the server, because the card of an entry
    // may have been deleted there. The entry's card text is copied as well, since the plan
    // replaces the entries later.
    for (const Entry& entry : m_entries) {
        const int person = m_personOfHref.at(entry.href);
        all[person].base = entry.fields;
        all[person].baseText = std::string(entry.card.view());
    }
    for (auto& [person, before] : all) {
        const auto kind = m_kinds.find(person);
        before.kind = kind != m_kinds.end() ? kind->second : Kind::Person;
    }
    return all;
}

bool Model::sync()
{
    // Taken before anything else, because apply() changes the table, the server and the state, and
    // check() needs to know what all three held.
    const std::map<int, Before> before = snapshot();
    std::vector<ContactFields> fields;
    for (const Row& row : m_table)
        fields.push_back(row.fields);
    contactsync::PlanOptions options;
    int uids = 0;
    // The model's counter makes the UID unique over the whole history, so a created card does not
    // run into the name of an earlier one.
    options.newUid = [&] { return "made-" + std::to_string(++m_counter) + "-" + std::to_string(++uids); };
    // Without it, a history that happens to delete most contacts of one side would end in an
    // exception instead of a plan.
    options.force = true;
    const ServerChanges server = changes();
    Plan plan = contactsync::plan(m_entries, fields, server, shape(), options);
    m_log.push_back("sync: " + std::to_string(plan.server.size()) + " server writes, "
                    + std::to_string(plan.table.size()) + " table writes, " + std::to_string(plan.conflicts.size())
                    + " conflicts");
    // No step of the model leads to a situation that should warn: cards the state knows stay
    // readable, because the phone's edits skip the kinds that are not.
    for (const std::string& warning : plan.warnings)
        return fail("a warning: " + warning);
    apply(plan);
    if (!check(before, plan))
        return false;
    // Cleared once the result has been checked. From here on the contacts may be edited again,
    // each against the new state.
    m_touchedHere.clear();
    m_touchedThere.clear();
    // Settled: at once again, nothing to write (conflicts stay as they are).
    fields.clear();
    for (const Row& row : m_table)
        fields.push_back(row.fields);
    // Planned against the new state and a new listing, and not applied. A write left over here
    // means that the first run did not record what it had done, and the same write would return
    // with every synchronisation.
    const Plan again = contactsync::plan(m_entries, fields, changes(), shape(), options);
    if (!again.server.empty() || !again.table.empty() || !again.warnings.empty())
        return fail("a second synchronisation still writes: " + std::to_string(again.server.size()) + " to the server, "
                    + std::to_string(again.table.size()) + " to the table");
    // An open conflict must not vanish by itself: neither side was written, so the next run has to
    // find it again.
    if (again.conflicts.size() != plan.conflicts.size())
        return fail("the conflicts differ on a second synchronisation");
    return true;
}

// Each contact against what the rules say for the state and both sides before the synchronisation.
bool Model::check(const std::map<int, Before>& before, const Plan& plan)
{
    // Conflicts name their card by href, so the contacts are matched through the href their card
    // has after the synchronisation.
    std::set<std::string> conflicts;
    for (const contactsync::Conflict& conflict : plan.conflicts)
        conflicts.insert(conflict.card);
    // Lists and not single values, so that a contact that ended up twice on one side is seen.
    std::map<int, std::vector<ContactFields>> rows;
    std::map<int, std::vector<std::string>> cards; // texts
    std::map<int, std::string> hrefs;
    for (const Row& row : m_table)
        rows[row.person].push_back(row.fields);
    for (const auto& [href, card] : m_server) {
        cards[card.person].push_back(card.text);
        hrefs[card.person] = href;
    }
    std::size_t expectedConflicts = 0;
    for (const auto& [person, was] : before) {
        const std::string who = "contact " + std::to_string(person) + ": ";
        // Two rows or two cards with one id mean that a contact was added again where it should
        // have been recognised. Past this point each side has one at most, and front() is enough.
        if (rows[person].size() > 1 || cards[person].size() > 1)
            return fail(who + "doubled");
        const std::optional<ContactFields> here
            = rows[person].empty() ? std::nullopt : std::optional<ContactFields>(rows[person].front());
        const std::optional<std::string> there
            = cards[person].empty() ? std::nullopt : std::optional<std::string>(cards[person].front());
        // The three kinds the table never takes. They must have no row, and their card must be
        // exactly as before, which includes being absent if it was deleted on the server.
        const bool contactCard = was.kind != Kind::Group && was.kind != Kind::NotUtf8 && was.kind != Kind::Oversized;
        if (!contactCard) {
            if (here || there != was.there)
                return fail(who + "a card left alone was taken or changed");
            continue;
        }
        // The server's card in the table's form, so that "edited there" means edited in something
        // the table can show.
        const std::optional<ContactFields> thereFields
            = was.there ? std::optional<ContactFields>(tableFields(*was.there)) : std::nullopt;
        const auto expectNothing = [&]() -> bool {
            if (here != was.here || there != was.there)
                return fail(who + "changed, though neither side changed it (or both alike)");
            return true;
        };
        // Used only where the card was there before, so thereFields holds a value. The card's text
        // must be untouched: taking a version over must not write it back.
        const auto expectTaken = [&]() -> bool { // the server's card, as it is, on both sides
            if (there != was.there || !here || *here != *thereFields)
                return fail(who + "the server's version did not reach the table");
            return true;
        };
        // FROM is the text the new card had to start from, and BASE the fields it stood for. The
        // card must read back as the row, and if FROM is not empty, it may differ from it only by
        // the edit. A contact new here passes an empty FROM, as there is no older card to
        // preserve.
        const auto expectSent = [&](const std::string& from, const ContactFields& base) -> bool {
            if (here != was.here || !there || tableFields(*there) != *was.here)
                return fail(who + "the table's version did not reach the server");
            const std::string why = from.empty() ? std::string() : changedBeyondTheEdit(from, *there, base, *was.here);
            if (!why.empty())
                return fail(who + why + "\n" + from + "->\n" + *there);
            return true;
        };
        const auto expectGone = [&]() -> bool {
            if (here || there)
                return fail(who + "deleted on one side, still there on the other");
            return true;
        };
        // Contacts the state does not know: one found here only must have been sent, one found
        // there only must have been taken.
        if (!was.base) {
            if (was.here && !was.there && !expectSent({}, *was.here))
                return false;
            if (!was.here && was.there && !expectTaken())
                return false;
            if (was.here && was.there && !expectNothing())
                return false;
            continue;
        }
        // Both sides are measured against the state, not against each other. With base number 1, 2
        // here and 1 there is sent; 1 here and 3 there is taken; 2 and 3 is a conflict; 2 and 2
        // needs nothing.
        const bool editedHere = was.here && *was.here != *was.base;
        const bool editedThere = thereFields && *thereFields != *was.base;
        bool ok = true;
        // A deletion wins only over a side that was not edited. Deleted here but edited there, the
        // card comes back into the table; edited here but deleted there, the row is sent again,
        // built on the card text the state kept.
        if (!was.here && !was.there)
            ok = expectGone();
        else if (!was.here)
            ok = editedThere ? expectTaken() : expectGone();
        else if (!was.there)
            ok = editedHere ? expectSent(was.baseText, *was.base) : expectGone();
        else if (editedHere && editedThere && *was.here != *thereFields) {
            // With no side preferred, a conflict must leave both versions as they are and be
            // reported for this very card. The count is compared with the plan's below.
            ++expectedConflicts;
            ok = expectNothing();
            if (ok && !conflicts.count(hrefs[person]))
                ok = fail(who + "changed differently on both sides, and no conflict reported");
        } else if (editedHere && !editedThere)
            ok = expectSent(*was.there, *was.base);
        else if (editedThere && !editedHere)
            ok = expectTaken();
        else
            ok = expectNothing();
        if (!ok)
            return false;
    }
    // The loop has shown that each expected conflict is reported; equal counts show that none is
    // reported beyond those.
    if (plan.conflicts.size() != expectedConflicts)
        return fail(std::to_string(plan.conflicts.size()) + " conflicts reported, " + std::to_string(expectedConflicts)
                    + " expected");
    return true;
}

bool Model::run(int steps)
{
    // The limits are cumulative, so of 100 draws 12 add here, 14 add there, 16 edit on each side,
    // 6 delete on each side, 4 edit alike and 26 synchronise. Several edits therefore usually meet
    // in one synchronisation.
    for (int step = 0; step < steps; ++step) {
        const int what = pick(100);
        if (what < 12)
            addHere();
        else if (what < 26)
            addThere();
        else if (what < 42)
            editHere();
        else if (what < 58)
            editThere();
        else if (what < 64)
            deleteHere();
        else if (what < 70)
            deleteThere();
        else if (what < 74)
            sameEditBothSides();
        else if (!sync())
            return false;
    }
    // Ends with a synchronisation, so that edits made after the last one in the loop are checked
    // as well.
    return sync();
}

// ---------------------------------------------------------------------------------------------------- the rules

// One side's card for the rule cases: the table's contact written as the phone writes it.
struct Side
{
    std::string href;
    ContactFields fields;
    std::string text = {}; // empty: a card of FIELDS
};

std::string textOf(const Side& side)
{
    // Without a text of its own a side gets a new card with a UID taken from the last part of its
    // href: "/book/m.vcf" gives "uid-m.vcf". A case that writes its text itself has to use that
    // UID to stay the same card.
    return side.text.empty() ? cardOf("uid-" + side.href.substr(side.href.rfind('/') + 1), side.fields) : side.text;
}

// The plan as lines a reader can compare: the writes, the conflicts, the warnings, the cards left alone.
QStringList describe(const Plan& plan, const std::vector<ContactFields>& table)
{
    // The order is fixed: server writes, table writes, conflicts, warnings, cards left alone. The
    // expected lists of the cases have to follow it, as they are compared line by line.
    QStringList lines;
    // A creation that carries an entry is a contact the state already knew, whose card was deleted
    // on the server; it prints as "send again" with its former href. One without an entry is new
    // and prints without an href, since the server does not hold it yet.
    for (const ServerWrite& write : plan.server) {
        if (write.kind == ServerWrite::Remove)
            lines << QString::fromStdString("delete " + write.href);
        else if (write.kind == ServerWrite::Update)
            lines << QString::fromStdString("change " + write.href + ": " + show(write.fields));
        else if (write.entry)
            lines << QString::fromStdString("send again " + write.href + ": " + show(write.fields));
        else
            lines << QString::fromStdString("send new: " + show(write.fields));
    }
    // The record numbers point into the table as the plan got it, so the row printed for a change
    // or a deletion is the one from before the plan.
    for (const TableWrite& write : plan.table) {
        if (write.kind == TableWrite::Insert)
            lines << QString::fromStdString("add here: " + show(write.fields));
        else if (write.kind == TableWrite::Update)
            lines << QString::fromStdString("change here " + show(table[write.record]) + ": " + show(write.fields));
        else
            lines << QString::fromStdString("delete here " + show(table[write.record]));
    }
    for (const contactsync::Conflict& conflict : plan.conflicts)
        lines << QString::fromStdString("conflict " + conflict.card);
    for (const std::string& warning : plan.warnings)
        lines << QString::fromStdString("warning: " + warning);
    for (const contactsync::LeftAlone& card : plan.leftAlone)
        lines << QString::fromStdString("left alone " + card.href);
    return lines;
}

// One case: what the state, the table and the server hold, and the plan that must follow. The
// members with defaults come last, so most cases can leave them out.
struct RuleCase
{
    const char* name;
    std::vector<Side> state;
    std::vector<ContactFields> table;
    std::vector<Side> changed; // new or changed on the server
    std::vector<std::string> removed;
    QStringList expected;
    contactsync::Prefer prefer = contactsync::Prefer::Neither;
    std::vector<std::string> groups = {};
    std::vector<std::string> unreadable = {};
};

const ContactFields mario = contact("Mario", "Rossi", "06 1234567", "333 1111111", "mario@example.org");
// Differs from mario in the landline, while marioThere differs in the mobile number. The two edits
// touch different fields and are still a conflict, because contacts are weighed as a whole and not
// field by field.
const ContactFields marioHere = contact("Mario", "Rossi", "06 7654321", "333 1111111", "mario@example.org");
const ContactFields marioThere = contact("Mario", "Rossi", "06 1234567", "333 2222222", "mario@example.org");
const ContactFields anna = contact("Anna", "Bianchi", "", "347 5555555", "", "vicina di casa");
const ContactFields luca = contact("Luca", "Verdi", "02 999888");
const ContactFields sara = contact("Sara", "Neri", "", "", "sara@example.org", "amica");
// Only the address differs from sara, one of the four fields she has. It must be seen as the same
// contact edited, not as one deleted and another added.
const ContactFields sara2 = contact("Sara", "Neri", "", "", "sara.neri@example.org", "amica");
// What the table holds if groupCard was once read as an ordinary contact: its N puts the group's
// name into Cognome.
const ContactFields colleghi = contact("", "Colleghi");
const std::string groupCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:g\r\nN:Colleghi;;;;\r\nFN:Colleghi\r\n"
                              "X-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n";

std::vector<RuleCase> ruleCases()
{
    const Side m{"/book/m.vcf", mario};
    const Side a{"/book/a.vcf", anna};
    const Side g{"/book/g.vcf", colleghi, groupCard};
    // Six contacts of which all but the first are missing from the table in the last case: five
    // deletions at once, which the plan accepts there because rules() sets force.
    std::vector<Side> six;
    for (int i = 0; i < 6; ++i)
        six.push_back(
            {"/book/" + std::to_string(i) + ".vcf", contact("N" + std::to_string(i), "C", std::to_string(i))});
    // The columns are state, table, changed there, removed there and expected plan. For "one of
    // two identical contacts deleted here" the state has m.vcf and m2.vcf with equal fields and
    // the table has one such row; the row is matched with the first card, so the second is the one
    // deleted.
    return {
        {"nothing changed", {m, a}, {mario, anna}, {}, {}, {}},
        {"edited here",
         {m, a},
         {marioHere, anna},
         {},
         {},
         {"change /book/m.vcf: " + QString::fromStdString(show(marioHere))}},
        {"edited there",
         {m, a},
         {mario, anna},
         {{"/book/m.vcf", marioThere}},
         {},
         {"change here " + QString::fromStdString(show(mario)) + ": " + QString::fromStdString(show(marioThere))}},
        {"deleted here", {m, a}, {anna}, {}, {}, {"delete /book/m.vcf"}},
        {"deleted there",
         {m, a},
         {mario, anna},
         {},
         {"/book/m.vcf"},
         {"delete here " + QString::fromStdString(show(mario))}},
        {"new here", {m}, {mario, luca}, {}, {}, {"send new: " + QString::fromStdString(show(luca))}},
        {"new there", {m}, {mario}, {{"/book/l.vcf", luca}}, {}, {"add here: " + QString::fromStdString(show(luca))}},
        {"new on both sides, alike: paired", {m}, {mario, luca}, {{"/book/l.vcf", luca}}, {}, {}},
        {"edited alike on both sides", {m, a}, {marioHere, anna}, {{"/book/m.vcf", marioHere}}, {}, {}},
        {"edited differently on both sides",
         {m, a},
         {marioHere, anna},
         {{"/book/m.vcf", marioThere}},
         {},
         {"conflict /book/m.vcf"}},
        {"edited differently, the table preferred",
         {m, a},
         {marioHere, anna},
         {{"/book/m.vcf", marioThere}},
         {},
         {"change /book/m.vcf: " + QString::fromStdString(show(marioHere))},
         contactsync::Prefer::Local},
        {"edited differently, the server preferred",
         {m, a},
         {marioHere, anna},
         {{"/book/m.vcf", marioThere}},
         {},
         {"change here " + QString::fromStdString(show(marioHere)) + ": " + QString::fromStdString(show(marioThere))},
         contactsync::Prefer::Server},
        {"edited here, deleted there: the edit is kept",
         {m, a},
         {marioHere, anna},
         {},
         {"/book/m.vcf"},
         {"send again /book/m.vcf: " + QString::fromStdString(show(marioHere))}},
        {"deleted here, edited there: the edit is kept",
         {m, a},
         {anna},
         {{"/book/m.vcf", marioThere}},
         {},
         {"add here: " + QString::fromStdString(show(marioThere))}},
        {"deleted on both sides", {m, a}, {anna}, {}, {"/book/m.vcf"}, {}},
        {"an edit stays an edit",
         {{"/book/s.vcf", sara}, a},
         {sara2, anna},
         {},
         {},
         {"change /book/s.vcf: " + QString::fromStdString(show(sara2))}},
        {"identical contacts stay as many",
         {m, {"/book/m2.vcf", mario}},
         {mario, mario, mario},
         {},
         {},
         {"send new: " + QString::fromStdString(show(mario))}},
        {"one of two identical contacts deleted here",
         {m, {"/book/m2.vcf", mario}},
         {mario},
         {},
         {},
         {"delete /book/m2.vcf"}},
        {"a card changed there only where the table has no field, edited here",
         {m, a},
         {marioHere, anna},
         {{"/book/m.vcf",
           mario,
           cardOf("uid-m.vcf", mario).insert(cardOf("uid-m.vcf", mario).size() - 11, "BDAY:1970-01-01\r\n")}},
         {},
         {"change /book/m.vcf: " + QString::fromStdString(show(marioHere))}},
        {"a group the state took for a contact, deleted here: left alone",
         {m, g},
         {mario},
         {},
         {},
         {"left alone /book/g.vcf"}},
        {"a group the state took for a contact, edited here: the row is a contact of its own",
         {m, g},
         {mario, contact("", "Colleghi", "", "333 9")},
         {},
         {},
         {"send new: Colleghi 333 9", "left alone /book/g.vcf"}},
        {"a group the server now says it is: its row goes",
         {m, g},
         {mario, colleghi},
         {},
         {},
         {"delete here Colleghi"},
         contactsync::Prefer::Neither,
         {"/book/g.vcf"}},
        {"a card that cannot be read now keeps the edit here waiting",
         {m, a},
         {marioHere, anna},
         {},
         {},
         {"warning: the card /book/m.vcf is not changed: the server does not give it as UTF-8 text"},
         contactsync::Prefer::Neither,
         {},
         {"/book/m.vcf"}},
        {"most of the server's cards deleted here, with --force",
         six,
         {six[0].fields},
         {},
         {},
         {"delete /book/1.vcf",
          "delete /book/2.vcf",
          "delete /book/3.vcf",
          "delete /book/4.vcf",
          "delete /book/5.vcf"}},
    };
}

} // namespace

// Qt Test calls each slot ending in _data first and then runs the slot of the same name once per
// row. The hand-written cases pin single rules down; randomHistories() then looks for combinations
// of them.
class TestSyncPlan : public QObject
{
    Q_OBJECT

private slots:
    // A card's name: N's, else FN's (split at its last blank) or, for a company, FN or ORG whole in Cognome; an FN
    // that only repeats a number or an address is none. Groups are told apart in both ways of writing them.
    void readsCards_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<ContactFields>("fields");
        QTest::addColumn<bool>("group");
        const QByteArray begin = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        // The title in N's fourth component is left out of the name, and the additional name is
        // joined to the given one.
        QTest::newRow("N") << begin + "N:Rossi;Mario;Luigi;Dott.;\r\nFN:Dott. Mario Luigi Rossi\r\nEND:VCARD\r\n"
                           << contact("Mario Luigi", "Rossi") << false;
        // The work number belongs in the seventh field, TelefonoAltro, and the department part of
        // ORG, empty here, adds nothing to the name.
        QTest::newRow("company: N empty, FN and ORG") << begin
                + "N:;;;;\r\nFN:Acme S.p.A.\r\nORG:Acme "
                  "S.p.A.;\r\nX-ABShowAs:COMPANY\r\nTEL;TYPE=WORK:3342\r\nEND:VCARD\r\n"
                                                      << contact("", "Acme S.p.A.", "", "", "", "", "3342") << false;
        QTest::newRow("company: ORG only") << begin + "ORG:Ditta Bianchi;Vendite\r\nEND:VCARD\r\n"
                                           << contact("", "Ditta Bianchi") << false;
        QTest::newRow("4.0 organisation without N")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nFN:Comune di Pisa\r\nEND:VCARD\r\n")
            << contact("", "Comune di Pisa") << false;
        QTest::newRow("person: N empty, FN") << begin + "N:;;;;\r\nFN:Anna Maria Bianchi\r\nEND:VCARD\r\n"
                                             << contact("Anna Maria", "Bianchi") << false;
        QTest::newRow("person: no N, FN of one word") << begin + "FN:Cher\r\nEND:VCARD\r\n"
                                                      << contact("Cher", "") << false;
        // FN and the number are the same text, so the contact gets its number and stays without a
        // name instead of being called "333 1234567".
        QTest::newRow("FN repeating the number: no name")
            << begin + "N:;;;;\r\nFN:333 1234567\r\nTEL;TYPE=CELL:333 1234567\r\nEND:VCARD\r\n"
            << contact("", "", "", "333 1234567") << false;
        QTest::newRow("FN repeating the address: no name")
            << begin + "N:;;;;\r\nFN:a@example.org\r\nEMAIL:a@example.org\r\nEND:VCARD\r\n"
            << contact("", "", "", "", "a@example.org") << false;
        QTest::newRow("group, vCard 4.0") << QByteArray(
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Famiglia\r\nMEMBER:urn:uuid:1\r\nEND:VCARD\r\n")
                                          << contact("Famiglia", "") << true;
        // The same fact as KIND:group, written as a 3.0 card can carry it. The fields are still
        // read, and only the kind tells such a card from a company named "Colleghi".
        QTest::newRow("group, Apple's way")
            << begin + "N:Colleghi;;;;\r\nFN:Colleghi\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n"
            << contact("", "Colleghi") << true;
    }
    void readsCards()
    {
        QFETCH(QByteArray, card);
        QFETCH(ContactFields, fields);
        QFETCH(bool, group);
        const contactsync::ParsedCard parsed = contactsync::parseCard(card.toStdString());
        // Compared through show(), so that a failure prints the two contacts and not just that
        // they differ.
        QCOMPARE(show(parsed.fields), show(fields));
        QCOMPARE(parsed.kind == CardKind::Group, group);
        // A card written anew from what it gave reads back as the same.
        QCOMPARE(show(contactsync::parseCard(contactsync::newCard(parsed.fields, "u")).fields), show(fields));
    }

    // A card edited here changes only the lines of the fields that changed, in the card's own style (its
    // parameters, a tel: URI, its line ends), and keeps the rest; inside N and FN only the half edited here
    // changes, and the other stays as the card has it, however the table shows it.
    void patchesOnlyWhatChanged_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<ContactFields>("fields");
        QTest::addColumn<QByteArray>("expected");
        // Wraps the lines of a case in the same beginning and end, so each row shows only what
        // matters to it.
        const auto v3 = [](const char* lines) {
            return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:x\r\n" + QByteArray(lines) + "END:VCARD\r\n";
        };
        // The landline changes inside its URI, with "tel:" and the parameters kept, and the fax
        // number in the next line stays although it is a TEL too.
        QTest::newRow("tel URI of 4.0")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\nFN:Mario Rossi\r\nN:Rossi;Mario;;;\r\n"
                          "TEL;VALUE=uri;TYPE=home:tel:06 1\r\nTEL;VALUE=uri;TYPE=fax:tel:06 9\r\nEND:VCARD\r\n")
            << contact("Mario", "Rossi", "06 2")
            << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\nFN:Mario Rossi\r\nN:Rossi;Mario;;;\r\n"
                          "TEL;VALUE=uri;TYPE=home:tel:06 2\r\nTEL;VALUE=uri;TYPE=fax:tel:06 9\r\nEND:VCARD\r\n");
        QTest::newRow("given name edited, titles and FN's form kept")
            << v3("item1.N:Rossi;Mario;;Dott.;Jr.\r\nFN:Dott. Mario Rossi Jr.\r\n") << contact("Mario Luigi", "Rossi")
            << v3("item1.N:Rossi;Mario Luigi;;Dott.;Jr.\r\nFN:Dott. Mario Luigi Rossi Jr.\r\n");
        // "=" stands for the field as the table shows it, here a family name with '?' in it. Since
        // that half was not edited, the card must keep the real "Łukasiewicz" in both N and FN.
        QTest::newRow("given name edited, family name the code page lacks")
            << v3("N:Łukasiewicz;Jan;;;\r\nFN:Jan Łukasiewicz\r\n") << contact("Janek", "=")
            << v3("N:Łukasiewicz;Janek;;;\r\nFN:Janek Łukasiewicz\r\n");
        QTest::newRow("given name edited, family name longer than its field")
            << v3("N:Montgomery-Featherstonehaugh-Cholmondeley;Piero;;;\r\nFN:Piero "
                  "Montgomery-Featherstonehaugh-Cholmondeley\r\n")
            << contact("Pietro", "=")
            << v3("N:Montgomery-Featherstonehaugh-Cholmondeley;Pietro;;;\r\nFN:Pietro "
                  "Montgomery-Featherstonehaugh-Cholmondeley\r\n");
        QTest::newRow("family name edited, given name the code page lacks")
            << v3("N:王;小明;;;\r\nFN:小明 王\r\n") << contact("=", "Wang") << v3("N:Wang;小明;;;\r\nFN:小明 Wang\r\n");
        QTest::newRow("number edited, a name the code page lacks untouched")
            << v3("N:王;小明;;;\r\nFN:王小明\r\nTEL;TYPE=CELL:1\r\n") << contact("=", "=", "", "2")
            << v3("N:王;小明;;;\r\nFN:王小明\r\nTEL;TYPE=CELL:2\r\n");
        // Nome goes from "Anna Maria" to "Annamaria Maria". Its end still matches the additional
        // name, so only the given component changes, and "Maria" is not written twice.
        QTest::newRow("given name edited, additional names kept")
            << v3("N:Bianchi;Anna;Maria;;\r\nFN:Anna Maria Bianchi\r\n") << contact("Annamaria Maria", "Bianchi")
            << v3("N:Bianchi;Annamaria;Maria;;\r\nFN:Annamaria Maria Bianchi\r\n");
        // "La signora Bianchi" does not contain "Anna", so there is nothing in FN to replace, and
        // it is put together anew from the name.
        QTest::newRow("given name edited, FN that does not show it rebuilt")
            << v3("N:Bianchi;Anna;;;\r\nFN:La signora Bianchi\r\n") << contact("Annalisa", "Bianchi")
            << v3("N:Bianchi;Annalisa;;;\r\nFN:Annalisa Bianchi\r\n");
        QTest::newRow("company renamed: FN, not ORG")
            << v3("N:;;;;\r\nFN:Acme S.p.A.\r\nORG:Acme S.p.A.;\r\n") << contact("", "Acme S.r.l.")
            << v3("N:;;;;\r\nFN:Acme S.r.l.\r\nORG:Acme S.p.A.;\r\n");
        // The whole name stood in FN alone. Once one half is edited, N is filled, and the other
        // half comes from FN's own text, not from the table's '?' form.
        QTest::newRow("name from FN, given name edited: N filled from FN's halves")
            << v3("N:;;;;\r\nFN:Anna Łukasiewicz\r\n") << contact("Annalisa", "=")
            << v3("N:Łukasiewicz;Annalisa;;;\r\nFN:Annalisa Łukasiewicz\r\n");
        // The table shows the address marked PREF, though it is the second one. The edit must go
        // to that line and leave the first address alone.
        QTest::newRow("e-mail edited, the preferred one")
            << v3("N:Neri;Sara;;;\r\nFN:Sara "
                  "Neri\r\nEMAIL:altra@example.org\r\nEMAIL;TYPE=INTERNET,PREF:sara@example.org\r\n")
            << contact("Sara", "Neri", "", "", "nuova@example.org")
            << v3("N:Neri;Sara;;;\r\nFN:Sara "
                  "Neri\r\nEMAIL:altra@example.org\r\nEMAIL;TYPE=INTERNET,PREF:nuova@example.org\r\n");
        // The new NOTE goes in before END:VCARD with the card's LF line ends, its line break and
        // semicolon escaped, and the photo keeps the fold it had.
        QTest::newRow("note added, LF line ends, folded photo kept")
            << QByteArray("BEGIN:VCARD\nVERSION:3.0\nUID:d\nN:Verdi;Luca;;;\nFN:Luca Verdi\nPHOTO;ENCODING=b:AAAA\n "
                          "BBBB\nEND:VCARD\n")
            << contact("Luca", "Verdi", "", "", "", "riga 1\nriga; 2")
            << QByteArray(
                   "BEGIN:VCARD\nVERSION:3.0\nUID:d\nN:Verdi;Luca;;;\nFN:Luca Verdi\nPHOTO;ENCODING=b:AAAA\n BBBB\n"
                   "NOTE:riga 1\\nriga\\; 2\nEND:VCARD\n");
    }
    void patchesOnlyWhatChanged()
    {
        QFETCH(QByteArray, card);
        QFETCH(ContactFields, fields);
        QFETCH(QByteArray, expected);
        // The base is made from the card as a synchronisation would have filled the table, cut and
        // with '?', because that is what the patch has to compare the edit with.
        const ContactFields base = tableFields(card.toStdString());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == "=")
                fields[i] = base[i]; // as the table holds it, cut or with '?'
        }
        const std::string patched = contactsync::patchCard(card.toStdString(), base, fields);
        QCOMPARE(QByteArray::fromStdString(patched), expected);
        // The patched card must also read back as the edited row, or the next synchronisation
        // would take the difference for an edit made on the server.
        QCOMPARE(show(tableFields(patched)), show(fields));
    }

    // Which of the two forms a converting server gives is the card it keeps: the one without its converter's
    // PRODID; a server that gives one form only does not convert.
    void storedForm_data()
    {
        QTest::addColumn<QByteArray>("asked");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<int>("form");
        // An empty PRODID leaves the line out altogether, which gives a card that does not say
        // what wrote it.
        const auto card = [](const char* version, const char* prodid) {
            QByteArray text = "BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\n";
            if (*prodid)
                text += "PRODID:" + QByteArray(prodid) + "\r\n";
            return text + "N:Rossi;Mario;;;\r\nFN:Mario Rossi\r\nEND:VCARD\r\n";
        };
        const char* sabre = "-//Sabre//Sabre VObject 4.5.9//EN";
        using contactsync::StoredForm;
        // Both answers are the same version, so the server did not convert and the form asked for
        // is the one it keeps.
        QTest::newRow("no conversion") << card("4.0", "-//Phone//EN") << card("4.0", "-//Phone//EN")
                                       << int(StoredForm::Asked);
        QTest::newRow("kept as 4.0") << card("4.0", "-//Phone//EN") << card("3.0", sabre) << int(StoredForm::Asked);
        QTest::newRow("kept as 3.0") << card("4.0", sabre) << card("3.0", "-//Phone//EN") << int(StoredForm::Other);
        QTest::newRow("kept as 3.0, no PRODID of its own")
            << card("4.0", sabre) << card("3.0", "") << int(StoredForm::Other);
        // With the converter's mark on both forms, or on neither as in the next row, nothing tells
        // the kept one, and the answer must be Unknown rather than a guess.
        QTest::newRow("both marked") << card("4.0", sabre) << card("3.0", sabre) << int(StoredForm::Unknown);
        QTest::newRow("neither marked") << card("4.0", "a") << card("3.0", "b") << int(StoredForm::Unknown);
        QTest::newRow("one unreadable") << card("4.0", "a") << QByteArray("nonsense") << int(StoredForm::Unknown);
    }
    void storedForm()
    {
        QFETCH(QByteArray, asked);
        QFETCH(QByteArray, other);
        QFETCH(int, form);
        QCOMPARE(int(contactsync::storedForm(asked.toStdString(), other.toStdString())), form);
    }

    // A card from the server is a contact of the table, or left alone and why.
    void readsServerCards_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("leftAlone");
        QTest::addColumn<QStringList>("cuts");
        const QByteArray begin = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u\r\n";
        QTest::newRow("a contact") << begin + "N:Rossi;Mario;;;\r\nEND:VCARD\r\n" << QString() << QStringList();
        // Loss of characters or length is no reason to leave a card alone: the reason stays empty,
        // and each loss is told separately. The note of 120 characters is cut to 100.
        QTest::newRow("a name the table cannot hold")
            << begin + "N:Łukasiewicz;Jan;;;\r\nNOTE:" + QByteArray(120, 'n') + "\r\nEND:VCARD\r\n"
            << QString()
            << QStringList{"Cognome has characters the table cannot hold; they are '?' here",
                           "Note is cut to 100 characters here"};
        // The note is 300 times 1024 bytes and the remaining lines add less than one more KB, so
        // the message says 300 KB.
        QTest::newRow("too large") << begin + "NOTE:" + QByteArray(300 * 1024, 'n') + "\r\nEND:VCARD\r\n"
                                   << "it is 300 KB, more than a contact of the table can be" << QStringList();
        QTest::newRow("not UTF-8") << begin + "FN:Ren\xe9\r\nEND:VCARD\r\n"
                                   << "the server does not give it as UTF-8 text" << QStringList();
        QTest::newRow("a group") << begin + "FN:Amici\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n"
                                 << "it is a group of contacts, not a contact" << QStringList();
        QTest::newRow("a UID with path characters")
            << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:../x\r\nFN:X\r\nEND:VCARD\r\n")
            << "its UID ../x holds path characters" << QStringList();
        QTest::newRow("two cards") << begin + "FN:A\r\nEND:VCARD\r\n" + begin + "FN:B\r\nEND:VCARD\r\n"
                                   << "it holds 2 cards instead of one" << QStringList();
    }
    void readsServerCards()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, leftAlone);
        QFETCH(QStringList, cuts);
        const contactsync::CardReading reading
            = contactsync::readServerCard("/b/u.vcf", "\"1\"", card.toStdString(), shape());
        QCOMPARE(QString::fromStdString(reading.leftAlone), leftAlone);
        // A card comes back exactly when there is no reason to leave it alone. Model::changes()
        // relies on this when it tests reading.card and otherwise passes the reason on.
        QCOMPARE(reading.card.has_value(), leftAlone.isEmpty());
        QStringList got;
        for (const std::string& cut : reading.cuts)
            got << QString::fromStdString(cut);
        QCOMPARE(got, cuts);
    }

    // Every rule of the synchronisation, as the plan it gives for a state, a table and what the server reports.
    void rules_data()
    {
        // Only the index goes through the data table, and rules() fetches the case from a newly
        // built list. This works because ruleCases() returns the same cases in the same order each
        // time.
        QTest::addColumn<int>("index");
        const std::vector<RuleCase> cases = ruleCases();
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }
    void rules()
    {
        QFETCH(int, index);
        const RuleCase c = ruleCases()[std::size_t(index)];
        std::vector<Entry> entries;
        // The cards of the state carry tag "1" and those changed on the server tag "2", so a
        // changed card is a newer version of the one recorded.
        for (const Side& side : c.state) {
            const std::string text = textOf(side);
            entries.push_back(
                {side.href, "\"1\"", contactsync::parseCard(text).uid, side.fields, contactsync::CardText(text)});
        }
        ServerChanges server;
        for (const Side& side : c.changed) {
            contactsync::CardReading reading = contactsync::readServerCard(side.href, "\"2\"", textOf(side), shape());
            // The cases under "changed" must be readable contacts. Checked first, because the next
            // line takes the card out of the optional.
            QVERIFY(reading.card);
            server.changed.emplace(contactsync::cardKey(side.href), *reading.card);
        }
        for (const std::string& href : c.removed)
            server.removed.insert(contactsync::cardKey(href));
        for (const std::string& href : c.groups)
            server.groups.insert(contactsync::cardKey(href));
        for (const std::string& href : c.unreadable)
            server.unreadable.emplace(contactsync::cardKey(href), "the server does not give it as UTF-8 text");
        contactsync::PlanOptions options;
        options.prefer = c.prefer;
        // Needed by the case that deletes five of six cards, which would otherwise raise an error
        // and give no plan to compare.
        options.force = true;
        // One fixed UID is enough, as no case sends more than one new card.
        options.newUid = [] { return std::string("new-uid"); };
        const Plan plan = contactsync::plan(entries, c.table, server, shape(), options);
        QCOMPARE(describe(plan, c.table), c.expected);
        // What each write puts reads back as the contact is here.
        for (const ServerWrite& write : plan.server) {
            // A removal has no card text, so it is left out. For the others the text must give
            // back the very fields the plan says it sends.
            if (write.kind != ServerWrite::Remove)
                QCOMPARE(show(tableFields(write.text)), show(write.fields));
        }
    }

    // What the server holds besides the table's fields stays in the card an edit here changes: a card changed on the
    // server where the table has no field is the base of the edit, not the state's older text.
    void editsTheServersNewerCard()
    {
        const std::string old = cardOf("m", mario);
        // "END:VCARD" and its CRLF are 11 characters, so the birthday lands just before the last
        // line.
        const std::string newer = std::string(old).insert(old.size() - 11, "BDAY:1970-01-01\r\n");
        const std::vector<Entry> entries{{"/book/m.vcf", "\"1\"", "m", mario, contactsync::CardText(old)}};
        ServerChanges server;
        server.changed.emplace(contactsync::cardKey("/book/m.vcf"),
                               *contactsync::readServerCard("/book/m.vcf", "\"2\"", newer, shape()).card);
        contactsync::PlanOptions options;
        const Plan plan = contactsync::plan(entries, {marioHere}, server, shape(), options);
        QCOMPARE(plan.server.size(), std::size_t(1));
        // The write must carry the tag of the version it was built on. With tag "1" it would refer
        // to a card the server no longer holds.
        QCOMPARE(plan.server[0].etag, std::string("\"2\""));
        QVERIFY(plan.server[0].text.find("BDAY:1970-01-01") != std::string::npos);
        // Measured from the newer card, so the birthday counts as something that was there before
        // the edit and must not be lost.
        QCOMPARE(changedBeyondTheEdit(newer, plan.server[0].text, mario, marioHere), std::string());
    }

    // Deleting most of one side's contacts is refused without --force, and nothing is planned.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("deleted here") << true;
        QTest::newRow("deleted there") << false;
    }
    void massDeletion()
    {
        QFETCH(bool, here);
        std::vector<Entry> entries;
        std::vector<ContactFields> table;
        ServerChanges server;
        // The state has six contacts. For "deleted here" the table keeps only the first; for
        // "deleted there" the table keeps all six and the server reports numbers 1 to 5 as
        // removed. Either way five of six would go.
        for (int i = 0; i < 6; ++i) {
            const ContactFields fields = contact("N" + std::to_string(i), "C", std::to_string(i));
            const std::string href = "/book/" + std::to_string(i) + ".vcf";
            entries.push_back(
                {href, "\"1\"", std::to_string(i), fields, contactsync::CardText(cardOf(std::to_string(i), fields))});
            if (!here || i == 0)
                table.push_back(fields);
            if (!here && i > 0)
                server.removed.insert(contactsync::cardKey(href));
        }
        contactsync::PlanOptions options;
        options.tableName = "T.DB";
        // plan() must throw before it gives anything back; if it returns, the test fails at once.
        // The message has to name the side that would lose its contacts, and the table by the name
        // given in the options.
        try {
            contactsync::plan(entries, table, server, shape(), options);
            QFAIL("planned");
        } catch (const contactsync::SyncError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(here ? "The synchronisation would delete 5 of the 6 cards on the server"
                                             : "The synchronisation would delete 5 of the 6 contacts in T.DB"),
                     e.what());
            QVERIFY(message.endsWith("Run it again with --force if that is what you want."));
        }
        options.force = true;
        const Plan forced = contactsync::plan(entries, table, server, shape(), options);
        // The sum serves both rows, because in each of them only one side deletes. Force changes
        // nothing about the plan but its acceptance: it is the same five contacts.
        QCOMPARE(forced.deletedHere + forced.deletedOnServer, std::size_t(5));
    }

    // Of two cards with one UID, the one edited here and deleted there comes back with a UID of its own, so that it
    // does not take the other's name on the server.
    void sharedUidNotReused()
    {
        const std::string card1 = cardOf("same", mario);
        const std::string card2 = cardOf("same", anna);
        // Two entries with different hrefs and contacts but one UID. The first is deleted on the
        // server and edited in the table, so it has to be sent again while the second still uses
        // the UID.
        const std::vector<Entry> entries{{"/book/a.vcf", "\"1\"", "same", mario, contactsync::CardText(card1)},
                                         {"/book/b.vcf", "\"1\"", "same", anna, contactsync::CardText(card2)}};
        ServerChanges server;
        server.removed.insert(contactsync::cardKey("/book/a.vcf"));
        contactsync::PlanOptions options;
        options.newUid = [] { return std::string("fresh"); };
        const Plan plan = contactsync::plan(entries, {marioHere, anna}, server, shape(), options);
        QCOMPARE(plan.server.size(), std::size_t(1));
        QCOMPARE(plan.server[0].uid, std::string("fresh"));
        // The new UID must be in the card's text too, not only in the write that names it.
        QVERIFY(plan.server[0].text.find("UID:same") == std::string::npos);
    }

    // A write refused by the server leaves the state's entry as it was, and is taken off the counts; one made takes
    // the card the server now holds, with an entity tag learnt later when the server gave none.
    void writeOutcomes()
    {
        const std::vector<Entry> entries{
            {"/book/m.vcf", "\"1\"", "m", mario, contactsync::CardText(cardOf("m", mario))},
            {"/book/a.vcf", "\"1\"", "a", anna, contactsync::CardText(cardOf("a", anna))}};
        contactsync::PlanOptions options;
        const ContactFields annaHere = contact("Anna", "Bianchi", "", "347 0");
        // Nothing changed on the server, so the two edited rows give two writes, in the order of
        // the entries. The indexes 0 and 1 below rest on that.
        Plan plan = contactsync::plan(entries, {marioHere, annaHere}, {}, shape(), options);
        QCOMPARE(plan.server.size(), std::size_t(2));
        QCOMPARE(plan.sentChanged, std::size_t(2));
        plan.refused(0, "the card /book/m.vcf changed on the server meanwhile");
        // Reported as made but without an entity tag, which learnEtags() supplies afterwards under
        // the card's key.
        plan.written(1, "/book/a.vcf", "", plan.server[1].text);
        plan.learnEtags({{contactsync::cardKey("/book/a.vcf"), "\"9\""}});
        QCOMPARE(plan.sentChanged, std::size_t(1));
        QCOMPARE(plan.leftForNextRun, std::size_t(1));
        QVERIFY(plan.keepToken);
        const std::vector<const Entry*> now = plan.entries();
        QCOMPARE(now.size(), std::size_t(2));
        // The refused contact keeps its old fields and its old tag. The row still differs from
        // this entry, so the next synchronisation finds the edit again.
        QCOMPARE(show(now[0]->fields), show(mario));
        QCOMPARE(now[0]->etag, std::string("\"1\""));
        QCOMPARE(show(now[1]->fields), show(annaHere));
        QCOMPARE(now[1]->etag, std::string("\"9\""));
        QVERIFY(!plan.entriesUnchanged());
    }

    // Random histories on both sides and a phone, each synchronisation checked: no property of a card and no
    // component of its name changed that was not edited here, nothing lost, nothing doubled, a conflict exactly
    // where both sides changed one contact differently, nothing left to do after.
    void randomHistories()
    {
        // Without the variable each run draws a new seed and so tries other histories; the seed is
        // printed below, so that a failure can be repeated.
        const QByteArray seedText = qgetenv("PENNADEX_MODEL_SEED");
        const quint32 seed = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
#if defined(__SANITIZE_ADDRESS__)
        const int usual = 60; // under the sanitizers, unoptimised: what they look for shows in fewer
#else
        const int usual = 300;
#endif
        const int histories = qEnvironmentVariableIsSet("PENNADEX_MODEL_HISTORIES")
            ? qEnvironmentVariableIntValue("PENNADEX_MODEL_HISTORIES")
            : usual;
        const int steps = qEnvironmentVariableIsSet("PENNADEX_MODEL_STEPS")
            ? qEnvironmentVariableIntValue("PENNADEX_MODEL_STEPS")
            : 60;
        qInfo("seed %u (PENNADEX_MODEL_SEED=%u): %d histories of %d steps", seed, seed, histories, steps);
        for (int history = 0; history < histories; ++history) {
            // Each history has its own seed, the first one plus its number. With seed 1000,
            // history 7 runs on 1007 and can be replayed alone, without the seven before it.
            Model model(seed + quint32(history));
            if (!model.run(steps)) {
                const std::vector<std::string>& log = model.log();
                std::string last;
                // The last 30 steps at most. The size is tested first because the subtraction is
                // unsigned and would wrap around for a shorter log.
                for (std::size_t i = log.size() > 30 ? log.size() - 30 : 0; i < log.size(); ++i)
                    last += "\n  " + log[i];
                QFAIL(qPrintable(QString::fromStdString("history " + std::to_string(history) + " (PENNADEX_MODEL_SEED="
                                                        + std::to_string(seed + quint32(history))
                                                        + ", PENNADEX_MODEL_HISTORIES=1): " + model.failure()
                                                        + "\nlast steps:" + last)));
            }
        }
    }
};

// Runs with a QCoreApplication, as nothing here needs a window. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncPlan)
#include "tst_syncplan.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The rules that put a contact's parts into the contact table's fields.
#include "contacts/Contact.h"

namespace contacts {

namespace {

// Joins parts with one blank between them. An empty word adds nothing, so "Anna", "" and "Maria"
// give "Anna Maria" without a doubled blank.
void appendWord(std::string& to, const std::string& word)
{
    if (word.empty())
        return;
    if (!to.empty())
        to += ' ';
    to += word;
}

} // namespace

void ContactBuilder::addGivenName(const std::string& name)
{
    appendWord(m_given, name);
}

void ContactBuilder::addFamilyName(const std::string& name)
{
    appendWord(m_family, name);
}

void ContactBuilder::setFullName(const std::string& name)
{
    // Blanks are cut from both ends because finish() splits at the last blank: a trailing one
    // would leave the family name empty. A name of blanks alone becomes empty, and a later call
    // replaces the earlier name.
    const auto first = name.find_first_not_of(' ');
    m_fullName
        = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
}

void ContactBuilder::addPhone(PhoneKind kind, const std::string& number, const Text& label)
{
    if (number.empty())
        return;
    // Stays -1 only for Other, which returns before the value is used as an index.
    int field = -1;
    switch (kind) {
    case PhoneKind::Cell:
        field = TelefonoCell;
        break;
    case PhoneKind::Home:
        field = Telefono;
        break;
    case PhoneKind::Work:
        field = TelefonoAltro;
        break;
    case PhoneKind::Plain:
        // Depends on the order of calls: a plain number that comes before a home number takes
        // Telefono, and the home number then ends in a warning.
        field = m_fields[Telefono].empty() ? Telefono : TelefonoAltro;
        break;
    case PhoneKind::Other:
        m_warnings.push_back(Text(PENNADEX_TEXT("contacts", "the %1 %2 is not imported: the table has no field for it"),
                                  {label, number}));
        return;
    }
    // The first number keeps the field; a later one is reported even when it is identical.
    if (!m_fields[field].empty()) {
        m_warnings.push_back(Text(PENNADEX_TEXT("contacts", "the %1 %2 is not imported: %3 already holds %4"),
                                  {label, number, contactFieldName(field), m_fields[field]}));
        return;
    }
    m_fields[field] = number;
}

void ContactBuilder::addEmail(const std::string& address, int preference)
{
    // Only collected here, since a later address may be preferred; finish() chooses.
    if (!address.empty())
        m_emails.push_back({address, preference});
}

void ContactBuilder::addNote(const std::string& note)
{
    if (note.empty())
        return;
    if (!m_fields[Note].empty()) {
        m_warnings.push_back(
            Text(PENNADEX_TEXT("contacts", "a second note is not imported: Note already holds the first")));
        return;
    }
    m_fields[Note] = note;
}

void ContactBuilder::notImported(Text warning)
{
    m_warnings.push_back(std::move(warning));
}

ContactFields ContactBuilder::finish(std::vector<Text>& warnings)
{
    if (!m_given.empty() || !m_family.empty()) {
        m_fields[Nome] = m_given;
        m_fields[Cognome] = m_family;
    } else if (!m_fullName.empty()) {
        const auto blank = m_fullName.find_last_of(' ');
        if (blank == std::string::npos) {
            m_fields[Nome] = m_fullName;
        } else {
            // Drops the whole run of blanks before the last word: "Anna Maria  Rossi" splits at
            // index 11 into "Anna Maria" and "Rossi".
            m_fields[Nome] = m_fullName.substr(0, m_fullName.find_last_not_of(' ', blank) + 1);
            m_fields[Cognome] = m_fullName.substr(blank + 1);
        }
    }
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < m_emails.size(); ++i) {
        const int preference = m_emails[i].preference;
        const int best = m_emails[chosen].preference;
        // 0 means no preference, so any positive value beats it. The strict comparison keeps the
        // earlier address on a tie: preferences 0, 2, 1, 1 choose the third.
        if (preference > 0 && (best == 0 || preference < best))
            chosen = i;
    }
    for (std::size_t i = 0; i < m_emails.size(); ++i) {
        if (i == chosen)
            m_fields[Email] = m_emails[i].address;
        else
            m_warnings.push_back(
                Text(PENNADEX_TEXT("contacts", "the e-mail address %1 is not imported: e-mail holds %2"),
                     {m_emails[i].address, m_emails[chosen].address}));
    }
    // Appends, so warnings the caller already holds remain. The builder is not reset, so each
    // contact needs its own.
    warnings.insert(warnings.end(), m_warnings.begin(), m_warnings.end());
    return m_fields;
}

} // namespace contacts

// SPDX-License-Identifier: GPL-3.0-or-later
// A contact as other address books hold it, put into the contact table's seven fields by fixed rules.
#ifndef PENNADEX_CONTACTS_CONTACT_H
#define PENNADEX_CONTACTS_CONTACT_H

#include "contacts/Schema.h"

#include "contacts/Text.h"

#include <array>
#include <string>
#include <vector>

namespace contacts {

using ContactFields = std::array<std::string, ContactFieldCount>; // "" is blank

// What a phone number is for, as the other address book labels it.
enum class PhoneKind {
    Cell,
    Home,
    Work,
    Plain, // no type, or only "voice"
    Other, // fax, pager and the like: the table has no place for them
};

// Collects one contact's parts as a file gives them and decides where each goes:
// - the name: given (and middle) names to Nome, the family name to Cognome; a full name split at its last blank
//   is used only when the contact has neither;
// - phones, first match wins: a cell number to TelefonoCell, a home number to Telefono, a work number to
//   TelefonoAltro, a plain one to Telefono while that is empty, else to TelefonoAltro;
// - the preferred e-mail address (else the first) to e-mail;
// - the note to Note.
// Whatever finds no place becomes a warning; nothing is dropped without one.
class ContactBuilder
{
public:
    void addGivenName(const std::string& name);
    void addFamilyName(const std::string& name);
    void setFullName(const std::string& name);
    // LABEL names the number in a warning ("fax number", "TEL;TYPE=PAGER").
    void addPhone(PhoneKind kind, const std::string& number, const Text& label);
    // PREFERENCE: 0 for none, else 1 (most preferred) and up.
    void addEmail(const std::string& address, int preference);
    void addNote(const std::string& note);
    void notImported(Text warning);

    // The fields and the warnings, in the order the parts came.
    ContactFields finish(std::vector<Text>& warnings);

private:
    struct EmailAddress
    {
        std::string address;
        int preference = 0;
    };
    std::string m_given;
    std::string m_family;
    std::string m_fullName;
    ContactFields m_fields;
    std::vector<EmailAddress> m_emails;
    std::vector<Text> m_warnings;
};

} // namespace contacts

#endif

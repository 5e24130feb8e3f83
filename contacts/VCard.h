// SPDX-License-Identifier: GPL-3.0-or-later
// vCard files (2.1, 3.0 of RFC 2426, 4.0 of RFC 6350): reading contacts out of them, writing contacts into them.
#ifndef PENNADEX_CONTACTS_VCARD_H
#define PENNADEX_CONTACTS_VCARD_H

#include "contacts/Contact.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace contacts {

// One card of a file, put into the contact fields.
struct CardContact
{
    int number = 0; // the card's place in the file, from 1
    int line = 0; // the line of its BEGIN:VCARD, from 1
    ContactFields fields;
    std::vector<Text> warnings; // what the card holds that found no place
};

// Reads every card of TEXT, the file's bytes: folded lines, quoted-printable and CHARSET (of 2.1 and of writers
// that keep them later), escaped ",", ";" and line breaks, any number of cards, UTF-8 with or without a byte order
// mark (a value that is not UTF-8 and names no CHARSET is read as Windows-1252). Throws ContactsError naming the line
// when the file's structure is broken.
std::vector<CardContact> readVCards(std::string_view text);

// True when TEXT (after a byte order mark and blank lines) starts with BEGIN:VCARD.
bool looksLikeVCard(std::string_view text);

enum class VCardVersion { V30, V40 };

// Writes one card holding the contact fields: N and FN from Nome and Cognome, TEL typed HOME (Telefono), CELL
// (TelefonoCell) and WORK (TelefonoAltro), EMAIL and NOTE; blank fields are left out. UTF-8, CR LF line ends,
// lines folded at 75 bytes.
// UID, when not empty, goes into the card's UID property.
void writeVCard(std::ostream& out, const ContactFields& fields, VCardVersion version, const std::string& uid = {});

// A text value with "\\", ",", ";" and line breaks escaped as a vCard writes them.
std::string vcardEscaped(std::string_view text);
// LINE and CR LF, folded so that no line is longer than 75 bytes and no character is split (bytes that are not
// UTF-8 are cut where a line is full).
void writeVCardLine(std::ostream& out, std::string_view line);

} // namespace contacts

#endif

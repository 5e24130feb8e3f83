// SPDX-License-Identifier: GPL-3.0-or-later
// The cards of a synchronisation: reading one card's contact fields, UID and kind, writing a new card, and changing
// in a card the server already has only what was changed here.
#ifndef PENNADEX_CONTACTS_SYNC_CARD_H
#define PENNADEX_CONTACTS_SYNC_CARD_H

#include "contacts/Contact.h"

#include <string>
#include <string_view>

namespace contactsync {

enum class CardKind {
    Contact,
    // A group of contacts (vCard 4.0's KIND:group, Apple's X-ADDRESSBOOKSERVER-KIND:group): no contact of the table.
    Group,
};

struct ParsedCard
{
    contacts::ContactFields fields;
    std::string uid; // empty when the card has none
    CardKind kind = CardKind::Contact;
    std::string version; // its VERSION: "3.0", "4.0", "2.1"
    std::string prodid; // its PRODID, empty when it has none
};

// Reads TEXT, which must hold exactly one card. The name is N's; a card whose N is missing or empty takes it from FN,
// split at its last blank into Nome and Cognome, or, for a company (ORG, or KIND:org), whole into Cognome; an FN
// that only repeats one of the card's numbers or addresses (as writers put in for a contact without a name) is no
// name. Throws SyncError saying what is wrong with it.
ParsedCard parseCard(std::string_view text);

// A new vCard 3.0 of FIELDS with UID, as export writes it.
std::string newCard(const contacts::ContactFields& fields, const std::string& uid);

// CARD with what differs between BASE (what CARD holds, as the table holds it) and FIELDS changed to hold FIELDS,
// and nothing else: the TEL each phone field was read from, the e-mail address read, the note; for Nome and Cognome
// the components of N (and of FN) that hold them, each other component as the card has it, so that a name the table
// holds cut or with "?" is written back only in the half edited here. Every other line (unknown properties, a
// second TEL, PHOTO, folded lines) stays byte for byte. The caller checks that the result reads back as FIELDS (a
// card arranged oddly may not). Throws SyncError for a card without END:VCARD.
std::string
patchCard(std::string_view card, const contacts::ContactFields& base, const contacts::ContactFields& fields);

// CARD with UID as its UID: its UID line's value replaced, or a UID line added.
std::string withUid(std::string_view card, const std::string& uid);

// Which of two forms of one card a server gave, ASKED (read asking for the version the card seems to be in) and OTHER
// (asking for the other version), is the card as the server keeps it: a server that converts between vCard 3.0 and
// 4.0 hands out the card it keeps as it is and the other form converted, marked with the converter's own PRODID.
// Unknown when both or neither carry that mark, or a form cannot be read.
enum class StoredForm { Asked, Other, Unknown };
StoredForm storedForm(std::string_view asked, std::string_view other);

// True when UID can name a card without leaving its address book: no "/", "\", no ".." and no control characters.
bool isSafeUid(const std::string& uid);

// True when TEXT is UTF-8 throughout.
bool isUtf8(std::string_view text);

} // namespace contactsync

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The cards of a synchronisation: reading one card's contact fields and UID, writing a new card, and changing only
// the properties that hold the contact fields in a card the server already has.
#ifndef PENNADEX_CONTACTS_SYNC_CARD_H
#define PENNADEX_CONTACTS_SYNC_CARD_H

#include "contacts/Contact.h"

#include <string>
#include <string_view>

namespace contactsync {

struct ParsedCard
{
    contacts::ContactFields fields;
    std::string uid; // empty when the card has none
};

// Reads TEXT, which must hold exactly one card. Throws SyncError saying what is wrong with it.
ParsedCard parseCard(std::string_view text);

// A new vCard 3.0 of FIELDS with UID, as export writes it.
std::string newCard(const contacts::ContactFields& fields, const std::string& uid);

// CARD with the properties of the fields that differ between BASE and FIELDS changed to hold FIELDS: N and FN for
// Nome and Cognome, the TEL that each phone field was read from, the e-mail address read, the note. Every other line
// (unknown properties, a second TEL, PHOTO, folded lines) stays byte for byte. The caller checks that the result reads
// back as FIELDS (a card arranged oddly may not). Throws SyncError for a card without END:VCARD.
std::string
patchCard(std::string_view card, const contacts::ContactFields& base, const contacts::ContactFields& fields);

// True when UID can name a card without leaving its address book: no "/", "\", no ".." and no control characters.
bool isSafeUid(const std::string& uid);

} // namespace contactsync

#endif

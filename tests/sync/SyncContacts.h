// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts for the synchronisation's tests, written field by field.
#ifndef PENNADEX_TESTS_SYNC_SYNCCONTACTS_H
#define PENNADEX_TESTS_SYNC_SYNCCONTACTS_H

#include "contacts/Contact.h"

#include <string>

// Builds a contact for a test by naming its fields one by one. The two names are required and the
// others default to empty text, so a sparse contact takes a short call. The second further
// telephone, altro, stands last, after the note, so a call that sets a note need not mention it.
inline contacts::ContactFields contact(const std::string& nome,
                                       const std::string& cognome,
                                       const std::string& telefono = {},
                                       const std::string& cell = {},
                                       const std::string& email = {},
                                       const std::string& note = {},
                                       const std::string& altro = {})
{
    contacts::ContactFields fields;
    fields[contacts::Nome] = nome;
    fields[contacts::Cognome] = cognome;
    fields[contacts::Telefono] = telefono;
    fields[contacts::TelefonoCell] = cell;
    fields[contacts::TelefonoAltro] = altro;
    fields[contacts::Email] = email;
    fields[contacts::Note] = note;
    return fields;
}

#endif

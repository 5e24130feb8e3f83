// SPDX-License-Identifier: GPL-3.0-or-later
// The contact table's layout, the one description every part of the address book creates and reads it by: its file
// name, its seven Alpha fields with their names and widths, its level, code page and block size.
#ifndef PENNADEX_CONTACTS_SCHEMA_H
#define PENNADEX_CONTACTS_SCHEMA_H

#include "paradox/Table.h"

namespace contacts {

// The contact fields, in the order contacts are read and written in (not the table's order: see tableSpec()).
enum ContactField { Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, Email, Note, ContactFieldCount };

// The table's name of a contact field ("Nome", "e-mail").
const char* contactFieldName(int field);

// The name of the table's file in its folder.
inline constexpr const char* tableFileName = "PennadexParadox.DB";

// The contact table as the address book creates it: level 7, code page 1252, unkeyed, the seven fields as Alpha
// fields in the table's order (Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro).
paradox::TableSpec tableSpec();

} // namespace contacts

#endif

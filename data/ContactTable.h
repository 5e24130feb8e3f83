// SPDX-License-Identifier: GPL-3.0-or-later
// The contact table's settings in one place: where it lives, the fields the program relies on, the filter options.
#ifndef PENNADEX_DATA_CONTACTTABLE_H
#define PENNADEX_DATA_CONTACTTABLE_H

#include "dataset/Table.h"

#include <QString>
#include <QStringList>

namespace ContactTable {

// The database directory, relative to the current directory and used as written.
QString databaseName(); // "..\Pennadex"
QString tableName(); // "PennadexParadox.DB"
// The table's file as the engine opens it: "../Pennadex/PennadexParadox.DB", relative to the current directory.
QString filePath();

// The seven fields the grid shows, in its column order, named as the grid names them.
QStringList fieldNames(); // Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro

// The five fields the quick search looks at, in its order, named as it names them (letter case is ignored).
QStringList searchedFieldNames(); // NOME, COGNOME, TELEFONO, TELEFONOCELL, NOTE

// Filters ignore letter case and allow prefix comparison.
TTable::TFilterOptions filterOptions();

// Gives TABLE (closed) the contact table's settings: directory, table name, read-write, shared, filter options,
// no filter.
void configure(TTable& table);

} // namespace ContactTable

#endif

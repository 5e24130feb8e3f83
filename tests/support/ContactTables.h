// SPDX-License-Identifier: GPL-3.0-or-later
// Contact tables for the tests, built through the engine: the program's own design, wider fields for the table
// component's and the quick search's tests, and reading a table back.
#ifndef PENNADEX_TESTS_SUPPORT_CONTACTTABLES_H
#define PENNADEX_TESTS_SUPPORT_CONTACTTABLES_H

#include "paradox/Table.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace fixture {

// The contact table as the program creates it (contacts::tableSpec()), unkeyed unless KEYED makes Nome the key.
paradox::TableSpec contactTableDesign(bool keyed = false);

// The same seven text fields in the grid's order, wider, so that long values fit.
std::vector<paradox::FieldSpec> contactFields();

// Creates PATH with FIELDS (unkeyed) and appends ROWS, each value given as text the way the engine reads it
// ("1990-05-01", "true", "-3.5"); a row may give fewer values than there are fields, and an empty text is blank.
void createTable(const QString& path,
                 const std::vector<paradox::FieldSpec>& fields,
                 const std::vector<QStringList>& rows = {});

// The value of field FIELD of every record, in table order, read straight from the engine.
QStringList column(const QString& path, int field = 0);

// Makes the table at PATH a protected one, as its owner's program keeps it: its data blocks enciphered with the key
// of PASSWORD, which its header names.
void protectTable(const QString& path, const std::string& password);

// DatabaseName naming DIR: a name with backslashes is a directory ("/tmp/x" is written "\tmp\x").
QString databaseName(const QString& dir);

} // namespace fixture

#endif

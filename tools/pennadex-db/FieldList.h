// SPDX-License-Identifier: GPL-3.0-or-later
// Field lists in the short notation of "pennadex-db create --fields": "Id +*, Name A30, Notes M20".
#ifndef PENNADEX_TOOLS_FIELDLIST_H
#define PENNADEX_TOOLS_FIELDLIST_H

#include "paradox/Table.h"

#include <string>
#include <string_view>

namespace pennadexdb {

// Parses a comma-separated field list into the fields and key of a table to create. Each item is a name, blanks,
// then a type code: A20 alpha, D date, S short, I long, $ currency, N number, L logical, T time, @ timestamp,
// + autoincrement, #2 BCD with 2 decimals, Y8 bytes, M20/F/B/G/O blobs with an optional leader size; a trailing
// '*' marks a key field and key fields come first. Throws std::invalid_argument saying what is wrong.
paradox::TableSpec parseFieldList(std::string_view list);

// The type code of a field in the same notation ("A20", "M240", "#2", "+"), without the key mark.
std::string typeCode(const paradox::Field& field);

// A readable name of a field type ("Alpha", "Autoincrement").
const char* typeName(paradox::FieldType type);

} // namespace pennadexdb

#endif

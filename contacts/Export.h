// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting a table's records: as CSV or TSV in UTF-8, or the contact fields as vCards.
#ifndef PENNADEX_CONTACTS_EXPORT_H
#define PENNADEX_CONTACTS_EXPORT_H

#include "contacts/Text.h"
#include "contacts/TextTable.h"
#include "contacts/VCard.h"

#include "paradox/Table.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace contacts {

std::vector<std::string> headerCells(const std::vector<paradox::Field>& fields);
// One cell per field, each the engine's text form of the value ("" for blank).
std::vector<std::string> recordCells(const std::vector<paradox::Value>& values,
                                     const std::vector<paradox::Field>& fields);

// Writes the field names, then every record, to OUT. Throws ContactsError when OUT fails a write or a flush (a full
// disk, a closed pipe), so that an export cut short never ends as if it had succeeded.
void exportText(paradox::Table& table, TextFormat format, std::ostream& out);

enum class TextEncoding {
    Utf8,
    Utf8WithByteOrderMark, // what spreadsheets need to read a CSV file as UTF-8 rather than their own code page
    Windows1252,
};

// How a text export is written. The separator is for CSV only (',', ';' or a tab); TSV always has tabs.
struct TextStyle
{
    TextFormat format = TextFormat::Csv;
    char separator = ',';
    TextEncoding encoding = TextEncoding::Utf8;
};

// As exportText() above, written as STYLE says. For Windows-1252 every record is checked before anything is
// written: a value holding a character that Windows-1252 does not have is a ContactsError naming the record
// (counted from 1 in the table's order), the field and the character, and OUT is left untouched.
void exportText(paradox::Table& table, const TextStyle& style, std::ostream& out);

// The CSV a spreadsheet opens as it is: cells separated by ';', UTF-8 with a byte order mark, rows ending in CR LF.
inline constexpr TextStyle spreadsheetStyle{TextFormat::Csv, ';', TextEncoding::Utf8WithByteOrderMark};
void exportForSpreadsheet(paradox::Table& table, std::ostream& out);

// Writes every record as a card to OUT. Only the contact fields have a place in a card; each other field of the
// table is named to WARNING once. Throws ContactsError when the table has none of the contact fields, and as
// exportText() does. UIDFOR, when given, names each card's UID from its contact fields; it is called once per
// record in table order.
void exportVCards(paradox::Table& table,
                  VCardVersion version,
                  std::ostream& out,
                  const std::function<void(const Text&)>& warning,
                  const std::function<std::string(const ContactFields&)>& uidFor = {});

} // namespace contacts

#endif

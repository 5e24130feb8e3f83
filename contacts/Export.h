// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting a table's records: as CSV or TSV in UTF-8, or the contact fields as vCards.
#ifndef PENNADEX_CONTACTS_EXPORT_H
#define PENNADEX_CONTACTS_EXPORT_H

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

// Writes every record as a card to OUT. Only the contact fields have a place in a card; each other field of the
// table is named to WARNING once. Throws ContactsError when the table has none of the contact fields, and as
// exportText() does. UIDFOR, when given, names each card's UID from its contact fields; it is called once per
// record in table order.
void exportVCards(paradox::Table& table,
                  VCardVersion version,
                  std::ostream& out,
                  const std::function<void(const std::string&)>& warning,
                  const std::function<std::string(const ContactFields&)>& uidFor = {});

} // namespace contacts

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The quick search: the filter that shows the contacts in which one of five fields begins with the search text.
#ifndef PENNADEX_DATA_QUICKSEARCH_H
#define PENNADEX_DATA_QUICKSEARCH_H

#include <QString>

#include <functional>

class TTable;

namespace QuickSearch {

// The filter for TEXT, taken exactly as typed: the text with its quotes doubled and one '*' appended, quoted,
// compared by "=" with each searched field in capitals, joined by "or":
//   NOME='ros*' or COGNOME='ros*' or TELEFONO='ros*' or TELEFONOCELL='ros*' or NOTE='ros*'
QString buildFilter(const QString& text);

// Installs the quick search on TABLE, in this order: Open (nothing when already open), read the text through
// READTEXT, build the filter, SetFilter, SetFiltered(true). Any error ends it there: a table that does not open
// is left closed and unfiltered; a filter that does not fit the table (a missing field) is not installed, and
// the table keeps showing every record.
void install(TTable& table, const std::function<QString()>& readText);
void install(TTable& table, const QString& text);

} // namespace QuickSearch

#endif

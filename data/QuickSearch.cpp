// SPDX-License-Identifier: GPL-3.0-or-later
// Builds and installs the quick search filter.
#include "data/QuickSearch.h"

#include "data/ContactTable.h"
#include "dataset/Table.h"

#include <QStringList>

namespace QuickSearch {

// Turns the search text into a filter over the searched fields and puts it on a table. Both forms
// of install share one sequence, the plain text being wrapped in a callback.
QString buildFilter(const QString& text)
{
    // The quotes are doubled before the outer ones are added: dell'a becomes 'dell''a*'. Doing it
    // afterwards would double the delimiters too.
    const QString literal = QLatin1Char('\'') + QString(text).replace(u'\'', QLatin1String("''")) + QLatin1String("*'");
    QStringList comparisons;
    for (const QString& field : ContactTable::searchedFieldNames())
        comparisons << field + QLatin1Char('=') + literal;
    return comparisons.join(QLatin1String(" or "));
}

void install(TTable& table, const std::function<QString()>& readText)
{
    table.Open();
    const QString text = readText();
    const QString filter = buildFilter(text);
    table.SetFilter(filter);
    table.SetFiltered(true);
}

void install(TTable& table, const QString& text)
{
    install(table, [&text] { return text; });
}

} // namespace QuickSearch

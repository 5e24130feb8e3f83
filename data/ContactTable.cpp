// SPDX-License-Identifier: GPL-3.0-or-later
// The contact table's settings.
#include "data/ContactTable.h"

#include "contacts/Schema.h"

namespace ContactTable {

// Supplies the fixed settings of the contact table and applies them to a TTable. The directory is
// written once, with a backslash, and filePath derives the engine's form from it, so the component
// and the engine point at the same file.
QString databaseName()
{
    return QStringLiteral("..\\Pennadex");
}

QString tableName()
{
    return QString::fromUtf8(contacts::tableFileName);
}

QString filePath()
{
    return QString(databaseName()).replace(u'\\', u'/') + QLatin1Char('/') + tableName();
}

QStringList fieldNames()
{
    QStringList names;
    for (const paradox::FieldSpec& field : contacts::tableSpec().fields)
        names << QString::fromStdString(field.name);
    return names;
}

QStringList searchedFieldNames()
{
    QStringList names;
    // The names come from the schema by index and are upper-cased, so Cognome becomes COGNOME. The
    // order given here is the order of the comparisons in the quick search filter.
    for (const int field :
         {contacts::Nome, contacts::Cognome, contacts::Telefono, contacts::TelefonoCell, contacts::Note})
        names << QString::fromUtf8(contacts::contactFieldName(field)).toUpper();
    return names;
}

TTable::TFilterOptions filterOptions()
{
    return TTable::foCaseInsensitive;
}

void configure(TTable& table)
{
    table.SetDatabaseName(databaseName());
    table.SetTableName(tableName());
    table.SetReadOnly(false);
    table.SetExclusive(false);
    table.SetFilterOptions(filterOptions());
    table.SetFilter(QString());
    table.SetFiltered(false);
}

} // namespace ContactTable

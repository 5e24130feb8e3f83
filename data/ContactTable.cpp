// SPDX-License-Identifier: GPL-3.0-or-later
// The contact table's settings.
#include "data/ContactTable.h"

namespace ContactTable {

QString databaseName()
{
    return QStringLiteral("..\\Pennadex");
}

QString tableName()
{
    return QStringLiteral("PennadexParadox.DB");
}

QStringList fieldNames()
{
    return {QStringLiteral("Nome"),
            QStringLiteral("Cognome"),
            QStringLiteral("Telefono"),
            QStringLiteral("TelefonoCell"),
            QStringLiteral("e-mail"),
            QStringLiteral("Note"),
            QStringLiteral("TelefonoAltro")};
}

QStringList searchedFieldNames()
{
    return {QStringLiteral("NOME"),
            QStringLiteral("COGNOME"),
            QStringLiteral("TELEFONO"),
            QStringLiteral("TELEFONOCELL"),
            QStringLiteral("NOTE")};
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

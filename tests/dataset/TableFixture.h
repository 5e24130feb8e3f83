// SPDX-License-Identifier: GPL-3.0-or-later
// Small contact tables for the table component's and the quick search's tests, built through the engine.
#ifndef PENNADEX_TESTS_DATASET_TABLEFIXTURE_H
#define PENNADEX_TESTS_DATASET_TABLEFIXTURE_H

#include "paradox/Table.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <vector>

namespace fixture {

// The seven text fields of the contact table, in the grid's order.
inline std::vector<paradox::FieldSpec> contactFields()
{
    using paradox::FieldType;
    return {{"Nome", FieldType::Alpha, 40, false},
            {"Cognome", FieldType::Alpha, 40, false},
            {"Telefono", FieldType::Alpha, 20, false},
            {"TelefonoCell", FieldType::Alpha, 20, false},
            {"e-mail", FieldType::Alpha, 60, false},
            {"Note", FieldType::Alpha, 255, false},
            {"TelefonoAltro", FieldType::Alpha, 20, false}};
}

// Creates PATH with FIELDS (unkeyed) and appends ROWS, each value given as text the way the engine reads it
// ("1990-05-01", "true", "-3.5"); a row may give fewer values than there are fields, and an empty text is blank.
inline void createTable(const QString& path,
                        const std::vector<paradox::FieldSpec>& fields,
                        const std::vector<QStringList>& rows = {})
{
    paradox::TableSpec design;
    design.fields = fields;
    paradox::Table::create(path.toStdString(), design);
    auto table = paradox::Table::open(path.toStdString());
    for (const QStringList& row : rows) {
        std::vector<paradox::Value> values(fields.size());
        for (int i = 0; i < row.size() && i < int(fields.size()); ++i) {
            if (!row[i].isEmpty())
                values[std::size_t(i)] = paradox::parseValue(row[i].toStdString(), table->fields()[std::size_t(i)]);
        }
        table->insert(values);
    }
}

// The value of field FIELD of every record, in table order, read straight from the engine.
inline QStringList column(const QString& path, int field = 0)
{
    auto table = paradox::Table::open(path.toStdString(), paradox::OpenOptions{true, false, {}});
    QStringList out;
    for (auto row = table->first(); row; row = table->next(*row)) {
        const auto value = table->value(table->record(*row), field);
        out << QString::fromStdString(paradox::formatValue(value, table->fields()[std::size_t(field)]));
    }
    return out;
}

// DatabaseName naming DIR: a name with backslashes is a directory ("/tmp/x" is written "\tmp\x").
inline QString databaseName(const QString& dir)
{
    return QString(dir).replace(u'/', u'\\');
}

} // namespace fixture

#endif

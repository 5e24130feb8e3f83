// SPDX-License-Identifier: GPL-3.0-or-later
// A small contact table in a temporary directory, opened through a table component and a data source.
#ifndef PENNADEX_TESTS_SUPPORT_TABLEFIXTURE_H
#define PENNADEX_TESTS_SUPPORT_TABLEFIXTURE_H

#include "dataset/DataSource.h"
#include "dataset/Table.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Table "Contatti.DB": Nome A10, Cognome A12, Eta Short. Record i (from 0) is "Nome<i>", "Cognome<i>", 20 + i.
struct TableFixture
{
    struct Options
    {
        int records = 0;
        bool readOnly = false;
    };

    explicit TableFixture(const Options& options);
    ~TableFixture();

    // Nome of every record, in table order, read straight from the file.
    QStringList names() const;
    // Changes the Cognome of record INDEX straight in the file, as another program that ignores our locks would.
    void changeBehind(int index, const QString& cognome) const;
    // Nome of the table component's current record ("" on an empty table).
    QString current() const;

    QTemporaryDir dir;
    QString previousDirectory;
    std::unique_ptr<TTable> table;
    std::unique_ptr<TDataSource> source;
};

#endif

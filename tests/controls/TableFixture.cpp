// SPDX-License-Identifier: GPL-3.0-or-later
// A small contact table in a temporary directory, opened through a table component and a data source.
#include "tests/controls/TableFixture.h"

#include "paradox/Table.h"

#include <QDir>

namespace {
// Creation, names() and changeBehind() join this to the temporary directory's path, while the
// component gets the bare name and finds the file through the current directory.
const char* const fileName = "Contatti.DB";
}

TableFixture::TableFixture(const Options& options)
    : previousDirectory(QDir::currentPath())
{
    paradox::TableSpec layout;
    layout.fields = {
        {"Nome", paradox::FieldType::Alpha, 10, false},
        {"Cognome", paradox::FieldType::Alpha, 12, false},
        {"Eta", paradox::FieldType::Short, 0, false},
    };
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / fileName;
    paradox::Table::create(path, layout);
    {
        // The block destroys this writer before the component is set up. With records = 3 it
        // stores Nome0 to Nome2 with ages 20 to 22.
        auto writer = paradox::Table::open(path);
        for (int i = 0; i < options.records; ++i)
            writer->insert({"Nome" + std::to_string(i), "Cognome" + std::to_string(i), std::int64_t(20 + i)});
    }
    // The table component takes a directory named with a backslash; the current directory is simplest.
    QDir::setCurrent(dir.path());
    table = std::make_unique<TTable>();
    table->setObjectName(QStringLiteral("TableLista"));
    table->SetTableName(QString::fromLatin1(fileName));
    table->SetReadOnly(options.readOnly);
    source = std::make_unique<TDataSource>();
    source->SetDataSet(table.get());
}

TableFixture::~TableFixture()
{
    // The source was given a raw pointer to the table, so it goes first. The directory is restored
    // here because the temporary one is destroyed after this body.
    source.reset();
    table.reset();
    QDir::setCurrent(previousDirectory);
}

QStringList TableFixture::names() const
{
    // A second, read-only handle reports what the file holds, so text still in the component's
    // edit buffer does not appear.
    paradox::OpenOptions options;
    options.readOnly = true;
    auto reader = paradox::Table::open(std::filesystem::path(dir.path().toStdString()) / fileName, options);
    QStringList result;
    for (auto row = reader->first(); row; row = reader->next(*row)) {
        const paradox::Value value = reader->value(reader->record(*row), 0);
        result << (paradox::isBlank(value) ? QString() : QString::fromStdString(std::get<std::string>(value)));
    }
    return result;
}

void TableFixture::changeBehind(int index, const QString& cognome) const
{
    // index counts from 0 in first()/next() order and must be below the record count, because row
    // is dereferenced after the loop.
    auto writer = paradox::Table::open(std::filesystem::path(dir.path().toStdString()) / fileName);
    auto row = writer->first();
    for (int i = 0; i < index && row; ++i)
        row = writer->next(*row);
    const auto bytes = writer->record(*row);
    // The copied bytes serve twice: they are decoded into values, and update() gets them as the
    // record's expected old content.
    const std::vector<std::uint8_t> expected(bytes.begin(), bytes.end());
    std::vector<paradox::Value> values = writer->values(expected);
    values[1] = cognome.toStdString();
    writer->update(*row, expected, values);
}

QString TableFixture::current() const
{
    return table->IsEmpty() ? QString() : table->FieldByName(QStringLiteral("Nome"))->AsString();
}

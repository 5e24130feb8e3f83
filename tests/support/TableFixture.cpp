// SPDX-License-Identifier: GPL-3.0-or-later
// A small contact table in a temporary directory, opened through a table component and a data source.
#include "tests/support/TableFixture.h"

#include "paradox/Table.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {
// Writes a small table through the engine, then points a TTable and a TDataSource at the same
// file. The methods that list names or change a record open the file afresh on each call, so they
// work on what is stored and not on the component's view of it, while current() asks the
// component. The process's current directory is shared state: the constructor moves it to the
// fixture's directory and the destructor puts it back.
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
        // The inner scope closes the engine's handle before the component is given the file. Three
        // records would be Nome0/Cognome0/20 to Nome2/Cognome2/22.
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
    // The source goes first because it was given a plain pointer to the table. The directory is
    // restored in this body, before the member dir is destroyed.
    source.reset();
    table.reset();
    QDir::setCurrent(previousDirectory);
}

QStringList TableFixture::names() const
{
    paradox::OpenOptions options;
    options.readOnly = true;
    auto reader = paradox::Table::open(std::filesystem::path(dir.path().toStdString()) / fileName, options);
    QStringList result;
    for (auto row = reader->first(); row; row = reader->next(*row)) {
        const paradox::Value value = reader->value(reader->record(*row), 0);
        // Blank is tested first, since std::get throws when the value holds no string.
        result << (paradox::isBlank(value) ? QString() : QString::fromStdString(std::get<std::string>(value)));
    }
    return result;
}

void TableFixture::changeBehind(int index, const QString& cognome) const
{
    // As a program that knows nothing of our record locks would: the record's bytes and the header's change counter
    // (offset 0x2D) written straight into the file.
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / fileName;
    std::vector<std::uint8_t> bytes;
    std::int64_t offset = 0;
    {
        paradox::OpenOptions options;
        options.readOnly = true;
        auto reader = paradox::Table::open(path, options);
        auto row = reader->first();
        // INDEX counts from 0 in table order: 2 takes two next() calls and lands on the third
        // record.
        for (int i = 0; i < index && row; ++i)
            row = reader->next(*row);
        const auto stored = reader->record(*row);
        // Copies the whole record, so the fields that don't change are written back as they were.
        bytes.assign(stored.begin(), stored.end());
        const paradox::Field& field = reader->fields()[1];
        const std::string text = cognome.toStdString().substr(0, std::size_t(field.size));
        // Clears the field first so that no tail of a longer old value survives: "Rossi" over
        // "Cognome1" leaves five letters and seven zero bytes in the 12-byte field.
        std::fill(bytes.begin() + field.offset, bytes.begin() + field.offset + field.size, 0);
        std::copy(text.begin(), text.end(), bytes.begin() + field.offset);
        const paradox::TableInfo& info = reader->info();
        // Blocks count from 1 and slots from 0, with 6 bytes ahead of a block's first record. With
        // a 2048-byte header and 24-byte records, block 1, slot 2 is at 2048 + 0 + 6 + 48 = 2102.
        offset = info.headerSize + std::int64_t(row->block - 1) * info.blockSize + 6
            + std::int64_t(row->slot) * info.recordSize;
    }
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset)
        || file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot change the record behind the table's back");
    char counter = 0;
    // getChar moves the position on by one, so a second seek is needed to overwrite the same byte.
    // Only this byte is raised, and 0xFF wraps to 0.
    if (!file.seek(0x2D) || !file.getChar(&counter) || !file.seek(0x2D) || !file.putChar(char(counter + 1)))
        qFatal("cannot bump the change counter");
}

QString TableFixture::current() const
{
    // Emptiness is asked first, so a table without records gives an empty string and no field is
    // read.
    return table->IsEmpty() ? QString() : table->FieldByName(QStringLiteral("Nome"))->AsString();
}

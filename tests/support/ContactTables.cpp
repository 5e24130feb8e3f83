// SPDX-License-Identifier: GPL-3.0-or-later
// Contact tables for the tests, built through the engine.
#include "tests/support/ContactTables.h"

#include "contacts/Schema.h"
#include "paradox/Crypt.h"

#include <QFile>

#include <cstdint>
#include <stdexcept>

namespace fixture {

// Builds Paradox tables on disk and reads them back through paradox::Table, except for
// protectTable, which rewrites the bytes of a finished file. Rows have to be in place before
// protectTable runs, since it enciphers the blocks that exist at that moment. Each function opens
// the table or file for itself and keeps no handle, so the path is all that links one call to the
// next.
paradox::TableSpec contactTableDesign(bool keyed)
{
    paradox::TableSpec design = contacts::tableSpec();
    design.keyFields = keyed ? 1 : 0;
    return design;
}

std::vector<paradox::FieldSpec> contactFields()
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

void createTable(const QString& path,
                 const std::vector<paradox::FieldSpec>& fields,
                 const std::vector<QStringList>& rows)
{
    paradox::TableSpec design;
    design.fields = fields;
    paradox::Table::create(path.toStdString(), design);
    auto table = paradox::Table::open(path.toStdString());
    for (const QStringList& row : rows) {
        // Starts with one default value per field, so short rows and empty texts leave their
        // fields blank; texts beyond the last field are dropped.
        std::vector<paradox::Value> values(fields.size());
        for (int i = 0; i < row.size() && i < int(fields.size()); ++i) {
            if (!row[i].isEmpty())
                values[std::size_t(i)] = paradox::parseValue(row[i].toStdString(), table->fields()[std::size_t(i)]);
        }
        table->insert(values);
    }
}

QStringList column(const QString& path, int field)
{
    auto table = paradox::Table::open(path.toStdString(), paradox::OpenOptions{true, false, {}});
    QStringList out;
    for (auto row = table->first(); row; row = table->next(*row)) {
        const auto value = table->value(table->record(*row), field);
        out << QString::fromStdString(paradox::formatValue(value, table->fields()[std::size_t(field)]));
    }
    return out;
}

void protectTable(const QString& path, const std::string& password)
{
    QFile stored(path);
    if (!stored.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + path.toStdString());
    QByteArray bytes = stored.readAll();
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    // The header size is stored low byte first: bytes 0x00 0x08 give 2048.
    const std::size_t headerSize = data[2] | (data[3] << 8);
    const std::size_t blockSize = data[5] * 1024u;
    const std::uint32_t key = paradox::passwordChecksum(password);
    for (int i = 0; i < 4; ++i)
        data[0x5C + i] = static_cast<std::uint8_t>(key >> (8 * i));
    // Blocks are numbered from 1, and encryptBlock takes that number too. With a 2048-byte header
    // and 2048-byte blocks, a 6144-byte file has block 1 at 2048 and block 2 at 4096; n = 3 would
    // need 8192 bytes and ends the loop.
    for (std::uint32_t n = 1; headerSize + n * blockSize <= std::size_t(bytes.size()); ++n)
        paradox::encryptBlock(data + headerSize + (n - 1) * blockSize, blockSize, key, n);
    // readAll left the position at the end, so without the seek the bytes would be appended
    // instead of replacing the old ones.
    if (!stored.seek(0) || stored.write(bytes) != bytes.size() || !stored.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString databaseName(const QString& dir)
{
    return QString(dir).replace(u'/', u'\\');
}

} // namespace fixture

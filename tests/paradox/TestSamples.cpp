// SPDX-License-Identifier: GPL-3.0-or-later
// Every shared sample table reads here with the header facts and values pxlib reports for it.
#include "DumpFile.h"

#include "paradox/Table.h"

#include <QDir>
#include <QTest>

#include <cstdio>

using namespace paradox;

namespace {

QString testData()
{
    return QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox");
}

std::string hexOf(std::span<const std::uint8_t> bytes)
{
    std::string out;
    char buffer[3];
    for (auto b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        out += buffer;
    }
    return out;
}

std::string rawBytesOf(const Value& v, Table& table)
{
    if (auto s = std::get_if<std::string>(&v))
        return table.encode(*s);
    if (auto b = std::get_if<Bytes>(&v))
        return std::string(b->begin(), b->end());
    return {};
}

} // namespace

class TestSamples : public QObject
{
    Q_OBJECT

private slots:
    void readsAsPxlibDoes_data();
    void readsAsPxlibDoes();
};

void TestSamples::readsAsPxlibDoes_data()
{
    QTest::addColumn<QString>("dumpPath");
    QTest::addColumn<QString>("tablePath");
    if (!QDir(testData()).exists())
        return;
    const QDir expected(testData() + "/expected");
    for (const QString& name : expected.entryList({"*.DB.dump*.txt", "*.db.dump*.txt"}, QDir::Files, QDir::Name)) {
        DumpFile dump;
        DumpFile::read(expected.filePath(name), dump);
        QTest::newRow(qPrintable(name)) << expected.filePath(name)
                                        << testData() + "/samples/" + QString::fromStdString(dump.facts["file"]);
    }
    const QDir generated(testData() + "/generated");
    for (const QString& name : generated.entryList({"*.dump.txt"}, QDir::Files, QDir::Name)) {
        DumpFile dump;
        DumpFile::read(generated.filePath(name), dump);
        QTest::newRow(qPrintable("generated/" + name))
            << generated.filePath(name) << testData() + "/generated/" + QString::fromStdString(dump.facts["file"]);
    }
}

void TestSamples::readsAsPxlibDoes()
{
    if (!QDir(testData()).exists())
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, dumpPath);
    QFETCH(QString, tablePath);
    DumpFile dump;
    QVERIFY(DumpFile::read(dumpPath, dump));

    OpenOptions options;
    options.readOnly = true;
    options.passwords = {"123", "secret"};
    auto table = Table::open(tablePath.toStdString(), options);
    const TableInfo& info = table->info();

    // Header facts.
    QCOMPARE(table->recordCount(), std::stoull(dump.facts["numRecords"]));
    QCOMPARE(table->recordSize(), std::stoi(dump.facts["recordSize"]));
    QCOMPARE(info.keyFields, std::stoi(dump.facts["primaryKeyFields"]));
    QCOMPARE(info.blockSize, std::stoi(dump.facts["maxTableSize"]) * 1024);
    QCOMPARE(info.sortOrderId, std::stoi(dump.facts["sortOrder"], nullptr, 16));
    QCOMPARE(info.autoIncrement, static_cast<std::uint32_t>(std::stoul(dump.facts["autoInc"])));
    QCOMPARE(QString::number(info.level / 10.0, 'f', 1).toStdString(), dump.facts["fileVersion"]);
    const int codePage = std::stoi(dump.facts["codePage"]);
    // Tables before 4.0 name no code page; we read them as 437.
    QCOMPARE(info.codePage, codePage == 0 && info.level < 40 ? 437 : codePage);
    QCOMPARE(info.encrypted, dump.facts["encryption"] != "0x00000000");

    // Field list: "NAME type=0xTT L Type size=N [decimals=N] [key]".
    QCOMPARE(table->fields().size(), dump.fieldLines.size());
    for (std::size_t i = 0; i < dump.fieldLines.size(); ++i) {
        const std::string& line = dump.fieldLines[i];
        const Field& f = table->fields()[i];
        const std::size_t typePos = line.find(" type=0x");
        QCOMPARE(f.name, line.substr(0, typePos));
        QCOMPARE(static_cast<int>(f.type), std::stoi(line.substr(typePos + 8, 2), nullptr, 16));
        QCOMPARE(f.size, std::stoi(line.substr(line.find("size=") + 5)));
        QCOMPARE(f.isKey, line.ends_with(" key"));
    }

    // Rows in table order, raw bytes and values.
    std::optional<RowId> row = table->first();
    for (std::size_t r = 0; r < dump.rows.size(); ++r) {
        QVERIFY2(row.has_value(), qPrintable(QString("row %1 missing").arg(r + 1)));
        const DumpRow& expected = dump.rows[r];
        const auto record = table->record(*row);
        const std::vector<std::uint8_t> copy(record.begin(), record.end());
        if (!expected.rawHex.empty())
            QCOMPARE(hexOf(copy), expected.rawHex);
        QCOMPARE(expected.cells.size(), table->fields().size());
        for (std::size_t c = 0; c < expected.cells.size(); ++c) {
            const Field& f = table->fields()[c];
            const Value v = table->value(copy, static_cast<int>(c));
            const QByteArray where = QString("row %1 field %2").arg(r + 1).arg(QString::fromStdString(f.name)).toUtf8();
            if (!expected.cells[c]) {
                QVERIFY2(isBlank(v), where.constData());
                continue;
            }
            const std::string& text = *expected.cells[c];
            if (f.type == FieldType::Bytes && text.find_first_not_of('0') == std::string::npos) {
                // All-zero bytes are the blank encoding of every type; pxlib prints them as data.
                QVERIFY2(isBlank(v), where.constData());
                continue;
            }
            if (text.rfind("<blob ", 0) == 0) {
                // pxlib's digests of the two large blobs in these dumps match neither the .MB contents nor the
                // input the generated one was written from, while their sizes agree. So the size is compared, and
                // the content is checked against what the file itself says: the record's leader holds the blob's
                // first bytes, a graphic is a BMP whose own header gives its length, and the generated ALLTYPES
                // blob was written from 3000 zero bytes (alltypes7.tsv).
                const std::string bytes = rawBytesOf(v, *table);
                QCOMPARE(std::to_string(bytes.size()), text.substr(6, text.find(' ', 6) - 6));
                const std::size_t leader = static_cast<std::size_t>(f.size - 10);
                QCOMPARE(hexOf(std::span(copy).subspan(static_cast<std::size_t>(f.offset), leader)),
                         hexOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), leader)));
                if (f.type == FieldType::Graphic) {
                    QCOMPARE(bytes.substr(0, 2), std::string("BM"));
                    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
                    QCOMPARE(std::size_t(p[2] | p[3] << 8 | p[4] << 16 | p[5] << 24), bytes.size());
                } else {
                    QCOMPARE(bytes, std::string(3000, '\0'));
                }
                continue;
            }
            if (info.codePage == 0) {
                // A table without a code page and with the ROMAN8 sort order (BLROM800) holds HP Roman-8 text;
                // pxlib decodes it as code page 437 ("\u03b4\u00b0\u2566\u2320" for the bytes eb f8 be f4).
                QCOMPARE(expected.rawHex, std::string("ebf8bef400000000000000000000000000000000"));
                QCOMPARE(formatValue(v, f), std::string("\u0160\u00bd\u0192\u00b6"));
                continue;
            }
            if (f.type == FieldType::FormattedMemo) {
                QCOMPARE(rawBytesOf(v, *table), text);
                continue;
            }
            QCOMPARE(formatValue(v, f), text);
        }
        row = table->next(*row);
    }
    // Whole dumps list every record; the head of a large one only its first rows.
    if (!dumpPath.contains("dump-head") && table->recordCount() == dump.rows.size())
        QVERIFY(!row.has_value());
}

QTEST_GUILESS_MAIN(TestSamples)
#include "TestSamples.moc"

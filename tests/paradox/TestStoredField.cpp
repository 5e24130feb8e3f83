// SPDX-License-Identifier: GPL-3.0-or-later
// Raw access to stored fields: where an Alpha field's text ends, numbers as keys that compare as the values do, and
// the header watch that tells a cursor whether anyone wrote.
#include "paradox/FieldCodec.h"
#include "paradox/HeaderWatch.h"
#include "paradox/StoredField.h"
#include "paradox/Table.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace paradox;

// Checks the functions that read a field straight from record bytes and the watch that notices
// writes to a table. The data-driven tests come in pairs: a _data() method fills rows of columns,
// and its twin fetches one row by column name and runs once per row. Numeric keys are tested as a
// round trip, with encodeField() writing the bytes that numericKey() reads back. The watch test
// uses a real table in a temporary folder, where one Table object reads and a second one writes.
// The declaration below lets a FieldType travel as a test column, which Qt keeps in a QVariant.
Q_DECLARE_METATYPE(paradox::FieldType)

class TestStoredField : public QObject
{
    Q_OBJECT

private slots:
    void alphaLengthStopsAtTheFirstZero_data();
    void alphaLengthStopsAtTheFirstZero();
    void numericKeysOrderAsTheValues_data();
    void numericKeysOrderAsTheValues();
    void blankFieldsHaveNoKey();
    void headerWatchSeesAnotherWriter();
};

void TestStoredField::alphaLengthStopsAtTheFirstZero_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    // The word-at-a-time search must agree with a byte-by-byte one on both sides of each 8-byte word.
    QTest::newRow("blank") << QByteArray(12, '\0') << 0;
    // The length is passed with each literal because QByteArray would otherwise end the text at
    // the embedded zero.
    QTest::newRow("zero in the first word") << QByteArray("abc\0efghijkl", 12) << 3;
    QTest::newRow("zero at the word's last byte") << QByteArray("abcdefg\0ijkl", 12) << 7;
    QTest::newRow("zero at the next word's first byte") << QByteArray("abcdefgh\0jkl", 12) << 8;
    QTest::newRow("zero past the last whole word") << QByteArray("abcdefghij\0l", 12) << 10;
    QTest::newRow("full width, no zero") << QByteArray("abcdefghijkl", 12) << 12;
    // Eight bytes leave no tail after the whole word, and the five of the next row leave no whole
    // word at all.
    QTest::newRow("full width of one word") << QByteArray("abcdefgh", 8) << 8;
    QTest::newRow("narrower than a word") << QByteArray("abcde", 5) << 5;
    // A zero byte followed by 0x01 borrows into the flag of the byte above it: the lowest flag still decides.
    QTest::newRow("zero then 0x01") << QByteArray("ab\0\x01\x01\x01\x01\x01xyz", 11) << 2;
    // Bytes with their top bit set must not be mistaken for zeros: the first zero is at index 4,
    // after four of them.
    QTest::newRow("high bytes before the zero") << QByteArray("\x80\xff\xe8\x81\x00zzzz", 9) << 4;
}

void TestStoredField::alphaLengthStopsAtTheFirstZero()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    QCOMPARE(int(alphaLength(p, std::size_t(bytes.size()))), expected);

    // The field spans the row's bytes exactly, so alphaBytes() must find the same end as
    // alphaLength() did.
    Field field{"Name", FieldType::Alpha, int(bytes.size())};
    field.offset = 0;
    QCOMPARE(alphaBytes(p, field), std::string_view(bytes.constData(), std::size_t(expected)));
}

void TestStoredField::numericKeysOrderAsTheValues_data()
{
    QTest::addColumn<paradox::FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<double>>("values"); // ascending
    // 255 and 256 differ in both bytes, so a wrong byte order would show. The 0 in each list must
    // give a key, although a field of zero bytes is blank and gives none.
    QTest::newRow("Short") << FieldType::Short << 2 << QList<double>{-32767, -1, 0, 1, 255, 256, 32767};
    QTest::newRow("Long") << FieldType::Long << 4
                          << QList<double>{-2147483647.0, -65536, -1, 0, 1, 65536, 2147483647.0};
    QTest::newRow("Number") << FieldType::Number << 8 << QList<double>{-1e300, -2.5, -0.001, 0, 0.001, 2.5, 1e300};
    QTest::newRow("Currency") << FieldType::Currency << 8 << QList<double>{-100.25, -0.01, 0, 0.01, 100.25};
}

void TestStoredField::numericKeysOrderAsTheValues()
{
    QFETCH(paradox::FieldType, type);
    QFETCH(int, size);
    QFETCH(QList<double>, values);
    const auto codePage = CodePage::forTable(1252, "");
    Field field{"N", type, size};
    // Compared from the second value on, so this starting 0 is never taken for a key.
    long double previous = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        std::vector<std::uint8_t> stored(std::size_t(size), 0);
        // Short and Long are encoded from an integer Value, Number and Currency from a double.
        const Value value
            = type == FieldType::Short || type == FieldType::Long ? Value(std::int64_t(values[i])) : Value(values[i]);
        encodeField(field, value, stored.data(), *codePage);
        long double key = 0;
        QVERIFY2(numericKey(stored.data(), field, key), qPrintable(QString::number(values[i])));
        // The key must equal the value itself, not just sort like it.
        QCOMPARE(double(key), values[i]);
        if (i > 0)
            QVERIFY(key > previous);
        previous = key;
    }
}

void TestStoredField::blankFieldsHaveNoKey()
{
    const std::uint8_t zeros[8] = {};
    // A mark that each refused call below must leave alone; the last line of the test reads it
    // back.
    long double key = 42;
    for (const auto& [type, size] : {std::pair{FieldType::Short, 2}, {FieldType::Long, 4}, {FieldType::Number, 8}}) {
        const Field field{"N", type, size};
        QVERIFY(!numericKey(zeros, field, key));
    }
    const Field text{"A", FieldType::Alpha, 8};
    // These bytes are not blank: it is the Alpha type that has no numeric key.
    QVERIFY(!numericKey(reinterpret_cast<const std::uint8_t*>("abcdefgh"), text, key));
    QCOMPARE(double(key), 42.0);
}

void TestStoredField::headerWatchSeesAnotherWriter()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("WATCH.DB").toStdString();
    TableSpec design;
    design.fields = {{"Name", FieldType::Alpha, 20}};
    design.blockSizeKb = 2;
    Table::create(path, design);

    auto reader = Table::open(path);
    auto writer = Table::open(path);
    // A table shorter than the watched page has no watch: every question is answered "changed".
    const auto small = reader->watchHeader();
    small->remember();
    QVERIFY(small->changed());

    writer->insert({std::string("first")});
    // A second watch is taken now that the insert has made the file long enough to be watched.
    const auto watch = reader->watchHeader();
    watch->remember();
    QVERIFY(!watch->changed());
    writer->insert({std::string("second")});
    QVERIFY(watch->changed());
    watch->remember();
    QVERIFY(!watch->changed());
    // Nothing was written since remember(); dropping the remembered state is enough to get
    // "changed" again.
    watch->forget();
    QVERIFY(watch->changed());
}

QTEST_GUILESS_MAIN(TestStoredField)
#include "TestStoredField.moc"

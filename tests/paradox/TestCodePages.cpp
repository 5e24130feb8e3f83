// SPDX-License-Identifier: GPL-3.0-or-later
// Code pages and the collation: text round trips through each code page, and folding ignores case and accents.
#include "paradox/Table.h"

#include <QTemporaryDir>
#include <QTest>

using namespace paradox;

// Runs data-driven Qt tests of how a table turns UTF-8 text into stored bytes, back again, and
// into folded bytes for comparison. Each data row names a code page, and both tests get their
// table from tableFor(), which keeps one file per code page in a shared temporary directory. The
// round trip also passes the text through a record, while the folding test inserts nothing and
// uses the table's encoder and collation.
class TestCodePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTripsText_data();
    void roundTripsText();
    void foldsCaseAndAccents_data();
    void foldsCaseAndAccents();

private:
    std::unique_ptr<Table> tableFor(int codePage);
    QTemporaryDir m_dir;
};

void TestCodePages::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Creates the table on the first call for a code page and just opens it later, since
// Table::create() fails on an existing file. Records inserted by one data row stay for later rows
// with the same code page, so a caller must not expect an empty table.
std::unique_ptr<Table> TestCodePages::tableFor(int codePage)
{
    const std::filesystem::path path = (m_dir.path() + QString("/CP%1.DB").arg(codePage)).toStdString();
    if (!std::filesystem::exists(path)) {
        TableSpec design;
        design.fields = {{"Name", FieldType::Alpha, 40}};
        design.codePage = codePage;
        Table::create(path, design);
    }
    return Table::open(path);
}

void TestCodePages::roundTripsText_data()
{
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("1252") << 1252 << "Niccolò € «è»" << QByteArray("Nicc\x6fl\xf2 \x80 \xab\xe8\xbb");
    QTest::newRow("850") << 850 << "Città Zoë" << QByteArray("Citt\x85 Zo\x89");
    QTest::newRow("437") << 437 << "Perché ñ" << QByteArray("Perch\x82 \xa4");
    // The d is written as \x64 because a hex escape takes in all hex digits after it: \xa2
    // followed by a plain d would read as \xa2d.
    QTest::newRow("852") << 852 << "Łódź" << QByteArray("\x9d\xa2\x64\xab");
    QTest::newRow("1250") << 1250 << "Łódź Ş" << QByteArray("\xa3\xf3\x64\x9f \xaa");
    // The two Chinese characters take two bytes each, so five characters are stored as seven
    // bytes.
    QTest::newRow("936") << 936 << "中文 ok" << QByteArray("\xd6\xd0\xce\xc4 ok");
}

void TestCodePages::roundTripsText()
{
    QFETCH(int, codePage);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    auto t = tableFor(codePage);
    QCOMPARE(t->info().codePage, codePage);
    const std::string utf8 = text.toStdString();
    QCOMPARE(QByteArray::fromStdString(t->encode(utf8)), stored);
    QCOMPARE(t->decode(stored.toStdString()), utf8);
    t->insert({utf8});
    // The table has no key, so the record just inserted is the last one, whatever earlier data
    // rows left.
    const auto row = t->last();
    const auto rec = t->record(*row);
    const std::vector<std::uint8_t> copy(rec.begin(), rec.end());
    QCOMPARE(t->value(copy, 0), Value(utf8));
}

void TestCodePages::foldsCaseAndAccents_data()
{
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("1252 ò") << 1252 << "nicolo"
                            << "Nicolò" << true;
    QTest::newRow("1252 È") << 1252 << "È"
                            << "e" << true;
    QTest::newRow("1252 ÀÈÌÒÙ") << 1252 << "ÀÈÌÒÙ"
                                << "aeiou" << true;
    QTest::newRow("1252 ç ñ ÿ") << 1252 << "ÇÑŸ"
                                << "cny" << true;
    QTest::newRow("1252 different letters") << 1252 << "rossi"
                                            << "rosso" << false;
    QTest::newRow("1252 ß is no s") << 1252 << "ß"
                                    << "s" << false;
    QTest::newRow("850 ò") << 850 << "NICOLÒ"
                           << "nicolo" << true;
    QTest::newRow("437 é") << 437 << "PERCHÉ"
                           << "perche" << true;
    QTest::newRow("852 Ł ź") << 852 << "ŁÓDŹ"
                             << "lodz" << true;
    QTest::newRow("1250 š ť") << 1250 << "ŠŤ"
                              << "st" << true;
    QTest::newRow("936 ASCII only") << 936 << "ABC"
                                    << "abc" << true;
    QTest::newRow("digits stay") << 1252 << "1"
                                 << "2" << false;
}

void TestCodePages::foldsCaseAndAccents()
{
    QFETCH(int, codePage);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    auto t = tableFor(codePage);
    const Collation& c = t->collation();
    QCOMPARE(c.multiByte, codePage == 936);
    // Encodes first, because the fold table is indexed by stored byte, not by Unicode character.
    // The cast to std::uint8_t keeps the index in 0..255: where char is signed, the 0xF2 of a 1252
    // "ò" would otherwise index at -14.
    auto fold = [&](const QString& s) {
        std::string stored = t->encode(s.toStdString());
        for (char& ch : stored)
            ch = static_cast<char>(c.fold[static_cast<std::uint8_t>(ch)]);
        return stored;
    };
    QCOMPARE(fold(a) == fold(b), equal);
}

QTEST_GUILESS_MAIN(TestCodePages)
#include "TestCodePages.moc"

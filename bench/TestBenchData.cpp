// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the benchmarks' own pieces: the physical-limit scan must count what the quick search selects, and the
// generated contacts must fit the contact table, or the figures compare unlike things.
#include "bench/Contacts.h"
#include "bench/RawScan.h"

#include "contacts/Schema.h"

#include "paradox/Table.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Checks the benchmark's physical scan and its contact generator against the real contact table
// design. The scan tests write rows through paradox::Table into a temporary directory, then open
// the same file with bench::MappedTable and compare its counts with figures worked out by hand
// from the rows. QTest runs scanCountsPrefixes() once for each row of its _data() function,
// building the table afresh each time. The generator tests need no file: they draw contacts and
// examine the strings and their code page 1252 form.
paradox::TableSpec contactSpec(int blockSizeKb)
{
    paradox::TableSpec design = contacts::tableSpec();
    // Only the block size departs from contacts::tableSpec(), so the scan meets the same fields
    // and widths as in the contact table.
    design.blockSizeKb = blockSizeKb;
    return design;
}

// An empty string becomes a default-constructed Value, not a Value holding an empty string, so the
// rows below can write "" for a blank field.
paradox::Value text(const char* s)
{
    return *s ? paradox::Value{std::string(s)} : paradox::Value{};
}

} // namespace

class TestBenchData : public QObject
{
    Q_OBJECT

private slots:
    void scanCountsPrefixes_data();
    void scanCountsPrefixes();
    void scanFollowsTheBlockChain();
    void generatorRepeatsItself();
    void generatedContactsFitTheTable();
};

void TestBenchData::scanCountsPrefixes_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qulonglong>("matches");
    // The contacts of scanCountsPrefixes(): a record counts once however many of its fields match.
    QTest::newRow("surname and first name, any case") << QStringLiteral("ros") << 3ULL;
    QTest::newRow("accented letter folds to its base") << QStringLiteral("nicco") << 1ULL;
    QTest::newRow("accent in the prefix folds too") << QStringLiteral("NICCOLÒ") << 1ULL;
    QTest::newRow("apostrophe") << QStringLiteral("d'a") << 1ULL;
    // ROSA's cell number and Anna's phone count. Luca's do not: "0333 12345" and "347 3331234"
    // hold 333 only further in, and "333 999" is in the other phone, which is not searched.
    QTest::newRow("phones, not inside a number") << QStringLiteral("333") << 2ULL;
    QTest::newRow("e-mail and other phone are not searched") << QStringLiteral("zz") << 0ULL;
    QTest::newRow("notes") << QStringLiteral("cugino") << 1ULL;
    QTest::newRow("longer than the field's text") << QStringLiteral("rossiniani") << 0ULL;
    // One character more than the 100 bytes of the widest field, the note, so no field could hold
    // it.
    QTest::newRow("longer than any searched field") << QString(101, u'x') << 0ULL;
}

void TestBenchData::scanCountsPrefixes()
{
    QFETCH(QString, prefix);
    QFETCH(qulonglong, matches);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::filesystem::path path = dir.filePath(QStringLiteral("Contatti.DB")).toStdString();
    paradox::Table::create(path, contactSpec(2));
    {
        // The inner scope ends the table's life before the file is mapped, so the scan never reads
        // beside an open writer.
        auto table = paradox::Table::open(path);
        const std::vector<std::vector<const char*>> rows = {
            {"Mario", "Rossi", "06 1234567", "", "", "", ""},
            {"ROSA", "Bianchi", "", "333 1111111", "", "", ""},
            {"Niccolò", "D'Amico", "", "", "", "Cugino di Marco", ""},
            {"Luca", "Marrosu", "0333 12345", "347 3331234", "zz@posta.it", "", "333 999"},
            {"", "rossetti", "", "", "", "", ""},
            {"Anna", "Zeta", "333", "", "", "", ""},
        };
        for (const auto& row : rows) {
            std::vector<paradox::Value> values;
            for (const char* field : row)
                values.push_back(text(field));
            table->insert(values);
        }
    }
    const bench::MappedTable mapped(path.string());
    QCOMPARE(mapped.recordCount(), 6ULL);
    QCOMPARE(qulonglong(mapped.countPrefix(bench::toCp1252(prefix.toStdString()))), matches);
}

void TestBenchData::scanFollowsTheBlockChain()
{
    // 1 KB blocks hold 3 records of 260 bytes: 51 records span at least 17 blocks, one of them written by an
    // insertion at the front of a full first block.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::filesystem::path path = dir.filePath(QStringLiteral("Contatti.DB")).toStdString();
    paradox::Table::create(path, contactSpec(1));
    {
        auto table = paradox::Table::open(path);
        for (int i = 0; i < 50; ++i)
            table->insert({text(i % 5 ? "Mario" : "Rosa"), text("Verdi"), {}, {}, {}, {}, {}});
        table->insert({text("Rosaria"), {}, {}, {}, {}, {}, {}}, table->first());
    }
    const bench::MappedTable mapped(path.string());
    QCOMPARE(mapped.recordCount(), 51ULL);
    // Rosa is written when i is a multiple of 5, 10 times in 50, and Rosaria makes 11. Rosaria has
    // no family name, so "verdi" stays at 50.
    QCOMPARE(mapped.countPrefix("ros"), 11ULL);
    QCOMPARE(mapped.countPrefix("verdi"), 50ULL);
}

void TestBenchData::generatorRepeatsItself()
{
    // Both take the default seed and must be advanced in step, since contacts are compared draw by
    // draw.
    bench::ContactGenerator a;
    bench::ContactGenerator b;
    bench::ContactGenerator other(1);
    int differences = 0;
    for (int i = 0; i < 1000; ++i) {
        const bench::Contact x = a.next();
        const bench::Contact y = b.next();
        const bench::Contact z = other.next();
        QCOMPARE(x.nome, y.nome);
        QCOMPARE(x.cognome, y.cognome);
        QCOMPARE(x.telefonoCell, y.telefonoCell);
        QCOMPARE(x.note, y.note);
        // Adds at most 1 per round, even when both fields differ, so the limit below asks for more
        // than half of the 1000 pairs to differ.
        differences += x.cognome != z.cognome || x.telefonoCell != z.telefonoCell;
    }
    QVERIFY2(differences > 500, "another seed gives other contacts");
}

void TestBenchData::generatedContactsFitTheTable()
{
    // Every field within its width in code page 1252, so that no contact is cut or refused when written.
    bench::ContactGenerator generator;
    // In the same order as the fields array below; the two must change together.
    const int widths[] = {20, 30, 20, 20, 50, 100, 20};
    bool accents = false, apostrophes = false, mobiles333 = false;
    for (int i = 0; i < 20000; ++i) {
        const bench::Contact c = generator.next();
        const std::string* fields[]
            = {&c.nome, &c.cognome, &c.telefono, &c.telefonoCell, &c.email, &c.note, &c.telefonoAltro};
        for (int f = 0; f < 7; ++f) {
            const std::string encoded = bench::toCp1252(*fields[f]);
            QVERIFY2(int(encoded.size()) <= widths[f], fields[f]->c_str());
            // A '?' in the encoded text passes only if the source had one too; otherwise it marks
            // a character that the code page could not hold.
            QVERIFY2(encoded.find('?') == std::string::npos || fields[f]->find('?') != std::string::npos,
                     fields[f]->c_str());
        }
        // An accented letter such as "ò" takes two bytes in UTF-8 and one in code page 1252, so a
        // shorter encoded name proves that a non-ASCII character occurred.
        accents |= bench::toCp1252(c.nome + c.cognome).size() < (c.nome + c.cognome).size();
        apostrophes |= c.cognome.find('\'') != std::string::npos;
        mobiles333 |= c.telefonoCell.rfind("333", 0) == 0;
    }
    // Without these three checks the widths could pass on plain names alone, and searches for
    // accents, apostrophes or 333 might have nothing to find.
    QVERIFY(accents);
    QVERIFY(apostrophes);
    QVERIFY(mobiles333);
}

QTEST_GUILESS_MAIN(TestBenchData)
#include "TestBenchData.moc"

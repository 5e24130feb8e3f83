// SPDX-License-Identifier: GPL-3.0-or-later
// The quick search on a small contact table laid out as the program finds it ("..\Pennadex").
#include "data/ContactTable.h"
#include "data/QuickSearch.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "dataset/filter/FilterParser.h"
#include "dataset/filter/FilterPredicate.h"
#include "tests/support/ContactTables.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the quick search from three sides: the filter text built from what is typed, the records
// a table then shows, and the order in which installing the filter opens the table, reads the text
// and sets the filter. Tests that need a table write it through the engine into a temporary
// directory; init() makes a sibling directory current so that the component's relative path leads
// there, and cleanup() goes back. The last test compares the component's walk over 1200 contacts
// with the filter's tree of comparisons applied to records read from the engine.
const QString x255 = QString(255, u'x');

// Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro; every Cognome is unique.
const std::vector<QStringList> kContacts = {
    {"Mario", "Rossi"},
    {"ROSA", "Bianchi"},
    {"Paolo", "Marrosu"},
    {"Anna", "Verdi", "3331234567"},
    {"Luca", "Neri", "", "3339876543"},
    {"Gino", "Blu", "0213334444", "0333"},
    {"Sara", "Gialli", "", "", "", "", "3330000000"},
    {"Ugo", "Viola", "", "", "rossi@example.com"},
    {"Nicol\u00F2", "D'Angelo"},
    {"Tina", "Ros Marino"},
    {"A*lfa", "Stella"},
    {"Alba", "Luna"},
    {"Carlo", "Asterisco", "", "", "", "*"},
    {"Lungo", "Cinque", "", "", "", x255},
    {"Corto", "Quattro", "", "", "", QString(254, u'x')},
};

// Enough contacts for several hundred blocks and more matches than one forward scan collects, with the same few
// names, numbers and notes in turn; the Cognome starts with the contact's number, so each is unique.
std::vector<QStringList> manyContacts()
{
    // Values that begin with a searched text in varied case and accent, next to near misses such
    // as Marrosu, where ros comes later, an empty text and a literal asterisk.
    const QStringList names = {"Rossi",
                               "ROSA",
                               "R\u00F2sa",
                               "Marrosu",
                               "D'Angelo",
                               "d\u2019Amico",
                               "Nicol\u00F2",
                               "",
                               "Ros Marino",
                               "*",
                               "A*lfa",
                               "Luca"};
    const QStringList phones = {"3331234567", "", "0333123", "333", "06 333"};
    const QStringList notes = {"", "ros", "rosso", "ROS*", QString(255, u'r'), "nicolo"};
    std::vector<QStringList> rows;
    for (int i = 0; i < 1200; ++i) {
        const QString name = names[i % names.size()];
        // The divisors 7, 3 and 5 keep the columns out of step, so matches fall on different
        // fields from row to row. Row 333 gets Nome Luca (333 / 7 = 47, 47 % 12 = 11), Cognome
        // "333 *", Telefono 333 and an empty TelefonoCell and Note, so the text 333 finds it by
        // two fields.
        rows.push_back({names[(i / 7) % names.size()],
                        QString("%1 %2").arg(i).arg(name),
                        phones[i % phones.size()],
                        phones[(i / 3) % phones.size()],
                        "",
                        notes[(i / 5) % notes.size()]});
    }
    return rows;
}

} // namespace

class TestQuickSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buildsFilter_data();
    void buildsFilter();
    void selects_data();
    void selects();
    void installsInOrder();
    void tableLackingSearchedField();
    void memoAmongSearchedFields();
    void tableThatDoesNotOpen();
    void walksAsTheEngineReads();

private:
    // Creates ..\Pennadex\PennadexParadox.DB seen from the work directory, which becomes current.
    void createContacts(const std::vector<paradox::FieldSpec>& fields, const std::vector<QStringList>& rows);
    // The Cognome of every record the table shows, in order.
    static QStringList shown(TTable& table);

    // Replaced by the next init(), so a table written by one test is not there for another.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

void TestQuickSearch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("Pennadex"));
    QVERIFY(QDir(m_dir->path()).mkpath("work"));
    // Has to be read before the change below, as cleanup() returns to it.
    m_previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path() + "/work"));
}

void TestQuickSearch::cleanup()
{
    // Leaves the temporary tree before the next init() replaces m_dir and so deletes that tree.
    QDir::setCurrent(m_previous);
}

void TestQuickSearch::createContacts(const std::vector<paradox::FieldSpec>& fields,
                                     const std::vector<QStringList>& rows)
{
    fixture::createTable(m_dir->path() + "/Pennadex/PennadexParadox.DB", fields, rows);
}

QStringList TestQuickSearch::shown(TTable& table)
{
    QStringList names;
    // First() starts from the top wherever install() or an earlier walk left the cursor. The walk
    // ends at Eof, so a caller that needs a current record has to move again.
    for (table.First(); !table.Eof(); table.Next())
        names << table.FieldByName("Cognome")->AsString();
    return names;
}

void TestQuickSearch::buildsFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filter");
    QTest::newRow("plain") << "ros"
                           << "NOME='ros*' or COGNOME='ros*' or TELEFONO='ros*' or TELEFONOCELL='ros*' or NOTE='ros*'";
    // An apostrophe is doubled to stay inside the quoted constant: the three typed here become
    // six.
    QTest::newRow("quotes doubled") << "D'Angelo ''"
                                    << "NOME='D''Angelo ''''*' or COGNOME='D''Angelo ''''*' or "
                                       "TELEFONO='D''Angelo ''''*' or TELEFONOCELL='D''Angelo ''''*' or "
                                       "NOTE='D''Angelo ''''*'";
    // Empty text leaves a lone asterisk, which the filter compares as a literal character and not
    // as a prefix of everything; selects() shows the result.
    QTest::newRow("empty") << ""
                           << "NOME='*' or COGNOME='*' or TELEFONO='*' or TELEFONOCELL='*' or NOTE='*'";
}

void TestQuickSearch::buildsFilter()
{
    QFETCH(QString, text);
    QFETCH(QString, filter);
    QCOMPARE(QuickSearch::buildFilter(text), filter);
}

void TestQuickSearch::selects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("ros: prefixes in any case") << "ros" << QStringList{"Rossi", "Bianchi", "Ros Marino"};
    // Blu has 333 only further inside both numbers, and Gialli has it in TelefonoAltro, which the
    // filter doesn't name, so neither is found.
    QTest::newRow("333: phone and mobile prefixes only") << "333" << QStringList{"Verdi", "Neri"};
    QTest::newRow("e-mail is not searched") << "rossi@" << QStringList{};
    QTest::newRow("apostrophe as typed") << "d'ang" << QStringList{"D'Angelo"};
    QTest::newRow("lone apostrophe") << "'" << QStringList{};
    QTest::newRow("trailing space") << "Ros " << QStringList{"Ros Marino"};
    // The constant becomes a**: the last asterisk marks a prefix and the typed one must be in the
    // field, so Alba and Anna stay out and A*lfa matches.
    QTest::newRow("a* is two characters") << "a*" << QStringList{"Stella"};
    QTest::newRow("empty text: fields equal to *") << "" << QStringList{"Asterisco"};
    QTest::newRow("accents folded") << "nicolo" << QStringList{"D'Angelo"};
    QTest::newRow("accented text") << "NICOL\u00D2" << QStringList{"D'Angelo"};
    QTest::newRow("254 characters: prefix") << QString(254, u'x') << QStringList{"Cinque", "Quattro"};
    // The constant is 255 x and the added asterisk, which still counts as the 256th character.
    // Quattro's note is one x short of the prefix.
    QTest::newRow("255 characters: prefix of all 255") << x255 << QStringList{"Cinque"};
    // The added asterisk is now the 257th character and is lost, so the comparison is with a whole
    // value, cut to 255 characters, and Cinque's note equals it.
    QTest::newRow("256 characters: whole field, first 255") << QString(256, u'x') << QStringList{"Cinque"};
    // The typed asterisk is the 256th character and takes the wildcard's place; the one added
    // behind it is dropped.
    QTest::newRow("256th character an asterisk: 255 prefix") << x255 + "*" << QStringList{"Cinque"};
    QTest::newRow("300 characters: whole field, first 255") << QString(299, u'x') + "y" << QStringList{"Cinque"};
    // The y comes first, within the 255 characters that are compared, whereas in the row before it
    // lies beyond them and changes nothing.
    QTest::newRow("300 characters, no such field") << "y" + QString(299, u'x') << QStringList{};
}

void TestQuickSearch::selects()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    createContacts(fixture::contactFields(), kContacts);
    TTable table;
    table.setObjectName("TableLista");
    ContactTable::configure(table);
    QuickSearch::install(table, text);
    QVERIFY(table.Filtered());
    QCOMPARE(shown(table), expected);
}

void TestQuickSearch::installsInOrder()
{
    createContacts(fixture::contactFields(), kContacts);
    TTable table;
    ContactTable::configure(table);
    bool openWhenRead = false;
    // Passing the text as a function lets the test look at the table at the moment install() asks
    // for it: already open, with no filter set yet.
    QuickSearch::install(table, [&] {
        openWhenRead = table.Active() && table.Filter().isEmpty();
        return QStringLiteral("luca");
    });
    QVERIFY(openWhenRead);
    QCOMPARE(table.Filter(), QuickSearch::buildFilter("luca"));
    QCOMPARE(table.FieldByName("Nome")->AsString(), QString("Luca")); // the first match is current
    QVERIFY(table.Bof());
}

void TestQuickSearch::tableLackingSearchedField()
{
    auto fields = fixture::contactFields();
    // The filter names five fields, and with this one gone four of them still exist; a single
    // missing field is enough to refuse the whole filter.
    fields.erase(fields.begin() + 3); // TelefonoCell
    createContacts(fields, {{"Mario", "Rossi"}, {"Anna", "Verdi"}});
    TTable table;
    // The object name is what the expected error message starts with.
    table.setObjectName("TableLista");
    ContactTable::configure(table);
    try {
        QuickSearch::install(table, "ros");
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("TableLista: Field 'TELEFONOCELL' not found"));
    }
    // The error comes after the table was opened, so it stays open and unfiltered, and both
    // contacts still show.
    QVERIFY(table.Active());
    QVERIFY(table.Filter().isEmpty());
    QVERIFY(!table.Filtered());
    QCOMPARE(shown(table), QStringList({"Rossi", "Verdi"}));
}

void TestQuickSearch::memoAmongSearchedFields()
{
    auto fields = fixture::contactFields();
    // The row below gives no value for Note, so the refusal comes from the field's type and not
    // from its content.
    fields[5] = {"Note", paradox::FieldType::Memo, 10, false};
    createContacts(fields, {{"Mario", "Rossi"}});
    TTable table;
    table.setObjectName("TableLista");
    ContactTable::configure(table);
    try {
        QuickSearch::install(table, "ros");
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("Type mismatch in expression"));
    }
    QVERIFY(!table.Filtered());
    QCOMPARE(shown(table), QStringList{"Rossi"});
}

void TestQuickSearch::tableThatDoesNotOpen()
{
    // No table was created, so install() fails while opening, with the engine's error and not the
    // component's. The function giving the text must not have been called by then.
    TTable table;
    table.setObjectName("TableLista");
    ContactTable::configure(table);
    bool read = false;
    try {
        QuickSearch::install(table, [&] {
            read = true;
            return QString();
        });
        QFAIL("no error");
    } catch (const paradox::Error& e) {
        QCOMPARE(e.code(), paradox::ErrorCode::TableNotFound);
    }
    QVERIFY(!read);
    QVERIFY(!table.Active());
    QVERIFY(table.Filter().isEmpty());
    QVERIFY(!table.Filtered());
}

// The component's walk through a filtered table, forward and backward, shows the records that the filter's tree of
// comparisons passes as the engine reads them one by one.
void TestQuickSearch::walksAsTheEngineReads()
{
    createContacts(fixture::contactFields(), manyContacts());
    const auto path = (m_dir->path() + "/Pennadex/PennadexParadox.DB").toStdString();
    const auto engine = paradox::Table::open(path, paradox::OpenOptions{true, false, {}});
    filter::Schema schema;
    schema.fields = engine->fields();
    schema.collation = engine->collation();
    // Constants go through the opened table's own encoding and collation, so the tree compares
    // them with the record's bytes as the engine stores them.
    schema.encode = [&](std::string_view utf8, std::string& out) { return engine->tryEncode(utf8, out); };
    schema.parseValue
        = [](std::string_view text, const paradox::Field& field) { return paradox::parseValue(text, field); };
    const int surname = engine->findField("Cognome");

    TTable table;
    ContactTable::configure(table);
    for (const QString text : {"ros", "333", "d'a", "", "nicol\u00F2", "r", "zz"}) {
        const auto expr = filter::parse(QuickSearch::buildFilter(text));
        // The last option turns flattening off, so the expected records come from the tree itself
        // and not from the flat form.
        const auto tree = filter::compile(expr.get(), schema, filter::Options{true, false, false});
        QStringList expected;
        for (auto row = engine->first(); row; row = engine->next(*row)) {
            const auto record = engine->record(*row);
            // Every Cognome is unique, so equal lists of them mean the same records in the same
            // order.
            if (tree(record.data()))
                expected << QString::fromStdString(std::get<std::string>(engine->value(record, surname)));
        }

        QuickSearch::install(table, text);
        QCOMPARE(shown(table), expected);
        QStringList backward;
        // Prepending puts the backward walk into table order, so both directions are held against
        // one list. For zz, which nothing matches, the cursor must be at Bof right after Last().
        for (table.Last(); !table.Bof(); table.Prior())
            backward.prepend(table.FieldByName("Cognome")->AsString());
        QCOMPARE(backward, expected);
        // The next text is installed on the same table while it is still open, so filtering is
        // switched off first.
        table.SetFiltered(false);
    }
}

QTEST_GUILESS_MAIN(TestQuickSearch)
#include "TestQuickSearch.moc"

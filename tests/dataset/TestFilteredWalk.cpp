// SPDX-License-Identifier: GPL-3.0-or-later
// A filtered walk over tables large enough for the component's read-ahead to fill up and to stop short.
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/FileSystems.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString kTable = QStringLiteral("Contatti.DB");
}

class TestFilteredWalk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void filteredWalkAcrossLongStretches_data();
    void filteredWalkAcrossLongStretches();

private:
    QString path() const { return m_dir->path() + u'/' + kTable; }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFilteredWalk::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFilteredWalk::filteredWalkAcrossLongStretches_data()
{
    // Runs of matching ("k") and other ("h") records: more matches in a row than one read-ahead holds, and gaps
    // longer than the stretch a read-ahead covers once it holds a match, ending on a match and on a gap.
    QTest::addColumn<QList<int>>("runs"); // alternating lengths, starting with matches
    QTest::newRow("many matches, long gaps") << QList<int>{700, 17000, 600, 20};
    QTest::newRow("gaps around the stretch") << QList<int>{0, 16390, 2, 16383, 1};
    // A read-ahead that starts further than its stretch before its first match, which shares its block with the
    // next ones.
    QTest::newRow("matches far after the last one") << QList<int>{1, 40000, 5, 10};
}

void TestFilteredWalk::filteredWalkAcrossLongStretches()
{
    QFETCH(QList<int>, runs);
    paradox::TableSpec design;
    design.fields = {{"Nome", paradox::FieldType::Alpha, 8, false}};
    design.blockSizeKb = 1;
    // Tens of thousands of inserts, whose durability plays no part here: written without syncs.
    testfiles::NoSyncFileSystem noSync;
    paradox::Table::create(path().toStdString(), design, &noSync);
    QStringList expected;
    {
        paradox::OpenOptions options;
        options.fileSystem = &noSync;
        auto table = paradox::Table::open(path().toStdString(), options);
        int n = 0;
        for (qsizetype r = 0; r < runs.size(); ++r) {
            for (int i = 0; i < runs[r]; ++i, ++n) {
                const QString name = QString(r % 2 ? "h%1" : "k%1").arg(n);
                table->insert({paradox::Value(name.toStdString())});
                if (r % 2 == 0)
                    expected << name;
            }
        }
    }
    // One row on screen, as a search walks its matches, and a grid's window of five.
    for (int window : {1, 5}) {
        TTable t;
        t.SetDatabaseName(fixture::databaseName(m_dir->path()));
        t.SetTableName(kTable);
        t.SetBufferCount(window);
        t.Open();
        t.SetFilter("Nome = 'k*'");
        t.SetFiltered(true);

        QStringList forward;
        for (; !t.Eof(); t.Next())
            forward << t.FieldByName("Nome")->AsString();
        QCOMPARE(forward.size(), expected.size());
        QCOMPARE(forward, expected);

        // Backwards from the end, and forwards again from a record in the middle: the read-ahead must not skip or
        // repeat a match after the cursor turned.
        QStringList backward;
        for (t.Last(); !t.Bof(); t.Prior())
            backward.prepend(t.FieldByName("Nome")->AsString());
        QCOMPARE(backward, expected);
        const qsizetype middle = expected.size() / 2;
        t.First();
        QCOMPARE(t.MoveBy(int(middle)), int(middle));
        QStringList rest;
        for (; !t.Eof(); t.Next())
            rest << t.FieldByName("Nome")->AsString();
        QCOMPARE(rest, expected.mid(middle));
    }
}

QTEST_GUILESS_MAIN(TestFilteredWalk)
#include "TestFilteredWalk.moc"

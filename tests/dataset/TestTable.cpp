// SPDX-License-Identifier: GPL-3.0-or-later
// The table component on real tables: cursor flags and states as the navigator reads them, editing, errors,
// several components on one table, read-only tables, closing with a pending change, the record window.
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/FileSystems.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using Action = std::function<void(TTable&)>;
Q_DECLARE_METATYPE(Action)

namespace {

const QString kTable = QStringLiteral("Contatti.DB");

// The navigator's buttons that the table's flags enable, by the navigator's rules.
QString enabledButtons(const TTable& t)
{
    if (!t.Active())
        return {};
    const bool editing = t.State() == TDataSetState::dsEdit || t.State() == TDataSetState::dsInsert;
    QStringList on;
    if (!t.Bof())
        on << "First"
           << "Prior";
    if (!t.Eof())
        on << "Next"
           << "Last";
    if (t.CanModify()) {
        on << "Insert";
        if (!(t.Bof() && t.Eof()))
            on << "Delete";
        if (!editing)
            on << "Edit";
        else
            on << "Post"
               << "Cancel";
        on << "Refresh";
    }
    return on.join(u' ');
}

QString stateName(TDataSetState state)
{
    switch (state) {
    case TDataSetState::dsInactive:
        return "closed";
    case TDataSetState::dsBrowse:
        return "browse";
    case TDataSetState::dsEdit:
        return "edit";
    case TDataSetState::dsInsert:
        return "insert";
    }
    return {};
}

// Runs a script of one-letter operations: F L N P (moves), I A E (insert, append, edit), O (post), C (cancel),
// D (delete), R (refresh), =x (sets Nome to x).
void run(TTable& t, const QString& script)
{
    for (const QString& op : script.split(u' ', Qt::SkipEmptyParts)) {
        switch (op.at(0).toLatin1()) {
        case 'F':
            t.First();
            break;
        case 'L':
            t.Last();
            break;
        case 'N':
            t.Next();
            break;
        case 'P':
            t.Prior();
            break;
        case 'I':
            t.Insert();
            break;
        case 'A':
            t.Append();
            break;
        case 'E':
            t.Edit();
            break;
        case 'O':
            t.Post();
            break;
        case 'C':
            t.Cancel();
            break;
        case 'D':
            t.Delete();
            break;
        case 'R':
            t.Refresh();
            break;
        case '=':
            t.FieldByName("Nome")->SetAsString(op.mid(1));
            break;
        default:
            QTest::qFail(qPrintable("unknown operation " + op), __FILE__, __LINE__);
        }
    }
}

// The rows of T's record window by their Nome, the current one in brackets.
QString windowText(const TTable& t)
{
    QStringList rows;
    for (int r = 0; r < t.RecordCountInBuffer(); ++r) {
        const QString name = t.DisplayText(r, 0);
        rows << (r == t.ActiveRecord() ? u'[' + name + u']' : name);
    }
    return rows.join(u' ');
}

// Inserts a record before n04 of the table at PATH in another process, which is ended just before its write
// reaches the header: block 2 (n04-n07) is split, its second half moved to a new block linked in between blocks 2
// and 3, and the header is as it was. The step to stop at is found by the same write on a copy in SCRATCH.
void splitBlockTwoAndDie(const QString& path, const QString& scratch)
{
    auto insertBeforeN04 = [](paradox::Table& table) {
        std::optional<paradox::RowId> before;
        for (auto row = table.first(); row && !before; row = table.next(*row)) {
            if (table.value(table.record(*row), 0) == paradox::Value(std::string("n04")))
                before = row;
        }
        std::vector<paradox::Value> values(table.fields().size());
        values[0] = std::string("inserted");
        table.insert(values, before);
    };
    const std::filesystem::path copy = std::filesystem::path(scratch.toStdString()) / "Contatti.DB";
    std::filesystem::copy_file(path.toStdString(), copy);
    std::size_t headerStep = 0;
    {
        auto table = paradox::Table::open(copy);
        paradox::faults::arm(paradox::faults::Action::Kill, ~std::uint64_t{0}); // counts the steps, stops none
        insertBeforeN04(*table);
        const auto steps = paradox::faults::steps();
        paradox::faults::disarm();
        // The header is the write just before the table's first sync.
        for (std::size_t i = 1; i < steps.size() && headerStep == 0; ++i) {
            if (steps[i].kind == paradox::faults::StepKind::Sync && steps[i].path == copy
                && steps[i - 1].kind == paradox::faults::StepKind::Write && steps[i - 1].path == copy)
                headerStep = i; // steps count from 1: the write's own number
        }
    }
    QVERIFY(headerStep > 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        try {
            auto table = paradox::Table::open(path.toStdString());
            paradox::faults::arm(paradox::faults::Action::Kill, headerStep);
            insertBeforeN04(*table);
        } catch (...) { }
        ::_exit(1); // not ended at the header: the test fails below
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), paradox::faults::kKilledExit);
}

// Points block 3 of the table at PATH back at block 9 instead of 2, writing in place as damage would, and moves the
// file's time on, so that the engine sees that the file changed since it last read it.
void breakChainBeforeBlockThree(const QString& path)
{
    int headerSize = 0;
    int blockSize = 0;
    {
        auto table = paradox::Table::open(path.toStdString(), paradox::OpenOptions{true, false, {}});
        headerSize = table->info().headerSize;
        blockSize = table->info().blockSize;
    }
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const unsigned char prev[2] = {9, 0};
    const bool written = ::pwrite(fd, prev, 2, off_t(headerSize) + 2 * off_t(blockSize) + 2) == 2;
    struct stat st
    {
    };
    const bool statted = ::fstat(fd, &st) == 0;
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    const bool touched = statted && ::futimens(fd, times) == 0;
    ::close(fd);
    QVERIFY(written);
    QVERIFY(touched);
}

} // namespace

class TestTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void navigatorStates_data();
    void navigatorStates();
    void errors_data();
    void errors();
    void opensDirectoryAsWritten();
    void sharesDatabaseIgnoringCase();
    void twoComponentsOnOneTable();
    void editLocksTheRecord();
    void editEndsReleaseTheLock_data();
    void editEndsReleaseTheLock();
    void deleteOfRecordChangedElsewhere_data();
    void deleteOfRecordChangedElsewhere();
    void readOnlyTable_data();
    void readOnlyTable();
    void requiredField();
    void closeEndsPendingChange_data();
    void closeEndsPendingChange();
    void destructorPostsChange();
    void filterErrorKeepsPreviousFilter();
    void filterMovesToFirstMatch();
    void filterOnOtherFieldTypes_data();
    void filterOnOtherFieldTypes();
    void datesBeforeYearOneInAnotherProgramsTable();
    void recordWindow();
    void fieldInput();
    void dataSourceRelays();
    void randomOperationsMatchModel_data();
    void randomOperationsMatchModel();
    void filteredWalkSeesChangesElsewhere_data();
    void filteredWalkSeesChangesElsewhere();
    void filteredWalkFollowsNewFilter();
    void fieldTextOfEveryLength_data();
    void fieldTextOfEveryLength();
    void scrollSignalReachesLateListeners();
    void moveMeetsStaleView_data();
    void moveMeetsStaleView();
    void corruptionMetByAMoveComesThrough();
    void refindingMeetsDamage_data();
    void refindingMeetsDamage();

private:
    // A fresh table in its own directory with Nome values NAMES, opened by a component named TableLista.
    std::unique_ptr<TTable> open(const QStringList& names, const QString& objectName = "TableLista");
    // Another component on the table open() made, opened, as a second window or another user would have it.
    std::unique_ptr<TTable> openAgain() const;
    QString path() const { return m_dir->path() + u'/' + kTable; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTable::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<TTable> TestTable::open(const QStringList& names, const QString& objectName)
{
    std::vector<QStringList> rows;
    for (const QString& name : names)
        rows.push_back({name});
    fixture::createTable(path(), fixture::contactFields(), rows);
    auto t = std::make_unique<TTable>();
    t->setObjectName(objectName);
    t->SetDatabaseName(fixture::databaseName(m_dir->path()));
    t->SetTableName(kTable);
    t->Open();
    return t;
}

std::unique_ptr<TTable> TestTable::openAgain() const
{
    auto t = std::make_unique<TTable>();
    t->SetDatabaseName(fixture::databaseName(m_dir->path()));
    t->SetTableName(kTable);
    t->Open();
    return t;
}

void TestTable::navigatorStates_data()
{
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("stored");

    const QString all = "First Prior Next Last Insert Delete Edit Refresh";
    // Empty table: at the beginning and the end at once; Edit starts a new record.
    QTest::newRow("empty: open") << ""
                                 << ""
                                 << "Insert Edit Refresh"
                                 << "browse"
                                 << ""
                                 << "";
    QTest::newRow("empty: edit inserts") << ""
                                         << "E"
                                         << "Insert Post Cancel Refresh"
                                         << "insert"
                                         << ""
                                         << "";
    QTest::newRow("empty: edit, post") << ""
                                       << "E =x O" << all << "browse"
                                       << "x"
                                       << "x";
    QTest::newRow("empty: insert, cancel") << ""
                                           << "I C"
                                           << "Insert Edit Refresh"
                                           << "browse"
                                           << ""
                                           << "";
    QTest::newRow("empty: append, post") << ""
                                         << "A =x O" << all << "browse"
                                         << "x"
                                         << "x";
    QTest::newRow("empty: moves stay put") << ""
                                           << "N P L F"
                                           << "Insert Edit Refresh"
                                           << "browse"
                                           << ""
                                           << "";
    // One record.
    QTest::newRow("one: open") << "a"
                               << ""
                               << "Next Last Insert Delete Edit Refresh"
                               << "browse"
                               << "a"
                               << "a";
    QTest::newRow("one: next sets eof") << "a"
                                        << "N"
                                        << "First Prior Insert Delete Edit Refresh"
                                        << "browse"
                                        << "a"
                                        << "a";
    QTest::newRow("one: next, prior sets bof") << "a"
                                               << "N P"
                                               << "Next Last Insert Delete Edit Refresh"
                                               << "browse"
                                               << "a"
                                               << "a";
    QTest::newRow("one: last") << "a"
                               << "L"
                               << "First Prior Insert Delete Edit Refresh"
                               << "browse"
                               << "a"
                               << "a";
    QTest::newRow("one: edit") << "a"
                               << "E"
                               << "Next Last Insert Delete Post Cancel Refresh"
                               << "edit"
                               << "a"
                               << "a";
    QTest::newRow("one: changed edit posted by moving") << "a"
                                                        << "E =z N"
                                                        << "First Prior Insert Delete Edit Refresh"
                                                        << "browse"
                                                        << "z"
                                                        << "z";
    QTest::newRow("one: unchanged edit cancelled by moving") << "a"
                                                             << "E N"
                                                             << "First Prior Insert Delete Edit Refresh"
                                                             << "browse"
                                                             << "a"
                                                             << "a";
    QTest::newRow("one: delete empties") << "a"
                                         << "D"
                                         << "Insert Edit Refresh"
                                         << "browse"
                                         << ""
                                         << "";
    QTest::newRow("one: insert before") << "a"
                                        << "I =x O" << all << "browse"
                                        << "x"
                                        << "x,a";
    QTest::newRow("one: append after") << "a"
                                       << "A =x O" << all << "browse"
                                       << "x"
                                       << "a,x";
    QTest::newRow("one: append is at the end") << "a"
                                               << "A"
                                               << "First Prior Insert Delete Post Cancel Refresh"
                                               << "insert"
                                               << ""
                                               << "a";
    QTest::newRow("one: delete cancels an insert") << "a"
                                                   << "I =x D" << all << "browse"
                                                   << "a"
                                                   << "a";
    QTest::newRow("one: post, post again refused") << "a"
                                                   << "E =b O" << all << "browse"
                                                   << "b"
                                                   << "b";
    // Several records.
    QTest::newRow("three: next") << "a,b,c"
                                 << "N" << all << "browse"
                                 << "b"
                                 << "a,b,c";
    QTest::newRow("three: next past the end") << "a,b,c"
                                              << "N N N"
                                              << "First Prior Insert Delete Edit Refresh"
                                              << "browse"
                                              << "c"
                                              << "a,b,c";
    QTest::newRow("three: last, prior") << "a,b,c"
                                        << "L P" << all << "browse"
                                        << "b"
                                        << "a,b,c";
    QTest::newRow("three: prior before the start") << "a,b,c"
                                                   << "N P P"
                                                   << "Next Last Insert Delete Edit Refresh"
                                                   << "browse"
                                                   << "a"
                                                   << "a,b,c";
    QTest::newRow("three: insert in the middle") << "a,b,c"
                                                 << "N I =x O" << all << "browse"
                                                 << "x"
                                                 << "a,x,b,c";
    QTest::newRow("three: insert posted by moving") << "a,b,c"
                                                    << "N I =x P" << all << "browse"
                                                    << "a"
                                                    << "a,x,b,c";
    QTest::newRow("three: empty insert cancelled by moving") << "a,b,c"
                                                             << "N I F"
                                                             << "Next Last Insert Delete Edit Refresh"
                                                             << "browse"
                                                             << "a"
                                                             << "a,b,c";
    QTest::newRow("three: delete moves to the next") << "a,b,c"
                                                     << "N D" << all << "browse"
                                                     << "c"
                                                     << "a,c";
    QTest::newRow("three: delete the last moves back") << "a,b,c"
                                                       << "L D" << all << "browse"
                                                       << "b"
                                                       << "a,b";
    QTest::newRow("three: cancel an edit") << "a,b,c"
                                           << "N E =y C" << all << "browse"
                                           << "b"
                                           << "a,b,c";
    QTest::newRow("three: first posts an edit") << "a,b,c"
                                                << "N E =y F"
                                                << "Next Last Insert Delete Edit Refresh"
                                                << "browse"
                                                << "a"
                                                << "a,y,c";
    QTest::newRow("three: refresh posts an edit") << "a,b,c"
                                                  << "N E =q R" << all << "browse"
                                                  << "q"
                                                  << "a,q,c";
    QTest::newRow("three: refresh keeps the record") << "a,b,c"
                                                     << "N R" << all << "browse"
                                                     << "b"
                                                     << "a,b,c";
    QTest::newRow("three: setting a field edits") << "a,b,c"
                                                  << "N =w"
                                                  << "First Prior Next Last Insert Delete Post Cancel Refresh"
                                                  << "edit"
                                                  << "w"
                                                  << "a,b,c";
}

void TestTable::navigatorStates()
{
    QFETCH(QString, records);
    QFETCH(QString, script);
    QFETCH(QString, buttons);
    QFETCH(QString, state);
    QFETCH(QString, current);
    QFETCH(QString, stored);

    auto t = open(records.split(u',', Qt::SkipEmptyParts));
    run(*t, script);
    QCOMPARE(enabledButtons(*t), buttons);
    QCOMPARE(stateName(t->State()), state);
    QCOMPARE(t->FieldByName("nome")->AsString(), current);
    QCOMPARE(fixture::column(path()).join(u','), stored);
}

void TestTable::errors_data()
{
    QTest::addColumn<QString>("records");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("message");

    QTest::newRow("delete on empty") << "" << Action([](TTable& t) { t.Delete(); })
                                     << "TableLista: Cannot perform this operation on an empty dataset";
    QTest::newRow("post while browsing") << "a" << Action([](TTable& t) { t.Post(); })
                                         << "TableLista: Dataset not in edit or insert mode";
    QTest::newRow("unknown field, as written")
        << "a" << Action([](TTable& t) { t.FieldByName("CELLULARE"); }) << "TableLista: Field 'CELLULARE' not found";
    QTest::newRow("closed table") << "a" << Action([](TTable& t) {
        t.Close();
        t.Next();
    }) << "TableLista: Cannot perform this operation on a closed dataset";
    QTest::newRow("settings of an open table") << "a" << Action([](TTable& t) { t.SetTableName("Altro.DB"); })
                                               << "TableLista: Cannot perform this operation on an open dataset";
    QTest::newRow("read-only component") << "a" << Action([](TTable& t) {
        t.Close();
        t.SetReadOnly(true);
        t.Open();
        t.Edit();
    }) << "TableLista: Cannot modify a read-only dataset";
    QTest::newRow("alias") << "" << Action([](TTable& t) {
        t.Close();
        t.SetDatabaseName("Pennadex");
        t.Open();
    }) << "TableLista: Unknown database 'Pennadex': there is no alias of that name";
    QTest::newRow("other table type") << "" << Action([](TTable& t) {
        t.Close();
        t.SetTableName("Rubrica.dbf");
        t.Open();
    }) << "TableLista: Table 'Rubrica.dbf' is of an unsupported type: only Paradox tables (.DB) can be opened";
    QTest::newRow("table name too long") << "" << Action([](TTable& t) {
        t.Close();
        t.SetTableName(QString(258, u'n') + ".DB");
        t.Open();
    }) << "TableLista: Table name is too long: at most 260 characters";
    QTest::newRow("too long for the field")
        << "a" << Action([](TTable& t) { t.FieldByName("Telefono")->SetAsString(QString(21, u'1')); })
        << "TableLista: Field 'Telefono' holds at most 20 characters";
    QTest::newRow("no name, no prefix") << "a" << Action([](TTable& t) {
        t.setObjectName(QString());
        t.FieldByName("X");
    }) << "Field 'X' not found";
}

void TestTable::errors()
{
    QFETCH(QString, records);
    QFETCH(Action, action);
    QFETCH(QString, message);
    auto t = open(records.split(u',', Qt::SkipEmptyParts));
    try {
        action(*t);
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), message);
    }
}

void TestTable::opensDirectoryAsWritten()
{
    // "..\Pennadex" from a sibling directory, never made absolute; a missing directory is the engine's error.
    QVERIFY(QDir(m_dir->path()).mkpath("Pennadex"));
    QVERIFY(QDir(m_dir->path()).mkpath("work"));
    fixture::createTable(m_dir->path() + "/Pennadex/PennadexParadox.DB", fixture::contactFields(), {{"Rosa"}});
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path() + "/work"));
    TTable t;
    t.setObjectName("TableLista");
    t.SetDatabaseName("..\\Pennadex");
    t.SetTableName("pennadexparadox.db"); // extension in any case
    t.SetTableName("PennadexParadox.DB");
    t.Open();
    QCOMPARE(t.FieldByName("Nome")->AsString(), QString("Rosa"));

    TTable missing;
    missing.SetDatabaseName("..\\Assente");
    missing.SetTableName("PennadexParadox.DB");
    try {
        missing.Open();
        QFAIL("no error");
    } catch (const paradox::Error& e) {
        QCOMPARE(e.code(), paradox::ErrorCode::PathNotFound);
        QCOMPARE(QString::fromUtf8(e.what()), QString("Path not found.\nFile: ../Assente/PennadexParadox.DB"));
    }
    QVERIFY(!missing.Active());
    QDir::setCurrent(previous);
}

void TestTable::sharesDatabaseIgnoringCase()
{
    // The first open fixes the directory for every later name that differs only in letter case.
    auto first = open({"a"});
    TTable second;
    second.SetDatabaseName(fixture::databaseName(m_dir->path()).toUpper());
    second.SetTableName(kTable);
    second.Open();
    QCOMPARE(second.FieldByName("Nome")->AsString(), QString("a"));
}

void TestTable::twoComponentsOnOneTable()
{
    auto a = open({"a", "b", "c"});
    auto b = openAgain();

    // Own cursors and states.
    a->Next();
    b->Last();
    QCOMPARE(a->FieldByName("Nome")->AsString(), QString("b"));
    QCOMPARE(b->FieldByName("Nome")->AsString(), QString("c"));
    a->Edit();
    QCOMPARE(b->State(), TDataSetState::dsBrowse);
    a->FieldByName("Nome")->SetAsString("B");
    a->Post();

    // B sees the change once it re-reads, and its current record stays current.
    b->Refresh();
    QCOMPARE(b->FieldByName("Nome")->AsString(), QString("c"));
    b->Prior();
    QCOMPARE(b->FieldByName("Nome")->AsString(), QString("B"));

    // A record appended through B shows in A when A moves.
    b->Append();
    b->FieldByName("Nome")->SetAsString("d");
    b->Post();
    a->Last();
    QCOMPARE(a->FieldByName("Nome")->AsString(), QString("d"));

    // Each its own filter.
    a->SetFilterOptions(TTable::foCaseInsensitive);
    a->SetFilter("Nome = 'b'");
    a->SetFiltered(true);
    QCOMPARE(a->FieldByName("Nome")->AsString(), QString("B"));
    a->Next();
    QVERIFY(a->Eof());
    b->First();
    b->Next();
    b->Next();
    QCOMPARE(b->FieldByName("Nome")->AsString(), QString("c"));

    // The current record deleted elsewhere: Refresh moves on to the record after it.
    b->Prior();
    auto c = openAgain();
    c->Next();
    QCOMPARE(c->FieldByName("Nome")->AsString(), QString("B"));
    c->Delete();
    b->Refresh();
    QCOMPARE(b->FieldByName("Nome")->AsString(), QString("c"));
    QCOMPARE(fixture::column(path()).join(u','), QString("a,c,d"));
}

void TestTable::editLocksTheRecord()
{
    auto a = open({"a", "b", "c"});
    auto b = openAgain();

    a->Next();
    a->Edit();
    b->Next();
    for (const Action& other : {Action([](TTable& t) { t.Edit(); }),
                                Action([](TTable& t) { t.FieldByName("Nome")->SetAsString("mine"); }),
                                Action([](TTable& t) { t.Delete(); })}) {
        try {
            other(*b);
            QFAIL("the locked record was changed");
        } catch (const paradox::Error& e) {
            QCOMPARE(e.code(), paradox::ErrorCode::RecordLocked);
            QCOMPARE(QString::fromUtf8(e.what()), "Record locked by another user.\nTable: " + path());
        }
        QCOMPARE(b->State(), TDataSetState::dsBrowse);
    }
    // Other records stay free, and the holder posts.
    b->Next();
    b->Edit();
    b->FieldByName("Nome")->SetAsString("C");
    b->Post();
    a->FieldByName("Nome")->SetAsString("B");
    a->Post();
    QCOMPARE(fixture::column(path()).join(u','), QString("a,B,C"));
}

void TestTable::editEndsReleaseTheLock_data()
{
    QTest::addColumn<Action>("end"); // none: the component is destroyed
    QTest::addColumn<QString>("nomes");
    QTest::addColumn<int>("gone"); // the error B's first Edit meets, 0 for none

    QTest::newRow("post") << Action([](TTable& t) {
        t.FieldByName("Nome")->SetAsString("B");
        t.Post();
        // An unkeyed record whose first field changed counts as another record: b was deleted.
    }) << "a,B,c" << int(paradox::ErrorCode::RecordDeleted);
    QTest::newRow("cancel") << Action([](TTable& t) {
        t.FieldByName("Nome")->SetAsString("B");
        t.Cancel();
    }) << "a,b,c" << 0;
    QTest::newRow("moving away unchanged") << Action([](TTable& t) { t.Next(); }) << "a,b,c" << 0;
    QTest::newRow("delete") << Action([](TTable& t) { t.Delete(); }) << "a,c" << int(paradox::ErrorCode::RecordDeleted);
    QTest::newRow("close") << Action([](TTable& t) { t.Close(); }) << "a,b,c" << 0;
    QTest::newRow("destruction") << Action() << "a,b,c" << 0;
}

void TestTable::editEndsReleaseTheLock()
{
    QFETCH(Action, end);
    QFETCH(QString, nomes);
    QFETCH(int, gone);

    auto a = open({"a", "b", "c"});
    auto b = openAgain();
    b->Next();

    a->Next();
    a->Edit();
    QVERIFY_THROWS_EXCEPTION(paradox::Error, b->Edit());
    if (end)
        end(*a);
    else
        a.reset();
    // When A changed or deleted the record, B's edit of it does not start: B is told, and now shows the record
    // in that place, which it can edit (after a post, the record as written: its lock was not kept).
    if (gone) {
        try {
            b->Edit();
            QFAIL("the edit of a record changed or deleted meanwhile started");
        } catch (const paradox::Error& e) {
            QCOMPARE(int(e.code()), gone);
        }
        QCOMPARE(b->State(), TDataSetState::dsBrowse);
    }
    b->Edit();
    QCOMPARE(b->State(), TDataSetState::dsEdit);
    b->Cancel();
    QCOMPARE(fixture::column(path()).join(u','), nomes);
}

void TestTable::deleteOfRecordChangedElsewhere_data()
{
    QTest::addColumn<Action>("meanwhile");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("changed") << Action([](TTable& other) {
        other.Last();
        other.FieldByName("Cognome")->SetAsString("z");
        other.Post();
    }) << int(paradox::ErrorCode::RecordChanged)
                             << "Record was changed by another user.";
    QTest::newRow("deleted") << Action([](TTable& other) {
        other.Last();
        other.Delete();
    }) << int(paradox::ErrorCode::RecordDeleted)
                             << "Record was deleted by another user.";
}

// The lost-update guard as the component meets it: a record that another cursor changed after this one read it
// is not deleted; Refresh shows the change.
void TestTable::deleteOfRecordChangedElsewhere()
{
    QFETCH(Action, meanwhile);
    QFETCH(int, code);
    QFETCH(QString, message);

    auto a = open({"a", "b"});
    auto other = openAgain();

    a->Last();
    meanwhile(*other);
    const QStringList before = fixture::column(path(), 1);
    try {
        a->Delete();
        QFAIL("no error");
    } catch (const paradox::Error& e) {
        QCOMPARE(int(e.code()), code);
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(message + "\n"), e.what());
    }
    QCOMPARE(a->State(), TDataSetState::dsBrowse);
    QCOMPARE(fixture::column(path(), 1), before);
}

void TestTable::readOnlyTable_data()
{
    QTest::addColumn<bool>("headerFlag");
    QTest::newRow("file not writable") << false;
    QTest::newRow("marked read-only in the header") << true;
}

void TestTable::readOnlyTable()
{
    QFETCH(bool, headerFlag);
    fixture::createTable(path(), fixture::contactFields(), {{"a"}});
    bool immutable = false;
    if (headerFlag) {
        std::fstream file(path().toStdString(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x38);
        file.put(1);
    } else {
        QVERIFY(::chmod(path().toLocal8Bit().constData(), 0444) == 0);
        if (::geteuid() == 0) {
            // Permissions do not stop root: make the file immutable instead.
            immutable = QProcess::execute("chattr", {"+i", path()}) == 0;
            if (!immutable)
                QSKIP("running as root without chattr: no way to make the file unwritable");
        }
    }
    auto cleanup = qScopeGuard([&] {
        if (immutable)
            QProcess::execute("chattr", {"-i", path()});
    });

    TTable t;
    t.setObjectName("TableLista");
    t.SetDatabaseName(fixture::databaseName(m_dir->path()));
    t.SetTableName(kTable);
    t.Open(); // no error: silently read-only
    QVERIFY(!t.ReadOnly());
    QVERIFY(!t.CanModify());
    QCOMPARE(enabledButtons(t), QString("Next Last"));
    QCOMPARE(t.FieldByName("Nome")->AsString(), QString("a"));
    for (const Action& refused : {Action([](TTable& x) { x.Edit(); }),
                                  Action([](TTable& x) { x.Insert(); }),
                                  Action([](TTable& x) { x.Delete(); }),
                                  Action([](TTable& x) { x.FieldByName("Nome")->SetAsString("b"); })}) {
        try {
            refused(t);
            QFAIL("no error");
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.Message(), QString("TableLista: Cannot modify a read-only dataset"));
        }
        QCOMPARE(t.State(), TDataSetState::dsBrowse);
    }
}

void TestTable::requiredField()
{
    // The shared sample's validity checks require its one field, BOOL.
    const QString sample = PENNADEX_SHARED_TESTDATA "/paradox/samples/fields/logical";
    if (!QFile::exists(sample + ".db"))
        QSKIP("the shared test data (paradox/samples/fields/logical.db) is not here");
    QVERIFY(QFile::copy(sample + ".db", m_dir->path() + "/Obbligo.DB"));
    QVERIFY(QFile::copy(sample + ".val", m_dir->path() + "/Obbligo.VAL"));
    QFile::setPermissions(m_dir->path() + "/Obbligo.DB", QFile::ReadOwner | QFile::WriteOwner);
    TTable t;
    t.setObjectName("TableLista");
    t.SetDatabaseName(fixture::databaseName(m_dir->path()));
    t.SetTableName("Obbligo.DB");
    t.Open();
    QVERIFY(t.FieldByName("bool")->Required());
    const int before = t.RecordCount();
    QSignalSpy focus(&t, &TTable::FocusControl);

    t.Append();
    try {
        t.Post();
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("TableLista: Field 'BOOL' must have a value"));
    }
    QCOMPARE(focus.size(), 1);
    QCOMPARE(focus.at(0).at(0).value<TField*>(), t.FieldByName("BOOL"));
    QCOMPARE(t.State(), TDataSetState::dsInsert);
    QCOMPARE(t.RecordCount(), before);

    // Given a value, the record posts.
    t.FieldByName("BOOL")->SetAsString("true");
    t.Post();
    QCOMPARE(t.RecordCount(), before + 1);
    QCOMPARE(t.FieldByName("BOOL")->AsString(), QString("true"));
}

void TestTable::closeEndsPendingChange_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("stored");
    QTest::newRow("changed edit is posted") << "E =z"
                                            << "z,b";
    QTest::newRow("unchanged edit is cancelled") << "E"
                                                 << "a,b";
    QTest::newRow("changed insert is posted") << "A =c"
                                              << "a,b,c";
    QTest::newRow("empty insert is cancelled") << "I"
                                               << "a,b";
}

void TestTable::closeEndsPendingChange()
{
    QFETCH(QString, script);
    QFETCH(QString, stored);
    auto t = open({"a", "b"});
    run(*t, script);
    t->Close();
    QVERIFY(!t->Active());
    QCOMPARE(fixture::column(path()).join(u','), stored);
    QCOMPARE(enabledButtons(*t), QString());
}

void TestTable::destructorPostsChange()
{
    auto t = open({"a"});
    t->FieldByName("Nome")->SetAsString("z");
    t.reset();
    QCOMPARE(fixture::column(path()), QStringList{"z"});
}

void TestTable::filterErrorKeepsPreviousFilter()
{
    auto t = open({"Rosa", "Bruno", "Rossi"});
    t->SetFilterOptions(TTable::foCaseInsensitive);
    t->SetFilter("Nome = 'ros*'");
    t->SetFiltered(true);
    t->Next();
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rossi"));

    for (const auto& [text, message] :
         {std::pair<QString, QString>{"Nome = 'b", "TableLista: Unterminated string constant"},
          {"Cellulare = 'b*'", "TableLista: Field 'Cellulare' not found"}}) {
        try {
            t->SetFilter(text);
            QFAIL("no error");
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.Message(), message);
        }
        QCOMPARE(t->Filter(), QString("Nome = 'ros*'"));
        QVERIFY(t->Filtered());
        QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rossi")); // the cursor did not move
        t->First();
        t->Next();
        QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rossi"));
        QVERIFY(!t->Eof());
        t->Next();
        QVERIFY(t->Eof());
    }
}

void TestTable::filterMovesToFirstMatch()
{
    auto t = open({"Anna", "Bruno", "Rossi", "Rosa"});
    t->SetFilterOptions(TTable::foCaseInsensitive);
    t->Last();
    t->SetFilter("Nome='ros*'"); // not yet filtering: the cursor stays
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rosa"));
    t->SetFiltered(true);
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rossi"));
    QVERIFY(t->Bof());
    QCOMPARE(t->RecordCount(), -1);

    // A record posted that the filter rejects leaves the view; the cursor goes to the next match.
    t->Edit();
    t->FieldByName("Nome")->SetAsString("Carla");
    t->Post();
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Rosa"));
    t->SetFiltered(false);
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("Anna"));
    QCOMPARE(t->RecordCount(), 4);

    // Filtered with no match: empty.
    t->SetFilter("Nome = 'zz*'");
    t->SetFiltered(true);
    QVERIFY(t->Bof() && t->Eof() && t->IsEmpty());
}

void TestTable::filterOnOtherFieldTypes_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("shown"); // Nome of the records shown, or the error
    QTest::newRow("date before") << "Nato < '1990-01-01'"
                                 << "Anna,Carlo";
    QTest::newRow("date equal, constant first") << "'1995-06-30' = Nato"
                                                << "Bruno";
    QTest::newRow("short and logical") << "Eta >= 30 and Attivo = 'true'"
                                       << "Anna";
    QTest::newRow("currency negative") << "Saldo < 0"
                                       << "Carlo";
    QTest::newRow("blank is no number") << "Eta <> 40"
                                        << "Bruno,Carlo,Dario";
    QTest::newRow("number against a date") << "Nato = 5"
                                           << "error: Type mismatch in expression";
}

void TestTable::filterOnOtherFieldTypes()
{
    QFETCH(QString, filter);
    QFETCH(QString, shown);
    using paradox::FieldType;
    fixture::createTable(path(),
                         {{"Nome", FieldType::Alpha, 10, false},
                          {"Nato", FieldType::Date, 0, false},
                          {"Eta", FieldType::Short, 0, false},
                          {"Saldo", FieldType::Currency, 0, false},
                          {"Attivo", FieldType::Logical, 0, false}},
                         {{"Anna", "1985-02-01", "40", "10.5", "true"},
                          {"Bruno", "1995-06-30", "29", "0", "true"},
                          {"Carlo", "1970-12-31", "55", "-3.25", "false"},
                          {"Dario"}});
    TTable t;
    t.SetDatabaseName(fixture::databaseName(m_dir->path()));
    t.SetTableName(kTable);
    t.Open();
    QStringList names;
    try {
        t.SetFilter(filter);
        t.SetFiltered(true);
        for (; !t.Eof(); t.Next())
            names << t.FieldByName("Nome")->AsString();
    } catch (const EDatabaseError& e) {
        names << "error: " + e.Message();
    }
    QCOMPARE(names.join(u','), shown);
}

// A table another program wrote, with a date and a timestamp before year 1 (the public TypSammlung.DB): a filter
// finds the record by its date, the grid shows both as their stored bytes say, and a timestamp typed as text is
// stored as typed.
void TestTable::datesBeforeYearOneInAnotherProgramsTable()
{
    const QString sample = PENNADEX_SHARED_TESTDATA "/paradox-public/celebithil_Rparadox/TypSammlung";
    if (!QFile::exists(sample + ".DB"))
        QSKIP("the shared test data (paradox-public/celebithil_Rparadox/TypSammlung.DB) is not here");
    const QString table = m_dir->path() + "/TypSammlung.DB";
    QVERIFY(QFile::copy(sample + ".DB", table));
    QVERIFY(QFile::copy(sample + ".MB", m_dir->path() + "/TypSammlung.MB"));
    for (const QString& name : {table, m_dir->path() + "/TypSammlung.MB"})
        QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);

    TTable t;
    t.setObjectName("TableLista");
    t.SetDatabaseName(fixture::databaseName(m_dir->path()));
    t.SetTableName("TypSammlung.DB");
    t.Open();
    t.SetFilter("Datum < '0001-01-01'");
    t.SetFiltered(true);
    QVERIFY(!t.Eof());
    QCOMPARE(t.FieldByName("Alpha")->AsString(), QString("F\u00fcnfter Datensatz"));
    TField* const date = t.FieldByName("Datum");
    TField* const stamp = t.FieldByName("Datum/Zeit");
    QCOMPARE(date->AsString(), QString("-001-12-31"));
    QCOMPARE(stamp->AsString(), QString("-001-12-31 01:00:00"));
    QCOMPARE(t.DisplayText(t.ActiveRecord(), stamp->Index()), QString("-001-12-31 01:00:00"));
    t.Next();
    QVERIFY(t.Eof());

    t.First();
    t.Edit();
    stamp->SetAsString("-001-12-31 00:59:59.999");
    t.Post();
    QCOMPARE(stamp->AsString(), QString("-001-12-31 00:59:59.999"));
    QVERIFY(fixture::column(table, stamp->Index()).contains("-001-12-31 00:59:59.999"));
    QVERIFY(fixture::column(table, date->Index()).contains("-001-12-31"));
}

void TestTable::recordWindow()
{
    auto t = open({"a", "b", "c", "d", "e", "f"});
    QSignalSpy scrolled(t.get(), &TTable::DataSetScrolled);
    QSignalSpy changed(t.get(), &TTable::DataSetChanged);
    t->SetBufferCount(3);
    auto window = [&] {
        QStringList rows;
        for (int r = 0; r < t->RecordCountInBuffer(); ++r)
            rows << t->DisplayText(r, 0) + (r == t->ActiveRecord() ? "*" : "");
        return rows.join(u',');
    };
    QCOMPARE(window(), QString("a*,b,c"));
    t->Next();
    t->Next();
    QCOMPARE(window(), QString("a,b,c*"));
    QCOMPARE(scrolled.size(), 2);
    QCOMPARE(scrolled.at(1).at(0).toInt(), 0); // within the window
    t->Next();
    QCOMPARE(window(), QString("b,c,d*")); // leaves it: scrolls by one
    QCOMPARE(scrolled.last().at(0).toInt(), 1);
    t->Prior();
    t->Prior();
    QCOMPARE(window(), QString("b*,c,d"));
    t->Prior();
    QCOMPARE(window(), QString("a*,b,c"));
    QCOMPARE(scrolled.last().at(0).toInt(), -1);
    QCOMPARE(t->MoveBy(4), 4);
    QCOMPARE(window(), QString("c,d,e*"));
    QCOMPARE(t->MoveBy(5), 1);
    QVERIFY(t->Eof());

    // A new record takes its row: at the cursor for Insert, after the last row for Append.
    t->First();
    t->Next();
    changed.clear();
    t->Insert();
    t->FieldByName("Nome")->SetAsString("x");
    QCOMPARE(window(), QString("a,x*,b"));
    QCOMPARE(changed.size(), 1);
    t->Cancel();
    QCOMPARE(window(), QString("a,b*,c"));
    t->Append();
    QCOMPARE(window(), QString("e,f,*"));
    QVERIFY(t->IsNull(2, 0));
    t->Cancel(); // the window is read anew around the last record
    QCOMPARE(window(), QString("d,e,f*"));
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("f"));

    // Growing the window reads the rows around the cursor; the cursor keeps its record.
    t->SetBufferCount(5);
    QCOMPARE(window(), QString("b,c,d,e,f*"));
    t->SetBufferCount(2);
    QCOMPARE(window(), QString("e,f*"));
}

void TestTable::fieldInput()
{
    auto fields = fixture::contactFields();
    fields.push_back({"Eta", paradox::FieldType::Short, 0, false});
    fields.push_back({"Importo", paradox::FieldType::Number, 0, false});
    fixture::createTable(path(), fields, {{"a"}});
    TTable t;
    t.SetDatabaseName(fixture::databaseName(m_dir->path()));
    t.SetTableName(kTable);
    t.Open();

    struct Case
    {
        const char* field;
        QString accepted;
        QString refused;
        int width;
    };
    for (const Case& c : {Case{"Nome", "aZ 9'-*\u00F2", QString("\t\n"), 40},
                          Case{"Eta", "0123456789+-", "a.e ", 6},
                          Case{"Importo", "0123456789+-.eE", "a ,", 15}}) {
        TField* f = t.FieldByName(c.field);
        for (QChar ch : c.accepted)
            QVERIFY2(f->IsValidChar(ch), qPrintable(QString(c.field) + " refuses " + ch));
        for (QChar ch : c.refused)
            QVERIFY2(!f->IsValidChar(ch), qPrintable(QString(c.field) + " accepts " + ch));
        QCOMPARE(f->DisplayWidth(), c.width);
    }

    t.FieldByName("Eta")->SetAsString("42");
    QCOMPARE(t.State(), TDataSetState::dsEdit);
    QVERIFY(t.Modified());
    try {
        t.FieldByName("Eta")->SetAsString("quaranta");
        QFAIL("no error");
    } catch (const EDatabaseError&) { }
    t.FieldByName("Nome")->Clear();
    t.Post();
    QCOMPARE(t.FieldByName("Eta")->Value().toInt(), 42);
    QCOMPARE(t.FieldByName("Eta")->AsString(), QString("42"));
    QVERIFY(t.FieldByName("Nome")->IsNull());
    QVERIFY(t.FieldByName("Importo")->Value().isNull());
}

void TestTable::dataSourceRelays()
{
    auto t = open({"a", "b"});
    TDataSource source;
    QSignalSpy active(&source, &TDataSource::ActiveChanged);
    QSignalSpy scrolled(&source, &TDataSource::DataSetScrolled);
    QSignalSpy state(&source, &TDataSource::StateChanged);
    QSignalSpy record(&source, &TDataSource::RecordChanged);
    QSignalSpy update(&source, &TDataSource::UpdateData);
    source.SetDataSet(t.get());
    QCOMPARE(source.DataSet(), t.get());
    QCOMPARE(active.size(), 1);
    t->Next();
    QCOMPARE(scrolled.size(), 1);
    t->FieldByName("Nome")->SetAsString("z");
    QCOMPARE(state.size(), 1);
    QCOMPARE(record.last().at(0).value<TField*>(), t->FieldByName("Nome"));
    t->Post();
    QCOMPARE(update.size(), 1);
    QCOMPARE(state.size(), 2);

    source.SetDataSet(nullptr);
    t->First();
    QCOMPARE(scrolled.size(), 1);
}

void TestTable::randomOperationsMatchModel_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<int>("bufferCount");
    QTest::newRow("all records, window of 4") << false << 4;
    QTest::newRow("filtered, window of 3") << true << 3;
    QTest::newRow("filtered, window of 1") << true << 1;
}

void TestTable::randomOperationsMatchModel()
{
    // Random cursor operations on the component and on a vector of the stored records in table order that
    // follows the classic rules; after every step the current record, the flags, the window and (now and then)
    // the stored records must agree. Filtered, only names beginning with "k" are seen; new names begin with "k"
    // or "h" at random, and edits may hide a record.
    QFETCH(bool, filtered);
    QFETCH(int, bufferCount);
    auto t = open({});
    t->SetBufferCount(bufferCount);
    if (filtered) {
        t->SetFilter("Nome = 'k*'");
        t->SetFiltered(true);
    }
    std::vector<QString> stored;
    auto visible = [&](const QString& name) { return !filtered || name.startsWith(u'k'); };
    auto view = [&] {
        std::vector<int> indexes;
        for (int i = 0; i < int(stored.size()); ++i) {
            if (visible(stored[std::size_t(i)]))
                indexes.push_back(i);
        }
        return indexes;
    };
    int cur = 0; // position in view()
    bool bof = true, eof = true;
    // After a write the cursor goes to the stored record AT when it is visible, else to the next visible one,
    // else to the one before.
    auto settle = [&](int at) {
        const std::vector<int> v = view();
        bof = eof = v.empty();
        cur = 0;
        if (v.empty())
            return;
        const auto next = std::lower_bound(v.begin(), v.end(), at);
        cur = next != v.end() ? int(next - v.begin()) : int(v.size()) - 1;
    };
    QRandomGenerator random(20261215);
    int serial = 0;
    auto newName = [&] { return QString(random.bounded(3) ? "k" : "h") + QString::number(++serial); };
    for (int step = 0; step < 600; ++step) {
        const std::vector<int> v = view();
        const bool empty = v.empty();
        QString what;
        switch (random.bounded(9)) {
        case 0:
            what = "First";
            t->First();
            cur = 0;
            bof = true;
            eof = empty;
            break;
        case 1:
            what = "Last";
            t->Last();
            cur = empty ? 0 : int(v.size()) - 1;
            eof = true;
            bof = empty;
            break;
        case 2:
            what = "Next";
            t->Next();
            if (!eof) {
                bof = false;
                if (cur + 1 < int(v.size()))
                    ++cur;
                else
                    eof = true;
            }
            break;
        case 3:
            what = "Prior";
            t->Prior();
            if (!bof) {
                eof = false;
                if (cur > 0)
                    --cur;
                else
                    bof = true;
            }
            break;
        case 4: {
            const QString name = newName();
            what = "Insert " + name;
            t->Insert();
            t->FieldByName("Nome")->SetAsString(name);
            t->Post();
            const int at = empty ? int(stored.size()) : v[std::size_t(cur)];
            stored.insert(stored.begin() + at, name);
            settle(at);
            break;
        }
        case 5: {
            const QString name = newName();
            what = "Append " + name;
            t->Append();
            t->FieldByName("Nome")->SetAsString(name);
            t->Post();
            stored.push_back(name);
            settle(int(stored.size()) - 1);
            break;
        }
        case 6: {
            if (empty)
                continue;
            const int at = v[std::size_t(cur)];
            const QString name
                = (random.bounded(4) ? QString("k") : QString("h")) + stored[std::size_t(at)].mid(1) + "e";
            what = "Edit to " + name;
            t->Edit();
            t->FieldByName("Nome")->SetAsString(name);
            if (random.bounded(2)) {
                t->Post();
            } else {
                what += " by moving";
                t->MoveBy(0);
            }
            stored[std::size_t(at)] = name;
            settle(at);
            break;
        }
        case 7: {
            if (empty)
                continue;
            what = "Delete";
            const int at = v[std::size_t(cur)];
            t->Delete();
            stored.erase(stored.begin() + at);
            settle(at);
            break;
        }
        case 8:
            what = "Cancelled insert";
            t->Insert();
            t->Cancel();
            if (!empty)
                settle(v[std::size_t(cur)]);
            break;
        }
        const std::vector<int> now = view();
        const QString context = QString("step %1: %2").arg(step).arg(what);
        QVERIFY2(t->Bof() == bof, qPrintable(context));
        QVERIFY2(t->Eof() == eof, qPrintable(context));
        const QString expected = now.empty() ? QString() : stored[std::size_t(now[std::size_t(cur)])];
        QVERIFY2(t->FieldByName("Nome")->AsString() == expected,
                 qPrintable(context + ": " + t->FieldByName("Nome")->AsString() + " instead of " + expected));
        // The window is a run of consecutive visible records around the current one.
        QVERIFY2(t->RecordCountInBuffer() <= bufferCount, qPrintable(context));
        const int active = t->ActiveRecord();
        for (int r = 0; r < t->RecordCountInBuffer(); ++r) {
            const int index = cur - active + r;
            QVERIFY2(index >= 0 && index < int(now.size())
                         && t->DisplayText(r, 0) == stored[std::size_t(now[std::size_t(index)])],
                     qPrintable(context + ": window row " + QString::number(r)));
        }
        if (step % 50 == 0)
            QCOMPARE(fixture::column(path()), QStringList(stored.begin(), stored.end()));
    }
    QCOMPARE(fixture::column(path()), QStringList(stored.begin(), stored.end()));
}

void TestTable::filteredWalkSeesChangesElsewhere_data()
{
    // What a second component does to the stored records ahead of a filtered cursor that has already stepped
    // through a few matches (and may hold the ones after them).
    QTest::addColumn<Action>("change");
    QTest::addColumn<bool>("inOtherProcess");
    auto at = [](int position, const Action& then) {
        return Action([=](TTable& other) {
            other.First();
            for (int i = 0; i < position; ++i)
                other.Next();
            then(other);
        });
    };
    auto rename = [](const QString& name) {
        return Action([=](TTable& other) {
            other.Edit();
            other.FieldByName("Nome")->SetAsString(name);
            other.Post();
        });
    };
    const std::vector<std::pair<const char*, Action>> changes = {
        {"match ahead deleted", at(20, [](TTable& other) { other.Delete(); })},
        {"match ahead edited out", at(30, rename("h-was-k"))},
        {"other record edited in", at(31, rename("k-was-h"))},
        {"match ahead edited, still matching", at(40, rename("k-edited"))},
        {"match inserted ahead",
         at(12,
            [](TTable& other) {
                other.Insert();
                other.FieldByName("Nome")->SetAsString("k-inserted");
                other.Post();
            })},
        {"match appended", Action([](TTable& other) {
             other.Append();
             other.FieldByName("Nome")->SetAsString("k-appended");
             other.Post();
         })},
        {"match behind deleted", at(2, [](TTable& other) { other.Delete(); })},
    };
    for (const bool inOtherProcess : {false, true}) {
        for (const auto& [name, change] : changes)
            QTest::addRow("%s%s", name, inOtherProcess ? ", other process" : "") << change << inOtherProcess;
    }
}

void TestTable::filteredWalkSeesChangesElsewhere()
{
    // A filtered Next must follow what another component of the process wrote since the previous move, whatever
    // it had read ahead.
    QFETCH(Action, change);
    QFETCH(bool, inOtherProcess);
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << (i % 2 ? QString("h%1").arg(i) : QString("k%1").arg(i));
    auto t = open(names);
    t->SetFilter("Nome = 'k*'");
    t->SetFiltered(true);
    for (int i = 0; i < 3; ++i)
        t->Next();
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("k6"));

    auto changeTable = [&] {
        TTable other;
        other.SetDatabaseName(t->DatabaseName());
        other.SetTableName(kTable);
        other.Open();
        change(other);
    };
    if (inOtherProcess) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            int status = 0;
            try {
                changeTable();
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        changeTable();
    }

    QStringList expected;
    const QStringList stored = fixture::column(path());
    for (qsizetype i = stored.indexOf("k6") + 1; i < stored.size(); ++i) {
        if (stored[i].startsWith(u'k'))
            expected << stored[i];
    }
    QStringList seen;
    for (t->Next(); !t->Eof(); t->Next())
        seen << t->FieldByName("Nome")->AsString();
    QCOMPARE(seen, expected);
}

void TestTable::filteredWalkFollowsNewFilter()
{
    // A new filter, or new options, that happen to keep the cursor on the record it was on must select the
    // records after it afresh.
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QString(i % 2 ? "k%1" : "K%1").arg(i);
    auto t = open(names);
    auto walk = [&] {
        QStringList seen{t->FieldByName("Nome")->AsString()};
        for (t->Next(); !t->Eof(); t->Next())
            seen << t->FieldByName("Nome")->AsString();
        return seen.join(u' ');
    };
    t->SetFilterOptions(TTable::foCaseInsensitive);
    t->SetFilter("Nome = 'k*'");
    t->SetFiltered(true);
    t->Next();
    t->Next();
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("K2"));
    t->SetFilter("Nome = 'k2*'");
    QCOMPARE(walk(), QString("K2 K20 k21 K22 k23 K24 k25 K26 k27 K28 k29"));

    t->SetFilter("Nome = 'k*'");
    t->Next();
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("k1"));
    t->SetFilterOptions({});
    QCOMPARE(walk(), QString("k1 k3 k5 k7 k9 k11 k13 k15 k17 k19 k21 k23 k25 k27 k29"));
}

void TestTable::fieldTextOfEveryLength_data()
{
    // The text of an Alpha field ends at its first zero byte or at the field's end; lengths around the 8-byte
    // words the end is looked for in, and characters outside ASCII.
    QTest::addColumn<QString>("text");
    for (int length : {1, 7, 8, 9, 15, 16, 17, 19, 20})
        QTest::addRow("%d characters", length) << QString(length, u'x').replace(length - 1, 1, u'y');
    QTest::newRow("accents and euro") << QString::fromUtf8("àèìòù€ÄÖÜß");
    QTest::newRow("full width, not ASCII") << QString::fromUtf8("ÀàÈèÌìÒòÙùÇçÑñÆæØøÅå");
}

void TestTable::fieldTextOfEveryLength()
{
    QFETCH(QString, text);
    // The field is 20 wide: the longest texts fill it without a zero byte.
    fixture::createTable(path(), {{"Nome", paradox::FieldType::Alpha, 20, false}}, {{text}, {""}, {"z"}});
    auto t = std::make_unique<TTable>();
    t->SetDatabaseName(fixture::databaseName(m_dir->path()));
    t->SetTableName(kTable);
    t->Open();
    TField* nome = t->FieldByName("Nome");
    QCOMPARE(nome->AsString(), text);
    // A text the caller keeps stays as it was when the cursor moves on and the field is read again.
    const QString kept = nome->AsString();
    t->Next();
    QCOMPARE(nome->AsString(), QString());
    t->Next();
    QCOMPARE(nome->AsString(), QString("z"));
    QCOMPARE(kept, text);
    t->First();
    const QString again = nome->AsString();
    t->Last();
    QCOMPARE(again, text);
}

void TestTable::scrollSignalReachesLateListeners()
{
    // Scrolling emits only when someone listens, so listeners that come and go must still hear every move made
    // while they are connected.
    auto t = open({"a", "b", "c", "d", "e"});
    t->Next();
    {
        QSignalSpy first(t.get(), &TTable::DataSetScrolled);
        t->Next();
        QCOMPARE(first.size(), 1);
    }
    t->Next();
    QSignalSpy second(t.get(), &TTable::DataSetScrolled);
    QObject other;
    int heard = 0;
    connect(t.get(), &TTable::DataSetScrolled, &other, [&heard] { ++heard; });
    t->Next();
    QCOMPARE(second.size(), 1);
    QCOMPARE(heard, 1);
    disconnect(t.get(), nullptr, &other, nullptr); // everything to one receiver: the other one still hears
    t->Prior();
    QCOMPARE(second.size(), 2);
    QCOMPARE(heard, 1);
}

void TestTable::moveMeetsStaleView_data()
{
    // A move whose read meets blocks that another process rewrote after the component's engine last read the
    // table: the engine finds its view stale, and the move reads the table again by itself. Forty records, four to
    // a block (n00-n03 in block 1, n04-n07 in block 2, ...). The writer splits block 2 and is ended before it writes
    // the header, so that the check made on every move sees no change; the refresh after the stale read finds the
    // writer gone and takes its write back. The cursor has read one of blocks 2 and 3 but not the other, so that
    // its step from one to the other meets the new chain.
    QTest::addColumn<int>("bufferCount");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Action>("setup");
    QTest::addColumn<Action>("move");
    QTest::addColumn<QString>("before"); // the window when the writer comes
    QTest::addColumn<QString>("after"); // the window after the move
    const Action toN07 = [](TTable& t) { // through blocks 1 and 2
        t.First();
        t.MoveBy(7);
    };
    const Action toN08 = [](TTable& t) { // back through blocks 10 to 3
        t.Last();
        t.MoveBy(t.Filtered() ? -1 : -31);
    };
    const Action toN05 = [toN07](TTable& t) { // the top of the window that ends at n07
        toN07(t);
        t.MoveBy(-2);
    };
    const Action next = [](TTable& t) { t.Next(); };
    const Action prior = [](TTable& t) { t.Prior(); };
    auto moveBy = [](int distance) { return Action([=](TTable& t) { QCOMPARE(t.MoveBy(distance), distance); }); };
    QTest::newRow("Next, one-row window") << 1 << "" << toN07 << next << "[n07]"
                                          << "[n08]";
    QTest::newRow("Next past a full window") << 3 << "" << toN07 << next << "n05 n06 [n07]"
                                             << "n06 n07 [n08]";
    QTest::newRow("MoveBy(3)") << 3 << "" << toN07 << moveBy(3) << "n05 n06 [n07]"
                               << "n08 n09 [n10]";
    // Two steps inside the window before the read: the step left is made from n07 as the table now is.
    QTest::newRow("MoveBy(3) from the window's top") << 3 << "" << toN05 << moveBy(3) << "[n05] n06 n07"
                                                     << "n06 n07 [n08]";
    QTest::newRow("Prior, one-row window") << 1 << "" << toN08 << prior << "[n08]"
                                           << "[n07]";
    QTest::newRow("Prior before a full window") << 3 << "" << toN08 << prior << "[n08] n09 n10"
                                                << "[n07] n08 n09";
    QTest::newRow("MoveBy(-3)") << 3 << "" << toN08 << moveBy(-3) << "[n08] n09 n10"
                                << "[n05] n06 n07";
    QTest::newRow("Prior, filtered") << 1 << "Nome = 'n0*'" << toN08 << prior << "[n08]"
                                     << "[n07]";
}

void TestTable::moveMeetsStaleView()
{
    QFETCH(int, bufferCount);
    QFETCH(QString, filter);
    QFETCH(Action, setup);
    QFETCH(Action, move);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QString("n%1").arg(i, 2, 10, QChar(u'0'));
    auto t = open(names);
    t->SetBufferCount(bufferCount);
    if (!filter.isEmpty()) {
        t->SetFilter(filter);
        t->SetFiltered(true);
    }
    setup(*t);
    QCOMPARE(windowText(*t), before);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    splitBlockTwoAndDie(path(), scratch.path());
    if (QTest::currentTestFailed())
        return;

    QSignalSpy changed(t.get(), &TTable::DataSetChanged);
    QSignalSpy scrolled(t.get(), &TTable::DataSetScrolled);
    try {
        move(*t);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QCOMPARE(windowText(*t), after);
    QVERIFY(!t->Bof());
    QVERIFY(!t->Eof());
    // The window was read again: the whole of it is new to those who show it.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(scrolled.size(), 0);
    QCOMPARE(fixture::column(path()), names); // the writer's half-made write was taken back
}

void TestTable::corruptionMetByAMoveComesThrough()
{
    // Damage is not a stale view: once the table is read again and the damage is still there, the move reports it.
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QString("n%1").arg(i, 2, 10, QChar(u'0'));
    auto t = open(names);
    t->First();
    t->MoveBy(7);
    QCOMPARE(t->FieldByName("Nome")->AsString(), QString("n07"));
    breakChainBeforeBlockThree(path());
    if (QTest::currentTestFailed())
        return;
    try {
        t->Next();
        QFAIL("Next over a broken chain did not fail");
    } catch (const paradox::Error& e) {
        QCOMPARE(e.code(), paradox::ErrorCode::Corrupt);
        QCOMPARE(QString(e.what()),
                 "Corrupt file - other than header.\nBlock 3: the block chain is broken.\nFile: " + path());
    }
}

void TestTable::refindingMeetsDamage_data()
{
    // The current record is deleted by another program; the component looks for the record that took its place,
    // walking on from where it stood. Forty records; the current one is the last of its block, so that the walk
    // steps into the next block. "damage" overwrites that block's record count with one that is no whole number of
    // records. A keyed table finds its records by the key, so only the walk meets the damage.
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<bool>("wholeBlock"); // the other program deletes every record of the current one's block
    QTest::addColumn<bool>("damage");
    // "next": the record after the deleted one; "first": with the block gone and nothing else in a one-record
    // window to go by, the first record; "error": the damage is reported.
    QTest::addColumn<QString>("expected");
    QTest::newRow("record deleted") << false << false << false << "next";
    QTest::newRow("record deleted, keyed") << true << false << false << "next";
    QTest::newRow("block emptied and freed") << false << true << false << "first";
    QTest::newRow("block emptied and freed, keyed") << true << true << false << "first";
    QTest::newRow("next block damaged") << false << false << true << "error";
    QTest::newRow("next block damaged, keyed") << true << false << true << "error";
}

void TestTable::refindingMeetsDamage()
{
    QFETCH(bool, keyed);
    QFETCH(bool, wholeBlock);
    QFETCH(bool, damage);
    QFETCH(QString, expected);
    paradox::TableSpec design;
    design.fields = fixture::contactFields();
    design.keyFields = keyed ? 1 : 0;
    paradox::Table::create(path().toStdString(), design);
    int blockSize = 0;
    int headerSize = 0;
    std::uint32_t nextBlock = 0;
    QString current;
    QString next;
    {
        auto table = paradox::Table::open(path().toStdString());
        for (int i = 0; i < 40; ++i) {
            std::vector<paradox::Value> values(design.fields.size());
            values[0] = QString("n%1").arg(i, 2, 10, QChar(u'0')).toStdString();
            table->insert(values);
        }
        blockSize = table->info().blockSize;
        headerSize = table->info().headerSize;
        // The first record that is the last of its block, past the first block.
        std::optional<paradox::RowId> at = table->first();
        for (auto row = table->next(*at); row; at = row, row = table->next(*row)) {
            if (row->block != at->block && at->block != table->first()->block) {
                current = QString::fromStdString(std::get<std::string>(table->value(table->record(*at), 0)));
                next = QString::fromStdString(std::get<std::string>(table->value(table->record(*row), 0)));
                nextBlock = row->block;
                break;
            }
        }
    }
    QVERIFY(nextBlock != 0);

    auto t = std::make_unique<TTable>();
    t->SetDatabaseName(fixture::databaseName(m_dir->path()));
    t->SetTableName(kTable);
    t->SetBufferCount(1);
    t->Open();
    while (!t->Eof() && t->FieldByName("Nome")->AsString() != current)
        t->Next();
    QCOMPARE(t->FieldByName("Nome")->AsString(), current);

    {
        auto other = paradox::Table::open(path().toStdString());
        std::vector<paradox::RowId> doomed;
        std::optional<std::uint32_t> block;
        for (auto row = other->first(); row; row = other->next(*row)) {
            const auto record = other->record(*row);
            if (std::get<std::string>(other->value(record, 0)) == current.toStdString())
                block = row->block;
        }
        for (auto row = other->first(); row; row = other->next(*row)) {
            const auto record = other->record(*row);
            if (wholeBlock ? row->block == *block
                           : std::get<std::string>(other->value(record, 0)) == current.toStdString())
                doomed.push_back(*row);
        }
        // Last first, so that the row ids of the others stay put.
        for (auto row = doomed.rbegin(); row != doomed.rend(); ++row) {
            const auto record = other->record(*row);
            other->remove(*row, std::vector<std::uint8_t>(record.begin(), record.end()));
        }
    }
    if (damage) {
        const int fd = ::open(path().toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const unsigned char count[2] = {1, 0};
        const off_t at = off_t(headerSize) + off_t(nextBlock - 1) * off_t(blockSize) + 4;
        const bool written = ::pwrite(fd, count, 2, at) == 2;
        ::close(fd);
        QVERIFY(written);
    }

    try {
        t->Refresh();
        QVERIFY(expected != "error");
        QCOMPARE(t->FieldByName("Nome")->AsString(), expected == "next" ? next : QString("n00"));
    } catch (const paradox::Error& e) {
        QCOMPARE(QString("error"), expected);
        QCOMPARE(e.code(), paradox::ErrorCode::Corrupt);
        QCOMPARE(QString(e.what()),
                 QString("Corrupt file - other than header.\nBlock %1: the record offset is not a whole number of "
                         "records.\nFile: %2")
                     .arg(nextBlock)
                     .arg(path()));
    }
}

QTEST_GUILESS_MAIN(TestTable)
#include "TestTable.moc"

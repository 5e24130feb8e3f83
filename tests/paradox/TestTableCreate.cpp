// SPDX-License-Identifier: GPL-3.0-or-later
// Creating a table when the process dies or the disk fails at any file step of the create: the folder then holds no
// table or a whole one, and the next create sweeps what the broken one left.
#include "paradox/File.h"
#include "paradox/Table.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSystems.h"
#include "tools/pennadex-db/Command.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sstream>

using namespace paradox;
namespace fs = std::filesystem;

namespace {

TableSpec design(bool keyedWithMemo)
{
    TableSpec d;
    d.fields = {{"Id", FieldType::Long}, {"Nome", FieldType::Alpha, 20}};
    if (keyedWithMemo) {
        d.fields.push_back({"Note", FieldType::Memo, 10});
        d.keyFields = 1;
    }
    return d;
}

QStringList filesIn(const fs::path& folder)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

QStringList tableFiles(bool keyedWithMemo)
{
    return keyedWithMemo ? QStringList{"T.DB", "T.MB", "T.PX"} : QStringList{"T.DB"};
}

// What pennadex-db check says of the table.
std::string checked(const fs::path& table)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    pennadexdb::run({"check", table.string()}, {in, out, err});
    return out.str() + err.str();
}

// The file steps of one create, counted by a run that never reaches its fault.
std::size_t countSteps(const fs::path& folder, bool keyedWithMemo)
{
    faults::arm(faults::Action::Fail, std::uint64_t(-1), EIO);
    Table::create(folder / "T.DB", design(keyedWithMemo));
    const std::size_t steps = faults::steps().size();
    faults::disarm();
    return steps;
}

// In another process: creates TABLE (arguments: TABLE, KEYED WITH MEMO 0 or 1, ACTION, AT) with the fault ACTION
// at step AT. Exits with 12 when the create threw an I/O error, 13 for another error, 0 when it completed.
int createFaulted(const QStringList& arguments)
{
    faults::arm(faults::Action(arguments.at(2).toInt()), arguments.at(3).toULongLong(), ENOSPC);
    try {
        Table::create(arguments.at(0).toStdWString(), design(arguments.at(1) == "1"));
    } catch (const Error& e) {
        return e.code() == ErrorCode::IoError ? 12 : 13;
    }
    return 0;
}
const testchild::Register creator("create-faulted", &createFaulted);

// Creates the table in a child process that the fault ACTION meets at step AT; returns the child's exit code
// (faults::kKilledExit when it was ended, 12 when the create threw an I/O error, 0 when it completed).
int createInChild(const fs::path& table, bool keyedWithMemo, faults::Action action, std::size_t at)
{
    return testchild::run("create-faulted",
                          {QString::fromStdWString(table.wstring()),
                           keyedWithMemo ? "1" : "0",
                           QString::number(int(action)),
                           QString::number(at)});
}

} // namespace

class TestTableCreate : public QObject
{
    Q_OBJECT

private slots:
    void leavesNoTableOrAWholeOne_data();
    void leavesNoTableOrAWholeOne();
    void sweepsOnlyTheFilesOfCreatesThatEnded();
};

void TestTableCreate::leavesNoTableOrAWholeOne_data()
{
    QTest::addColumn<bool>("keyedWithMemo"); // .DB alone, or with its .PX and .MB
    QTest::addColumn<int>("action");
    for (const bool keyed : {false, true}) {
        const char* kind = keyed ? "keyed with memo" : "plain";
        QTest::addRow("%s, killed", kind) << keyed << int(faults::Action::Kill);
        QTest::addRow("%s, torn write", kind) << keyed << int(faults::Action::Tear);
        QTest::addRow("%s, disk full", kind) << keyed << int(faults::Action::Fail);
    }
}

// At every file step: ended there, the create leaves no table or one that opens and checks clean; failing there,
// it reports the I/O error and leaves nothing. Either way the next create works and leaves only the table's files.
void TestTableCreate::leavesNoTableOrAWholeOne()
{
    QFETCH(bool, keyedWithMemo);
    QFETCH(int, action);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    fs::create_directory(root / "reference");
    const std::size_t steps = countSteps(root / "reference", keyedWithMemo);
    QVERIFY2(steps >= (keyedWithMemo ? 8u : 4u), qPrintable(QString::number(steps)));
    QCOMPARE(filesIn(root / "reference"), tableFiles(keyedWithMemo));

    int completed = 0;
    for (std::size_t at = 1; at <= steps; ++at) {
        const QString where = QStringLiteral("step %1 of %2").arg(at).arg(steps);
        const fs::path folder = root / ("at-" + std::to_string(at));
        fs::create_directory(folder);
        const fs::path table = folder / "T.DB";
        const int code = createInChild(table, keyedWithMemo, faults::Action(action), at);
        if (faults::Action(action) == faults::Action::Fail) {
            QVERIFY2(code == 12, qPrintable(where + ": exit " + QString::number(code)));
            QVERIFY2(filesIn(folder).isEmpty(), qPrintable(where + ": " + filesIn(folder).join(' ')));
        } else {
            QVERIFY2(code == faults::kKilledExit, qPrintable(where + ": exit " + QString::number(code)));
        }
        if (fs::exists(table)) {
            ++completed;
            const std::string report = checked(table);
            QVERIFY2(report == table.string() + ": no problems found\n",
                     qPrintable(where + ": " + QString::fromStdString(report)));
            // A create after the crash finds the table there, and sweeps what the broken one left.
            try {
                Table::create(table, design(keyedWithMemo));
                QFAIL(qPrintable(where + ": a second create replaced the table"));
            } catch (const Error& e) {
                QCOMPARE(QString::fromStdString(e.what()),
                         "Table already exists.\nFile: " + QString::fromStdString(table.string()));
            }
        } else {
            Table::create(table, design(keyedWithMemo));
        }
        QVERIFY2(filesIn(folder) == tableFiles(keyedWithMemo), qPrintable(where + ": " + filesIn(folder).join(' ')));
        QCOMPARE(Table::open(table)->fields().size(), design(keyedWithMemo).fields.size());
    }
    // Only a kill at the last step or two (after the .DB got its name) can leave a table.
    if (faults::Action(action) != faults::Action::Fail)
        QVERIFY2(completed >= 1 && completed <= 2, qPrintable(QString::number(completed)));
}

// The temporary files of a create that is still running (its .DB's temporary file locked, as a create in another
// process holds it) are left alone by another create of the table; once that lock is gone, they are swept.
void TestTableCreate::sweepsOnlyTheFilesOfCreatesThatEnded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    const fs::path table = folder / "T.DB";
    const QStringList running = {"T.DB.77-0000abcd.tmp", "T.PX.77-0000abcd.tmp.tmp"};
    const QStringList ended = {"T.DB.78-0000abcd.tmp", "T.MB.78-0000abcd.tmp", "T.PX.79-0000abcd.tmp"};
    for (const QString& name : running + ended)
        QVERIFY(QFile(QString::fromStdString((folder / name.toStdString()).string())).open(QIODevice::WriteOnly));
    // The byte a create locks on its .DB's temporary file: past the open and write locks (File.h).
    auto runningCreate = openFile(FileSystem::byDefault(), folder / running[0].toStdString(), File::Mode::ReadWrite);
    QVERIFY(runningCreate->tryLock(File::kLockBase + 2, 1, true));

    Table::create(table, design(true));
    QStringList kept = tableFiles(true) + running;
    kept.sort();
    QCOMPARE(filesIn(folder), kept);

    runningCreate.reset();
    QVERIFY_THROWS_EXCEPTION(Error, Table::create(table, design(true)));
    QCOMPARE(filesIn(folder), tableFiles(true));
}

PENNADEX_TEST_MAIN(TestTableCreate)
#include "TestTableCreate.moc"

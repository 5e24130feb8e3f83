// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db beside a running Paradox program of the classic engine: while a program holds the folder's or the
// table's lock files (a stand-in process holds them as Wine and Samba show such a program), every command that writes
// refuses, naming the file, and check and export still read; lock files that a crash left behind, held by nobody, are
// reported and ignored. The lock files themselves are never changed, removed or locked.
#include "tests/support/HeldLockFiles.h"
#include "tests/tools/ToolRun.h"

#include "paradox/Table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace tooltest;
using pennadexdb::ExitFailure;
using pennadexdb::ExitOk;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file as another program left it: its bytes and times (a file put in its place is born later), which nobody here
// may change.
struct Untouched
{
    QByteArray bytes;
    std::filesystem::file_time_type modified{};
    QDateTime changed;
    QDateTime born;

    static Untouched of(const QString& path)
    {
        Untouched u;
        u.bytes = readFile(path);
        std::error_code error;
        u.modified = std::filesystem::last_write_time(QFile::encodeName(path).toStdString(), error);
        const QFileInfo info(path);
        u.changed = info.metadataChangeTime();
        u.born = info.birthTime();
        return u;
    }
    bool operator==(const Untouched& o) const
    {
        return bytes == o.bytes && modified == o.modified && changed == o.changed && born == o.born;
    }
};

} // namespace

class TestLockFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesWaitForTheOtherProgram_data();
    void writesWaitForTheOtherProgram();
    void lockFilesACrashLeftAreReportedAndIgnored_data();
    void lockFilesACrashLeftAreReportedAndIgnored();
    void theNetFileTheFolderLockNames();
    void aProgramStartedLaterStopsTheNextWrite();
    void noProgramOfOursLocksTheLockFiles();

private:
    std::string path(const QString& name) const { return m_dir->filePath(name).toStdString(); }
    // The contact table with two contacts.
    void makeTable();
    void netFileInAWinePrefix(const QString& folderLock);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::string m_table;
    QByteArray m_wine;
};

void TestLockFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_wine = qgetenv("WINEPREFIX");
    makeTable();
}

void TestLockFiles::cleanup()
{
    if (m_wine.isNull())
        qunsetenv("WINEPREFIX");
    else
        qputenv("WINEPREFIX", m_wine);
    m_dir.reset();
}

void TestLockFiles::makeTable()
{
    m_table = path(QStringLiteral("PennadexParadox.DB"));
    QCOMPARE(runTool({"create", m_table}).code, int(ExitOk));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("two.csv")),
                      "Nome,Cognome,Telefono\nMario,Rossi,0612345\nRosa,Bianchi,0298765\n"));
    QCOMPARE(runTool({"import", m_table, path(QStringLiteral("two.csv"))}).code, int(ExitOk));
}

void TestLockFiles::writesWaitForTheOtherProgram_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("how");

    QTest::newRow("folder lock file, record lock far out (Wine)")
        << QStringLiteral("PDOXUSRS.LCK") << QStringLiteral("write-lock");
    QTest::newRow("net file, open-file-description lock (Samba)")
        << QStringLiteral("PDOXUSRS.NET") << QStringLiteral("ofd-lock");
    QTest::newRow("exclusive folder lock, flock") << QStringLiteral("PARADOX.LCK") << QStringLiteral("flock");
    QTest::newRow("the table's lock file, read lock")
        << QStringLiteral("PennadexParadox.LCK") << QStringLiteral("read-lock");
    QTest::newRow("folder lock file in lower case, lease") << QStringLiteral("pdoxusrs.lck") << QStringLiteral("lease");
    QTest::newRow("net file of the old engines") << QStringLiteral("PARADOX.NET") << QStringLiteral("write-lock");
}

void TestLockFiles::writesWaitForTheOtherProgram()
{
    QFETCH(QString, file);
    QFETCH(QString, how);

    const QString lockFile = m_dir->filePath(file);
    HeldLockFiles program(how, {lockFile});
    QVERIFY2(program.isHeld(), qPrintable(program.errors()));
    const Untouched lockBefore = Untouched::of(lockFile);
    const QByteArray tableBefore = readFile(q(m_table));
    const std::string refusal = "Table is in use by another Paradox program.";
    // Windows names a file in whatever case it is asked for.
    const Qt::CaseSensitivity fileNames
        = QSysInfo::productType() == QLatin1String("windows") ? Qt::CaseInsensitive : Qt::CaseSensitive;

    // Every command that writes refuses with the engine's reason, naming the file, and writes nothing.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("more.csv")), "Nome,Cognome\nAnna,Verdi\n"));
    const std::vector<pennadexdb::Args> writes{
        {"import", m_table, path(QStringLiteral("more.csv"))},
        {"update", m_table, "Cognome = 'Rossi'", "Note=nuovo"},
        {"delete", m_table, "Cognome = 'Rossi'"},
        // Refused before the server is reached (nothing listens there) or a password is asked for.
        {"sync", "--url", "http://127.0.0.1:9/", "--user", "anna", "--password-stdin", m_table},
    };
    for (const pennadexdb::Args& args : writes) {
        const Result result = runTool(args, "segreto\n");
        QVERIFY2(result.code == ExitFailure, args[0].c_str());
        QVERIFY2(result.err.find(refusal) != std::string::npos, (args[0] + ": " + result.err).c_str());
        QVERIFY2(QString::fromStdString(result.err).contains(QDir::toNativeSeparators(lockFile), fileNames),
                 result.err.c_str());
        QVERIFY2(readFile(q(m_table)) == tableBefore, args[0].c_str());
    }

    // check and export read, and check says why writes are refused.
    const Result checked = runTool({"check", m_table});
    QCOMPARE(checked.code, int(ExitOk));
    QVERIFY2(QString::fromStdString(checked.out).contains(file + QLatin1String(": warning: "), fileNames),
             checked.out.c_str());
    QVERIFY2(checked.out.find("held by a running program") != std::string::npos, checked.out.c_str());
    const Result exported = runTool({"export", m_table});
    QCOMPARE(exported.code, int(ExitOk));
    QVERIFY2(exported.out.find("Mario,Rossi,0612345") != std::string::npos, exported.out.c_str());

    // A damaged table is not repaired either (the header's record count is off: the check finds it).
    QByteArray damaged = tableBefore;
    damaged[6] = char(damaged[6] + 5);
    QVERIFY(writeFile(q(m_table), damaged));
    const Result repaired = runTool({"repair", m_table});
    QCOMPARE(repaired.code, int(ExitFailure));
    QVERIFY2(repaired.err.find(refusal) != std::string::npos, repaired.err.c_str());
    QCOMPARE(readFile(q(m_table)), damaged);
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*backup*")}).isEmpty());
    // --dry-run writes nothing, and still says what it would do.
    QCOMPARE(runTool({"repair", "--dry-run", m_table}).code, int(ExitOk));

    QVERIFY(Untouched::of(lockFile) == lockBefore);
    QVERIFY(program.isHeld());

    // Once the program has ended, the same commands write.
    QVERIFY(writeFile(q(m_table), tableBefore));
    program.release();
    QCOMPARE(runTool({"import", m_table, path(QStringLiteral("more.csv"))}).code, int(ExitOk));
    QVERIFY(runTool({"export", m_table}).out.find("Anna,Verdi") != std::string::npos);
    QVERIFY(Untouched::of(lockFile) == lockBefore);
}

void TestLockFiles::lockFilesACrashLeftAreReportedAndIgnored_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("how");

    QTest::newRow("folder lock and net file, record locks")
        << QStringList{QStringLiteral("PDOXUSRS.LCK"), QStringLiteral("PDOXUSRS.NET")} << QStringLiteral("write-lock");
    QTest::newRow("exclusive folder lock, flock")
        << QStringList{QStringLiteral("PARADOX.LCK")} << QStringLiteral("flock");
    QTest::newRow("the table's lock file, open-file-description lock")
        << QStringList{QStringLiteral("PennadexParadox.LCK")} << QStringLiteral("ofd-lock");
}

void TestLockFiles::lockFilesACrashLeftAreReportedAndIgnored()
{
    QFETCH(QStringList, files);
    QFETCH(QString, how);

    QStringList paths;
    for (const QString& file : files)
        paths << m_dir->filePath(file);
    {
        HeldLockFiles program(how, paths);
        QVERIFY2(program.isHeld(), qPrintable(program.errors()));
        program.crash();
    }
    std::vector<Untouched> before;
    for (const QString& file : paths)
        before.push_back(Untouched::of(file));

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("more.csv")), "Nome,Cognome\nAnna,Verdi\n"));
    QCOMPARE(runTool({"import", m_table, path(QStringLiteral("more.csv"))}).code, int(ExitOk));
    QCOMPARE(runTool({"delete", m_table, "Cognome = 'Rossi'"}).code, int(ExitOk));

    // check names each one, says that nothing holds it, and what to do; the table itself is sound.
    const Result checked = runTool({"check", m_table});
    QCOMPARE(checked.code, int(ExitOk));
    for (const QString& file : files) {
        const std::string line = file.toStdString() + ": warning: ";
        const std::size_t at = checked.out.find(line);
        QVERIFY2(at != std::string::npos, checked.out.c_str());
        const std::string said = checked.out.substr(at, checked.out.find('\n', at) - at);
        QVERIFY2(said.find("which no running program holds") != std::string::npos, said.c_str());
        QVERIFY2(said.find("once no Paradox program uses the folder it can be deleted") != std::string::npos,
                 said.c_str());
    }
    QVERIFY2(checked.out.find(m_table + ": no problems found, " + std::to_string(files.size()) + " warning")
                 != std::string::npos,
             checked.out.c_str());
    for (qsizetype i = 0; i < paths.size(); ++i)
        QVERIFY2(Untouched::of(paths[i]) == before[std::size_t(i)], qPrintable(paths[i]));
}

void TestLockFiles::theNetFileTheFolderLockNames()
{
    // A program run by Wine with its net folder on drive C: the folder's own lock file, left by an earlier crash,
    // names that folder; the program holds the net file there. Only the Linux build looks into a Wine prefix: on
    // Windows drive C is the machine's own.
    const QString folderLock = m_dir->filePath(QStringLiteral("PDOXUSRS.LCK"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("more.csv")), "Nome,Cognome\nAnna,Verdi\n"));
    if (QSysInfo::productType() != QLatin1String("windows"))
        netFileInAWinePrefix(folderLock);
    if (QTest::currentTestFailed())
        return;

    // A net folder on another machine cannot be looked at from here: check says so, and writes go on.
    QVERIFY(writeFile(folderLock, QByteArray("\x01\x00", 2) + "\\\\SERVER\\DATI\\NET\\" + QByteArray(8, '\0')));
    const Result checked = runTool({"check", m_table});
    QCOMPARE(checked.code, int(ExitOk));
    QVERIFY2(checked.out.find("PDOXUSRS.LCK: warning: names the net file \\\\SERVER\\DATI\\NET\\PDOXUSRS.NET, which "
                              "cannot be reached from here")
                 != std::string::npos,
             checked.out.c_str());
    QCOMPARE(runTool({"import", m_table, path(QStringLiteral("more.csv"))}).code, int(ExitOk));
    QCOMPARE(runTool({"delete", m_table, "Cognome = 'Verdi'"}).code, int(ExitOk));
}

void TestLockFiles::netFileInAWinePrefix(const QString& folderLock)
{
    const QString prefix = m_dir->filePath(QStringLiteral("wine"));
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("/dosdevices/c:/NETDIR")));
    qputenv("WINEPREFIX", QFile::encodeName(prefix));
    QVERIFY(writeFile(folderLock, QByteArray("\x01\x00\x10\x00", 4) + "C:\\NETDIR\\" + QByteArray(40, '\0')));
    const QString netFile = prefix + QStringLiteral("/dosdevices/c:/NETDIR/PDOXUSRS.NET");
    HeldLockFiles program(QStringLiteral("write-lock"), {netFile});
    QVERIFY2(program.isHeld(), qPrintable(program.errors()));

    const Result refused = runTool({"import", m_table, path(QStringLiteral("more.csv"))});
    QCOMPARE(refused.code, int(ExitFailure));
    QVERIFY2(refused.err.find("A running program holds the net file " + netFile.toStdString()) != std::string::npos,
             refused.err.c_str());
    program.release();
    QCOMPARE(runTool({"import", m_table, path(QStringLiteral("more.csv"))}).code, int(ExitOk));
    QCOMPARE(runTool({"delete", m_table, "Cognome = 'Verdi'"}).code, int(ExitOk));
}

void TestLockFiles::aProgramStartedLaterStopsTheNextWrite()
{
    // The table is open for writing, and an edit has begun, when the other program starts on the folder.
    const auto table = paradox::Table::open(m_table);
    QVERIFY(!table->isReadOnly());
    const auto first = table->first();
    QVERIFY(first);
    const auto record = table->record(*first);
    const std::vector<std::uint8_t> bytes(record.begin(), record.end());
    std::vector<paradox::Value> values = table->values(bytes);
    values[5] = std::string("nuova nota");
    const QByteArray before = readFile(q(m_table));
    HeldLockFiles program(QStringLiteral("ofd-lock"), {m_dir->filePath(QStringLiteral("PDOXUSRS.NET"))});
    QVERIFY2(program.isHeld(), qPrintable(program.errors()));

    std::string refused;
    try {
        table->update(*first, bytes, values);
    } catch (const paradox::Error& e) {
        refused = e.what();
    }
    QVERIFY2(refused.find("Table is in use by another Paradox program.") != std::string::npos, refused.c_str());
    QCOMPARE(readFile(q(m_table)), before);
    program.release();
    table->update(*first, bytes, values);
    QVERIFY(runTool({"export", m_table}).out.find("nuova nota") != std::string::npos);
}

void TestLockFiles::noProgramOfOursLocksTheLockFiles()
{
    // Left by a program that has ended: while our table is open for writing and in the middle of a write, the other
    // program can start and take every lock it wants on them.
    const QStringList files{m_dir->filePath(QStringLiteral("PDOXUSRS.NET")),
                            m_dir->filePath(QStringLiteral("PDOXUSRS.LCK")),
                            m_dir->filePath(QStringLiteral("PARADOX.LCK")),
                            m_dir->filePath(QStringLiteral("PennadexParadox.LCK"))};
    for (const QString& file : files)
        QVERIFY(writeFile(file, QByteArray(16, '\x01')));
    const auto table = paradox::Table::open(m_table);
    QVERIFY(!table->isReadOnly());
    std::vector<paradox::Value> anna(table->fields().size());
    anna[0] = std::string("Anna");
    anna[1] = std::string("Verdi");
    auto write = table->begin();
    write.insert(anna);
    {
        HeldLockFiles program(QStringLiteral("try-exclusive"), files);
        QVERIFY2(program.isHeld(), qPrintable(program.errors()));
    }
    write.commit();
    QCOMPARE(table->recordCount(), std::uint64_t(3));
}

QTEST_GUILESS_MAIN(TestLockFiles)
#include "tst_lockfiles.moc"

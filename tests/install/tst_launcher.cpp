// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher's home: where it lies, what the first start makes, that whatever is at the table's name is never
// touched, and the messages for what it cannot do.
#include "app/launcher/Home.h"

#include "contacts/Schema.h"

#include "paradox/Crypt.h"
#include "paradox/Table.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const fs::path tool = PENNADEX_DB_TOOL;

// Everything a change to the entry at PATH would show: its kind, size, modification time and bytes.
QByteArray snapshot(const fs::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    QByteArray state = QByteArray::number(info.st_mode) + ' ' + QByteArray::number(qint64(info.st_size)) + ' '
        + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    if (S_ISREG(info.st_mode)) {
        QFile file(QString::fromStdString(path.string()));
        if (file.open(QIODevice::ReadOnly))
            state += ' ' + file.readAll().toHex();
    }
    return state;
}

int mode(const fs::path& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// pennadex-db's standard output for ARGS, or what went wrong, so that a comparison with it fails.
QString runTool(const QStringList& args)
{
    QProcess process;
    process.start(QString::fromStdString(tool.string()), args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("(pennadex-db failed: %1)").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

void writeFile(const fs::path& path, const QByteArray& content, QFileDevice::Permissions permissions = {})
{
    QFile file(QString::fromStdString(path.string()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

QString message(const std::function<void()>& action)
{
    try {
        action();
    } catch (const launcher::LaunchError& error) {
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("(no error)");
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void homeFollowsTheDataDirectory_data();
    void homeFollowsTheDataDirectory();
    void firstStartMakesAnEmptyContactTable();
    void theTableIsLaidOutAsTheToolLaysItOut();
    void aCreateCutShortIsSweptAtTheNextStart();
    void whateverIsAtTheTableNameIsLeftAlone_data();
    void whateverIsAtTheTableNameIsLeftAlone();
    void failuresAreExplained_data();
    void failuresAreExplained();
    void aMissingProgramIsExplained();
    void aTableMadeMeanwhileIsUsed();
    void aTablePointedToIsUsedWhereItIs_data();
    void aTablePointedToIsUsedWhereItIs();
    void aDamagedTableIsOfferedForRepair_data();
    void aDamagedTableIsOfferedForRepair();
    void aDamagedKeyFieldAsksOnlyForAPasswordTheTableHas_data();
    void aDamagedKeyFieldAsksOnlyForAPasswordTheTableHas();
};

void TestLauncher::homeFollowsTheDataDirectory_data()
{
    QTest::addColumn<QByteArray>("xdgDataHome"); // "(unset)" for no variable
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("root"); // or the error message

    QTest::newRow("absolute XDG_DATA_HOME") << QByteArray("/data/u") << QByteArray("/home/u") << "/data/u/pennadex";
    QTest::newRow("with a trailing slash") << QByteArray("/data/u/") << QByteArray("/home/u") << "/data/u/pennadex";
    QTest::newRow("unset") << QByteArray("(unset)") << QByteArray("/home/u") << "/home/u/.local/share/pennadex";
    QTest::newRow("empty") << QByteArray("") << QByteArray("/home/u") << "/home/u/.local/share/pennadex";
    // A relative path in an XDG variable is invalid and ignored.
    QTest::newRow("relative") << QByteArray("data") << QByteArray("/home/u") << "/home/u/.local/share/pennadex";
    QTest::newRow("no HOME needed") << QByteArray("/data/u") << QByteArray("(unset)") << "/data/u/pennadex";
    QTest::newRow("neither")
        << QByteArray("(unset)") << QByteArray("(unset)")
        << "Impossibile trovare la cartella della tabella dei contatti: non è impostata né XDG_DATA_HOME né HOME";
    QTest::newRow("empty HOME")
        << QByteArray("data") << QByteArray("")
        << "Impossibile trovare la cartella della tabella dei contatti: non è impostata né XDG_DATA_HOME né HOME";
}

void TestLauncher::homeFollowsTheDataDirectory()
{
    QFETCH(QByteArray, xdgDataHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, root);
    auto value = [](const QByteArray& v) { return v == "(unset)" ? nullptr : v.constData(); };
    QString got;
    const QString error = message([&] {
        const launcher::Home h = launcher::homeFor(value(xdgDataHome), value(home));
        got = QString::fromStdString(h.root.string());
    });
    QCOMPARE(got.isEmpty() ? error : got, root);
}

void TestLauncher::firstStartMakesAnEmptyContactTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path data = fs::path(dir.path().toStdString()) / "data";
    const launcher::Home home{data / "pennadex"};

    QVERIFY(launcher::prepare(home));

    QCOMPARE(home.table(), data / "pennadex" / "Pennadex" / "PennadexParadox.DB");
    QVERIFY(fs::is_regular_file(home.table()));
    // The program, started in the work folder, finds the table as ../Pennadex/PennadexParadox.DB.
    QVERIFY(fs::is_directory(home.workFolder()));
    QCOMPARE(fs::canonical(home.workFolder() / ".." / "Pennadex" / "PennadexParadox.DB"), fs::canonical(home.table()));
    for (const fs::path& made : {data, home.root, home.workFolder(), home.tableFolder()})
        QCOMPARE(mode(made), 0700);

    const QString table = QString::fromStdString(home.table().string());
    QCOMPARE(runTool({"export", "--format", "tsv", table}),
             "Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n");
    QCOMPARE(runTool({"check", table}), table + ": no problems found\n");
}

// The launcher and pennadex-db create the contact table each on its own; nothing else would show the two drifting
// apart before a user's table had the wrong widths.
void TestLauncher::theTableIsLaidOutAsTheToolLaysItOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    QVERIFY(launcher::prepare(home));
    const QString made = dir.path() + "/made.DB";
    QCOMPARE(runTool({"create", made}).left(7), "Created");

    // info without its first line, which names the table
    const auto layout = [](const QString& table) {
        const QString info = runTool({"info", table});
        return info.mid(info.indexOf(u'\n') + 1);
    };
    QVERIFY2(layout(made).contains("Fields:\n"), qPrintable(layout(made)));
    QCOMPARE(layout(QString::fromStdString(home.table().string())), layout(made));
}

// A first start that died while creating the table left only the temporary files of the create: there is no table
// yet, so the next start creates it, and the leftovers go.
void TestLauncher::aCreateCutShortIsSweptAtTheNextStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    fs::create_directories(home.tableFolder());
    writeFile(home.tableFolder() / "PennadexParadox.DB.4242-0badf00d.tmp", QByteArray(100, '\0'));
    writeFile(home.tableFolder() / "PennadexParadox.PX.4242-0badf00d.tmp.tmp", QByteArray(10, '\0'));

    QVERIFY(launcher::prepare(home));

    QCOMPARE(QDir(QString::fromStdString(home.tableFolder().string())).entryList(QDir::Files | QDir::Hidden),
             QStringList{"PennadexParadox.DB"});
    const QString table = QString::fromStdString(home.table().string());
    QCOMPARE(runTool({"check", table}), table + ": no problems found\n");
}

void TestLauncher::whateverIsAtTheTableNameIsLeftAlone_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a table with a contact") << "table";
    QTest::newRow("an empty file") << "empty";
    QTest::newRow("a link to nowhere") << "link";
    QTest::newRow("a folder") << "folder";
}

void TestLauncher::whateverIsAtTheTableNameIsLeftAlone()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    fs::create_directories(home.tableFolder());
    fs::create_directories(home.workFolder());
    fs::permissions(home.root, fs::perms(0755));
    const QString table = QString::fromStdString(home.table().string());
    if (what == "table") {
        QCOMPARE(runTool({"create", table}).left(7), "Created");
        const fs::path csv = home.root / "one.csv";
        writeFile(csv, "Nome,Cognome\nLucia,Bianchi\n");
        QVERIFY(!runTool({"import", table, QString::fromStdString(csv.string())}).startsWith("(pennadex-db failed"));
    } else if (what == "empty") {
        writeFile(home.table(), {});
    } else if (what == "link") {
        fs::create_symlink("elsewhere/PennadexParadox.DB", home.table());
    } else {
        fs::create_directory(home.table());
    }
    const QStringList before = QDir(QString::fromStdString(home.tableFolder().string()))
                                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    const QByteArray state = snapshot(home.table());

    QVERIFY(!launcher::prepare(home));

    QCOMPARE(snapshot(home.table()), state);
    QCOMPARE(QDir(QString::fromStdString(home.tableFolder().string()))
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden),
             before);
    // Folders that were there keep their permissions.
    QCOMPARE(mode(home.root), 0755);
    if (what == "table")
        QVERIFY(runTool({"export", table}).contains("Lucia,Bianchi"));
}

void TestLauncher::failuresAreExplained_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected"); // DIR stands for the temporary folder

    QTest::newRow("data folder is a file")
        << "data-file"
        << R"(Impossibile creare la cartella "DIR/data/pennadex/work": Not a directory)";
    QTest::newRow("table folder is a file")
        << "table-folder-file"
        << R"(Impossibile creare la cartella "DIR/data/pennadex/Pennadex": Not a directory)";
    QTest::newRow("the create fails") << "failing-create"
                                      << "Impossibile creare la tabella dei contatti "
                                         "\"DIR/data/pennadex/Pennadex/PennadexParadox.DB\":\nNo space left on device";
    QTest::newRow("the create fails without a reason")
        << "silent-create"
        << R"(Impossibile creare la tabella dei contatti "DIR/data/pennadex/Pennadex/PennadexParadox.DB")";
}

void TestLauncher::failuresAreExplained()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path base = dir.path().toStdString();
    const launcher::Home home{base / "data" / "pennadex"};
    std::function<void(const fs::path&)> create = launcher::createContactTable;
    if (setup == "data-file") {
        writeFile(base / "data", "a file where the folder should be");
    } else if (setup == "table-folder-file") {
        fs::create_directories(home.root);
        writeFile(home.tableFolder(), "a file where the folder should be");
    } else {
        // The engine's own failures give their message as it is; these stand for the ones a test cannot cause.
        const std::string reason = setup == "failing-create" ? "No space left on device\n" : "";
        create = [reason](const fs::path&) { throw std::runtime_error(reason); };
    }

    QCOMPARE(message([&] { launcher::prepare(home, create); }), QString(expected).replace("DIR", dir.path()));
    QVERIFY(!fs::exists(home.table()));
}

void TestLauncher::aMissingProgramIsExplained()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    QVERIFY(launcher::prepare(home));
    const fs::path before = fs::current_path();
    const QString error = message([&] { launcher::startProgram(home, home.root / "pennadex"); });
    fs::current_path(before);
    QCOMPARE(error,
             QStringLiteral("Impossibile avviare \"%1/pennadex/pennadex\": No such file or directory").arg(dir.path()));
    // The window says the system's part in Italian (the launcher's error box): the error carries its code.
    try {
        launcher::startProgram(home, home.root / "pennadex");
        QFAIL("started a program that is not there");
    } catch (const launcher::LaunchError& failure) {
        QCOMPARE(failure.systemError(), ENOENT);
        QCOMPARE(QString::fromStdString(failure.head()),
                 QStringLiteral("Impossibile avviare \"%1/pennadex/pennadex\": ").arg(dir.path()));
    }
    fs::current_path(before);
}

void TestLauncher::aTableMadeMeanwhileIsUsed()
{
    // Two launchers on a first start: the other one creates the table between this one's look and its create,
    // which then fails because the file exists. That is no failure: the table is there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path base = dir.path().toStdString();
    const launcher::Home home{base / "data" / "pennadex"};
    const auto racing = [](const fs::path& table) {
        paradox::Table::create(table, contacts::tableSpec()); // the other launcher
        launcher::createContactTable(table); // this one, which finds the file there
    };
    QVERIFY(!launcher::prepare(home, racing));
    QVERIFY(fs::exists(home.table()));
    const QString table = QString::fromStdString(home.table().string());
    QCOMPARE(runTool({"check", table}), table + ": no problems found\n");
}

void TestLauncher::aDamagedKeyFieldAsksOnlyForAPasswordTheTableHas_data()
{
    QTest::addColumn<bool>("protect"); // with the password "segreto"
    QTest::addColumn<bool>("fields"); // random bytes over the header from 0x58: its data header and field descriptors
    QTest::addColumn<bool>("keyField"); // the key field at 0x5C overwritten (when not, the fields' bytes spare it)
    QTest::addColumn<QStringList>("answers"); // to the password dialog, in turn; "(cancel)" gives none
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("opens");

    QTest::newRow("plain, random bytes over the fields") << false << true << true << QStringList() << 0 << true;
    QTest::newRow("plain, the key field alone") << false << false << true << QStringList() << 0 << true;
    QTest::newRow("protected, random bytes over the fields")
        << true << true << false << QStringList{"segreto"} << 1 << true;
    QTest::newRow("protected, the key field too, a wrong password first")
        << true << true << true << QStringList{"sbagliata", "segreto"} << 2 << true;
    QTest::newRow("protected, the password not given")
        << true << true << false << QStringList{"(cancel)"} << 1 << false;
}

// A header whose key field the damage overwrote: the launcher offers the repair, which asks for the password only
// when the blocks are enciphered, and then keeps the table protected.
void TestLauncher::aDamagedKeyFieldAsksOnlyForAPasswordTheTableHas()
{
    QFETCH(bool, protect);
    QFETCH(bool, fields);
    QFETCH(bool, keyField);
    QFETCH(QStringList, answers);
    QFETCH(int, asked);
    QFETCH(bool, opens);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    QVERIFY(launcher::prepare(home));
    {
        const auto table = paradox::Table::open(home.table());
        auto tx = table->begin();
        for (int i = 0; i < 60; ++i)
            tx.insert({"Nome " + std::to_string(i), "Cognome", "06 555", {}, {}, {}, {}});
        tx.commit();
    }
    QFile file(QString::fromStdString(home.table().string()));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int headerSize = int(quint8(bytes[2])) | int(quint8(bytes[3])) << 8;
    const int blockSize = int(quint8(bytes[5])) * 1024;
    const std::uint32_t key = paradox::passwordChecksum("segreto");
    if (protect) {
        // Protected as the engine reads such tables: every block enciphered, the key in the header.
        for (int at = headerSize, n = 1; at + blockSize <= bytes.size(); at += blockSize, ++n)
            paradox::encryptBlock(
                reinterpret_cast<std::uint8_t*>(bytes.data()) + at, std::size_t(blockSize), key, std::uint32_t(n));
        for (int i = 0; i < 4; ++i)
            bytes[0x5C + i] = char((key >> (8 * i)) & 0xFF);
    }
    std::mt19937 random(7);
    if (fields)
        for (int at = 0x58; at < 0x100; ++at)
            if (keyField || at < 0x5C || at >= 0x60)
                bytes[at] = char(random() & 0xFF);
    if (!fields && keyField)
        bytes.replace(0x5C, 4, QByteArray("\x12\x34\x56\x78", 4));
    QVERIFY(file.resize(0));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    const QByteArray damagedState = snapshot(home.table());

    const std::optional<launcher::Damage> why = launcher::damage(home.table());
    QVERIFY2(why, "the damage is not seen");
    QCOMPARE(why->file, home.table());
    QStringList given = answers;
    int times = 0;
    const launcher::RepairResult result = launcher::repairTable(home.table(), [&]() -> std::optional<std::string> {
        ++times;
        if (given.isEmpty())
            return std::nullopt;
        const QString answer = given.takeFirst();
        return answer == "(cancel)" ? std::nullopt : std::optional<std::string>(answer.toStdString());
    });
    QCOMPARE(times, asked);
    QCOMPARE(result.opens, opens);
    if (!opens) {
        QVERIFY2(QString::fromStdString(result.message).contains(QStringLiteral("protetta da una password")),
                 result.message.c_str());
        QCOMPARE(snapshot(home.table()), damagedState);
        return;
    }
    QVERIFY2(QString::fromStdString(result.message)
                 .startsWith(QStringLiteral("La tabella dei contatti è stata riparata: 60 contatti recuperati.")),
             result.message.c_str());
    QVERIFY(!launcher::damage(home.table()));
    paradox::OpenOptions options;
    if (protect)
        options.passwords.push_back("segreto");
    QCOMPARE(int(paradox::Table::open(home.table(), options)->recordCount()), 60);
    if (protect) {
        bool refused = false;
        try {
            paradox::Table::open(home.table());
        } catch (const paradox::Error& e) {
            refused = e.code() == paradox::ErrorCode::PasswordRequired;
        }
        QVERIFY2(refused, "the repaired table is no longer protected");
    }
}

void TestLauncher::aTablePointedToIsUsedWhereItIs_data()
{
    QTest::addColumn<QString>("pointed"); // under the temporary folder
    QTest::addColumn<QString>("error"); // empty: the home of old/Pennadex; DIR stands for the temporary folder
    QTest::newRow("the table") << "old/Pennadex/PennadexParadox.DB"
                               << "";
    QTest::newRow("its folder") << "old/Pennadex"
                                << "";
    QTest::newRow("its folder, with a trailing slash") << "old/Pennadex/"
                                                       << "";
    QTest::newRow("a folder of another name")
        << "old/Rubrica"
        << "La tabella dei contatti \"DIR/old/Rubrica\" non è in una cartella chiamata \"Pennadex\": Pennadex la cerca "
           "in ..\\Pennadex";
    QTest::newRow("a Pennadex folder without a table")
        << "empty/Pennadex"
        << "Nella cartella \"DIR/empty/Pennadex\" non c'è la tabella dei contatti PennadexParadox.DB";
}

// The program, started in the table's own folder, finds it at ../Pennadex; nothing is made beside it.
void TestLauncher::aTablePointedToIsUsedWhereItIs()
{
    QFETCH(QString, pointed);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root(dir.path().toStdString());
    for (const char* folder : {"old/Pennadex", "old/Rubrica", "empty/Pennadex"})
        fs::create_directories(root / folder);
    launcher::createContactTable(root / "old" / "Pennadex" / "PennadexParadox.DB");
    launcher::createContactTable(root / "old" / "Rubrica" / "PennadexParadox.DB");

    launcher::Home home;
    const QString got = message([&] { home = launcher::homeOfTable(root / pointed.toStdString()); });
    if (!error.isEmpty()) {
        QCOMPARE(got, QString(error).replace("DIR", dir.path()));
        return;
    }
    QCOMPARE(got, QStringLiteral("(no error)"));
    QVERIFY(!launcher::prepare(home));
    QCOMPARE(fs::canonical(home.table()), fs::canonical(root / "old" / "Pennadex" / "PennadexParadox.DB"));
    QCOMPARE(fs::canonical(home.workFolder() / ".." / "Pennadex" / "PennadexParadox.DB"), fs::canonical(home.table()));
    QCOMPARE(QDir(dir.filePath("old")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"Pennadex", "Rubrica"}));
}

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"

void TestLauncher::aDamagedTableIsOfferedForRepair_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("damaged"); // what the launcher finds before it starts the program
    QTest::addColumn<bool>("opens"); // after the repair
    QTest::addColumn<QString>("message"); // how the launcher's message begins
    QTest::addColumn<int>("kept"); // contacts in the table after the repair (of 300); -1: all but the first block's

    QTest::newRow("sound") << "none" << false << true << "" << 300;
    QTest::newRow("field descriptors overwritten")
        << "descriptors" << true << true << "La tabella dei contatti è stata riparata: 300 contatti recuperati." << 300;
    QTest::newRow("first data block filled with garbage")
        << "first block" << true << true
        << "La tabella dei contatti è stata riparata: KEPT contatti recuperati.\n\nUna parte della tabella non era "
           "leggibile"
        << -1;
    QTest::newRow("nothing of a table left")
        << "garbage" << true << false
        << "La tabella dei contatti non può essere riparata ed è rimasta com'era; non è stata fatta nessuna copia" << 0;
}

// What the launcher does before it starts the program on a damaged table: it tells the damage from a sound table,
// and the repair either gives back a table the program opens, with the backup and the report where the message
// says, or leaves the table untouched.
void TestLauncher::aDamagedTableIsOfferedForRepair()
{
    QFETCH(QString, damage);
    QFETCH(bool, damaged);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    QFETCH(int, kept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const launcher::Home home{fs::path(dir.path().toStdString()) / "pennadex"};
    QVERIFY(launcher::prepare(home));
    {
        const auto table = paradox::Table::open(home.table());
        auto tx = table->begin();
        for (int i = 0; i < 300; ++i)
            tx.insert({"Nome " + std::to_string(i), "Cognome", "06 555", {}, {}, {}, {}});
        tx.commit();
        if (kept < 0) {
            kept = 300;
            table->scanRuns(std::nullopt, false, [&](const paradox::Table::RecordRun& run) {
                kept -= int(run.count);
                return std::optional<std::uint32_t>(0);
            });
            message.replace("KEPT", QString::number(kept));
        }
    }
    QFile file(QString::fromStdString(home.table().string()));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int headerSize = int(quint8(bytes[2])) | int(quint8(bytes[3])) << 8;
    const int blockSize = int(quint8(bytes[5])) * 1024;
    if (damage == "descriptors")
        bytes.replace(0x78, 6, QByteArray(6, char(0xEE)));
    else if (damage == "first block") // its links and record count among its bytes
        bytes.replace(headerSize, blockSize, QByteArray(blockSize, char(0xEE)));
    else if (damage == "garbage")
        bytes = QByteArray(100, char(0xEE));
    QVERIFY(file.resize(0));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    const QByteArray damagedState = snapshot(home.table());

    const std::optional<launcher::Damage> why = launcher::damage(home.table());
    QCOMPARE(why.has_value(), damaged);
    if (!damaged)
        return;
    QVERIFY2(!why->engineMessage.empty(), "the engine's message");
    // The offer names the damaged file in Italian and quotes none of the engine's English.
    const QString offer = QString::fromStdString(why->offer());
    QVERIFY2(
        offer.startsWith("La tabella dei contatti è danneggiata e Pennadex non può aprirla.\n\nIl file danneggiato "
                         "è:\n"),
        qPrintable(offer));
    QVERIFY2(fs::path(why->file).parent_path() == home.tableFolder(), why->file.c_str());
    QVERIFY2(offer.endsWith(QString::fromStdString(why->file.string())), qPrintable(offer));
    QVERIFY2(!offer.contains(QString::fromStdString(why->engineMessage).section(u'\n', 0, 0)), qPrintable(offer));

    const launcher::RepairResult result = launcher::repairTable(home.table());
    QVERIFY2(QString::fromStdString(result.message).startsWith(message), result.message.c_str());
    QCOMPARE(result.opens, opens);
    QVERIFY2(fs::is_regular_file(result.report), result.report.c_str());
    QVERIFY2(QString::fromStdString(result.message).contains(QString::fromStdString(result.report.string())),
             "the message says where the report is");
    if (!opens) {
        QCOMPARE(snapshot(home.table()), damagedState);
        return;
    }
    QVERIFY(!launcher::damage(home.table()));
    QCOMPARE(int(paradox::Table::open(home.table())->recordCount()), kept);
    const QString tableName = QString::fromStdString(home.table().string());
    QCOMPARE(runTool({"check", tableName}), tableName + ": no problems found\n");
    // The backup the message names holds the table as it was, byte for byte.
    const std::string text = result.message;
    const std::string saved = "salvata in:\n";
    const std::size_t start = text.find(saved);
    QVERIFY2(start != std::string::npos, text.c_str());
    const std::size_t end = text.find(".*", start);
    const fs::path backup = text.substr(start + saved.size(), end - start - saved.size()) + ".DB";
    QCOMPARE(snapshot(backup).split(' ').last(), damagedState.split(' ').last());
}

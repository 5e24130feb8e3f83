// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of pennadex-db: field lists, CSV/TSV rows, and each command's output, errors and exit codes.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/FieldList.h"
#include "tools/pennadex-db/TextTable.h"

#include "paradox/Table.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

using namespace pennadexdb;

namespace {

struct Result
{
    int code = -1;
    std::string out;
    std::string err;
};

Result runTool(const Args& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.code = run(args, {in, out, err});
    result.out = out.str();
    result.err = err.str();
    return result;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::string describe(const paradox::TableSpec& design)
{
    std::string text;
    for (std::size_t i = 0; i < design.fields.size(); ++i) {
        const paradox::FieldSpec& field = design.fields[i];
        if (i)
            text += ", ";
        text += field.name + ":" + std::to_string(static_cast<int>(field.type)) + ":" + std::to_string(field.size);
    }
    return text + " key " + std::to_string(design.keyFields);
}

std::string describe(const std::vector<TextRow>& rows)
{
    std::string text;
    for (const TextRow& row : rows) {
        text += std::to_string(row.line) + ":";
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            text += (i ? "|" : "") + row.cells[i];
        text += ";";
    }
    return text;
}

std::uint64_t recordCount(const std::string& path)
{
    paradox::OpenOptions options;
    options.readOnly = true;
    return paradox::Table::open(path, options)->recordCount();
}

} // namespace

class TestPennadexDb : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fieldList_data();
    void fieldList();
    void fieldListErrors_data();
    void fieldListErrors();

    void readRows_data();
    void readRows();
    void readRowErrors_data();
    void readRowErrors();
    void writeRowQuotesAndEscapes_data();
    void writeRowQuotesAndEscapes();
    void detectsTheFormat_data();
    void detectsTheFormat();

    void commandLineErrors_data();
    void commandLineErrors();

    void createsTheContactTable();
    void createsFromAFieldList();
    void createRefusesAnExistingTable();

    void importsAndExportsTheDemoContacts();
    void exportTellsBlankFromZeroAndFalse();
    void importErrorsWriteNothing_data();
    void importErrorsWriteNothing();
    void importTakesBackRowsAfterAKeyViolation();

    void checkPassesTablesWeWrite();
    void checkPassesTheSampleTables();
    void checkFindsDamage_data();
    void checkFindsDamage();

#ifdef PENNADEXDB_WITH_SEARCH
    void searchAndFilterSelectLikeTheWindow_data();
    void searchAndFilterSelectLikeTheWindow();
    void filterErrors_data();
    void filterErrors();
#endif

    void theProgramReportsThroughItsExitCode();

private:
    std::string path(const QString& name) const
    {
        return m_dir->filePath(name).toStdString();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPennadexDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPennadexDb::fieldList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("expected");
    // Type codes as the header stores them: A=1, D=2, S=3, I=4, $=5, N=6, L=9, M=12, B=13, F=14, O=15, G=16, T=20,
    // @=21, +=22, #=23, Y=24.
    QTest::newRow("one alpha") << "Nome A20"
                               << "Nome:1:20 key 0";
    QTest::newRow("keyed, spaces in a name, blobs")
        << " Id +* ,  Zip/Postal Code A10, Notes M20, Pic G, Raw B0"
        << "Id:22:0, Zip/Postal Code:1:10, Notes:12:20, Pic:16:0, Raw:13:0 key 1";
    QTest::newRow("every fixed type") << "a D, b S, c I, d $, e N, f L, g T, h @, i #2, j Y8, k F, l O"
                                      << "a:2:0, b:3:0, c:4:0, d:5:0, e:6:0, f:9:0, g:20:0, h:21:0, i:23:2, "
                                         "j:24:8, k:14:0, l:15:0 key 0";
    QTest::newRow("composite key, lower-case letters") << "Kind a1*, Uri a80*, Handler a80"
                                                       << "Kind:1:1, Uri:1:80, Handler:1:80 key 2";
    QTest::newRow("memo without a leader size") << "Text M"
                                                << "Text:12:10 key 0";
}

void TestPennadexDb::fieldList()
{
    QFETCH(QString, list);
    QFETCH(QString, expected);
    QCOMPARE(q(describe(parseFieldList(list.toStdString()))), expected);
}

void TestPennadexDb::fieldListErrors_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "the field list is empty";
    QTest::newRow("empty item") << "A A1,,B A2"
                                << "the field list has an empty item";
    QTest::newRow("no type") << "Nome"
                             << "field 'Nome' needs a name and a type, e.g. 'Name A30'";
    QTest::newRow("unknown type") << "Nome Q20"
                                  << "field 'Nome Q20': unknown type 'Q'";
    QTest::newRow("alpha without size") << "Nome A"
                                        << "field 'Nome A': the size must be between 1 and 255";
    QTest::newRow("alpha too wide") << "Nome A256"
                                    << "field 'Nome A256': the size must be between 1 and 255";
    QTest::newRow("size not a number") << "Nome A2x"
                                       << "field 'Nome A2x': '2x' is not a size";
    QTest::newRow("size on a fixed type") << "Born D4"
                                          << "field 'Born D4': type 'D' takes no size";
    QTest::newRow("too many decimals") << "Sum #33"
                                       << "field 'Sum #33': BCD takes 0 to 32 decimals, e.g. '#2'";
    QTest::newRow("memo leader 0") << "Text M0"
                                   << "field 'Text M0': a memo leader is 1 to 240 bytes";
    QTest::newRow("key after data") << "Name A10, Id +*"
                                    << "key field 'Id' must come before the other fields";
    QTest::newRow("same name, other case") << "Nome A10, NOME A20"
                                           << "field name 'NOME' appears twice";
    QTest::newRow("name too long") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ A1"
                                   << "field name 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' is longer than 25 characters";
}

void TestPennadexDb::fieldListErrors()
{
    QFETCH(QString, list);
    QFETCH(QString, message);
    try {
        parseFieldList(list.toStdString());
        QFAIL("no error");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestPennadexDb::readRows_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("csv plain, last line without end") << true << QByteArray("a,b\n1,2") << "1:a|b;2:1|2;";
    QTest::newRow("csv quotes, commas, doubled quotes")
        << true << QByteArray("a,b\r\n\"x, y\",\"say \"\"hi\"\"\"\r\n") << "1:a|b;2:x, y|say \"hi\";";
    QTest::newRow("csv line break inside quotes counts lines")
        << true << QByteArray("a,b\n\"one\ntwo\",3\n4,5\n") << "1:a|b;2:one\ntwo|3;4:4|5;";
    QTest::newRow("csv empty cells and skipped empty line")
        << true << QByteArray("a,b,c\n,,\n\n1,,\n") << "1:a|b|c;2:||;4:1||;";
    QTest::newRow("csv byte order mark") << true << QByteArray("\xEF\xBB\xBFNome\nMario\n") << "1:Nome;2:Mario;";
    QTest::newRow("tsv escapes") << false << QByteArray("a\tb\nx\\ty\tline\\nbreak \\\\ \\q\n")
                                 << "1:a|b;2:x\ty|line\nbreak \\ \\q;";
    QTest::newRow("tsv CR LF and quotes kept") << false << QByteArray("a\tb\r\n\"q\"\t,\r\n") << "1:a|b;2:\"q\"|,;";
}

void TestPennadexDb::readRows()
{
    QFETCH(bool, csv);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const auto rows = pennadexdb::readRows(text.toStdString(), csv ? TextFormat::Csv : TextFormat::Tsv);
    QCOMPARE(q(describe(rows)), expected);
}

void TestPennadexDb::readRowErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unclosed quote") << QByteArray("a,b\n1,\"open\n\n") << "line 2: a quoted value is not closed";
    QTest::newRow("text after closing quote")
        << QByteArray("a\n\"x\"y\n") << "line 2: unexpected text after a closing quote";
}

void TestPennadexDb::readRowErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        pennadexdb::readRows(text.toStdString(), TextFormat::Csv);
        QFAIL("no error");
    } catch (const Failure& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestPennadexDb::writeRowQuotesAndEscapes_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("expected");
    const QStringList tricky = {"plain", "", "a,b", "say \"hi\"", "two\nlines", "tab\there", "back\\slash", "Nicolò"};
    QTest::newRow("csv") << true << tricky
                         << QByteArray("plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",tab\there,back\\slash,"
                                       "Nicol\xC3\xB2\r\n");
    QTest::newRow("tsv") << false << tricky
                         << QByteArray("plain\t\ta,b\tsay \"hi\"\ttwo\\nlines\ttab\\there\tback\\\\slash\t"
                                       "Nicol\xC3\xB2\n");
}

void TestPennadexDb::writeRowQuotesAndEscapes()
{
    QFETCH(bool, csv);
    QFETCH(QStringList, cells);
    QFETCH(QByteArray, expected);
    const TextFormat format = csv ? TextFormat::Csv : TextFormat::Tsv;
    std::vector<std::string> row;
    for (const QString& cell : cells)
        row.push_back(cell.toStdString());
    std::ostringstream out;
    writeRow(out, row, format);
    QCOMPARE(QByteArray::fromStdString(out.str()), expected);
    // What we write reads back as the same cells (a header row first, since the reader skips nothing else).
    std::ostringstream both;
    writeRow(both, std::vector<std::string>(row.size(), "h"), format);
    writeRow(both, row, format);
    const auto rows = pennadexdb::readRows(both.str(), format);
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(rows[1].cells == row);
}

void TestPennadexDb::detectsTheFormat_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("csv");
    QTest::newRow("csv by extension, tabs inside") << "rubrica.CSV" << QByteArray("Nome\tx,Cognome\n") << true;
    QTest::newRow("tsv by extension, commas inside") << "rubrica.tsv" << QByteArray("Nome,x\tCognome\n") << false;
    QTest::newRow("tab extension") << "rubrica.tab" << QByteArray("Nome\n") << false;
    QTest::newRow("sniffed tsv") << "rubrica.txt" << QByteArray("Nome\tCognome\nMario, jr\tRossi\n") << false;
    QTest::newRow("sniffed csv") << "rubrica" << QByteArray("Nome,Cognome\nA\tB,C\n") << true;
}

void TestPennadexDb::detectsTheFormat()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(bool, csv);
    QCOMPARE(detectFormat(fileName.toStdString(), text.toStdString()) == TextFormat::Csv, csv);
}

void TestPennadexDb::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList() << "pennadex-db: no command given";
    QTest::newRow("unknown command") << QStringList{"drop", "x.DB"} << "pennadex-db: unknown command 'drop'";
    QTest::newRow("create without table") << QStringList{"create"} << "pennadex-db: create needs the table to create";
    QTest::newRow("create two tables") << QStringList{"create", "a.DB", "b.DB"}
                                       << "pennadex-db: create takes one table, not also 'b.DB'";
    QTest::newRow("create bad field list") << QStringList{"create", "a.DB", "--fields", "Nome X1"}
                                           << "pennadex-db: --fields: field 'Nome X1': unknown type 'X'";
    QTest::newRow("create --fields without value")
        << QStringList{"create", "a.DB", "--fields"} << "pennadex-db: --fields needs a value";
    QTest::newRow("create bad level") << QStringList{"create", "a.DB", "--level", "6"}
                                      << "pennadex-db: --level must be 3, 4, 5 or 7";
    QTest::newRow("info without table") << QStringList{"info"} << "pennadex-db: info takes exactly one table";
    QTest::newRow("export bad format") << QStringList{"export", "--format", "xml", "a.DB"}
                                       << "pennadex-db: --format must be csv, tsv, vcard (3.0) or vcard4, not 'xml'";
    QTest::newRow("export unknown option")
        << QStringList{"export", "--all", "a.DB"} << "pennadex-db: export: unknown option '--all'";
    QTest::newRow("import one argument") << QStringList{"import", "a.DB"}
                                         << "pennadex-db: import needs a table and a file";
    QTest::newRow("check two tables") << QStringList{"check", "a.DB", "b.DB"}
                                      << "pennadex-db: check takes exactly one table";
}

void TestPennadexDb::commandLineErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Args list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    const Result result = runTool(list);
    QCOMPARE(result.code, int(ExitUsage));
    QCOMPARE(q(firstLine(result.err)), message);
    QVERIFY(result.err.find("Usage: pennadex-db COMMAND") != std::string::npos);
    QVERIFY(result.out.empty());
}

void TestPennadexDb::createsTheContactTable()
{
    const std::string table = path("PennadexParadox.DB");
    const Result created = runTool({"create", table});
    QCOMPARE(created.code, int(ExitOk));
    QCOMPARE(q(created.out), q("Created " + table + " with 7 fields.\n"));

    const Result info = runTool({"info", table});
    QCOMPARE(info.code, int(ExitOk));
    const auto fieldsAt = info.out.find("Fields:\n");
    QVERIFY(fieldsAt != std::string::npos);
    QCOMPARE(q(info.out.substr(fieldsAt)),
             q("Fields:\n"
               "    1  Nome           A20     Alpha\n"
               "    2  Cognome        A30     Alpha\n"
               "    3  Telefono       A20     Alpha\n"
               "    4  TelefonoCell   A20     Alpha\n"
               "    5  e-mail         A50     Alpha\n"
               "    6  Note           A100    Alpha\n"
               "    7  TelefonoAltro  A20     Alpha\n"));
    QVERIFY2(info.out.find("Level:       7.0 (version byte 0x0C)\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Code page:   1252\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Key:         none\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Records:     0\n") != std::string::npos, info.out.c_str());
}

void TestPennadexDb::createsFromAFieldList()
{
    const std::string table = path("NOTES.DB");
    const Result created = runTool({"create",
                                    table,
                                    "--fields",
                                    "Id +*, Titolo A40, Testo M20, Importo #2",
                                    "--code-page",
                                    "850",
                                    "--level",
                                    "5"});
    QCOMPARE(created.code, int(ExitOk));
    const Result info = runTool({"info", table});
    QCOMPARE(info.code, int(ExitOk));
    QVERIFY2(info.out.find("Level:       5.0 (version byte 0x0B)\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Code page:   850\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Key:         Id\n") != std::string::npos, info.out.c_str());
    const auto fieldsAt = info.out.find("Fields:\n");
    QCOMPARE(q(info.out.substr(fieldsAt)),
             q("Fields:\n"
               "    1  Id       +*      Autoincrement\n"
               "    2  Titolo   A40     Alpha\n"
               "    3  Testo    M20     Memo\n"
               "    4  Importo  #2      BCD\n"));
}

void TestPennadexDb::createRefusesAnExistingTable()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    const Result again = runTool({"create", table});
    QCOMPARE(again.code, int(ExitFailure));
    QVERIFY(again.out.empty());
    QVERIFY(!again.err.empty());
    QCOMPARE(recordCount(table), std::uint64_t(40));
}

void TestPennadexDb::importsAndExportsTheDemoContacts()
{
    const std::string table = path("PennadexParadox.DB");
    const std::string csv = PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv";
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    const Result imported = runTool({"import", table, csv});
    QCOMPARE(imported.code, int(ExitOk));
    QCOMPARE(q(imported.out), q("Imported 40 records into " + table + ".\n"));

    // The export is the file again: same header, same rows in the same order, same quoting (with CR LF ends).
    const Result exported = runTool({"export", table});
    QCOMPARE(exported.code, int(ExitOk));
    QByteArray expected = readFile(QString::fromStdString(csv));
    expected.replace("\n", "\r\n");
    QCOMPARE(QByteArray::fromStdString(exported.out), expected);

    // TSV export read back by the importer into a second table gives the same records.
    const Result tsv = runTool({"export", "--format", "tsv", table});
    QCOMPARE(tsv.code, int(ExitOk));
    writeFile(m_dir->filePath("again.tsv"), QByteArray::fromStdString(tsv.out));
    const std::string second = path("SECOND.DB");
    QCOMPARE(runTool({"create", second}).code, int(ExitOk));
    QCOMPARE(runTool({"import", second, path("again.tsv")}).code, int(ExitOk));
    QCOMPARE(q(runTool({"export", second}).out), q(exported.out));
}

void TestPennadexDb::exportTellsBlankFromZeroAndFalse()
{
    const std::string table = path("FLAGS.DB");
    QCOMPARE(runTool({"create", table, "--fields", "Name A10, Count S, Done L, Amount N"}).code, int(ExitOk));
    // Columns in another order and another letter case than the table's; a missing column stays blank.
    writeFile(m_dir->filePath("rows.csv"),
              "done,NAME,count\n"
              "false,zero,0\n"
              ",blank,\n"
              "true,\"a, b\",-7\n");
    const Result imported = runTool({"import", table, path("rows.csv")});
    QCOMPARE(imported.code, int(ExitOk));
    const Result exported = runTool({"export", "--format=tsv", table});
    QCOMPARE(exported.code, int(ExitOk));
    QCOMPARE(q(exported.out),
             q("Name\tCount\tDone\tAmount\n"
               "zero\t0\tfalse\t\n"
               "blank\t\t\t\n"
               "a, b\t-7\ttrue\t\n"));
}

void TestPennadexDb::importErrorsWriteNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QByteArray header = "Nome,Cognome,Telefono\n";
    const QByteArray good = "Mario,Rossi,06 1\nAnna,Verdi,02 2\n";
    QTest::newRow("unknown column") << "a.csv" << QByteArray("Nome,Città\nMario,Roma\n")
                                    << "line 1: the table has no field named 'Città'";
    QTest::newRow("column named twice") << "a.csv" << QByteArray("Nome,NOME\nMario,Mario\n")
                                        << "line 1: field Nome is named twice in the header";
    QTest::newRow("short row") << "a.csv" << header + good + "Luca,Bianchi\n"
                               << "line 4: 2 values, but the header names 3 fields";
    QTest::newRow("too long for its field") << "a.csv" << header + good + "Maria Immacolata Concetta,Rossi,\n"
                                            << "line 4, field Nome: the text is 25 characters long, the field "
                                               "holds 20";
    QTest::newRow("character outside code page 1252")
        << "a.tsv" << QByteArray("Nome\tCognome\nMario\tRossi\nZhang\t\xE5\xBC\xA0\n") << "";
    QTest::newRow("empty file") << "a.csv" << QByteArray() << "";
    QTest::newRow("unclosed quote") << "a.csv" << header + good + "\"Luca,Bianchi,\n"
                                    << "line 4: a quoted value is not closed";
}

void TestPennadexDb::importErrorsWriteNothing()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath(fileName), content);
    const Result result = runTool({"import", table, path(fileName)});
    QCOMPARE(result.code, int(ExitFailure));
    QVERIFY(result.out.empty());
    if (QTest::currentDataTag() == QLatin1String("character outside code page 1252")) {
        // The engine's message names the character; we put the line and field before it.
        QVERIFY2(result.err.starts_with("line 3, field Cognome: "), result.err.c_str());
    } else if (QTest::currentDataTag() == QLatin1String("empty file")) {
        QCOMPARE(q(result.err), q(path(fileName) + " has no header row naming the fields.\n"));
    } else {
        QCOMPARE(q(result.err), message + "\n");
    }
    QCOMPARE(recordCount(table), std::uint64_t(0));
}

void TestPennadexDb::importTakesBackRowsAfterAKeyViolation()
{
    const std::string table = path("KEYED.DB");
    QCOMPARE(runTool({"create", table, "--fields", "Code A4*, Name A20"}).code, int(ExitOk));
    writeFile(m_dir->filePath("first.csv"), "Code,Name\nK1,kept\n");
    QCOMPARE(runTool({"import", table, path("first.csv")}).code, int(ExitOk));
    // Rows 2 and 3 fit and are inserted; row 4 repeats a key; the whole import is taken back.
    writeFile(m_dir->filePath("rows.csv"), "Code,Name\nK2,two\nK3,three\nK1,again\n");
    const Result result = runTool({"import", table, path("rows.csv")});
    QCOMPARE(result.code, int(ExitFailure));
    QVERIFY2(result.err.starts_with("line 4: "), result.err.c_str());
    QVERIFY2(result.err.ends_with("\nNothing was imported.\n"), result.err.c_str());
    QCOMPARE(q(runTool({"export", table}).out), q("Code,Name\r\nK1,kept\r\n"));
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
}

void TestPennadexDb::checkPassesTablesWeWrite()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    Result checked = runTool({"check", table});
    QCOMPARE(checked.code, int(ExitOk));
    QCOMPARE(q(checked.out), q(table + ": no problems found\n"));

    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    checked = runTool({"check", table});
    QCOMPARE(checked.code, int(ExitOk));
    QCOMPARE(q(checked.out), q(table + ": no problems found\n"));

    const std::string keyed = path("MEMOS.DB");
    QCOMPARE(runTool({"create", keyed, "--fields", "Id +*, Testo M12"}).code, int(ExitOk));
    std::string rows = "Id,Testo\n";
    for (int i = 0; i < 300; ++i)
        rows += "," + std::string(static_cast<std::size_t>(i % 7 == 0 ? 3000 : i * 3), char('a' + i % 26)) + "\n";
    writeFile(m_dir->filePath("memos.csv"), QByteArray::fromStdString(rows));
    QCOMPARE(runTool({"import", keyed, path("memos.csv")}).code, int(ExitOk));
    checked = runTool({"check", keyed});
    QCOMPARE(checked.code, int(ExitOk));
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));

    // Emptied by deletes (the first block stays, with an empty index), then filled again.
    {
        const auto emptied = paradox::Table::open(keyed);
        while (const auto row = emptied->first()) {
            const auto stored = emptied->record(*row);
            emptied->remove(*row, std::vector<std::uint8_t>(stored.begin(), stored.end()));
        }
    }
    checked = runTool({"check", keyed});
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));
    QCOMPARE(runTool({"import", keyed, path("memos.csv")}).code, int(ExitOk));
    checked = runTool({"check", keyed});
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));
}

void TestPennadexDb::checkPassesTheSampleTables()
{
    const QDir samples(PENNADEX_SHARED_TESTDATA "/paradox/samples");
    if (!samples.exists())
        QSKIP("the shared test tables (../shared/testdata/paradox) are not there");
    // Genuine tables of every level, keyed with 1- and 2-level indexes, with memos and graphics, one ending in a
    // short block. STATES.DB is keyed but came without its .PX, and is reported for it.
    const QStringList tables = {"areas/AREACODE.DB",
                                "areas/ZIPCODES.DB",
                                "db/AREACODE.DB",
                                "db/AREACODES.DB",
                                "db/CUSTOMER.DB",
                                "db/ORDERS.DB",
                                "db/SERVER.DB",
                                "db/GENERAL.DB",
                                "fields/memo.db",
                                "fields/graphic240.db",
                                "fields/fmemo.db",
                                "fields/bcd.db",
                                "geog/County.DB",
                                "fields/date35.db",
                                "joins/A.db"};
    for (const QString& name : tables) {
        const Result result = runTool({"check", samples.filePath(name).toStdString()});
        QVERIFY2(result.code == ExitOk, (name.toStdString() + ": " + result.out).c_str());
    }
    // An encrypted table's blocks are not readable without deciphering them; check says so and looks no further.
    const Result encrypted = runTool({"check", samples.filePath("encrypt/encrypted35.db").toStdString()});
    QCOMPARE(encrypted.code, int(ExitOk));
    QCOMPARE(q(firstLine(encrypted.out)), QString("encrypted35.db: encrypted; only the header was checked"));

    const Result states = runTool({"check", samples.filePath("areas/STATES.DB").toStdString()});
    QCOMPARE(states.code, int(ExitFailure));
    QCOMPARE(q(firstLine(states.out)), q("STATES.DB: the table is keyed but its primary index (.PX) is missing"));
}

void TestPennadexDb::checkFindsDamage_data()
{
    QTest::addColumn<QString>("sample"); // copied with its companions, then damaged
    QTest::addColumn<QString>("file"); // the file to damage
    QTest::addColumn<qint64>("offset"); // where; negative: truncate the file to -offset bytes
    QTest::addColumn<QByteArray>("bytes"); // what to write there
    QTest::addColumn<QString>("problem"); // the first problem reported
    // db/AREACODE: 56-byte records, 135 of them in data blocks 1-4 of 2 KB (36, 36, 36, 27); block n starts at
    // 0x800 * n. Its .PX: one index block at 0x800 with 4 entries of 9 bytes (3-byte key, block, count, unused).
    QTest::newRow("record count in the header") << "db/AREACODE.DB"
                                                << "AREACODE.DB" << qint64(0x06) << QByteArray("\x88\x00\x00\x00", 4)
                                                << "AREACODE.DB: the header counts 136 records, the blocks hold 135";
    QTest::newRow("chain loops back") << "db/AREACODE.DB"
                                      << "AREACODE.DB" << qint64(0x1000) << QByteArray("\x01\x00", 2)
                                      << "AREACODE.DB: the block chain loops: block 1 comes twice";
    QTest::newRow("chain leaves the file") << "db/AREACODE.DB"
                                           << "AREACODE.DB" << qint64(0x800) << QByteArray("\x09\x00", 2)
                                           << "AREACODE.DB: block 1 links to block 9, past the last block 4";
    QTest::newRow("offset off a record boundary") << "db/AREACODE.DB"
                                                  << "AREACODE.DB" << qint64(0x804) << QByteArray("\x05\x00", 2)
                                                  << "AREACODE.DB: block 1 has a last-record offset of 5, not a "
                                                     "record boundary inside the block";
    QTest::newRow("truncated") << "db/AREACODE.DB"
                               << "AREACODE.DB" << qint64(-0x1800) << QByteArray()
                               << "AREACODE.DB: the header counts 4 blocks, the file holds 2";
    QTest::newRow("index count") << "db/AREACODE.DB"
                                 << "AREACODE.PX" << qint64(0x800 + 6 + 3 + 2) << QByteArray("\x80\x01", 2)
                                 << "AREACODE.PX: the entry for data block 1 counts 1 records, the block holds 36";
    QTest::newRow("index key") << "db/AREACODE.DB"
                               << "AREACODE.PX" << qint64(0x800 + 6 + 9) << QByteArray("999", 3)
                               << "AREACODE.PX: the entry for data block 2 has a key other than the block's first "
                                  "record";
    QTest::newRow("index cut short") << "db/AREACODE.DB"
                                     << "AREACODE.PX" << qint64(-1) << QByteArray()
                                     << "AREACODE.PX: the file is too short to hold an index header";
    // fields/memo: 254-byte records (Id, a memo with a 240-byte leader); record 1's 555-byte memo lives in entry 63
    // of the block of small values at 4096 in the .MB, its pointer at 0x8FA and its length at 0x8FE.
    QTest::newRow("memo length") << "fields/memo.db"
                                 << "memo.db" << qint64(0x8FE) << QByteArray("\x2a\x02", 2)
                                 << "memo.mb: record 1, field 2: the record says 554 bytes, entry 63 of the block at "
                                    "4096 holds 555";
    QTest::newRow("memo pointer") << "fields/memo.db"
                                  << "memo.db" << qint64(0x8FA) << QByteArray("\x3f\x00\x01\x00", 4)
                                  << "memo.mb: record 1, field 2 points to offset 65536, not a block of the file";
}

void TestPennadexDb::checkFindsDamage()
{
    QFETCH(QString, sample);
    QFETCH(QString, file);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const QFileInfo source(QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/") + sample);
    if (!source.exists())
        QSKIP("the shared test tables (../shared/testdata/paradox) are not there");
    const QDir folder = source.dir();
    for (const QString& companion : folder.entryList({source.completeBaseName() + ".*"}, QDir::Files))
        QVERIFY(QFile::copy(folder.filePath(companion), m_dir->filePath(companion)));
    QFile damaged(m_dir->filePath(file));
    QVERIFY(damaged.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    if (offset < 0) {
        QVERIFY(damaged.resize(-offset));
    } else {
        QVERIFY(damaged.seek(offset));
        QCOMPARE(damaged.write(bytes), qint64(bytes.size()));
    }
    damaged.close();

    const Result result = runTool({"check", path(source.fileName())});
    QCOMPARE(result.code, int(ExitFailure));
    if (problem.isEmpty()) {
        qInfo("%s", result.out.c_str());
        QVERIFY(!result.out.empty());
    } else {
        QCOMPARE(q(firstLine(result.out)), problem);
    }
    QVERIFY(result.out.find(" found\n") != std::string::npos);
}

#ifdef PENNADEXDB_WITH_SEARCH
void TestPennadexDb::searchAndFilterSelectLikeTheWindow_data()
{
    QTest::addColumn<QStringList>("args"); // after the table
    QTest::addColumn<QStringList>("surnames");
    // The demo contacts: the quick search looks at the start of Nome, Cognome, Telefono, TelefonoCell and Note,
    // ignoring letter case and accents, in table order.
    QTest::newRow("search ros") << QStringList{"ros"} << QStringList{"Rossi", "Rossetti", "Rosati"};
    QTest::newRow("search ROS") << QStringList{"ROS"} << QStringList{"Rossi", "Rossetti", "Rosati"};
    QTest::newRow("search 333") << QStringList{"333"}
                                << QStringList{"Rossi", "D'Angelo", "Russo", "Bruno", "Giordano", "Caruso", "Fabbri"};
    QTest::newRow("search an accent typed without it") << QStringList{"nicolo"} << QStringList{"Esposito"};
    QTest::newRow("search an apostrophe") << QStringList{"d'a"} << QStringList{"D'Angelo"};
    QTest::newRow("search the middle of a name finds nothing") << QStringList{"ssi"} << QStringList{};
    QTest::newRow("search e-mail is not searched") << QStringList{"mario.rossi"} << QStringList{};
    QTest::newRow("filter") << QStringList{"--filter", "Cognome = 'Ros*' and not (Nome = 'Mario')"}
                            << QStringList{"Rossetti", "Rosati"};
    QTest::newRow("filter bracketed name")
        << QStringList{"--filter", "[e-mail] = 'irene*' or [E-MAIL] = 'marta*'"} << QStringList{"Serra"};
}

void TestPennadexDb::searchAndFilterSelectLikeTheWindow()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, surnames);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    const bool filter = args.first() == "--filter";
    const Result result = runTool({filter ? "filter" : "search", "--format", "tsv", table, args.last().toStdString()});
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    const auto rows = pennadexdb::readRows(result.out, TextFormat::Tsv);
    QVERIFY(!rows.empty());
    QCOMPARE(q(describe({rows.front()})), QString("1:Nome|Cognome|Telefono|TelefonoCell|e-mail|Note|TelefonoAltro;"));
    QStringList found;
    for (std::size_t i = 1; i < rows.size(); ++i)
        found << q(rows[i].cells.at(1));
    QCOMPARE(found, surnames);
    // Each record is printed as export prints it.
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        QVERIFY2(exported.find(line + "\n") != std::string::npos, line.c_str());
}

void TestPennadexDb::filterErrors_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing field") << "filter"
                                   << "Citta = 'Roma'"
                                   << "TableLista: Field 'Citta' not found";
    QTest::newRow("missing table") << "search"
                                   << "ros"
                                   << "";
}

void TestPennadexDb::filterErrors()
{
    QFETCH(QString, command);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const std::string table = path(message.isEmpty() ? "Missing.DB" : "PennadexParadox.DB");
    if (!message.isEmpty())
        QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    const Result result = runTool({command.toStdString(), table, text.toStdString()});
    QCOMPARE(result.code, int(ExitFailure));
    QVERIFY(result.out.empty());
    if (message.isEmpty())
        QVERIFY2(result.err.find("Missing.DB") != std::string::npos, result.err.c_str());
    else
        QCOMPARE(q(result.err), message + "\n");
}
#endif

void TestPennadexDb::theProgramReportsThroughItsExitCode()
{
    const QString tool = QStringLiteral(PENNADEX_DB_TOOL);
    QProcess process;
    process.setWorkingDirectory(m_dir->path());

    process.start(tool, {});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), int(ExitUsage));
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QCOMPARE(process.readAllStandardError().split('\n').first(), QByteArray("pennadex-db: no command given"));

    process.start(tool, {"create", "PennadexParadox.DB"});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), int(ExitOk));
    process.start(tool, {"import", "PennadexParadox.DB", PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), int(ExitOk));
    process.start(tool, {"export", "PennadexParadox.DB"});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), int(ExitOk));
    QByteArray expected = readFile(PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv");
    expected.replace("\n", "\r\n");
    QCOMPARE(process.readAllStandardOutput(), expected);

    process.start(tool, {"info", "Missing.DB"});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), int(ExitFailure));
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains("Missing.DB"), error.constData());
}

QTEST_GUILESS_MAIN(TestPennadexDb)
#include "tst_pennadexdb.moc"

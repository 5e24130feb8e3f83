// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of pennadex-db: field lists, and each command's output, errors and exit codes (the contacts library's own
// readers and writers are tested in tests/contacts).
#include "tests/tools/Terminal.h"
#include "tests/tools/ToolRun.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/FieldList.h"

#include "contacts/TextTable.h"

#include "paradox/Table.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSystems.h"
#include "tests/support/TextRows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

using namespace pennadexdb;
using namespace contacts;
using namespace tooltest;
using fixture::describe;

namespace {

// QCOMPARE wants both sides of one type and prints them when they differ, so the tool's UTF-8
// output is turned into QString here; a bare std::string comparison would fail without showing the
// text readably.
QString q(const std::string& text)
{
    // fromStdString reads the bytes as UTF-8, which matches the accented literals the expectations
    // are written with.
    return QString::fromStdString(text);
}

// In another process: runs the tool's command line (the arguments after the first) in-process, ended just before its
// file step numbered by the first argument.
int toolKilledAt(const QStringList& arguments)
{
    // The arguments are those of testchild::run in the parent: the step number first, then the
    // tool's command word and its operands, for example {"17", "import", table, file}.
    Args args;
    // Index 0 holds the step number and is no part of the tool's command line, so the copying
    // starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        args.push_back(arguments.at(i).toStdString());
    // Armed only after the arguments are converted and just before the tool runs, so the step
    // numbers count from the tool's first file step, as they do where the parent counted them.
    paradox::faults::arm(paradox::faults::Action::Kill, arguments.at(0).toULongLong());
    // The result is dropped on purpose: when the fault strikes, this call does not return.
    runTool(args);
    // Reached only when the tool finished before the numbered step. The parent compares the exit
    // code with kKilledExit, so this 0 shows up there as a failed comparison instead of a kill
    // that never happened.
    return 0;
}
// A namespace-scope object, constructed before main runs, ties the name to the function.
// aFailedImportLeavesTheTableAsItWas passes the same string to testchild::run, so the two must be
// changed together.
const testchild::Register toolKiller("tool-killed-at", &toolKilledAt);

// In another process: appends one contact to the table (second argument), ended just before its file step numbered
// by the first.
int appendKilledAt(const QStringList& arguments)
{
    // Opened before the fault is armed, while checkSettlesAnInterruptedWrite counts the steps with
    // the fault armed before its open. The two numberings agree only as long as opening this table
    // adds no counted step.
    const auto t = paradox::Table::open(arguments.at(1).toStdString());
    paradox::faults::arm(paradox::faults::Action::Kill, arguments.at(0).toULongLong());
    // The same two values, for a table of two Alpha fields, that checkSettlesAnInterruptedWrite
    // inserts when it counts the steps; a different record could take different steps and move the
    // numbered one.
    t->insert({std::string("Nuovo"), std::string("Contatto")});
    return 0;
}
// checkSettlesAnInterruptedWrite starts this child by the name given here, with the step number
// and the table's path as its two arguments.
const testchild::Register appender("append-killed-at", &appendKilledAt);

// Takes the text up to its first line break, for output whose later lines (a usage hint, further
// problems, a summary) a test does not pin down.
std::string firstLine(const std::string& text)
{
    // Without a line break find gives npos, and substr then returns the whole text, so a single
    // unfinished line and an empty string both work.
    return text.substr(0, text.find('\n'));
}

// QVERIFY returns only from the function it stands in. When the file cannot be opened the test is
// marked as failed here, but the calling test runs on with whatever the file held before.
void writeFile(const QString& path, const QByteArray& content)
{
    // Opened without QIODevice::Text, so the line ends and the non-UTF-8 bytes that tests put in
    // their input reach the disk unchanged.
    QFile file(path);
    // Truncating matters because some tests write the same name twice, such as rows.csv in
    // mapsColumnsAsTheMapSays; leftovers of a longer first content would become extra rows.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The content is complete on disk when this function returns: the QFile goes out of scope and
    // closes itself, before the tool opens the file by its path.
    file.write(content);
}

// A file that cannot be opened reads as empty. Two missing files would therefore compare equal,
// and a test that compares before and after has to make sure that its first reading holds
// something.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// An overload beside fixture::describe, for a table design: fields as name:type code:size joined
// by commas, then the number of key fields. "Kind a1*, Uri a80*, Handler a80" becomes "Kind:1:1,
// Uri:1:80, Handler:1:80 key 2", so one string comparison covers names, types, sizes, order and
// key.
std::string describe(const paradox::TableSpec& design)
{
    std::string text;
    for (std::size_t i = 0; i < design.fields.size(); ++i) {
        const paradox::FieldSpec& field = design.fields[i];
        if (i)
            text += ", ";
        // The type goes in as the number of the enumerator, not a letter, so the expectations
        // check the code itself, as listed in fieldList_data.
        text += field.name + ":" + std::to_string(static_cast<int>(field.type)) + ":" + std::to_string(field.size);
    }
    return text + " key " + std::to_string(design.keyFields);
}

// An export of vCards with the UID line taken out of each card, after checking that every card has one, third after
// BEGIN and VERSION. (Which UIDs, and that they stay the same, the synchronisation's tests show.)
std::string withoutUids(const std::string& cards)
{
    std::string out;
    // getline splits at the line feed only, so the carriage return of a vCard line stays at the
    // end of the string. The comparisons below therefore spell out "\r" and count one byte for it.
    std::istringstream in(cards);
    std::string line;
    int uids = 0;
    int begins = 0;
    // The distance from the last BEGIN line: BEGIN itself is 0, VERSION is 1 and the UID has to be
    // 2.
    int sinceBegin = 0;
    while (std::getline(in, line)) {
        ++sinceBegin;
        if (line == "BEGIN:VCARD\r") {
            ++begins;
            sinceBegin = 0;
        }
        // All three conditions must hold: the property name, the place right after VERSION, and a
        // length of 4 for "UID:", 36 for the value and 1 for the carriage return. A UID elsewhere
        // or of another length is neither counted nor taken out.
        if (line.rfind("UID:", 0) == 0 && sinceBegin == 2 && line.size() == 4 + 36 + 1) {
            ++uids;
            continue;
        }
        // Puts back the line feed that getline removed; the carriage return is still in the
        // string, so the CR LF ends come out as they went in.
        out += line + "\n";
    }
    // A card contributes at most one UID, since only one line can stand at distance 2, so equal
    // counts mean that no card lacks its own. Otherwise the text comes back whole behind a notice,
    // which makes the caller's comparison fail and show the cards.
    return uids == begins ? out : "(not every card has a UID)\n" + cards;
}

// Asks the engine and not the tool, so that a test of import or create does not depend on another
// command to learn what was stored.
std::uint64_t recordCount(const std::string& path)
{
    paradox::OpenOptions options;
    // Opened read-only so that looking at the table cannot itself change the file a later step of
    // the test compares.
    options.readOnly = true;
    return paradox::Table::open(path, options)->recordCount();
}

} // namespace

// Tests that run the tool in this process through runTool and compare its exit code, output and
// error text; a few start the built program or a killed child instead. Tables are mostly made with
// the tool's own create and import, so a fault there can fail many tests at once. Qt Test calls a
// slot named X_data once to fill the rows, then X for each row, with init before each call.
class TestPennadexDb : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises this name and runs it before each test function and again before each
    // data row, so rows share no files.
    void init();

    // parseFieldList is called directly here; the same parser behind the --fields option is met by
    // the create tests.
    void fieldList_data();
    void fieldList();
    void fieldListErrors_data();
    void fieldListErrors();

    // Usage errors, which are expected to end with ExitUsage; an error met while working on a
    // table ends with ExitFailure.
    void commandLineErrors_data();
    void commandLineErrors();

    // The create and info commands check each other: what one writes into the header, the other
    // prints.
    void createsTheContactTable();
    void createsFromAFieldList();
    void createRefusesAnExistingTable();
    void createRefusesFieldsTheHeaderCannotHold_data();
    void createRefusesFieldsTheHeaderCannotHold();
    void infoFlags_data();
    void infoFlags();

    // Import and export by CSV and TSV, and what a failed import leaves behind.
    void importsAndExportsTheDemoContacts();
    void exportTellsBlankFromZeroAndFalse();
    void importErrorsWriteNothing_data();
    void importErrorsWriteNothing();
    void importTakesBackRowsAfterAKeyViolation();
    void aFailedImportLeavesTheTableAsItWas_data();
    void aFailedImportLeavesTheTableAsItWas();

    // Contacts passed through the text and vCard formats and back, then files as other programs
    // write them.
    void roundTripsKeepEveryField_data();
    void roundTripsKeepEveryField();
    void datesAndTimesImportAsTheyExport_data();
    void datesAndTimesImportAsTheyExport();
    void writesTheContactFieldsWithTheirTypes_data();
    void writesTheContactFieldsWithTheirTypes();
    void vCardExportNamesWhatItLeavesOut();
    void importsWhatAddressBooksWrite_data();
    void importsWhatAddressBooksWrite();
    void exportsWithSeparatorAndEncoding_data();
    void exportsWithSeparatorAndEncoding();
    void vCardErrorsWriteNothing_data();
    void vCardErrorsWriteNothing();
    void readsCsvInEitherEncoding_data();
    void readsCsvInEitherEncoding();
    void valuesTooLongAreCutWithAWarning();
    void strictTurnsWarningsIntoErrors();
    void dryRunWritesNothing();
    void duplicatesAreReportedAndSkipped();
    void importsAFileLargerThanItsReadingPieces();
    void aColumnWithoutANameIsLeftOut();
    void mapsColumnsAsTheMapSays();
    void mapTakesTheNamesAHeaderTakes_data();
    void mapTakesTheNamesAHeaderTakes();

    // check on tables without and with damage, then repair, which several of these tests follow
    // with another check.
    void checkPassesTablesWeWrite();
    void checkPassesTheSampleTables();
    void checkFindsDamage_data();
    void checkFindsDamage();
    void checkSettlesAnInterruptedWrite();
    void checkTellsUnusedSpaceFromDamage_data();
    void checkTellsUnusedSpaceFromDamage();
    void checkReportsWhatTheEngineRefuses_data();
    void checkReportsWhatTheEngineRefuses();
    // Declared apart from its test function, which stands further down; Qt Test pairs the two by
    // name, so the distance does not matter.
    void checkReadsAProtectedTableWithItsPassword_data();
    void repairCommandLine_data();
    void repairCommandLine();
    void repairsTheContactTableWithItsOwnStructure();
    void repairReportsDropsAndLeavesABackup();
    void repairRefusesATableInUse();
    void repairKeepsThePassword();
    void repairTellsFromTheBlocksWhetherTheTableIsProtected_data();
    void repairTellsFromTheBlocksWhetherTheTableIsProtected();
    void checkReadsAProtectedTableWithItsPassword();

    // The commands that select records (search, filter) and those that change what a filter
    // selects (update, delete).
    void searchAndFilterSelectLikeTheWindow_data();
    void searchAndFilterSelectLikeTheWindow();
    void filterErrors_data();
    void filterErrors();
    void updateAndDeleteChangeWhatFilterSelects_data();
    void updateAndDeleteChangeWhatFilterSelects();
    void updateAndDeleteChangeAllOrNothing_data();
    void updateAndDeleteChangeAllOrNothing();
    void deleteAcrossManyBlocks();

    // These start the built program as a process of its own, for what an in-process call cannot
    // show: the real exit code and a standard output that fails.
    void theProgramReportsThroughItsExitCode();
    void exportFailsWhenItsOutputCannotBeWritten_data();
    void exportFailsWhenItsOutputCannotBeWritten();

    void protectedTablePasswordFromInput_data();
    void protectedTablePasswordFromInput();
    void protectedTablePasswordOnTheTerminal_data();
    void protectedTablePasswordOnTheTerminal();

private:
    // A copy of a table pxlib wrote with the password "secret": fields Id and Text, three records.
    std::string protectedTable();
    // Only joins the name to the test's directory; nothing is created, so a test can name a file
    // that is to be missing. It returns a std::string since the tool's arguments are of that type.
    std::string path(const QString& name) const { return m_dir->filePath(name).toStdString(); }
    // Owns the directory of the current test or row. Replacing it in init deletes the former
    // directory with everything in it, so no path may be kept from one row to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Gives the coming test or data row an empty directory, so tables of the same name in different
// tests never meet.
void TestPennadexDb::init()
{
    // The assignment destroys the former QTemporaryDir, which removes its directory and files.
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure inside init makes Qt Test pass over the test function, so no test runs without a
    // directory.
    QVERIFY(m_dir->isValid());
}

// Each row pairs a field list, as --fields takes it, with its design in the notation of
// describe(TableSpec).
void TestPennadexDb::fieldList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("expected");
    // Type codes as the header stores them: A=1, D=2, S=3, I=4, $=5, N=6, L=9, M=12, B=13, F=14, O=15, G=16, T=20,
    // @=21, +=22, #=23, Y=24.
    QTest::newRow("one alpha") << "Nome A20"
                               << "Nome:1:20 key 0";
    // Blanks around items and between name and type are dropped, while a blank inside a name
    // stays: in "Zip/Postal Code A10" the type is the last word and the name is what stands before
    // it. The star after "+" makes Id the one key field.
    QTest::newRow("keyed, spaces in a name, blobs")
        << " Id +* ,  Zip/Postal Code A10, Notes M20, Pic G, Raw B0"
        << "Id:22:0, Zip/Postal Code:1:10, Notes:12:20, Pic:16:0, Raw:13:0 key 1";
    // The types without a size are to come out with size 0; "#2" keeps its 2 decimals and "Y8" its
    // 8 bytes as the size.
    QTest::newRow("every fixed type") << "a D, b S, c I, d $, e N, f L, g T, h @, i #2, j Y8, k F, l O"
                                      << "a:2:0, b:3:0, c:4:0, d:5:0, e:6:0, f:9:0, g:20:0, h:21:0, i:23:2, "
                                         "j:24:8, k:14:0, l:15:0 key 0";
    // Type letters are taken in either case, and the starred fields are counted: two stars at the
    // front give key 2.
    QTest::newRow("composite key, lower-case letters") << "Kind a1*, Uri a80*, Handler a80"
                                                       << "Kind:1:1, Uri:1:80, Handler:1:80 key 2";
    // The memo leader has a default of 10 when no size is written, although a written 0 is an
    // error (see "memo leader 0" in the next table).
    QTest::newRow("memo without a leader size") << "Text M"
                                                << "Text:12:10 key 0";
}

// Parses the list and compares the whole design as one string, so a failure shows every field
// beside what was expected.
void TestPennadexDb::fieldList()
{
    QFETCH(QString, list);
    QFETCH(QString, expected);
    QCOMPARE(q(describe(parseFieldList(list.toStdString()))), expected);
}

// The messages are compared whole. They quote the item as the user typed it, so the wording around
// the quotes and the quoted part are both fixed here.
void TestPennadexDb::fieldListErrors_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "the field list is empty";
    // Two commas with nothing between them make an item without text, which is an error and not a
    // field to pass over.
    QTest::newRow("empty item") << "A A1,,B A2"
                                << "the field list has an empty item";
    // An item of a single word leaves no type after the name, so the message asks for both and
    // shows an example.
    QTest::newRow("no type") << "Nome"
                             << "field 'Nome' needs a name and a type, e.g. 'Name A30'";
    QTest::newRow("unknown type") << "Nome Q20"
                                  << "field 'Nome Q20': unknown type 'Q'";
    // A missing size is treated like one out of range, and gets the same message as 256 in the
    // next row.
    QTest::newRow("alpha without size") << "Nome A"
                                        << "field 'Nome A': the size must be between 1 and 255";
    // 256 is the first size above the limit of 255.
    QTest::newRow("alpha too wide") << "Nome A256"
                                    << "field 'Nome A256': the size must be between 1 and 255";
    // The size has to be a number to its end: "2x" is refused, not read as 2.
    QTest::newRow("size not a number") << "Nome A2x"
                                       << "field 'Nome A2x': '2x' is not a size";
    QTest::newRow("size on a fixed type") << "Born D4"
                                          << "field 'Born D4': type 'D' takes no size";
    // 33 is the first value above the 32 decimals the message allows.
    QTest::newRow("too many decimals") << "Sum #33"
                                       << "field 'Sum #33': BCD takes 0 to 32 decimals, e.g. '#2'";
    QTest::newRow("memo leader 0") << "Text M0"
                                   << "field 'Text M0': a memo leader is 1 to 240 bytes";
    // Key fields have to be the first fields of the table, so a star after a plain field is an
    // error and the fields are not reordered.
    QTest::newRow("key after data") << "Name A10, Id +*"
                                    << "key field 'Id' must come before the other fields";
    // Field names are compared without regard to letter case, so Nome and NOME collide; the
    // message quotes the second one as typed.
    QTest::newRow("same name, other case") << "Nome A10, NOME A20"
                                           << "field name 'NOME' appears twice";
    // The name is the 26 letters of the alphabet, one more than the 25 allowed.
    QTest::newRow("name too long") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ A1"
                                   << "field name 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' is longer than 25 characters";
}

// Expects std::invalid_argument with exactly the row's message; an exception of another type would
// leave the function and be reported by Qt Test as a failure.
void TestPennadexDb::fieldListErrors()
{
    QFETCH(QString, list);
    QFETCH(QString, message);
    try {
        parseFieldList(list.toStdString());
        // Reached only if the parser accepted the list, which would otherwise let the row pass
        // without comparing anything.
        QFAIL("no error");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

// No row creates the table or file it names, so each of these errors has to come from reading the
// arguments alone, before a table is opened.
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
    // The option is the last argument, so there is nothing left for it to take as its value.
    QTest::newRow("create --fields without value")
        << QStringList{"create", "a.DB", "--fields"} << "pennadex-db: --fields needs a value";
    QTest::newRow("create bad level") << QStringList{"create", "a.DB", "--level", "6"}
                                      << "pennadex-db: --level must be 3, 4, 5 or 7";
    QTest::newRow("info without table") << QStringList{"info"} << "pennadex-db: info takes exactly one table";
    QTest::newRow("export bad format") << QStringList{"export", "--format", "xml", "a.DB"}
                                       << "pennadex-db: --format must be csv, tsv, vcard (3.0) or vcard4, not 'xml'";
    QTest::newRow("export bad separator") << QStringList{"export", "--separator", "|", "a.DB"}
                                          << "pennadex-db: --separator must be ';', ',' or tab, not '|'";
    // An option that does not fit the chosen format is an error even if its value is a valid
    // separator; ignoring it would let the user believe that it had an effect.
    QTest::newRow("export separator of a TSV")
        << QStringList{"export", "--format", "tsv", "--separator", ";", "a.DB"}
        << "pennadex-db: --separator is for --format csv; TSV always separates with tabs";
    QTest::newRow("export separator of vCards")
        << QStringList{"export", "--format", "vcard", "--separator", ";", "a.DB"}
        << "pennadex-db: --separator is for --format csv; a vCard has no cells to separate";
    // An encoding outside the two offered is refused by name, and the message lists those two.
    QTest::newRow("export bad encoding") << QStringList{"export", "--encoding", "latin-9", "a.DB"}
                                         << "pennadex-db: --encoding must be utf-8 or windows-1252, not 'latin-9'";
    QTest::newRow("export encoding of vCards")
        << QStringList{"export", "--format", "vcard", "--encoding", "windows-1252", "a.DB"}
        << "pennadex-db: --encoding is for CSV and TSV; vCards are written in UTF-8";
    QTest::newRow("export unknown option")
        << QStringList{"export", "--all", "a.DB"} << "pennadex-db: export: unknown option '--all'";
    QTest::newRow("import one argument") << QStringList{"import", "a.DB"}
                                         << "pennadex-db: import needs a table and a file";
    QTest::newRow("import bad format") << QStringList{"import", "--format", "xml", "a.DB", "a.xml"}
                                       << "pennadex-db: import: --format must be csv, tsv or vcard, not 'xml'";
    // The value has no '=', so there is nothing to split into a column and a field.
    QTest::newRow("import map without field") << QStringList{"import", "--map", "Vorname", "a.DB", "a.csv"}
                                              << "pennadex-db: --map needs COLUMN=FIELD, not 'Vorname'";
    QTest::newRow("import unknown option")
        << QStringList{"import", "--merge", "a.DB", "a.csv"} << "pennadex-db: import: unknown option '--merge'";
    QTest::newRow("check two tables") << QStringList{"check", "a.DB", "b.DB"}
                                      << "pennadex-db: check takes exactly one table";
    // There is no option that takes the password itself; the tests of protected tables give it on
    // standard input or type it on a terminal. Here the option has to be refused as unknown,
    // whatever follows it.
    QTest::newRow("no password on the command line")
        << QStringList{"export", "--password", "secret", "a.DB"} << "pennadex-db: export: unknown option '--password'";
}

// Runs the command line and compares the full error text: the row's message, then one line telling
// where help is found.
void TestPennadexDb::commandLineErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Args list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    const Result result = runTool(list);
    // ExitUsage is turned into an int because QCOMPARE needs both sides of the same type; the
    // other exit-code comparisons do the same.
    QCOMPARE(result.code, int(ExitUsage));
    // The message and one line pointing to the command's help, or to the summary before any command is known.
    const std::string command = list.empty() || !findCommand(list[0]) ? "" : list[0] + " ";
    // For {"info"} the second line ends "Try 'pennadex-db info --help' for its usage, options and
    // an example."; for an empty command line or the unknown "drop" it is "Try 'pennadex-db
    // --help' for the commands."
    QCOMPARE(q(result.err),
             message + "\nTry 'pennadex-db " + q(command) + "--help' for "
                 + (command.empty() ? "the commands" : "its usage, options and an example") + ".\n");
    // A usage error may not put anything on standard output, where another program may be reading
    // records.
    QVERIFY(result.out.empty());
}

// create without --fields makes the contact table; this pins its seven fields, with their sizes
// and order, which many tests below rely on when they list columns.
void TestPennadexDb::createsTheContactTable()
{
    const std::string table = path("PennadexParadox.DB");
    const Result created = runTool({"create", table});
    QCOMPARE(created.code, int(ExitOk));
    QCOMPARE(q(created.out), q("Created " + table + " with 7 fields.\n"));

    const Result info = runTool({"info", table});
    QCOMPARE(info.code, int(ExitOk));
    const auto fieldsAt = info.out.find("Fields:\n");
    // Checked first because substr with npos as its start throws, which would hide the output that
    // lacks the heading.
    QVERIFY(fieldsAt != std::string::npos);
    // Everything from the heading to the end is compared, so an eighth field or any text after the
    // list would fail as well.
    QCOMPARE(q(info.out.substr(fieldsAt)),
             q("Fields:\n"
               "    1  Nome           A20     Alpha\n"
               "    2  Cognome        A30     Alpha\n"
               "    3  Telefono       A20     Alpha\n"
               "    4  TelefonoCell   A20     Alpha\n"
               "    5  e-mail         A50     Alpha\n"
               "    6  Note           A100    Alpha\n"
               "    7  TelefonoAltro  A20     Alpha\n"));
    // The lines above the field list are looked up one by one, so the test says nothing about
    // their order or about other lines; the whole output is printed if one is not found.
    QVERIFY2(info.out.find("Level:       7.0 (version byte 0x0C)\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Code page:   1252\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Key:         none\n") != std::string::npos, info.out.c_str());
    QVERIFY2(info.out.find("Records:     0\n") != std::string::npos, info.out.c_str());
}

// Counterpart of the default table: fields, code page and level all come from options, and info
// has to read each of them back from the header.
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
    // Level 5 appears with version byte 0x0B, where the default table above shows 7.0 and 0x0C, so
    // the option reached the header.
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

// A second create on the same path has to fail and keep the records that are there.
void TestPennadexDb::createRefusesAnExistingTable()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // The table is filled first, since an empty one that was overwritten by another empty one
    // would look untouched.
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    const Result again = runTool({"create", table});
    QCOMPARE(again.code, int(ExitFailure));
    // The text of the error is left open; only that there is one and that nothing is claimed on
    // standard output.
    QVERIFY(again.out.empty());
    QVERIFY(!again.err.empty());
    // All 40 demo contacts are still counted after the refused create.
    QCOMPARE(recordCount(table), std::uint64_t(40));
}

// Rows on both sides of the limit. At level 7, 48 names need 48 * 34 + 394 = 2026 bytes and fit in
// 2048, while 49 need 2060, the figure the second row's message names.
void TestPennadexDb::createRefusesFieldsTheHeaderCannotHold_data()
{
    QTest::addColumn<int>("fields"); // Alpha fields of one character
    QTest::addColumn<int>("nameLength"); // each name this long, made unique by its last characters
    QTest::addColumn<QString>("level");
    // The word TABLE in a message stands for the table's path, known only once the row has its
    // directory.
    QTest::addColumn<QString>("error"); // empty: the table is created
    // At level 7 a field with a 25-character name takes 34 header bytes, and the rest 394: 48 fit in 2048, 49 do not.
    QTest::newRow("48 long names at level 7") << 48 << 25 << "7"
                                              << "";
    QTest::newRow("49 long names at level 7")
        << 49 << 25 << "7"
        << "Invalid parameter.\nThe fields' descriptors and names need 2060 bytes of header, which holds 2048: use "
           "fewer fields or shorter names.\nFile: TABLE\n";
    QTest::newRow("255 short names at level 3")
        << 255 << 3 << "3"
        << "Invalid parameter.\nThe fields' descriptors and names need 3232 bytes of header, which holds 2048: use "
           "fewer fields or shorter names.\nFile: TABLE\n";
}

// A field list the fixed-size header cannot hold is refused before anything is written; one that just fits makes a
// table that opens and checks clean.
void TestPennadexDb::createRefusesFieldsTheHeaderCannotHold()
{
    QFETCH(int, fields);
    QFETCH(int, nameLength);
    QFETCH(QString, level);
    QFETCH(QString, error);
    std::string list;
    // Builds names of one length that differ in their last characters: with length 25, field 12 is
    // 23 times F and then "12"; with length 3, field 7 is "FF7" and field 254 is "254".
    for (int i = 0; i < fields; ++i) {
        std::string name(static_cast<std::size_t>(nameLength), 'F');
        const std::string number = std::to_string(i);
        // Overwrites the tail and keeps the length. The number must not have more digits than the
        // name has characters, or the subtraction would wrap round; 255 fields need three digits
        // and the shortest names have three.
        name.replace(name.size() - number.size(), number.size(), number);
        list += (i ? ", " : "") + name + " A1";
    }
    const std::string table = path("WIDE.DB");
    const Result created = runTool({"create", table, "--fields", list, "--level", level.toStdString()});
    if (error.isEmpty()) {
        // The error text is compared before the exit code, so that a failure shows why the table
        // was refused.
        QCOMPARE(q(created.err), QString());
        QCOMPARE(created.code, int(ExitOk));
        // The engine opens the table to count the fields, so the header is tested by its reader
        // and not only by the command that wrote it.
        paradox::OpenOptions options;
        options.readOnly = true;
        QCOMPARE(int(paradox::Table::open(table, options)->fields().size()), fields);
        QCOMPARE(q(runTool({"check", table}).out), q(table + ": no problems found\n"));
    } else {
        // replace changes the row's local copy of the message and returns it, with the real path
        // in place of TABLE.
        QCOMPARE(q(created.err), error.replace("TABLE", q(table)));
        QCOMPARE(created.code, int(ExitFailure));
        // The directory must be empty, hidden files included, so neither a partly written table
        // nor a temporary file is left behind.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

// Each row sets one state of the table, or none, and gives the Flags line that should follow from
// it.
void TestPennadexDb::infoFlags_data()
{
    QTest::addColumn<bool>("writeProtectByte"); // header byte 0x38 set
    QTest::addColumn<bool>("readOnlyFile"); // the file's write permission taken away
    QTest::addColumn<QString>("flags"); // the Flags line, empty when there is none
    QTest::newRow("new table") << false << false << "";
    QTest::newRow("write-protect byte") << true << false << "Flags:       write-protected";
    QTest::newRow("file we may not write") << false << true << "Flags:       read-only";
}

// info opens the table read-only itself; only the table's own state may show as a flag.
void TestPennadexDb::infoFlags()
{
    QFETCH(bool, writeProtectByte);
    QFETCH(bool, readOnlyFile);
    QFETCH(QString, flags);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // Sets the byte in the closed file directly, as no command of the tool used here writes it.
    if (writeProtectByte) {
        // Opened for both reading and writing: with out alone the stream would cut the file to
        // nothing before the one byte is written.
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x38);
        file.put('\x01');
        QVERIFY(file.good());
    }
    if (readOnlyFile) {
        QVERIFY(QFile::setPermissions(q(table), QFile::ReadOwner));
        // Some users, root among them, may write a file whatever its permissions say. Then the
        // read-only state cannot be made on this machine, and the row is skipped instead of
        // failed.
        if (QFile probe(q(table)); probe.open(QIODevice::ReadWrite))
            QSKIP("this user may write any file (root)");
    }

    const Result info = runTool({"info", table});
    QCOMPARE(info.code, int(ExitOk));
    // A table without flags has no such line at all; that case is turned into an empty string to
    // match the first row.
    const auto at = info.out.find("Flags:");
    QCOMPARE(at == std::string::npos ? QString() : q(firstLine(info.out.substr(at))), flags);
}

// Takes the 40 demo contacts in and out again as CSV, then by TSV through a second table, and
// compares the exports.
void TestPennadexDb::importsAndExportsTheDemoContacts()
{
    const std::string table = path("PennadexParadox.DB");
    const std::string csv = PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv";
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    const Result imported = runTool({"import", table, csv});
    QCOMPARE(imported.code, int(ExitOk));
    QCOMPARE(q(imported.err), q("Imported 40 records into " + table + ".\n"));
    // An import has nothing to say on standard output; its count goes to the error stream.
    QCOMPARE(q(imported.out), QString());

    // The export is the file again: same header, same rows in the same order, same quoting (with CR LF ends).
    const Result exported = runTool({"export", table});
    QCOMPARE(exported.code, int(ExitOk));
    // Comparing with the source file itself also fixes the quoting rule: values quoted there must
    // be quoted in the export, and no others.
    QByteArray expected = readFile(QString::fromStdString(csv));
    // The source is expected to end its lines with LF alone; the replacement gives it the CR LF
    // ends that the CSV export writes.
    expected.replace("\n", "\r\n");
    QCOMPARE(QByteArray::fromStdString(exported.out), expected);

    // TSV export read back by the importer into a second table gives the same records.
    const Result tsv = runTool({"export", "--format", "tsv", table});
    QCOMPARE(tsv.code, int(ExitOk));
    // The bytes are stored as exported. The import below gets no --format, so it has to settle by
    // itself that this file is TSV.
    writeFile(m_dir->filePath("again.tsv"), QByteArray::fromStdString(tsv.out));
    const std::string second = path("SECOND.DB");
    QCOMPARE(runTool({"create", second}).code, int(ExitOk));
    QCOMPARE(runTool({"import", second, path("again.tsv")}).code, int(ExitOk));
    // Compared as CSV, the format the first table's export is already held in, so any value TSV
    // lost or changed would show.
    QCOMPARE(q(runTool({"export", second}).out), q(exported.out));
}

// A blank must not be confused with 0 or false, either on the way in or on the way out.
void TestPennadexDb::exportTellsBlankFromZeroAndFalse()
{
    const std::string table = path("FLAGS.DB");
    // Amount is the field the file below does not name, so it stays blank in each record.
    QCOMPARE(runTool({"create", table, "--fields", "Name A10, Count S, Done L, Amount N"}).code, int(ExitOk));
    // Columns in another order and another letter case than the table's; a missing column stays blank.
    writeFile(m_dir->filePath("rows.csv"),
              "done,NAME,count\n"
              "false,zero,0\n"
              ",blank,\n"
              "true,\"a, b\",-7\n");
    const Result imported = runTool({"import", table, path("rows.csv")});
    QCOMPARE(imported.code, int(ExitOk));
    // Also covers the form --option=value; the other tests mostly give the value as an argument of
    // its own.
    const Result exported = runTool({"export", "--format=tsv", table});
    QCOMPARE(exported.code, int(ExitOk));
    // The second record shows blanks for Count and Done where the first has 0 and false. "a, b"
    // needed quotes in the CSV for its comma but stands bare in TSV, and the tab before each line
    // end belongs to the blank Amount.
    QCOMPARE(q(exported.out),
             q("Name\tCount\tDone\tAmount\n"
               "zero\t0\tfalse\t\n"
               "blank\t\t\t\n"
               "a, b\t-7\ttrue\t\n"));
}

// Files that have to be refused as a whole. The message column stays empty where the text depends
// on the path or comes from the engine; the test function recognises those rows by their tags.
void TestPennadexDb::importErrorsWriteNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QByteArray header = "Nome,Cognome,Telefono\n";
    const QByteArray good = "Mario,Rossi,06 1\nAnna,Verdi,02 2\n";
    QTest::newRow("unknown column") << "a.csv" << QByteArray("Nome,Città\nMario,Roma\n")
                                    << "line 1: the table has no field named 'Città'; its fields are Nome, Cognome, "
                                       "Telefono, TelefonoCell, e-mail, Note, TelefonoAltro\n"
                                       "To read a column into a field, give --map COLUMN=FIELD for it; see "
                                       "pennadex-db import --help.";
    // The unknown columns are listed together. The third one has no name, so it is not among them.
    QTest::newRow("unknown columns, one without a name")
        << "a.csv" << QByteArray("Città,Nome,,Provincia\nRoma,Mario,,RM\n")
        << "line 1: the table has no fields named 'Città', 'Provincia'; its fields are Nome, Cognome, Telefono, "
           "TelefonoCell, e-mail, Note, TelefonoAltro\n"
           "To read a column into a field, give --map COLUMN=FIELD for it; see pennadex-db import --help.";
    // Column names match fields without regard to letter case, so the two columns claim the same
    // field and neither is preferred.
    QTest::newRow("column named twice") << "a.csv" << QByteArray("Nome,NOME\nMario,Mario\n")
                                        << "line 1: field Nome is named twice in the header";
    // Two values under three names: a short row is an error and is not filled up with blanks.
    QTest::newRow("short row") << "a.csv" << header + good + "Luca,Bianchi\n"
                               << "line 4: 2 values, but the header names 3 fields";
    // In a CSV headed by the table's own field names, a value that is too long fails the import.
    // valuesTooLongAreCutWithAWarning expects a vCard's value to be cut instead.
    QTest::newRow("too long for its field") << "a.csv" << header + good + "Maria Immacolata Concetta,Rossi,\n"
                                            << "line 4, field Nome: the text is 25 characters long, the field "
                                               "holds 20";
    QTest::newRow("character outside code page 1252")
        << "a.tsv" << QByteArray("Nome\tCognome\nMario\tRossi\nZhang\t\xE5\xBC\xA0\n") << "";
    QTest::newRow("empty file") << "a.csv" << QByteArray() << "";
    // A line with separators and blanks but no name does not count as a header, so it gets the
    // same error as an empty file.
    QTest::newRow("header of blank names") << "a.csv" << QByteArray(", ,\nMario,Rossi,\n") << "";
    QTest::newRow("unclosed quote") << "a.csv" << header + good + "\"Luca,Bianchi,\n"
                                    << "line 4: a quoted value is not closed";
}

// Imports the row's file into an empty contact table and expects an error and no records, whether
// the fault is in the header or after rows that could have been stored.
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
    // The tags are compared as text, so renaming one of these rows in the data function has to be
    // repeated here; otherwise the row would be compared with its empty message.
    if (QTest::currentDataTag() == QLatin1String("character outside code page 1252")) {
        // The engine's message names the character; we put the line and field before it.
        QVERIFY2(result.err.starts_with("line 3, field Cognome: "), result.err.c_str());
    } else if (QTest::currentDataTag() == QLatin1String("empty file")
               || QTest::currentDataTag() == QLatin1String("header of blank names")) {
        QCOMPARE(q(result.err), q(path(fileName) + " has no header row naming the fields.\n"));
    } else {
        QCOMPARE(q(result.err), message + "\n");
    }
    // Counted by the engine. For the rows that start with valid records it shows that these were
    // not kept.
    QCOMPARE(recordCount(table), std::uint64_t(0));
}

// A fault that only the table can detect, after earlier rows were already inserted; the whole
// import has to be undone.
void TestPennadexDb::importTakesBackRowsAfterAKeyViolation()
{
    const std::string table = path("KEYED.DB");
    // Code is the key, so a second K1 breaks the rule that keys are unique.
    QCOMPARE(runTool({"create", table, "--fields", "Code A4*, Name A20"}).code, int(ExitOk));
    writeFile(m_dir->filePath("first.csv"), "Code,Name\nK1,kept\n");
    QCOMPARE(runTool({"import", table, path("first.csv")}).code, int(ExitOk));
    // Rows 2 and 3 fit and are inserted; row 4 repeats a key; the whole import is taken back.
    writeFile(m_dir->filePath("rows.csv"), "Code,Name\nK2,two\nK3,three\nK1,again\n");
    const Result result = runTool({"import", table, path("rows.csv")});
    QCOMPARE(result.code, int(ExitFailure));
    QVERIFY2(result.err.starts_with("line 4: "), result.err.c_str());
    QVERIFY2(result.err.ends_with("\nNothing was imported.\n"), result.err.c_str());
    // K2 and K3 are gone and K1 still has its first name, so the failing row did not replace the
    // record either.
    QCOMPARE(q(runTool({"export", table}).out), q("Code,Name\r\nK1,kept\r\n"));
    // Undoing the rows must leave the index in step with the data too, which check compares.
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
}

// An import of many contacts (enough for the transaction to write blocks ahead of its commit) that fails or is
// ended at one of its file steps leaves the table as it was: also a record that another writer had added before,
// equal to one the import adds.
void TestPennadexDb::aFailedImportLeavesTheTableAsItWas_data()
{
    // true ends a child process at the chosen step, false makes that step return an I/O error
    // while the tool goes on.
    QTest::addColumn<bool>("kill");
    QTest::addColumn<int>("eighths"); // how far into the import's file steps
    QTest::newRow("I/O error at the first step") << false << 0;
    QTest::newRow("I/O error halfway") << false << 4;
    QTest::newRow("I/O error near the end") << false << 7;
    QTest::newRow("killed at the first step") << true << 0;
    QTest::newRow("killed halfway") << true << 4;
    QTest::newRow("killed near the end") << true << 7;
}

// Runs the import once on a copy to learn its file steps, then breaks it on the real table at one
// of them and compares the table with what it held before.
void TestPennadexDb::aFailedImportLeavesTheTableAsItWas()
{
    QFETCH(bool, kill);
    QFETCH(int, eighths);
    // The copy keeps the table's file name in a folder of its own, so the trial run works beside
    // the real table and never on it.
    QVERIFY(QDir(m_dir->path()).mkpath("ref"));
    const std::string table = path("RUBRICA.DB");
    const std::string copy = path("ref/RUBRICA.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // 40,000 contacts fill 645 blocks of 16 KB, past the 8 MB a transaction holds in memory.
    QByteArray csv = "Nome,Cognome,Telefono,Note\n";
    for (int i = 0; i < 40000; ++i)
        csv += "Nome" + QByteArray::number(i) + ",Cognome,0" + QByteArray::number(i) + "," + QByteArray(60, 'n') + "\n";
    writeFile(m_dir->filePath("many.csv"), csv);
    writeFile(m_dir->filePath("first.csv"), "Nome,Cognome\nPrima,Riga\n");
    // A first record from an earlier import, so the table is not empty when the large import
    // fails.
    QCOMPARE(runTool({"import", table, path("first.csv")}).code, int(ExitOk));
    {
        // Another writer's record, equal to the import's line 2.
        const auto other = paradox::Table::open(table);
        // The values stand in the table's field order with {} for a blank: Nome, Cognome,
        // Telefono, two blanks, Note, one blank. An undo that removed records by their values
        // instead of by their place could take this one away.
        other->insert(
            {std::string("Nome0"), std::string("Cognome"), std::string("00"), {}, {}, std::string(60, 'n'), {}});
    }
    // Read after both records are in, so the comparison at the end covers the two of them.
    const std::string before = runTool({"export", table}).out;
    // Copied after the other writer's table object is gone, at the end of the block above, so the
    // copy starts from the same contents.
    QVERIFY(QFile::copy(QString::fromStdString(table), QString::fromStdString(copy)));

    // The largest 64-bit number is a step the import never reaches, so nothing is killed; arming
    // is what makes the steps of this run be recorded.
    paradox::faults::arm(paradox::faults::Action::Kill, ~std::uint64_t{0});
    QCOMPARE(runTool({"import", copy, path("many.csv")}).code, int(ExitOk));
    const auto steps = paradox::faults::steps();
    paradox::faults::disarm();
    // Turns eighths into a step number from 1 up. With 33 steps, 0 gives 1, 4 gives 1 + 32 * 4 / 8
    // = 17 and 7 gives 29; the last step is never passed, so the fault does strike.
    const std::size_t at = 1 + (steps.size() - 1) * static_cast<std::size_t>(eighths) / 8;
    // With more than 12 steps the three points are well apart; fewer would mean that the import no
    // longer writes as the test assumes, and the message shows the number.
    QVERIFY2(steps.size() > 12, qPrintable(QString::number(steps.size())));

    // A kill ends the process it happens in, so it has to take place in a child; this process then
    // plays the user who comes back to the table.
    if (kill) {
        QCOMPARE(testchild::run("tool-killed-at", {QString::number(at), "import", q(table), q(path("many.csv"))}),
                 paradox::faults::kKilledExit);
    } else {
        // The step fails with EIO inside this process, so the tool can undo the import and report
        // the error itself.
        paradox::faults::arm(paradox::faults::Action::Fail, at, EIO);
        const Result result = runTool({"import", table, path("many.csv")});
        // The path of the file whose step failed is kept here, because the error message has to
        // name that very file, whichever of the import's files it was.
        const std::string failed = paradox::faults::faultedPath().string();
        // Disarmed before anything else is run, so the checks below meet no injected fault.
        paradox::faults::disarm();
        QCOMPARE(result.code, int(ExitFailure));
        // The message is expected in three parts: the engine's text, the system's text for the
        // error number, and the file.
        QVERIFY2(result.err.find("I/O error.\n" + std::string(std::strerror(EIO)) + "\nFile: " + failed + "\n")
                     != std::string::npos,
                 result.err.c_str());
        QVERIFY2(result.err.ends_with("\nNothing was imported.\n"), result.err.c_str());
        QVERIFY(result.out.empty());
    }
    // After a kill this is the first command to open the table, so an interrupted write has to be
    // settled here before the export is compared.
    const Result checked = runTool({"check", table});
    QCOMPARE(checked.code, int(ExitOk));
    QCOMPARE(q(runTool({"export", table}).out), q(before));
    // And the import goes through when tried again.
    QCOMPARE(runTool({"import", table, path("many.csv")}).code, int(ExitOk));
    // One record from first.csv, one from the other writer and 40,000 from the file. Nome0 is in
    // the table twice, as the import stores duplicates when it is not told to skip them.
    QCOMPARE(recordCount(table), std::uint64_t(40002));
}

namespace {

// Ends in a slash, so a test appends a file name directly.
const QString contactSamples = QStringLiteral(PENNADEX_SOURCE_DIR "/tests/data/contacts/");

// What a successful import without warnings writes to the error stream: its count alone.
bool isCountOnly(const std::string& err)
{
    // The first line break must be the last character, which leaves room for a single line. On an
    // empty string both sides would be npos, but starts_with has already made the answer false.
    return err.starts_with("Imported ") && err.find('\n') == err.size() - 1;
}

// Keeps only the lines that start with "warning: ", in their order, so that tests can compare the
// full list of warnings and leave the count line to a check of its own.
QStringList warningLines(const std::string& err)
{
    QStringList lines;
    for (const QString& line : q(err).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("warning: "))
            lines << line;
    }
    return lines;
}

} // namespace

// The import in the test gets no --format, so the extension here has to tell the file's kind; both
// vCard versions share .vcf.
void TestPennadexDb::roundTripsKeepEveryField_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("vCard 3.0") << "vcard"
                               << "contacts.vcf";
    QTest::newRow("vCard 4.0") << "vcard4"
                               << "contacts.vcf";
    QTest::newRow("CSV") << "csv"
                         << "contacts.csv";
    QTest::newRow("TSV") << "tsv"
                         << "contacts.tsv";
}

// Fixture to first table, export, import into a second table, export again: both exports and the
// second table's CSV have to match, byte for byte.
void TestPennadexDb::roundTripsKeepEveryField()
{
    QFETCH(QString, format);
    QFETCH(QString, fileName);
    // Accented names, apostrophes, commas, semicolons, a backslash, quotes, line breaks in a note, blank fields, a
    // contact without a name, a note of the field's full width that folds inside an accented letter.
    const QString fixture = contactSamples + "roundtrip.csv";
    const std::string first = path("FIRST.DB");
    const std::string second = path("SECOND.DB");
    QCOMPARE(runTool({"create", first}).code, int(ExitOk));
    QCOMPARE(runTool({"create", second}).code, int(ExitOk));
    QCOMPARE(runTool({"import", first, fixture.toStdString()}).code, int(ExitOk));

    const Result exported = runTool({"export", "--format", format.toStdString(), first});
    QCOMPARE(exported.code, int(ExitOk));
    // An export that had to leave out a field would say so on the error stream.
    QVERIFY(exported.err.empty());
    writeFile(m_dir->filePath(fileName), QByteArray::fromStdString(exported.out));
    const Result imported = runTool({"import", second, path(fileName)});
    QVERIFY2(imported.code == ExitOk, imported.err.c_str());
    QVERIFY2(isCountOnly(imported.err), imported.err.c_str()); // nothing had to be left out or cut
    const Result again = runTool({"export", "--format", format.toStdString(), second});
    // The vCards are compared with their UID lines in, so a contact has to get the same UID in
    // both tables.
    QCOMPARE(QByteArray::fromStdString(again.out), QByteArray::fromStdString(exported.out));
    // Every value came back into its own field.
    QCOMPARE(QByteArray::fromStdString(runTool({"export", second}).out), readFile(fixture));

    if (format.startsWith("vcard")) {
        // Lines end in CR LF, are at most 75 bytes long and never split a character.
        const QByteArray text = QByteArray::fromStdString(exported.out);
        QVERIFY(text.endsWith("\r\n"));
        // Splitting at the line feed leaves the carriage return on each piece, and one empty piece
        // after the last line.
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            QVERIFY2(line.endsWith('\r'), line.constData());
            // The carriage return is taken off before the length is compared with 75.
            QVERIFY2(line.size() - 1 <= 75, line.constData());
            // A folded line starts with a space. If the byte after it has the form 10xxxxxx, the
            // fold cut a UTF-8 character in two: for "ò", bytes C3 B2, a line starting with a
            // space and B2 would fail. The index is valid because the line also ends in a carriage
            // return.
            QVERIFY2(!line.startsWith(' ') || (static_cast<unsigned char>(line[1]) & 0xC0) != 0x80, line.constData());
        }
        // At least one line must have been folded, otherwise the checks in the loop would have had
        // nothing to test.
        QVERIFY(text.contains("\r\n "));
    }
}

// The format used for the way from the first table to the second; the comparison itself is made in
// CSV for both rows.
void TestPennadexDb::datesAndTimesImportAsTheyExport_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << "csv";
    QTest::newRow("TSV") << "tsv";
}

// Dates before year 1 and at the ends of what a Long holds, times with milliseconds, timestamps before day 0:
// exported as text that imports again as the same values.
void TestPennadexDb::datesAndTimesImportAsTheyExport()
{
    QFETCH(QString, format);
    // Written exactly as export writes it, CR LF included, so the same bytes serve as input and as
    // expectation. Id 4 has a blank time, which must stay blank beside the filled ones.
    const QByteArray csv = "Id,Day,At,Stamp\r\n"
                           "1,-001-12-31,00:00:00.001,-001-12-31 01:00:00\r\n"
                           "2,0000-02-29,23:59:59.999,0000-12-30 23:59:59.999\r\n"
                           "3,5879611-07-11,12:00:00,5879611-07-11 23:59:59.968\r\n"
                           "4,-5879610-06-23,,-5879610-06-23 00:00:00\r\n"
                           "5,10000-01-01,00:00:00,0001-01-01 00:00:00.250\r\n";
    writeFile(m_dir->filePath("dates.csv"), csv);
    const std::string first = path("FIRST.DB");
    const std::string second = path("SECOND.DB");
    // Day, time and timestamp are separate field types, so each column tests a conversion of its
    // own.
    for (const std::string& table : {first, second})
        QCOMPARE(runTool({"create", table, "--fields", "Id I*, Day D, At T, Stamp @"}).code, int(ExitOk));
    const Result imported = runTool({"import", first, path("dates.csv")});
    QVERIFY2(imported.code == ExitOk, imported.err.c_str());
    // First way: the file through one table and out again, before the second format comes in.
    QCOMPARE(QByteArray::fromStdString(runTool({"export", first}).out), csv);

    const Result exported = runTool({"export", "--format", format.toStdString(), first});
    QCOMPARE(exported.code, int(ExitOk));
    // For the CSV row this overwrites dates.csv, which is no longer needed: the first table has
    // been filled and the expected text is held in memory.
    writeFile(m_dir->filePath("dates." + format), QByteArray::fromStdString(exported.out));
    const Result again = runTool({"import", second, path("dates." + format)});
    QVERIFY2(again.code == ExitOk, again.err.c_str());
    QCOMPARE(QByteArray::fromStdString(runTool({"export", second}).out), csv);
}

// The first contact has all seven fields, the second only a mobile number. N is present but empty
// for the second, and FN takes the number, so the card still has a name to show.
void TestPennadexDb::writesTheContactFieldsWithTheirTypes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("3.0") << "vcard"
                         << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:D'Angelo;Ilaria;;;\r\nFN:Ilaria D'Angelo\r\n"
                                       "TEL;TYPE=HOME:06 1\r\nTEL;TYPE=CELL:333 2\r\nTEL;TYPE=WORK:02 3\r\n"
                                       "EMAIL;TYPE=INTERNET:i@example.it\r\nNOTE:a\\, b\\; c\\\\d\\ne\r\nEND:VCARD\r\n"
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:347 4\r\nTEL;TYPE=CELL:347 4\r\n"
                                       "END:VCARD\r\n");
    // The 4.0 card differs in three ways: the version, lower-case TYPE values, and EMAIL without a
    // type. Escapes are the same in both: commas, semicolons and backslashes get a backslash, and
    // a line break becomes backslash n.
    QTest::newRow("4.0") << "vcard4"
                         << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:D'Angelo;Ilaria;;;\r\nFN:Ilaria D'Angelo\r\n"
                                       "TEL;TYPE=home:06 1\r\nTEL;TYPE=cell:333 2\r\nTEL;TYPE=work:02 3\r\n"
                                       "EMAIL:i@example.it\r\nNOTE:a\\, b\\; c\\\\d\\ne\r\nEND:VCARD\r\n"
                                       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:;;;;\r\nFN:347 4\r\nTEL;TYPE=cell:347 4\r\n"
                                       "END:VCARD\r\n");
}

// Exports two contacts as vCards and compares the full text, apart from the UID lines.
void TestPennadexDb::writesTheContactFieldsWithTheirTypes()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, expected);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // The note holds a comma, a semicolon, a backslash and a CR LF break, the four things the card
    // has to escape; the CSV needs quotes around it for the comma and the break.
    writeFile(m_dir->filePath("rows.csv"),
              "Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\n"
              "Ilaria,D'Angelo,06 1,333 2,i@example.it,\"a, b; c\\d\r\ne\",02 3\n"
              ",,,347 4,,,\n");
    QCOMPARE(runTool({"import", table, path("rows.csv")}).code, int(ExitOk));
    const Result exported = runTool({"export", "--format", format.toStdString(), table});
    QCOMPARE(exported.code, int(ExitOk));
    // withoutUids also checks that each card has its UID in place; if one had not, the text
    // compared here would start with its notice and fail.
    QCOMPARE(QByteArray::fromStdString(withoutUids(exported.out)), expected);
}

// Two tables that are not the contact table: one shares no field with it and is refused, the other
// shares one and is exported with a warning.
void TestPennadexDb::vCardExportNamesWhatItLeavesOut()
{
    const std::string other = path("OTHER.DB");
    QCOMPARE(runTool({"create", other, "--fields", "Code A4, Name A20"}).code, int(ExitOk));
    const Result refused = runTool({"export", "--format", "vcard", other});
    QCOMPARE(refused.code, int(ExitFailure));
    // A set of empty cards would be useless, so a table without any contact field fails and the
    // message lists the names that would count.
    QCOMPARE(q(refused.err),
             q("A vCard holds the contact fields (Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, e-mail, "
               "Note); "
               + other + " has none of them.\n"));

    const std::string some = path("SOME.DB");
    // Cognome has a place in a card and Citta has none.
    QCOMPARE(runTool({"create", some, "--fields", "Cognome A30, Citta A20"}).code, int(ExitOk));
    writeFile(m_dir->filePath("rows.csv"), "Cognome,Citta\nRossi,Roma\n");
    QCOMPARE(runTool({"import", some, path("rows.csv")}).code, int(ExitOk));
    const Result exported = runTool({"export", "--format", "vcard4", some});
    // Leaving out a field is a warning, not an error: the exit code stays ExitOk and the card is
    // written without it.
    QCOMPARE(exported.code, int(ExitOk));
    QCOMPARE(q(exported.err), QString("warning: field Citta has no place in a vCard and is not exported\n"));
    QCOMPARE(q(withoutUids(exported.out)),
             QString("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Rossi;;;;\r\nFN:Rossi\r\nEND:VCARD\r\n"));
}

// Each row gives a sample file, the records it should become and the full list of warnings. What
// finds no place in the contact table has to be named in a warning, with the reason: no field for
// it, or a field that already holds another value.
void TestPennadexDb::importsWhatAddressBooksWrite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("records"); // the table's TSV export without its header row
    QTest::addColumn<QStringList>("warnings");
    // Small files written by hand after each program's documented export. Fields: Nome, Cognome, Telefono,
    // TelefonoCell, e-mail, Note, TelefonoAltro.
    QTest::newRow("online address book CSV: typed pairs, preferred label, several values in a cell")
        << "google-contacts.csv"
        << "Giulia\tD'Angelo\t\t+39 333 123 4567\tgiulia.dangelo@example.it\tChiamare dopo le 18, mai il lunedì\t"
           "02 1234 5678\n"
           "José María\tNúñez\t06 555 1234\t\tjose.nunez@example.es\t\t\n"
        << QStringList{
               "warning: line 2: Organization Name \"Studio D'Angelo\" is not imported: the table has no field for it",
               "warning: line 2: Organization Title \"Avvocato\" is not imported: the table has no field for it",
               "warning: line 2: the e-mail address g.dangelo@studio.example.it is not imported: e-mail holds "
               "giulia.dangelo@example.it",
               "warning: line 3: Address 1 - Formatted \"Via Appia 1 00100 Roma\" is not imported: the table has no "
               "field for it",
               "warning: line 3: Address 1 - Street \"Via Appia 1\" is not imported: the table has no field for it",
               "warning: line 3: Address 1 - City \"Roma\" is not imported: the table has no field for it",
               "warning: line 3: Address 1 - Postal Code \"00100\" is not imported: the table has no field for it",
               "warning: line 3: Address 1 - Country \"Italia\" is not imported: the table has no field for it",
               "warning: line 3: the home number 06 555 9999 is not imported: Telefono already holds 06 555 1234",
               "warning: line 3: the fax number 06 555 0000 is not imported: the table has no field for it"};
    QTest::newRow("mail program CSV: Windows-1252, every column quoted, placeholder values")
        << "outlook.csv"
        << "Niccolò\tBàrberi\t055 765 4321\t338 111 2233\tniccolo.barberi@example.it\tPrezzo concordato: 50 € "
           "all'ora\t055 123 4567\n"
           "Françoise\tO'Neil\t+33 1 40 00 00 02\t\tf.oneil@example.fr\t\t\n"
        << QStringList{
               "warning: line 3: Company \"Ateliers Réunis\" is not imported: the table has no field for it",
               "warning: line 3: Birthday \"12/3/1980\" is not imported: the table has no field for it",
               "warning: line 3: the fax number +33 1 40 00 00 01 is not imported: the table has no field for it",
               "warning: line 3: the e-mail address francoise@example.com is not imported: e-mail holds "
               "f.oneil@example.fr"};
    QTest::newRow("Italian spreadsheet: semicolons, Windows-1252, Italian headings, a value with ';' and a line break")
        << "spreadsheet-it.csv"
        << "Nicolò\tBàrberi\t055 123 4567\t338 111 2233\tnicolo.barberi@example.it\tChiamare dopo le 18; mai il "
           "lunedì\\nporta il caffè, quello buono\t\n"
           "Françoise\tD'Alò\t\t347 000 1111\tf.dalo@example.it\tPrezzo: 50 € all'ora\t\n"
           "Zoë\tMüller\t\t\t\t\t\n"
        << QStringList{"warning: line 2: Città \"Firenze\" is not imported: the table has no field for it",
                       "warning: line 5: Città \"Bolzano\" is not imported: the table has no field for it"};
    // Quotation marks and a semicolon inside the note have to come through unchanged, as neither
    // needs special treatment in the TSV used for the comparison.
    QTest::newRow("mail program CSV: trailing comma, display name only")
        << "thunderbird.csv"
        << "Elena\tConti\t\t349 555 2000\telena.conti@example.it\tRiunione; poi pranzo, \"quello buono\"\t011 555 "
           "1000\n"
           "Pier Paolo\tSarti\t0721 55 55 55\t\tpp.sarti@example.net\t\t\n"
        << QStringList{"warning: line 2: the e-mail address elena@example.org is not imported: e-mail holds "
                       "elena.conti@example.it",
                       "warning: line 3: Work City \"Pesaro\" is not imported: the table has no field for it"};
    QTest::newRow("vCard 2.1 of an old phone: quoted-printable, CHARSET, bare types")
        << "phone-2.1.vcf"
        << "Nicolò\tEsposito\t081 555 1234\t+393351234567\t\tAmico di famiglia\\r\\nCena il giovedì, porta il vino\t"
           "081 555 9876\n"
           "Renée\tLefèvre\t+33 1 23 45 67 89\t\trenee@example.fr\t\t\n"
           "Andrea\tGalli\t0471 555 123\t\t\tPiù tardi\t\n"
        << QStringList{"warning: card 1 (line 1): the fax number 081 555 0000 is not imported: the table has no "
                       "field for it",
                       "warning: card 2 (line 12): ADR \"12 rue de la Paix, Paris, 75002, France\" is not imported: "
                       "the table has no field for it"};
    // A photo is mentioned by its property name only; its content, unlike that of ORG or ADR, is
    // not repeated in the warning.
    QTest::newRow("vCard 3.0 of a desktop address book: groups, type=pref, a folded photo")
        << "mac-3.0.vcf"
        << "Anna Maria\tBianchi\t011 234 5678\t+39 347 765 4321\tanna@example.com\tCompleanno a maggio, preferisce "
           "il tè; niente caffè\t011 876 5432\n"
        << QStringList{"warning: card 1 (line 1): ORG \"Bianchi & Figli\" is not imported: the table has no field "
                       "for it",
                       "warning: card 1 (line 1): ADR \"Via Po 10, Torino, 10123, Italia\" is not imported: the table "
                       "has no field for it",
                       "warning: card 1 (line 1): PHOTO is not imported: the table has no field for it",
                       "warning: card 1 (line 1): the e-mail address a.bianchi@bianchiefigli.example is not "
                       "imported: e-mail holds anna@example.com"};
    // Long values are shortened in the warning, here the address with "..." for its end. The
    // second contact has a first name only, so Cognome stays blank.
    QTest::newRow("vCard 3.0 of an online address book: byte order mark, untyped number, folded note")
        << "online-3.0.vcf"
        << "Luca\tFerrari\t02 3333 4444\t+39 320 111 2222\tluca.ferrari@example.com\tConosciuto al corso di "
           "fotografia.\\nTelefonare la sera, dopo cena o nel weekend.\t\n"
           "Sara\t\t\t+39 366 000 1111\t\t\t\n"
        << QStringList{"warning: card 1 (line 1): ADR \"Corso Buenos Aires 5, Milano, 20124, ...\" is not imported: "
                       "the table has no field for it",
                       "warning: card 1 (line 1): CATEGORIES \"myContacts\" is not imported: the table has no field "
                       "for it",
                       "warning: card 1 (line 1): the e-mail address l.ferrari@example.org is not imported: e-mail "
                       "holds luca.ferrari@example.com"};
    // The numbers arrive without their URI scheme, and the address marked as preferred is the one
    // e-mail keeps; the other is warned about.
    QTest::newRow("vCard 4.0: tel URIs, quoted type lists, PREF=1, FN without N")
        << "rfc6350-4.0.vcf"
        << "Chiara\tRomano\t+39-06-555-0101\t+39-333-555-0102\tchiara@example.net\tRiunione mensile, ogni primo "
           "martedì\t+39-06-555-0199\n"
           "Marco\tBruno\t\t\tmarco@example.com\t\t\n"
        << QStringList{"warning: card 1 (line 1): the title \"Dott.ssa\" in N is not imported: the table has no "
                       "field for it",
                       "warning: card 1 (line 1): the e-mail address chiara.romano@example.it is not imported: "
                       "e-mail holds chiara@example.net"};
}

// Imports the sample without naming its format, then compares the warnings and the stored records.
void TestPennadexDb::importsWhatAddressBooksWrite()
{
    QFETCH(QString, file);
    QFETCH(QString, records);
    QFETCH(QStringList, warnings);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    const Result imported = runTool({"import", table, (contactSamples + file).toStdString()});
    QVERIFY2(imported.code == ExitOk, imported.err.c_str());
    // Compared as complete lists, so an extra warning, a missing one and a change of order all
    // fail.
    QCOMPARE(warningLines(imported.err), warnings);
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    // Cuts the header row off the export. If there were no line break, npos + 1 would be 0 and the
    // whole text would be compared.
    QCOMPARE(q(exported.substr(exported.find('\n') + 1)), records);
}

// The accented letter tells the encodings apart: "ò" is the single byte F2 in Windows-1252 and the
// two bytes C3 B2 in UTF-8.
void TestPennadexDb::exportsWithSeparatorAndEncoding_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("header"); // how the file begins
    QTest::addColumn<QByteArray>("accented"); // how it writes "Nicolò"
    const QByteArray fields = "Nome;Cognome;Telefono;TelefonoCell;e-mail;Note;TelefonoAltro\r\n";
    QTest::newRow("semicolons, Windows-1252") << ";"
                                              << "windows-1252" << fields << QByteArray("Nicol\xF2");
    QTest::newRow("semicolons, UTF-8") << ";"
                                       << "utf-8" << fields << QByteArray("Nicol\xC3\xB2");
    // The separator is given as the word "tab" and the encoding in capitals; both have to be
    // understood. The header is copied before the replacement because replace works in place and
    // the other rows need the semicolons.
    QTest::newRow("tabs, Windows-1252") << "tab"
                                        << "WINDOWS-1252" << QByteArray(fields).replace(';', '\t')
                                        << QByteArray("Nicol\xF2");
    QTest::newRow("commas, Windows-1252")
        << ","
        << "windows-1252" << QByteArray(fields).replace(';', ',') << QByteArray("Nicol\xF2");
}

// Every separator and encoding export writes imports back unchanged, quotes, separators and line breaks inside
// values included.
void TestPennadexDb::exportsWithSeparatorAndEncoding()
{
    // The exported bytes are first checked as such and then read back, so an error that export and
    // import share would still be seen in the bytes.
    QFETCH(QString, separator);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, accented);
    const QString fixture = contactSamples + "roundtrip.csv";
    const std::string first = path("FIRST.DB");
    const std::string second = path("SECOND.DB");
    QCOMPARE(runTool({"create", first}).code, int(ExitOk));
    QCOMPARE(runTool({"create", second}).code, int(ExitOk));
    QCOMPARE(runTool({"import", first, fixture.toStdString()}).code, int(ExitOk));

    const Result exported = runTool({"export",
                                     "--format",
                                     "csv",
                                     "--separator",
                                     separator.toStdString(),
                                     "--encoding",
                                     encoding.toStdString(),
                                     first});
    QVERIFY2(exported.code == ExitOk, exported.err.c_str());
    // The fixture's characters all exist in both encodings, so there is nothing to warn about.
    QCOMPARE(q(exported.err), QString());
    const QByteArray bytes = QByteArray::fromStdString(exported.out);
    // Only the first 80 bytes are shown on failure, enough to see the header's separators.
    QVERIFY2(bytes.startsWith(header), bytes.left(80).constData());
    // The line break in front ties the letters to the first value of a record, the field Nome.
    QVERIFY(bytes.contains("\n" + accented));
    writeFile(m_dir->filePath("exported.csv"), bytes);
    // The import gets neither the separator nor the encoding, so it has to find out both from the
    // file.
    const Result imported = runTool({"import", second, path("exported.csv")});
    QVERIFY2(imported.code == ExitOk, imported.err.c_str());
    QVERIFY2(isCountOnly(imported.err), imported.err.c_str());
    // The second table's default export, commas and UTF-8, must be the fixture again.
    QCOMPARE(QByteArray::fromStdString(runTool({"export", second}).out), readFile(fixture));
}

// Most rows put a faulty card after one that could be imported; the message has to point to the
// faulty one, by card number and line.
void TestPennadexDb::vCardErrorsWriteNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QByteArray good = "BEGIN:VCARD\nVERSION:3.0\nN:Rossi;Mario;;;\nEND:VCARD\n";
    QTest::newRow("no END") << good + "BEGIN:VCARD\nVERSION:3.0\nN:Verdi;Anna;;;\n"
                            << "card 2 (line 5): the file ends before its END:VCARD";
    QTest::newRow("END without BEGIN") << good + "END:VCARD\n"
                                       << "line 5: END:VCARD without a BEGIN:VCARD before it";
    QTest::newRow("text outside a card") << good + "N:Verdi;Anna;;;\n"
                                         << "line 5: text outside a card: \"N:Verdi;Anna;;;\"";
    QTest::newRow("card inside a card") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nBEGIN:VCARD\nEND:VCARD\nEND:VCARD\n")
                                        << "card 1 (line 1), line 3: a card inside a card is not supported";
    QTest::newRow("unknown version") << good + "BEGIN:VCARD\nVERSION:5.0\nEND:VCARD\n"
                                     << "card 2 (line 5): vCard version \"5.0\" is not one pennadex-db reads (2.1, "
                                        "3.0, 4.0)";
    QTest::newRow("unknown CHARSET") << good + "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=SHIFT_JIS:x\nEND:VCARD\n"
                                     << "card 2 (line 5), line 7: N is in CHARSET=SHIFT_JIS, which pennadex-db does "
                                        "not read (UTF-8, ISO-8859-1 and Windows-1252 it does)";
    // The byte E0 starts a sequence of three in UTF-8, but the line ends after it, so the text is
    // not what CHARSET says.
    QTest::newRow("CHARSET=UTF-8 that is not")
        << good + "BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=UTF-8:\xE0\nEND:VCARD\n"
        << "card 2 (line 5), line 7: NOTE is not valid UTF-8 text";
    // Valid UTF-8 this time, but a character that code page 1252 does not have. The message ends
    // in ": " to mark that the engine's own words follow, which the test only checks for being
    // there.
    QTest::newRow("not in the table's code page")
        << good + "BEGIN:VCARD\nVERSION:4.0\nN:Rossi;\xE5\xBC\xA0;;;\nEND:VCARD\n"
        << "card 2 (line 5), field Nome: ";
}

// Imports the file and expects the row's error and an empty table.
void TestPennadexDb::vCardErrorsWriteNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("cards.vcf"), text);
    const Result result = runTool({"import", table, path("cards.vcf")});
    QCOMPARE(result.code, int(ExitFailure));
    QVERIFY(result.out.empty());
    // The length check asks for more than one character after the prefix, so a message that ended
    // right there, with only its line break, would not pass.
    if (message.endsWith(": ")) // the engine's message, naming the character, follows where it was
        QVERIFY2(result.err.starts_with(message.toStdString()) && result.err.size() > message.toStdString().size() + 1,
                 result.err.c_str());
    else
        QCOMPARE(q(result.err), message + "\n");
    // The first card of the file was in order in most rows; it must not have been stored on its
    // own.
    QCOMPARE(recordCount(table), std::uint64_t(0));
}

// The same record in three spellings on disk; the test expects the same names and the same note
// from each.
void TestPennadexDb::readsCsvInEitherEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray rows = "Nome,Cognome,Note\r\nNiccolò,Lefèvre,\"50 €\r\nal mese\"\r\n";
    // The byte order mark must not become part of the first name in the header, or "Nome" would be
    // an unknown column.
    QTest::newRow("UTF-8 with byte order mark, CR LF") << "\xEF\xBB\xBF" + rows;
    // Replaced in a copy, which also changes the break inside the quoted note to LF.
    QTest::newRow("UTF-8, LF") << QByteArray(rows).replace("\r\n", "\n");
    // F2, E8 and 80 are "ò", "è" and "€" in Windows-1252. F2 before a comma cannot be UTF-8, so
    // the import has to take the file for the other encoding.
    QTest::newRow("Windows-1252, CR LF") << QByteArray(
        "Nome,Cognome,Note\r\nNiccol\xF2,Lef\xE8vre,\"50 \x80\r\nal mese\"\r\n");
}

void TestPennadexDb::readsCsvInEitherEncoding()
{
    QFETCH(QByteArray, content);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("rows.csv"), content);
    QCOMPARE(runTool({"import", table, path("rows.csv")}).code, int(ExitOk));
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    // A break inside a value is kept as the file has it and not normalised, so the expected note
    // depends on the content. The TSV shows CR and LF as escapes.
    const QString expectedNote = content.contains("\r\nal") ? "50 €\\r\\nal mese" : "50 €\\nal mese";
    QCOMPARE(q(exported.substr(exported.find('\n') + 1)), "Niccolò\tLefèvre\t\t\t\t" + expectedNote + "\t\n");
}

void TestPennadexDb::valuesTooLongAreCutWithAWarning()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // Nome holds 20 characters; the given name is 24 (25 bytes in UTF-8, counted as the characters they are).
    writeFile(m_dir->filePath("long.vcf"),
              "BEGIN:VCARD\nVERSION:3.0\nN:Rossi;Maria Immacolata Niccolò;;;\nEND:VCARD\n");
    // With --strict the same finding ends the import, and its text loses the "warning: " in front.
    const Result strict = runTool({"import", "--strict", table, path("long.vcf")});
    QCOMPARE(strict.code, int(ExitFailure));
    // The 24 characters are cut after the 20th: "Maria Immacolata Nic" would be kept and "colò",
    // four characters, is named as lost.
    QCOMPARE(q(strict.err),
             QString("card 1 (line 1): Nome is 24 characters long and the field holds 20; \"colò\" is cut off\n"
                     "Nothing was imported (--strict).\n"));
    QCOMPARE(recordCount(table), std::uint64_t(0));

    // The same file without --strict. The table is still empty from the refused run, so the export
    // below holds this record alone.
    const Result cut = runTool({"import", table, path("long.vcf")});
    QCOMPARE(cut.code, int(ExitOk));
    QCOMPARE(warningLines(cut.err),
             QStringList{"warning: card 1 (line 1): Nome is 24 characters long and the field holds 20; \"colò\" is cut "
                         "off"});
    QCOMPARE(q(runTool({"export", table}).out),
             QString("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n"
                     "Maria Immacolata Nic,Rossi,,,,,\r\n"));
}

// A strict import has to list the warnings and store nothing, not even the first card, which gave
// no cause for one.
void TestPennadexDb::strictTurnsWarningsIntoErrors()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(
        m_dir->filePath("two.vcf"),
        "BEGIN:VCARD\nVERSION:3.0\nN:Rossi;Mario;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nN:Verdi;Anna;;;\nEMAIL:a@x\nEMAIL:b@x\nADR:;;Via Roma 1;Milano;;;\nEND:VCARD\n");
    const Result result = runTool({"import", "--strict", table, path("two.vcf")});
    QCOMPARE(result.code, int(ExitFailure));
    // The findings are all reported, not just the first. ADR comes before the e-mail address
    // although the card has them the other way round, so the expected order is not the card's.
    QCOMPARE(q(result.err),
             QString("card 2 (line 5): ADR \"Via Roma 1, Milano\" is not imported: the table has no field for it\n"
                     "card 2 (line 5): the e-mail address b@x is not imported: e-mail holds a@x\n"
                     "Nothing was imported (--strict).\n"));
    QCOMPARE(recordCount(table), std::uint64_t(0));
    // Without --strict both cards go in, the second without its address and second e-mail.
    QCOMPARE(runTool({"import", table, path("two.vcf")}).code, int(ExitOk));
    QCOMPARE(recordCount(table), std::uint64_t(2));
}

// --dry-run prints the records as they would be stored; the same file is then imported for real to
// compare the two reports.
void TestPennadexDb::dryRunWritesNothing()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    const Result result = runTool({"import", "--dry-run", table, (contactSamples + "rfc6350-4.0.vcf").toStdString()});
    QCOMPARE(result.code, int(ExitOk));
    // Standard output carries the records as CSV, with the header, while the warnings and the
    // summary go to the error stream, so the output can be used by itself.
    QCOMPARE(q(result.out),
             QString("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n"
                     "Chiara,Romano,+39-06-555-0101,+39-333-555-0102,chiara@example.net,\"Riunione mensile, ogni primo "
                     "martedì\",+39-06-555-0199\r\n"
                     "Marco,Bruno,,,marco@example.com,,\r\n"));
    QVERIFY2(result.err.ends_with("Dry run: 2 records would be imported into " + table + "; nothing was written.\n"),
             result.err.c_str());
    // Counted in the table itself, so the summary's claim that nothing was written is put to the
    // test.
    QCOMPARE(recordCount(table), std::uint64_t(0));

    // The real run's count goes to the same stream, and its output holds no records, so nothing else either.
    const Result real = runTool({"import", table, (contactSamples + "rfc6350-4.0.vcf").toStdString()});
    QCOMPARE(real.code, int(ExitOk));
    QCOMPARE(q(real.out), QString());
    // The line break at the start of the expected ending shows that warnings stand before the
    // count here.
    QVERIFY2(real.err.ends_with("\nImported 2 records into " + table + ".\n"), real.err.c_str());
    QCOMPARE(recordCount(table), std::uint64_t(2));
}

void TestPennadexDb::duplicatesAreReportedAndSkipped()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("first.csv"), "Nome,Cognome\nMario,Rossi\n");
    QCOMPARE(runTool({"import", table, path("first.csv")}).code, int(ExitOk));
    // Row 2 is in the table already, row 4 repeats row 3, row 5 differs from row 2 only in letter case.
    writeFile(m_dir->filePath("rows.csv"), "Nome,Cognome\nMario,Rossi\nAnna,Verdi\nAnna,Verdi\nmario,rossi\n");

    // Run as a dry run, so the table still holds one record when the same file is imported with
    // --skip-duplicates below.
    const Result reported = runTool({"import", "--dry-run", table, path("rows.csv")});
    QCOMPARE(reported.code, int(ExitOk));
    QCOMPARE(warningLines(reported.err),
             QStringList({"warning: line 2: the same as a contact already in the table; imported all the same "
                          "(--skip-duplicates leaves it out)",
                          "warning: line 4: the same as line 3; imported all the same (--skip-duplicates leaves it "
                          "out)"}));
    // Without --skip-duplicates a duplicate is only reported, so all 4 rows count.
    QVERIFY2(reported.err.ends_with("Dry run: 4 records would be imported into " + table + "; nothing was written.\n"),
             reported.err.c_str());

    const Result skipped = runTool({"import", "--skip-duplicates", table, path("rows.csv")});
    QCOMPARE(skipped.code, int(ExitOk));
    QCOMPARE(warningLines(skipped.err),
             QStringList({"warning: line 2: the same as a contact already in the table; skipped",
                          "warning: line 4: the same as line 3; skipped"}));
    QVERIFY2(skipped.err.ends_with("\nImported 2 records into " + table + " (2 duplicates skipped).\n"),
             skipped.err.c_str());
    QCOMPARE(q(skipped.out), QString());
    // The contact in lower case is stored beside "Mario Rossi", so letter case counts when
    // duplicates are sought.
    QCOMPARE(q(runTool({"export", "--format", "tsv", table}).out),
             QString("Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n"
                     "Mario\tRossi\t\t\t\t\t\nAnna\tVerdi\t\t\t\t\t\nmario\trossi\t\t\t\t\t\n"));
}

void TestPennadexDb::importsAFileLargerThanItsReadingPieces()
{
    // Several mebibytes, read a piece at a time: a quoted value with a line break, duplicates far apart, and one
    // Windows-1252 byte near the end that decides how the whole file is read.
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    std::string csv = "Nome,Cognome,Note\nPrimo,Rossi,\"riga uno\nriga due\"\n";
    const int rows = 80000;
    // 80,000 rows that all differ, so none of them may be reported as a duplicate.
    for (int i = 0; i < rows; ++i)
        csv += "Nome" + std::to_string(i) + ",Cognome" + std::to_string(i) + ",\"una nota, con virgola\"\n";
    // Repeats the first record, several mebibytes after it.
    csv += "Primo,Rossi,\"riga uno\nriga due\"\n";
    csv += "Nicol\xF2,Ultimo,\n";
    // Guards the purpose of the test: if the rows were made shorter, the file might no longer need
    // more than one piece.
    QVERIFY(csv.size() > 3 * (1 << 20));
    writeFile(m_dir->filePath("big.csv"), QByteArray::fromStdString(csv));

    const Result result = runTool({"import", table, path("big.csv")});
    QCOMPARE(result.code, int(ExitOk));
    const std::string lastPlace = "line " + std::to_string(rows + 4);
    QCOMPARE(warningLines(result.err),
             QStringList({q("warning: " + lastPlace
                            + ": the same as line 2; imported all the same (--skip-duplicates leaves it out)")}));
    // The first record, the 80,000 rows, the repeated one and Nicolò make rows + 3.
    QCOMPARE(recordCount(table), std::uint64_t(rows + 3));
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    // The start, the end and one row from the loop are compared, which finds records that were
    // lost, doubled or split where two pieces meet at the ends without comparing the entire text.
    QVERIFY(exported.starts_with("Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n"
                                 "Primo\tRossi\t\t\t\triga uno\\nriga due\t\n"));
    QVERIFY(exported.ends_with("Primo\tRossi\t\t\t\triga uno\\nriga due\t\nNicolò\tUltimo\t\t\t\t\t\n"));
    // The last row of the loop; its quoted comma must have stayed inside the note.
    QVERIFY(exported.find("Nome79999\tCognome79999\t\t\t\tuna nota, con virgola\t\n") != std::string::npos);
}

// A header that ends in a separator, as spreadsheets save one, has a last column without a name: the file is still
// one of the table's fields, and what that column holds is warned about.
void TestPennadexDb::aColumnWithoutANameIsLeftOut()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // Each row has a third cell, as the header ends in a separator. It is blank for Mario, which
    // needs no warning, and holds "x" for Anna.
    writeFile(m_dir->filePath("rows.csv"), "Nome;Cognome;\nMario;Rossi;\nAnna;Verdi;x\n");
    const Result result = runTool({"import", table, path("rows.csv")});
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    // A column without a name is called by its number, and the warning appears only for the row
    // that loses something.
    QCOMPARE(warningLines(result.err),
             QStringList{"warning: line 3: column 3 \"x\" is not imported: the table has no field for it"});
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    QCOMPARE(q(exported.substr(exported.find('\n') + 1)), QString("Mario\tRossi\t\t\t\t\t\nAnna\tVerdi\t\t\t\t\t\n"));
}

// Goes through the errors of --map first, on a file whose columns the table does not know, and
// then imports with a map that is right.
void TestPennadexDb::mapsColumnsAsTheMapSays()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // The header mixes both separators. Commas are taken as the separator, so "Vorname;Nachname"
    // is one column name, which is why the next --map for 'Vorname' finds no such column.
    writeFile(m_dir->filePath("rows.csv"), "Vorname;Nachname,Handy,Ort\nJürgen,Weiß,0171 555,Köln\n");
    const Result unknown = runTool({"import", table, path("rows.csv")});
    QCOMPARE(unknown.code, int(ExitFailure));
    QCOMPARE(q(firstLine(unknown.err)),
             QString("line 1: the table has no fields named 'Vorname;Nachname', 'Handy', 'Ort'; its fields are Nome, "
                     "Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro"));

    // A map that names a missing column or field is a mistake in the command line, so it ends with
    // ExitUsage, while the unknown header above was a failure of the file.
    const Result noColumn = runTool({"import", "--map", "Vorname=Nome", table, path("rows.csv")});
    QCOMPARE(noColumn.code, int(ExitUsage));
    QCOMPARE(q(firstLine(noColumn.err)), QString("pennadex-db: --map: the file has no column named 'Vorname'"));
    const Result noField = runTool({"import", "--map", "Handy=Telefonino", table, path("rows.csv")});
    QCOMPARE(noField.code, int(ExitUsage));
    QCOMPARE(q(firstLine(noField.err)),
             QString("pennadex-db: --map: the table has no field named 'Telefonino', nor is it a column name the "
                     "import knows; the table's fields are Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, "
                     "TelefonoAltro"));
    // A vCard's properties have their places by their meaning, so a map for them is refused and
    // not ignored.
    writeFile(m_dir->filePath("card.vcf"), "BEGIN:VCARD\nVERSION:3.0\nN:A;B;;;\nEND:VCARD\n");
    QCOMPARE(q(firstLine(runTool({"import", "--map", "N=Nome", table, path("card.vcf")}).err)),
             QString("pennadex-db: --map is for CSV and TSV files; a vCard's properties go to the contact fields"));

    // A column name may hold '=' (the last one separates the field); a column left out of the map is warned.
    writeFile(m_dir->filePath("rows.csv"), "Name=Vorname,Nachname,Handy,Ort\nJürgen,Weiß,0171 555,Köln\n");
    // "Name=Vorname=Nome" sends the column "Name=Vorname" to Nome. The second map has both names
    // in another letter case and uses the --map= form; both have to work.
    const Result mapped = runTool({"import",
                                   "--map",
                                   "Name=Vorname=Nome",
                                   "--map=nachname=cognome",
                                   "--map",
                                   "Handy=TelefonoCell",
                                   table,
                                   path("rows.csv")});
    QVERIFY2(mapped.code == ExitOk, mapped.err.c_str());
    // Without a map an unknown column fails the import, as above. With one, the user has seen the
    // columns, and "Ort" is only warned about.
    QCOMPARE(warningLines(mapped.err),
             QStringList{"warning: line 2: Ort \"Köln\" is not imported: the table has no field for it"});
    QCOMPARE(q(runTool({"export", table}).out),
             QString("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\nJürgen,Weiß,,0171 555,,,\r\n"));
}

// The three places in fields belong to the file's three columns in order; each row changes what
// the map sends them to.
void TestPennadexDb::mapTakesTheNamesAHeaderTakes_data()
{
    QTest::addColumn<QStringList>("fields"); // where --map sends the columns Vorname, Nachname and Handy
    QTest::addColumn<QString>("record"); // the table's TSV export without its header row, or the usage error
    // The record most rows should produce: the three columns in Nome, Cognome and TelefonoCell.
    const QString mario = "Jürgen\tWeiß\t\t0171 555\t\t\t\n";
    QTest::newRow("the table's fields") << QStringList{"Nome", "Cognome", "TelefonoCell"} << mario;
    QTest::newRow("an address book's columns") << QStringList{"First Name", "Last Name", "Cellulare"} << mario;
    QTest::newRow("letter case aside") << QStringList{"NOME", "cognome", "Telefono CELLULARE"} << mario;
    // "Cognome" and "Nome" are given the wrong way round on purpose. The values must land where
    // the map says, even if the result looks odd.
    QTest::newRow("a column name that is also a field is the field")
        << QStringList{"Cognome", "Nome", "Mobile Phone"} << "Weiß\tJürgen\t\t0171 555\t\t\t\n";
    // The name given stands for the home number, so the value moves from TelefonoCell to Telefono.
    QTest::newRow("another kind of number")
        << QStringList{"Nome", "Cognome", "Telefono casa"} << "Jürgen\tWeiß\t0171 555\t\t\t\t\n";
    // "Birthday" is a column the import can meet in a file, but it has no field to go to, so a map
    // to it would lose the value and is refused.
    QTest::newRow("a column that means nothing of its own is no field")
        << QStringList{"Nome", "Cognome", "Birthday"}
        << "pennadex-db: --map: the table has no field named 'Birthday', nor is it a column name the import knows; "
           "the table's fields are Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro";
    // "Phone 1 - Value" only has a meaning together with the column that gives its type, so by
    // itself it cannot be the target of a map.
    QTest::newRow("a typed pair is a shape, not a name")
        << QStringList{"Nome", "Cognome", "Phone 1 - Value"}
        << "pennadex-db: --map: the table has no field named 'Phone 1 - Value', nor is it a column name the import "
           "knows; the table's fields are Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro";
}

// --map's FIELD is what a header may name: a field of the table, or a column of an address book's export.
void TestPennadexDb::mapTakesTheNamesAHeaderTakes()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, record);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("kontakte.csv"), "Vorname,Nachname,Handy\nJürgen,Weiß,0171 555\n");
    const Result result = runTool({"import",
                                   "--map=Vorname=" + fields[0].toStdString(),
                                   "--map=Nachname=" + fields[1].toStdString(),
                                   "--map=Handy=" + fields[2].toStdString(),
                                   table,
                                   path("kontakte.csv")});
    // The record column serves two purposes; text that starts with the program's name is an
    // expected usage error and not a record.
    if (record.startsWith("pennadex-db: ")) {
        QCOMPARE(result.code, int(ExitUsage));
        QCOMPARE(q(firstLine(result.err)), record);
        // The refused map must not have let any row through.
        QCOMPARE(recordCount(table), std::uint64_t(0));
        return;
    }
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    // The three columns are all mapped, so nothing is left over to warn about.
    QVERIFY2(isCountOnly(result.err), result.err.c_str());
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    QCOMPARE(q(exported.substr(exported.find('\n') + 1)), record);
}

// Tables made by this tool must pass check in several states: empty, filled, keyed with memos,
// emptied by deletes, and filled again.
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

    // A keyed table with a memo adds the index and the file of large values to what check has to
    // compare.
    const std::string keyed = path("MEMOS.DB");
    QCOMPARE(runTool({"create", keyed, "--fields", "Id +*, Testo M12"}).code, int(ExitOk));
    std::string rows = "Id,Testo\n";
    // The Id is left blank, so the table numbers the records itself. The notes are 3000 characters
    // long for each seventh row and 3 * i for the others, up to 897, so some are shorter and
    // others much longer than the 12-byte leader.
    for (int i = 0; i < 300; ++i)
        rows += "," + std::string(static_cast<std::size_t>(i % 7 == 0 ? 3000 : i * 3), char('a' + i % 26)) + "\n";
    writeFile(m_dir->filePath("memos.csv"), QByteArray::fromStdString(rows));
    QCOMPARE(runTool({"import", keyed, path("memos.csv")}).code, int(ExitOk));
    checked = runTool({"check", keyed});
    QCOMPARE(checked.code, int(ExitOk));
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));

    // Emptied by deletes (the first block stays, with an empty index), then filled again.
    {
        // The engine is used directly, to remove the records one at a time from the front; the
        // braces close the table before check opens it.
        const auto emptied = paradox::Table::open(keyed);
        while (const auto row = emptied->first()) {
            const auto stored = emptied->record(*row);
            // remove takes the record's bytes beside its place, so they are read and copied just
            // before the call.
            emptied->remove(*row, std::vector<std::uint8_t>(stored.begin(), stored.end()));
        }
    }
    checked = runTool({"check", keyed});
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));
    // Filling it again uses the space the deletes left, in the data file and in the file of
    // values.
    QCOMPARE(runTool({"import", keyed, path("memos.csv")}).code, int(ExitOk));
    checked = runTool({"check", keyed});
    QCOMPARE(q(checked.out), q(keyed + ": no problems found\n"));
}

// Runs check on sample tables from outside this source tree; without them the test is skipped, not
// failed.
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
    // Protected tables of levels 3.5, 4 (with an enciphered .MB) and 5, checked through with their password.
    for (const char* name : {"encrypt/encrypted35.db", "encrypt/encryptedmemo.db", "encrypt/encrypted.db"}) {
        // The password is the first line of standard input, as --password-stdin expects it.
        const Result result = runTool({"check", "--password-stdin", samples.filePath(name).toStdString()}, "123\n");
        QCOMPARE(q(result.out), q(samples.filePath(name).toStdString() + ": no problems found\n"));
    }

    const Result states = runTool({"check", samples.filePath("areas/STATES.DB").toStdString()});
    QCOMPARE(states.code, int(ExitFailure));
    // Only the first problem is compared; what else the missing index leads to is left open.
    QCOMPARE(q(firstLine(states.out)), q("STATES.DB: the table is keyed but its primary index (.PX) is missing"));
}

// Each row damages one place of a sample table. The arithmetic is given so that the place can be
// found again: numbers in the data file are written low byte first.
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
    // 0x1000 is where block 2 starts, and its first two bytes are the link to the next block.
    // Pointing it back to block 1 closes the chain into a loop, which check must notice instead of
    // following it forever.
    QTest::newRow("chain loops back") << "db/AREACODE.DB"
                                      << "AREACODE.DB" << qint64(0x1000) << QByteArray("\x01\x00", 2)
                                      << "AREACODE.DB: the block chain loops: block 1 comes twice";
    // The same link in block 1, at 0x800, set to a block beyond the 4 the file has.
    QTest::newRow("chain leaves the file") << "db/AREACODE.DB"
                                           << "AREACODE.DB" << qint64(0x800) << QByteArray("\x09\x00", 2)
                                           << "AREACODE.DB: block 1 links to block 9, past the last block 4";
    // The offset of the last record, four bytes into the block, has to be a multiple of the
    // 56-byte record length; 5 is not.
    QTest::newRow("offset off a record boundary") << "db/AREACODE.DB"
                                                  << "AREACODE.DB" << qint64(0x804) << QByteArray("\x05\x00", 2)
                                                  << "AREACODE.DB: block 1 has a last-record offset of 5, not a "
                                                     "record boundary inside the block";
    // Cut to 0x1800 bytes: the 0x800 of the header and two blocks of 0x800, where the header still
    // counts four.
    QTest::newRow("truncated") << "db/AREACODE.DB"
                               << "AREACODE.DB" << qint64(-0x1800) << QByteArray()
                               << "AREACODE.DB: the header counts 4 blocks, the file holds 2";
    // The count of the first entry: past the 6-byte block header, the 3-byte key and the 2-byte
    // block number. The index writes numbers high byte first with the top bit turned over, so 80
    // 01 means 1.
    QTest::newRow("index count") << "db/AREACODE.DB"
                                 << "AREACODE.PX" << qint64(0x800 + 6 + 3 + 2) << QByteArray("\x80\x01", 2)
                                 << "AREACODE.PX: the entry for data block 1 counts 1 records, the block holds 36";
    // Entries are 9 bytes long, so this is the key of the second entry, for data block 2, which
    // must repeat the key of that block's first record.
    QTest::newRow("index key") << "db/AREACODE.DB"
                               << "AREACODE.PX" << qint64(0x800 + 6 + 9) << QByteArray("999", 3)
                               << "AREACODE.PX: the entry for data block 2 has a key other than the block's first "
                                  "record";
    // Cuts the index to a single byte; check has to report it without trying to read a header from
    // it.
    QTest::newRow("index cut short") << "db/AREACODE.DB"
                                     << "AREACODE.PX" << qint64(-1) << QByteArray()
                                     << "AREACODE.PX: the file is too short to hold an index header";
    // fields/memo: 254-byte records (Id, a memo with a 240-byte leader); record 1's 555-byte memo lives in entry 63
    // of the block of small values at 4096 in the .MB, its pointer at 0x8FA and its length at 0x8FE.
    QTest::newRow("memo length") << "fields/memo.db"
                                 << "memo.db" << qint64(0x8FE) << QByteArray("\x2a\x02", 2)
                                 << "memo.mb: record 1, field 2: the record says 554 bytes, entry 63 of the block at "
                                    "4096 holds 555";
    // Read low byte first this is 0x0001003F. The lowest byte is the entry, 63, and the rest the
    // block's offset, 0x10000 or 65536, which is beyond the file.
    QTest::newRow("memo pointer") << "fields/memo.db"
                                  << "memo.db" << qint64(0x8FA) << QByteArray("\x3f\x00\x01\x00", 4)
                                  << "memo.mb: record 1, field 2 points to offset 65536, not a block of the file";
}

// Copies a sample with its companion files, damages one of them and compares the first problem
// that check reports.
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
    // The index and the file of values have the table's base name with other extensions; without
    // them check would report them as missing instead of the damage.
    for (const QString& companion : folder.entryList({source.completeBaseName() + ".*"}, QDir::Files))
        QVERIFY(QFile::copy(folder.filePath(companion), m_dir->filePath(companion)));
    QFile damaged(m_dir->filePath(file));
    // A copy takes over the permissions of its source, which may be read-only.
    QVERIFY(damaged.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // A negative offset is no place to write but the size to cut the file to, with its sign
    // changed.
    if (offset < 0) {
        QVERIFY(damaged.resize(-offset));
    } else {
        QVERIFY(damaged.seek(offset));
        QCOMPARE(damaged.write(bytes), qint64(bytes.size()));
    }
    // Closed here so that the change is on disk before check opens the file.
    damaged.close();

    const Result result = runTool({"check", path(source.fileName())});
    QCOMPARE(result.code, int(ExitFailure));
    if (problem.isEmpty()) {
        qInfo("%s", result.out.c_str());
        QVERIFY(!result.out.empty());
    } else {
        QCOMPARE(q(firstLine(result.out)), problem);
    }
    // The last line counts the problems (and the warnings, when there are any).
    const std::string summary = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
    QVERIFY2(summary.find(" found") != std::string::npos && summary.find(" problem") != std::string::npos,
             summary.c_str());
}

// Header damage only: each row overwrites one or two bytes of an otherwise intact table, and the
// engine's refusal has to appear in the report of check.
void TestPennadexDb::checkReportsWhatTheEngineRefuses_data()
{
    QTest::addColumn<qint64>("offset"); // in the header of the fixture
    QTest::addColumn<QByteArray>("bytes"); // written there
    QTest::addColumn<QString>("reason"); // the engine's, as check reports it
    // The fixture: level 7, keyed on Id (4 bytes), Nome A20, Note M10: 44-byte records in 2 KB blocks, descriptors
    // from 0x78.
    const QString corrupt = "Corrupt table/index header. ";
    QTest::newRow("version byte") << qint64(0x39) << QByteArray("\x02", 1)
                                  << "Unsupported table format. Unknown table level (version byte 2).";
    // A field's descriptor is its type followed by its size, so 0x78 is the type of Id, and the 4
    // in the message is the size beside it, left as it was.
    QTest::newRow("field type unknown") << qint64(0x78) << QByteArray("\x07", 1)
                                        << corrupt + "Field 1 has an invalid type or size (7, 4).";
    // Type 3 exists, so this row differs from the one above: it is the combination with size 4
    // that is invalid.
    QTest::newRow("field type of another size")
        << qint64(0x78) << QByteArray("\x03", 1) << corrupt + "Field 1 has an invalid type or size (3, 4).";
    // With two fields the sizes come to 4 + 20 = 24, while the records are 44 bytes long.
    QTest::newRow("field count lower") << qint64(0x21) << QByteArray("\x02\x00", 2)
                                       << corrupt + "The field sizes do not add up to the record size.";
    QTest::newRow("field count 0") << qint64(0x21) << QByteArray("\x00\x00", 2) << corrupt + "Invalid field count 0.";
    // 0x80 is 128 key fields in a table of three.
    QTest::newRow("key-field count past the fields")
        << qint64(0x23) << QByteArray("\x80\x00", 2) << corrupt + "More key fields than fields.";
    QTest::newRow("key-field count, 0x80 in both bytes")
        << qint64(0x23) << QByteArray("\x80\x80", 2) << corrupt + "More key fields than fields.";
    // 0x2D is 45, one more than the 4 + 20 + 20 bytes of the three fields.
    QTest::newRow("record size") << qint64(0x00) << QByteArray("\x2d\x00", 2)
                                 << corrupt + "The field sizes do not add up to the record size.";
    QTest::newRow("block size") << qint64(0x05) << QByteArray("\x05", 1) << corrupt + "Invalid block size 5 KB.";
    // Low byte first this is 0x7000, a header of 28672 bytes, more than the file has.
    QTest::newRow("header size") << qint64(0x02) << QByteArray("\x00\x70", 2)
                                 << corrupt + "The header size does not fit the file.";
    QTest::newRow("file type") << qint64(0x04) << QByteArray("\x09", 1) << corrupt + "Unknown file type 9.";
}

// A header the engine will not open, whatever the walk makes of it, fails the check with the engine's reason.
void TestPennadexDb::checkReportsWhatTheEngineRefuses()
{
    // The table is built first and checked without damage, then one place in its header is
    // overwritten and checked again.
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const std::string table = path("T.DB");
    QCOMPARE(runTool({"create", table, "--fields", "Id I*, Nome A20, Note M10"}).code, int(ExitOk));
    {
        const auto t = paradox::Table::open(table);
        // The notes are 20, 40 and 60 characters long, all beyond the memo's leader of 10, so the
        // file of large values is in use too.
        for (std::int64_t i = 1; i <= 3; ++i)
            t->insert({i, std::string("nome"), std::string(static_cast<std::size_t>(i * 20), 'n')});
    }
    // Shows that the table had no problem before, so what is reported afterwards comes from the
    // bytes written below.
    QCOMPARE(q(runTool({"check", table}).out), q(table + ": no problems found\n"));
    {
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        file.write(bytes.constData(), bytes.size());
        QVERIFY(file.good());
    }

    const Result result = runTool({"check", table});
    QCOMPARE(result.code, int(ExitFailure));
    // Looked for anywhere in the output, because the walk through the file may report problems of
    // its own before the engine is asked.
    QVERIFY2(result.out.find("T.DB: the engine refuses to open the table: " + reason.toStdString() + "\n")
                 != std::string::npos,
             result.out.c_str());
    QVERIFY2(result.out.ends_with(" found\n"), result.out.c_str());
    // A refusal by the engine is a result of the check and belongs in its report, not on the error
    // stream.
    QCOMPARE(q(result.err), QString());
}

// One row for a table in order, one for damage that only shows once the blocks are deciphered, and
// one for a password that is wrong.
void TestPennadexDb::checkReadsAProtectedTableWithItsPassword_data()
{
    QTest::addColumn<QString>("sample"); // under the shared test tables, copied with its companions
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint64>("offset"); // damage to the .DB there, or none when negative
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // the first line of the report, or for a failure what goes to the error stream

    QTest::newRow("level 7") << "generated/ENCRYPT7.DB"
                             << "secret" << qint64(-1) << QByteArray() << int(ExitOk) << "TABLE: no problems found";
    // Only deciphered blocks can show that the count disagrees with them.
    QTest::newRow("record count") << "generated/ENCRYPT7.DB"
                                  << "secret" << qint64(0x06) << QByteArray("\x04", 1) << int(ExitFailure)
                                  << "ENCRYPT7.DB: the header counts 4 records, the blocks hold 3";
    // Differs from the right password only in the capital letter, so the comparison has to be
    // exact.
    QTest::newRow("wrong password") << "generated/ENCRYPT7.DB"
                                    << "Secret" << qint64(-1) << QByteArray() << int(ExitFailure)
                                    << "Insufficient table rights for operation. Password required.\nFile: TABLE\n";
}

// check asks for a protected table's password as the other commands do, and with it checks the whole table.
void TestPennadexDb::checkReadsAProtectedTableWithItsPassword()
{
    QFETCH(QString, sample);
    QFETCH(QString, password);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, out);
    const QFileInfo source(QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/") + sample);
    if (!source.exists())
        QSKIP("the shared test tables (../shared/testdata/paradox) are not there");
    // The companions are copied along with the table and made writable, since the sources may be
    // read-only.
    for (const QString& companion : source.dir().entryList({source.completeBaseName() + ".*"}, QDir::Files)) {
        QVERIFY(QFile::copy(source.dir().filePath(companion), m_dir->filePath(companion)));
        QVERIFY(QFile::setPermissions(m_dir->filePath(companion), QFile::ReadOwner | QFile::WriteOwner));
    }
    const std::string table = path(source.fileName());
    if (offset >= 0) {
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        file.write(bytes.constData(), bytes.size());
        QVERIFY(file.good());
    }
    // The table's path is known only now that it has been copied into the test's directory.
    out.replace("TABLE", q(table));

    const Result result = runTool({"check", "--password-stdin", table}, password.toStdString() + "\n");
    QCOMPARE(result.code, code);
    // A failed check can speak in two places: a report of problems on standard output, or, with
    // the wrong password, an error and no report. The row's text is compared with whichever was
    // used.
    if (code == ExitOk || result.err.empty())
        QCOMPARE(q(firstLine(result.out)), out);
    else
        QCOMPARE(q(result.err), out);
}

// A table whose append a crash cut short before its header was written: check first undoes the write, as any
// opener does, and says so; the zeroed block the append had added stays as unused space at the end.
void TestPennadexDb::checkSettlesAnInterruptedWrite()
{
    // The copy on which the steps are counted gets the same file name in another folder, as the
    // loop below looks for the steps by that name.
    QVERIFY(QDir(m_dir->path()).mkpath("ref"));
    const std::string table = path("CUT.DB");
    const std::string copy = path("ref/CUT.DB");
    paradox::TableSpec design;
    design.fields = {{"Nome", paradox::FieldType::Alpha, 20}, {"Cognome", paradox::FieldType::Alpha, 30}};
    // Small blocks, so that 40 records fill one: 40 * 50 = 2000 bytes fit in the 2 KB block and a
    // 41st record does not, which makes the next insert add a block.
    design.blockSizeKb = 2;
    paradox::Table::create(table, design);
    {
        const auto t = paradox::Table::open(table);
        // The block must be exactly full. With room left the append would not make the file
        // longer, and there would be no unused block to warn about.
        for (int i = 0; i < 40; ++i) // a full 2 KB block of 50-byte records
            t->insert({std::string("Nome"), std::to_string(i)});
    }
    QVERIFY(QFile::copy(QString::fromStdString(table), QString::fromStdString(copy)));
    // Opens the table, adds one record and returns the number of blocks in the file, which shows
    // whether a block was added.
    const auto append = [](const std::string& at) {
        const auto t = paradox::Table::open(at);
        t->insert({std::string("Nuovo"), std::string("Contatto")});
        return t->info().fileBlocks;
    };
    // The steps of the append, on the copy: the header is the last write to the .DB before its sync.
    paradox::faults::arm(paradox::faults::Action::Kill, ~std::uint64_t{0});
    // Two blocks after the append confirm that the insert went into a new one.
    QCOMPARE(append(copy), 2u);
    const auto steps = paradox::faults::steps();
    paradox::faults::disarm();
    // Ends up as the number of the last step on CUT.DB before that file's first sync. Steps of
    // other files are passed over.
    std::size_t headerWrite = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].path.filename() != "CUT.DB")
            continue;
        if (steps[i].kind == paradox::faults::StepKind::Sync)
            break;
        // Steps are numbered from 1 and the vector from 0, hence the addition.
        headerWrite = i + 1;
    }
    // The child is ended just before that write, so on the real table the new block is in the file
    // but the header still counts one.
    QCOMPARE(testchild::run("append-killed-at", {QString::number(headerWrite), q(table)}),
             paradox::faults::kKilledExit);

    const Result checked = runTool({"check", table});
    QCOMPARE(checked.code, int(ExitOk));
    // The undone write is only mentioned and the unused block only warned about, so the check
    // passes; the warning is counted in the last line.
    QCOMPARE(q(checked.out),
             q("CUT.DB: a write interrupted by a crash was undone\nCUT.DB: warning: 1 block of zeros at the end of the "
               "file, past the 1 the header counts: unused space, as a write undone after a crash leaves it; the "
               "table's next new blocks take it over\n"
               + table + ": no problems found, 1 warning\n"));
    // The 40 records from before are there, and the one whose insert was interrupted is not.
    QCOMPARE(paradox::Table::open(table)->recordCount(), std::uint64_t(40));
}

// The extension names the file to change, and change says how: zeros or a copy of a block at the
// end, or zeros with a copy of a block behind them.
void TestPennadexDb::checkTellsUnusedSpaceFromDamage_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    // Space at the end that nothing refers to is a warning: the engine's next writes take it over.
    QTest::newRow(".DB: a block of zeros at the end")
        << "DB"
        << "zeros" << int(ExitOk)
        << "M.DB: warning: 1 block of zeros at the end of the file, past the 2 the header counts: unused space";
    QTest::newRow(".DB: a copy of its last block at the end")
        << "DB"
        << "copy" << int(ExitOk)
        << "M.DB: warning: 1 block at the end of the file, past the 2 the header counts, that no block of the table "
           "links to";
    QTest::newRow(".MB: a block of zeros at the end")
        << "MB"
        << "zeros" << int(ExitOk)
        << "M.MB: warning: 4096 bytes of zeros at the end of the file, from offset 12288: unused space";
    // The copied block looks valid by itself; only the records, none of which points to it, show
    // that it is unused.
    QTest::newRow(".MB: a copy of a value's block at the end")
        << "MB"
        << "copy" << int(ExitOk)
        << "M.MB: warning: the last 4096 bytes, from offset 12288, hold values that "
           "no record refers to";
    // A block the engine cannot pass while it looks for free space keeps every value from being written: damage,
    // which repair mends.
    QTest::newRow(".MB: a block of zeros before another block")
        << "MB"
        << "zeros inside" << int(ExitFailure)
        << "M.MB: the block at 12288 has no valid header (type 0, 0 blocks): no value can be written";
}

// Builds a small table with a memo file, appends to one of the files, and checks it; after that
// the table still has to accept new values.
void TestPennadexDb::checkTellsUnusedSpaceFromDamage()
{
    QFETCH(QString, extension);
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, said);

    const std::string table = path("M.DB");
    QCOMPARE(runTool({"create", "--fields", "Id I*, Testo M10", "--block-size", "1", table}).code, int(ExitOk));
    const std::string csv = path("M.csv");
    std::string rows = "Id,Testo\n";
    // The first value is 3000 characters long and the others 22 to 80, so one needs a block of its
    // own and the rest share one. At 24 bytes a record, 42 fit in a 1 KB block, which is why 60
    // records take two.
    for (int id = 1; id <= 60; ++id) // two 1 KB blocks; one value in a block of its own, the rest small
        rows += std::to_string(id) + "," + std::string(id == 1 ? 3000 : 20 + id, char('a' + id % 26)) + "\n";
    writeFile(q(csv), QByteArray::fromStdString(rows));
    QCOMPARE(runTool({"import", table, csv}).code, int(ExitOk));
    const std::string changed = path("M." + extension);
    QByteArray bytes = readFile(q(changed));
    // The file must end on a block boundary, or the block appended below would not start on one.
    QCOMPARE(bytes.size() % 1024, 0);
    if (extension == "DB") {
        const int blockSize = 1024;
        // Either a block of zeros or the last 1024 bytes of the file over again, which is its last
        // block.
        bytes += change == "zeros" ? QByteArray(blockSize, '\0') : bytes.right(blockSize);
    } else {
        QCOMPARE(bytes.size(), 12288); // the header block, the large value's block, the small values' block
        // The two blocks after the header block may come in either order; the one whose first byte
        // is 2 holds the large value, and the next line confirms that one of them does.
        const qsizetype large = bytes.at(4096) == 2 ? 4096 : 8192;
        QCOMPARE(int(bytes.at(large)), 2);
        if (change == "zeros")
            bytes += QByteArray(4096, '\0');
        else if (change == "copy")
            bytes += bytes.mid(large, 4096);
        else
            bytes += QByteArray(4096, '\0') + bytes.mid(large, 4096);
    }
    writeFile(q(changed), bytes);

    const Result checked = runTool({"check", table});
    QCOMPARE(checked.code, code);
    QVERIFY2(checked.out.find(said.toStdString()) != std::string::npos, checked.out.c_str());
    // Only the damaged row gets here. repair has to mend it before new values can be written
    // below.
    if (code != ExitOk) {
        const Result repaired = runTool({"repair", table});
        QVERIFY2(repaired.code == ExitOk, (repaired.out + repaired.err).c_str());
        QCOMPARE(runTool({"check", table}).code, int(ExitOk));
    }
    // The table takes new values of both sizes, and stays sound.
    writeFile(q(csv), QByteArray::fromStdString("Id,Testo\n100," + std::string(5000, 'L') + "\n101,breve\n"));
    const Result imported = runTool({"import", table, csv});
    QVERIFY2(imported.code == ExitOk, imported.err.c_str());
    const Result after = runTool({"check", table});
    QVERIFY2(after.code == ExitOk, after.out.c_str());
    // The large value is read back in full, so it was not written over the block that was added.
    QVERIFY(runTool({"export", table}).out.find("100," + std::string(5000, 'L')) != std::string::npos);
}

// The surnames are those of the selected records in table order; an empty list means that only the
// header row is printed.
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
    // The match starts at the beginning of a field and ignores the accent, so "nicolo" finds the
    // contact by his first name although the list shows the surname.
    QTest::newRow("search an accent typed without it") << QStringList{"nicolo"} << QStringList{"Esposito"};
    QTest::newRow("search an apostrophe") << QStringList{"d'a"} << QStringList{"D'Angelo"};
    QTest::newRow("search the middle of a name finds nothing") << QStringList{"ssi"} << QStringList{};
    QTest::newRow("search e-mail is not searched") << QStringList{"mario.rossi"} << QStringList{};
    // The star stands for any ending: 'Ros*' takes Rossi, Rossetti and Rosati, and the second
    // condition removes Mario Rossi.
    QTest::newRow("filter") << QStringList{"--filter", "Cognome = 'Ros*' and not (Nome = 'Mario')"}
                            << QStringList{"Rossetti", "Rosati"};
    // The name e-mail contains a minus sign, so an expression puts it in brackets; inside them
    // letter case does not count either. The second pattern adds no further contact.
    QTest::newRow("filter bracketed name")
        << QStringList{"--filter", "[e-mail] = 'irene*' or [E-MAIL] = 'marta*'"} << QStringList{"Serra"};
}

// Runs search or filter on the demo contacts and compares the surnames, then compares each printed
// line with the full export.
void TestPennadexDb::searchAndFilterSelectLikeTheWindow()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, surnames);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    // A search row has one argument and a filter row two, with the expression last, so last() is
    // the text to look for in both.
    const bool filter = args.first() == "--filter";
    const Result result = runTool({filter ? "filter" : "search", "--format", "tsv", table, args.last().toStdString()});
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    const auto rows = contacts::readRows(result.out, TextFormat::Tsv);
    QVERIFY(!rows.empty());
    // This is the describe of the fixtures, for rows read from text: the line number, then the
    // cells with bars between them.
    QCOMPARE(q(describe({rows.front()})), QString("1:Nome|Cognome|Telefono|TelefonoCell|e-mail|Note|TelefonoAltro;"));
    QStringList found;
    // Starts at 1 to pass over the header row; cell 1 is Cognome.
    for (std::size_t i = 1; i < rows.size(); ++i)
        found << q(rows[i].cells.at(1));
    QCOMPARE(found, surnames);
    // Each record is printed as export prints it.
    const std::string exported = runTool({"export", "--format", "tsv", table}).out;
    std::istringstream lines(result.out);
    // The line break is part of what is looked for, so a line that was cut short at its end would
    // not be found.
    for (std::string line; std::getline(lines, line);)
        QVERIFY2(exported.find(line + "\n") != std::string::npos, line.c_str());
}

// An empty message marks the row in which the table does not exist; its error then has to name the
// file.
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

// Both commands have to fail with nothing on standard output, not even a header row.
void TestPennadexDb::filterErrors()
{
    QFETCH(QString, command);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // The empty message chooses a name for which no table is made.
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

// The expected table is written out in full, so a record that was changed without being selected
// shows as clearly as one that was missed.
void TestPennadexDb::updateAndDeleteChangeWhatFilterSelects_data()
{
    QTest::addColumn<QStringList>("args"); // the command, then what follows the table
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("rows"); // Nome/Cognome/Telefono/Note of every record after it, in table order
    // A table of five contacts, two of them identical.
    QTest::newRow("update a prefix, letter case ignored")
        << QStringList{"update", "Cognome = 'ros*'", "Telefono=06 1", "Note=amici"} << "Updated 3 records"
        << "Mario/Rossi/06 1/amici;Mario/Rossi/06 1/amici;Giulia/Rossetti/06 1/amici;Anna/Bianchi/02/x;"
           "Luca/Verdi//;";
    QTest::newRow("update field names ignore letter case")
        << QStringList{"update", "Nome = 'Luca'", "TELEFONO=011"} << "Updated 1 record"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;Anna/Bianchi/02/x;Luca/Verdi/011/;";
    // Nothing after the '=' means a blank field.
    QTest::newRow("update makes a field blank")
        << QStringList{"update", "Nome = 'Anna'", "Note="} << "Updated 1 record"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;Anna/Bianchi/02/;Luca/Verdi//;";
    // Both records are selected but already have this value; the count is of records changed, not
    // of records selected.
    QTest::newRow("update of what is already so writes nothing")
        << QStringList{"update", "Cognome = 'Rossi'", "Telefono=06"} << "Updated 0 records"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;Anna/Bianchi/02/x;Luca/Verdi//;";
    // Note is assigned twice; only the second value arrives, and the record is counted once.
    QTest::newRow("update, the last assignment of a field wins")
        << QStringList{"update", "Nome = 'Giulia'", "Note=a", "Note=b"} << "Updated 1 record"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/b;Anna/Bianchi/02/x;Luca/Verdi//;";
    QTest::newRow("update nothing selected")
        << QStringList{"update", "Nome = 'Nessuno'", "Note=a"} << "Updated 0 records"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;Anna/Bianchi/02/x;Luca/Verdi//;";
    // The two contacts are equal in every field, so each has to be deleted by its own place in the
    // table.
    QTest::newRow("delete identical contacts, both")
        << QStringList{"delete", "Cognome = 'Rossi'"} << "Deleted 2 records"
        << "Giulia/Rossetti/03/;Anna/Bianchi/02/x;Luca/Verdi//;";
    QTest::newRow("delete with or") << QStringList{"delete", "Nome = 'Anna' or Nome = 'Luca'"} << "Deleted 2 records"
                                    << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;";
    QTest::newRow("delete nothing selected")
        << QStringList{"delete", "Nome = 'Nessuno'"} << "Deleted 0 records"
        << "Mario/Rossi/06/;Mario/Rossi/06/;Giulia/Rossetti/03/;Anna/Bianchi/02/x;Luca/Verdi//;";
}

void TestPennadexDb::updateAndDeleteChangeWhatFilterSelects()
{
    QFETCH(QStringList, args);
    QFETCH(QString, printed);
    QFETCH(QString, rows);
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("five.csv"),
              "Nome,Cognome,Telefono,Note\nMario,Rossi,06,\nMario,Rossi,06,\n"
              "Giulia,Rossetti,03,\nAnna,Bianchi,02,x\nLuca,Verdi,,\n");
    QCOMPARE(runTool({"import", table, path("five.csv")}).code, int(ExitOk));

    // The table goes between the command and the rest of the row, where both commands expect it.
    Args list{args.first().toStdString(), table};
    for (qsizetype i = 1; i < args.size(); ++i)
        list.push_back(args[i].toStdString());
    const Result result = runTool(list);
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    // "Updated ... in" and "Deleted ... from" are told apart by the command; the row gives the
    // part in front.
    QCOMPARE(q(result.out), printed + (args.first() == "update" ? " in " : " from ") + q(table) + ".\n");
    QVERIFY(result.err.empty());

    const auto exported = contacts::readRows(runTool({"export", "--format", "tsv", table}).out, TextFormat::Tsv);
    QString found;
    for (std::size_t i = 1; i < exported.size(); ++i) {
        const std::vector<std::string>& cells = exported[i].cells;
        // Cells 0, 1, 2 and 5 are Nome, Cognome, Telefono and Note; the fields the input does not
        // fill are left out.
        found += q(cells.at(0) + "/" + cells.at(1) + "/" + cells.at(2) + "/" + cells.at(5) + ";");
    }
    QCOMPARE(found, rows);
    // The changed table must also pass check, so that counts and blocks agree after the update or
    // delete.
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
}

// Errors met while the table is worked on end with ExitFailure, and those in the shape of the
// command line with ExitUsage; neither may change a byte.
void TestPennadexDb::updateAndDeleteChangeAllOrNothing_data()
{
    QTest::addColumn<QStringList>("args"); // TABLE stands for the table
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // the first line of the error output
    // A keyed table of three records: Id (key), Name.
    QTest::newRow("a key met twice: the second record fails after the first was written")
        << QStringList{"update", "TABLE", "Id >= 2", "Id=9"} << int(ExitFailure) << "Key violation.";
    // The value is longer than the 10 characters of Name. An update refuses it, and does not cut
    // it.
    QTest::newRow("a value that does not fit")
        << QStringList{"update", "TABLE", "Id = 1", "Name=a name far too long for it"} << int(ExitFailure)
        << "Invalid value for field Name.";
    QTest::newRow("a number that is not one") << QStringList{"update", "TABLE", "Id = 1", "Id=uno"} << int(ExitFailure)
                                              << "'uno' is not a valid Long value for field Id.";
    QTest::newRow("no such field") << QStringList{"update", "TABLE", "Id = 1", "Citta=Roma"} << int(ExitFailure)
                                   << "The table has no field named 'Citta'.";
    QTest::newRow("no such field in the expression") << QStringList{"delete", "TABLE", "Citta = 'Roma'"}
                                                     << int(ExitFailure) << "TableLista: Field 'Citta' not found";
    // Without '=' there is no telling the field from the value, so the command line is wrong
    // whatever the table holds.
    QTest::newRow("an assignment without '='") << QStringList{"update", "TABLE", "Id = 1", "Name"} << int(ExitUsage)
                                               << "pennadex-db: update: 'Name' is not FIELD=VALUE";
    QTest::newRow("an assignment without a field") << QStringList{"update", "TABLE", "Id = 1", "=x"} << int(ExitUsage)
                                                   << "pennadex-db: update: '=x' is not FIELD=VALUE";
    QTest::newRow("update without assignments")
        << QStringList{"update", "TABLE", "Id = 1"} << int(ExitUsage)
        << "pennadex-db: update needs a table, a filter expression and at least one FIELD=VALUE";
    QTest::newRow("delete with one word too many")
        << QStringList{"delete", "TABLE", "Id = 1", "Name=x"} << int(ExitUsage)
        << "pennadex-db: delete needs a table and a filter expression";
    QTest::newRow("an unknown option") << QStringList{"delete", "--all", "TABLE", "Id = 1"} << int(ExitUsage)
                                       << "pennadex-db: delete: unknown option '--all'";
}

// A failed update or delete leaves every byte of the table as it was.
void TestPennadexDb::updateAndDeleteChangeAllOrNothing()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const std::string table = path("Keyed.DB");
    QCOMPARE(runTool({"create", "--fields", "Id I*, Name A10", table}).code, int(ExitOk));
    writeFile(m_dir->filePath("three.csv"), "Id,Name\n1,uno\n2,due\n3,tre\n");
    QCOMPARE(runTool({"import", table, path("three.csv")}).code, int(ExitOk));
    // Both files are read as bytes before the command runs: even a record written and put back in
    // another place would show.
    const QByteArray data = readFile(q(table));
    const QByteArray index = readFile(m_dir->filePath("Keyed.PX"));
    // readFile gives an empty result for a missing file, so without this check a wrong index name
    // would make the last comparison pass with nothing on either side.
    QVERIFY(!index.isEmpty());

    Args list;
    for (const QString& arg : args)
        list.push_back(arg == "TABLE" ? table : arg.toStdString());
    const Result result = runTool(list);
    QCOMPARE(result.code, code);
    QVERIFY(result.out.empty());
    // Only the first line is compared, since the usage errors go on with a hint and the engine's
    // errors with further details.
    QCOMPARE(q(firstLine(result.err)), message);
    QCOMPARE(readFile(q(table)), data);
    QCOMPARE(readFile(m_dir->filePath("Keyed.PX")), index);
}

// Records deleted from the last: every other record of a table of many blocks, each one found where it was.
void TestPennadexDb::deleteAcrossManyBlocks()
{
    const std::string table = path("Many.DB");
    // A record is 44 bytes long, so a 1 KB block holds 23 and the 600 records spread over 27
    // blocks.
    QCOMPARE(runTool({"create", "--fields", "Id I, Name A40", "--block-size", "1", table}).code, int(ExitOk));
    QByteArray rows = "Id,Name\n";
    // Even and odd numbers take turns, so each block has records to delete between records to
    // keep.
    for (int i = 0; i < 600; ++i)
        rows += QByteArray::number(i) + "," + (i % 2 ? "odd" : "even") + "\n";
    writeFile(m_dir->filePath("many.csv"), rows);
    QCOMPARE(runTool({"import", table, path("many.csv")}).code, int(ExitOk));

    const Result result = runTool({"delete", table, "Name = 'odd'"});
    QVERIFY2(result.code == ExitOk, result.err.c_str());
    QCOMPARE(q(result.out), "Deleted 300 records from " + q(table) + ".\n");
    const auto exported = contacts::readRows(runTool({"export", table}).out, TextFormat::Csv);
    // The 300 records that are left and the header row.
    QCOMPARE(exported.size(), std::size_t(301));
    for (std::size_t i = 1; i < exported.size(); ++i)
        QCOMPARE(q(exported[i].cells.at(0) + "," + exported[i].cells.at(1)), QString("%1,even").arg(2 * (i - 1)));
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
}

// Starts the built program four times, with no command, then create, import and export, and
// finally with a table that is missing, and reads its exit code and both streams.
void TestPennadexDb::theProgramReportsThroughItsExitCode()
{
    const QString tool = QStringLiteral(PENNADEX_DB_TOOL);
    QProcess process;
    // The program runs inside the test's directory, so the tables can be given by bare names.
    process.setWorkingDirectory(m_dir->path());

    process.start(tool, {});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), int(ExitUsage));
    QVERIFY(process.readAllStandardOutput().isEmpty());
    // Only the first line, trimmed so that a carriage return at its end makes no difference.
    QCOMPARE(process.readAllStandardError().split('\n').first().trimmed(), QByteArray("pennadex-db: no command given"));

    process.start(tool, {"create", "PennadexParadox.DB"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), int(ExitOk));
    process.start(tool, {"import", "PennadexParadox.DB", PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), int(ExitOk));
    process.start(tool, {"export", "PennadexParadox.DB"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), int(ExitOk));
    QByteArray expected = readFile(PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv");
    expected.replace("\n", "\r\n");
    // The bytes come through a real standard output here, so a translation of line ends on the way
    // would be noticed.
    QCOMPARE(process.readAllStandardOutput(), expected);

    process.start(tool, {"info", "Missing.DB"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), int(ExitFailure));
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains("Missing.DB"), error.constData());
}

// Each format is tried with two sizes, since a write error can surface at two different moments.
void TestPennadexDb::exportFailsWhenItsOutputCannotBeWritten_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("copies"); // of the demo contacts in the table
    // A few contacts fail only at the last flush; many fill the stream's buffer and fail on the way.
    for (const char* format : {"csv", "tsv", "vcard", "vcard4"}) {
        // addRow builds the row's name from a format string, so the names stay distinct for each
        // format.
        QTest::addRow("%s, a few contacts", format) << format << 1;
        QTest::addRow("%s, many contacts", format) << format << 8;
    }
}

// The built program with its standard output on a full disk: the export must fail, never end as if it had worked.
void TestPennadexDb::exportFailsWhenItsOutputCannotBeWritten()
{
    QFETCH(QString, format);
    QFETCH(int, copies);
    // The device that refuses all writes exists on Linux but not everywhere, so the test is
    // skipped where it is missing.
    if (!QFile::exists("/dev/full"))
        QSKIP("this system has no /dev/full");
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    // Importing the same contacts again works because duplicates are stored, with a warning,
    // unless the import is told to skip them.
    for (int i = 0; i < copies; ++i)
        QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));

    QProcess process;
    process.setStandardOutputFile("/dev/full");
    process.start(QStringLiteral(PENNADEX_DB_TOOL), {"export", "--format", format, q(table)});
    QVERIFY(process.waitForFinished(120000));
    // The program must end by itself with an error; a crash could leave a non-zero code as well.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The reason given is the system's text for a full device, and it is all that may appear.
    QCOMPARE(process.readAllStandardError(), QByteArray("Cannot write the export: No space left on device.\n"));
    QCOMPARE(process.exitCode(), int(ExitFailure));
}

// Returns an empty string if the copy cannot be made, which the callers turn into a failed test
// with QVERIFY.
std::string TestPennadexDb::protectedTable()
{
    const QString source = PENNADEX_SHARED_TESTDATA "/paradox/generated/ENCRYPT7.DB";
    const QString copy = m_dir->filePath("ENCRYPT7.DB");
    // A copy that is already in the directory is used as it is, so a second call within one test
    // would not undo what the test has written.
    if (!QFile::exists(copy) && !QFile::copy(source, copy))
        return {};
    // The copy may have taken over read-only permissions, and import, update and delete need to
    // write it.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy.toStdString();
}

// Each command that opens a table is tried with --password-stdin, several of them also with a
// wrong password.
void TestPennadexDb::protectedTablePasswordFromInput_data()
{
    QTest::addColumn<QStringList>("args"); // TABLE stands for the protected table
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // for a failure: what goes to the error stream

    const QString refused = "Insufficient table rights for operation. Password required.\nFile: TABLE\n";
    const QString rows = "Id,Text\r\n1,Value 1\r\n2,Value 2\r\n3,\r\n";
    QTest::newRow("export") << QStringList{"export", "--password-stdin", "TABLE"} << "secret\n" << int(ExitOk) << rows;
    // The option may stand before the command. The password is the first line without its CR LF,
    // and what follows on standard input is not part of it.
    QTest::newRow("option before the command, CR LF line")
        << QStringList{"--password-stdin", "export", "TABLE"} << "secret\r\nmore input\n"
        << int(ExitOk) << rows;
    QTest::newRow("wrong password") << QStringList{"export", "--password-stdin", "TABLE"} << "not-the-one\n"
                                    << int(ExitFailure) << refused;
    // Standard input ends at once, which counts as no password and fails like a wrong one, without
    // waiting.
    QTest::newRow("no password given") << QStringList{"export", "--password-stdin", "TABLE"} << "" << int(ExitFailure)
                                       << refused;
    QTest::newRow("info") << QStringList{"info", "--password-stdin", "TABLE"} << "secret\n"
                          << int(ExitOk) << "Flags:       encrypted";
    QTest::newRow("import") << QStringList{"import", "--password-stdin", "TABLE", "ROWS"} << "secret\n"
                            << int(ExitOk) << "Imported 1 record into TABLE.";
    QTest::newRow("import wrong password") << QStringList{"import", "--password-stdin", "TABLE", "ROWS"} << "Secret\n"
                                           << int(ExitFailure) << refused;
    QTest::newRow("filter") << QStringList{"filter", "--password-stdin", "TABLE", "Text = 'Value 2'"} << "secret\n"
                            << int(ExitOk) << "Id,Text\r\n2,Value 2\r\n";
    // The space after the word belongs to the password, so it is not trimmed and the table stays
    // closed.
    QTest::newRow("filter wrong password")
        << QStringList{"filter", "--password-stdin", "TABLE", "Id = 1"} << "secret \n"
        << int(ExitFailure) << refused;
    // The password is read once, although the table is opened twice (to select and to write).
    QTest::newRow("update") << QStringList{"update", "--password-stdin", "TABLE", "Id = 3", "Text=set"} << "secret\n"
                            << int(ExitOk) << "Updated 1 record in TABLE.";
    QTest::newRow("delete") << QStringList{"delete", "--password-stdin", "TABLE", "Id = 1"} << "secret\n"
                            << int(ExitOk) << "Deleted 1 record from TABLE.";
    QTest::newRow("delete wrong password") << QStringList{"delete", "--password-stdin", "TABLE", "Id = 1"} << "Secret\n"
                                           << int(ExitFailure) << refused;
}

// The stdin path of a protected table: the first line is the password; a wrong or missing one fails with the
// engine's error, which never repeats it.
void TestPennadexDb::protectedTablePasswordFromInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(int, code);
    QFETCH(QString, out);
    const std::string table = protectedTable();
    QVERIFY(!table.empty());
    // Written for each row, though only the import rows name it, through the word ROWS.
    writeFile(m_dir->filePath("rows.csv"), "Id,Text\n4,imported\n");
    Args list;
    for (const QString& arg : args)
        list.push_back(arg == "TABLE" ? table : arg == "ROWS" ? path("rows.csv") : arg.toStdString());
    out.replace("TABLE", q(table));

    const Result result = runTool(list, input.toStdString());
    QCOMPARE(result.code, code);
    if (code == ExitOk && list[0] == "import") {
        // import reports its count where its warnings go; its output holds only a dry run's records.
        QCOMPARE(q(result.err), out + "\n");
        QVERIFY(result.out.empty());
    } else if (code == ExitOk) {
        // For a success the row gives a part of the output only, such as the Flags line that info
        // prints among others.
        QVERIFY2(q(result.out).contains(out), result.out.c_str());
        QVERIFY(result.err.empty());
    } else {
        QCOMPARE(q(result.err), out);
        QVERIFY(result.out.empty());
    }
    // The first line of the input without its CR or LF: what was given as the password, right or
    // wrong.
    const std::string typed = input.toStdString().substr(0, input.toStdString().find_first_of("\r\n"));
    // An empty text is found in any string, so the row without a password has to be left out here.
    if (!typed.empty()) {
        QVERIFY(result.out.find(typed) == std::string::npos);
        QVERIFY(result.err.find(typed) == std::string::npos);
    }
}

// What is typed ends in a carriage return, as the Enter key sends it.
void TestPennadexDb::protectedTablePasswordOnTheTerminal_data()
{
    QTest::addColumn<QByteArray>("typed"); // empty: the program runs without a terminal
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("right password") << QByteArray("secret\r") << int(ExitOk) << QByteArray("2,Value 2");
    QTest::newRow("wrong password") << QByteArray("sekret\r") << int(ExitFailure)
                                    << QByteArray("Insufficient table rights for operation. Password required.");
    // The character 0x04 ends the input on a terminal, so the program gets no password at all and
    // has to report that as it does a wrong one.
    QTest::newRow("end of input") << QByteArray("\x04") << int(ExitFailure)
                                  << QByteArray("Insufficient table rights for operation. Password required.");
    // With no terminal to ask on, the error has to name the option that works without one.
    QTest::newRow("no terminal") << QByteArray() << int(ExitFailure)
                                 << QByteArray("There is no terminal to ask for the password on; give it on standard "
                                               "input with --password-stdin.");
}

// The built program asks on its terminal (a pseudo-terminal here) with the echo off: what is typed never shows.
void TestPennadexDb::protectedTablePasswordOnTheTerminal()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, code);
    QFETCH(QByteArray, shown);
    const std::string table = protectedTable();
    QVERIFY(!table.empty());
    // The question the program has to print; runOnTerminal gets it together with the answer, and
    // the path in it tells the user which table is meant.
    const QByteArray prompt = "Password for " + QByteArray::fromStdString(table) + ": ";

    if (typed.isEmpty()) {
        // Here the program has neither a terminal nor --password-stdin. It has to give up with the
        // message, not wait for input.
        const auto [exitCode, errors] = runWithoutTerminal(QStringLiteral(PENNADEX_DB_TOOL), {"export", q(table)});
        QCOMPARE(exitCode, code);
        QCOMPARE(errors.trimmed(), shown);
        return;
    }

    const std::optional<TerminalRun> run
        = runOnTerminal(QStringLiteral(PENNADEX_DB_TOOL), {"export", q(table)}, prompt, typed);
    // A system that offers no pseudo-terminal skips the test, as opposed to a program that never
    // asked, which fails at the next line.
    if (!run)
        QSKIP("no terminal a test can type on here");
    QVERIFY2(run->answered, run->transcript.constData());
    QCOMPARE(run->code, code);
    QVERIFY2(run->transcript.contains(shown), run->transcript.constData());
    // Takes the carriage return off. The transcript is what the terminal showed, so finding the
    // password there would mean that the echo was on.
    const QByteArray password = typed.left(typed.indexOf('\r'));
    // The end-of-input row has no password to look for.
    if (!password.isEmpty() && password != "\x04")
        QVERIFY2(!run->transcript.contains(password), run->transcript.constData());
}

// The damages below, on copies of a table: the field descriptors after the 0x78-byte common and data header
// overwritten, or one data block zeroed.
namespace {

// Replaces bytes in place and keeps the length as long as they lie within the file. As in
// writeFile, a failed QVERIFY marks the test but returns only from here.
void overwrite(const std::string& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    // ReadWrite keeps the contents; WriteOnly alone would cut the file to nothing first.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

// Only the exit code is compared for these, and no table is created for any of them, so the
// mistake has to be found in the arguments.
void TestPennadexDb::repairCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no table") << QStringList{"repair"};
    QTest::newRow("two tables") << QStringList{"repair", "A.DB", "B.DB"};
    QTest::newRow("unknown option") << QStringList{"repair", "--force", "A.DB"};
    QTest::newRow("structure without a table") << QStringList{"repair", "A.DB", "--structure-from"};
}

void TestPennadexDb::repairCommandLine()
{
    QFETCH(QStringList, args);
    Args list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    QCOMPARE(runTool(list).code, int(ExitUsage));
}

// The contact table can be repaired with the structure the tool knows for its name. A table of
// another name needs --structure-from, and until then it has to stay as it is.
void TestPennadexDb::repairsTheContactTableWithItsOwnStructure()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    const std::string exported = runTool({"export", table}).out;
    const Result sound = runTool({"repair", table});
    QCOMPARE(sound.code, int(ExitOk));
    // A table without problems is left alone and the command says so, with ExitOk.
    QCOMPARE(q(sound.out), q(table + ": no problems found; nothing to repair\n"));

    // The same damage on a table of another name needs the structure named.
    const std::string other = path("Rubrica.DB");
    // Copied before the damage, then both get the same six bytes, so the two files remain equal
    // and one saved reading serves for both.
    QVERIFY(QFile::copy(q(table), q(other)));
    // A descriptor takes two bytes, so six of them spoil the types and sizes of the first three
    // fields.
    overwrite(table, 0x78, QByteArray(6, '\xEE'));
    overwrite(other, 0x78, QByteArray(6, '\xEE'));
    const QByteArray damaged = readFile(q(other));

    const Result refused = runTool({"repair", other});
    QCOMPARE(refused.code, int(ExitFailure));
    QVERIFY2(refused.out.find("--structure-from") != std::string::npos, refused.out.c_str());
    // A refusal must leave the file byte for byte as it was, and it makes no backup since nothing
    // was replaced.
    QVERIFY(readFile(q(other)) == damaged);
    QCOMPARE(QDir(m_dir->path()).entryList({"Rubrica.backup-*"}, QDir::Files), QStringList());

    // --dry-run succeeds here, as the repair itself would, but neither the table nor the directory
    // may show any trace of it.
    const Result dry = runTool({"repair", "--dry-run", table});
    QCOMPARE(dry.code, int(ExitOk));
    QVERIFY(readFile(q(table)) == damaged);
    QCOMPARE(QDir(m_dir->path()).entryList({"PennadexParadox.backup-*"}, QDir::Files), QStringList());

    const Result own = runTool({"repair", table});
    QVERIFY2(own.code == ExitOk, own.out.c_str());
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
    QCOMPARE(q(runTool({"export", table}).out), q(exported));
    // The structure is taken from the first table, which is usable for that only because it was
    // repaired just before.
    const Result borrowed = runTool({"repair", "--structure-from", table, other});
    QVERIFY2(borrowed.code == ExitOk, borrowed.out.c_str());
    QCOMPARE(q(runTool({"export", other}).out), q(exported));
    // The backup is the damaged table, byte for byte.
    const QStringList backups = QDir(m_dir->path()).entryList({"Rubrica.backup-*.DB"}, QDir::Files);
    // Only the successful repair of this table left a backup; the refused one before it did not.
    QCOMPARE(backups.size(), 1);
    QVERIFY(readFile(m_dir->filePath(backups.front())) == damaged);
}

// A repair that cannot save all the data: it has to say what it dropped, keep the old files and
// still leave a table that passes check.
void TestPennadexDb::repairReportsDropsAndLeavesABackup()
{
    const std::string table = path("PennadexParadox.DB");
    QCOMPARE(runTool({"create", table}).code, int(ExitOk));
    QCOMPARE(runTool({"import", table, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    const std::uint64_t before = recordCount(table);
    // The contact table's first 16 KB block, which holds every demo contact, zeroed.
    const QByteArray header = readFile(q(table)).left(4);
    // The header's size stands in bytes 2 and 3, low byte first, and the first block begins right
    // after the header. The casts keep a byte above 0x7F from becoming negative.
    const int headerSize = static_cast<unsigned char>(header[2]) | (static_cast<unsigned char>(header[3]) << 8);
    overwrite(table, headerSize, QByteArray(16384, '\0'));
    const QByteArray damaged = readFile(q(table));

    const Result repaired = runTool({"repair", table});
    // ExitFailure although the table can be used again: records were lost, and a script must be
    // able to notice that.
    QCOMPARE(repaired.code, int(ExitFailure));
    QVERIFY2(repaired.out.find("dropped block 1") != std::string::npos, repaired.out.c_str());
    QVERIFY(repaired.out.find("Backup of the table as it was: ") != std::string::npos);
    QVERIFY(repaired.out.find("What was dropped, with its bytes: ") != std::string::npos);
    // The block that was dropped held all the contacts, so the table is empty after the repair.
    QCOMPARE(recordCount(table), std::uint64_t{0});
    QVERIFY(before > 0);
    QCOMPARE(runTool({"check", table}).code, int(ExitOk));
    const QStringList backups = QDir(m_dir->path()).entryList({"PennadexParadox.backup-*"}, QDir::Files);
    QCOMPARE(backups.size(), 2); // the .DB and the side file
    QVERIFY(readFile(m_dir->filePath(backups.filter(".DB").front())) == damaged);

    // Going back: the backup's files copied over the table's.
    QVERIFY(QFile::remove(q(table)));
    QVERIFY(QFile::copy(m_dir->filePath(backups.filter(".DB").front()), q(table)));
    // The damage is back, which shows that the backup holds the state before the repair and not
    // the repaired table.
    QCOMPARE(runTool({"check", table}).code, int(ExitFailure));
}

// A table that is open elsewhere must not be repaired, since the repair would replace files that
// are in use.
void TestPennadexDb::repairRefusesATableInUse()
{
    const std::string table = path("Rubrica.DB");
    QCOMPARE(runTool({"create", table, "--fields", "Id I*, Nome A20"}).code, int(ExitOk));
    // Removing the index of a keyed table gives repair something to do; on a table without
    // problems it might end before it meets the other user.
    QVERIFY(QFile::remove(m_dir->filePath("Rubrica.PX")));
    // Held until the end of the test, so the table is in use while repair runs.
    const auto open = paradox::Table::open(table);
    const Result busy = runTool({"repair", table});
    QCOMPARE(busy.code, int(ExitFailure));
    QVERIFY2(busy.err.find("Table is busy.") != std::string::npos, busy.err.c_str());
    // The index has not been made again, so repair stopped before it wrote anything.
    QVERIFY(!QFile::exists(m_dir->filePath("Rubrica.PX")));
}

// Repairs a protected table that has an enciphered memo file, and expects the same password and
// the same records afterwards.
void TestPennadexDb::repairKeepsThePassword()
{
    const QFileInfo source(QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/encrypt/encryptedmemo.db"));
    if (!source.exists())
        QSKIP("the shared test tables (../shared/testdata/paradox) are not there");
    for (const QString& name : {QStringLiteral("encryptedmemo.db"), QStringLiteral("encryptedmemo.mb")}) {
        QVERIFY(QFile::copy(source.dir().filePath(name), m_dir->filePath(name)));
        QVERIFY(QFile(m_dir->filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const std::string table = path("encryptedmemo.db");
    // Exported with the password before the damage, to compare with the export after the repair.
    const std::string exported = runTool({"export", "--password-stdin", table}, "123\n").out;
    QVERIFY(!exported.empty());
    overwrite(table, 0x06, QByteArray("\x77\x00", 2)); // the record count

    // A wrong password must not get a repair going; the right one then still finds the table as it
    // was and can repair it.
    QCOMPARE(runTool({"repair", "--password-stdin", table}, "wrong\n").code, int(ExitFailure));
    const Result repaired = runTool({"repair", "--password-stdin", table}, "123\n");
    QVERIFY2(repaired.code == ExitOk, (repaired.out + repaired.err).c_str());
    QCOMPARE(q(runTool({"check", "--password-stdin", table}, "123\n").out), q(table + ": no problems found\n"));
    QCOMPARE(q(runTool({"export", "--password-stdin", table}, "123\n").out), q(exported));
    // Without a password the export has to fail, so the repair did not write the table out in the
    // clear.
    QCOMPARE(runTool({"export", table}, "").code, int(ExitFailure)); // still protected
}

// Plain tables must be recognised without a password even if the header seems to say otherwise,
// and a protected one must stay protected.
void TestPennadexDb::repairTellsFromTheBlocksWhetherTheTableIsProtected_data()
{
    QTest::addColumn<QString>("table"); // "contacts": the contact table; else a sample protected with "123"
    QTest::addColumn<int>("seed"); // random bytes over the header from 0x58 (its data header and fields); 0: none
    QTest::addColumn<QByteArray>("key"); // then written over the key field at 0x5C, when not empty
    QTest::addColumn<QByteArray>("input"); // standard input, with --password-stdin when not empty

    // A plain table never asks for a password, whatever the damage wrote over its key field.
    for (int seed = 1; seed <= 5; ++seed)
        QTest::addRow("plain, random bytes over the fields, seed %d", seed)
            << "contacts" << seed << QByteArray() << QByteArray();
    QTest::newRow("plain, the key field alone") << "contacts" << 0 << QByteArray("\x12\x34\x56\x78", 4) << QByteArray();
    // A protected one takes its password, and its blocks tell the key when the field lost it.
    QTest::newRow("protected, the key field alone, password given")
        << "encryptedmemo" << 0 << QByteArray("\x12\x34\x56\x78", 4) << QByteArray("123\n");
}

void TestPennadexDb::repairTellsFromTheBlocksWhetherTheTableIsProtected()
{
    QFETCH(QString, table);
    QFETCH(int, seed);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, input);

    // This local name hides the member function path, which is why it is called through this->
    // below.
    std::string path;
    if (table == "contacts") {
        path = this->path(QStringLiteral("PennadexParadox.DB"));
        QCOMPARE(runTool({"create", path}).code, int(ExitOk));
        QCOMPARE(runTool({"import", path, PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code, int(ExitOk));
    } else {
        const QFileInfo source(QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/encrypt/encryptedmemo.db"));
        if (!source.exists())
            QSKIP("the shared test tables (../shared/testdata/paradox) are not there");
        for (const QString& name : {QStringLiteral("encryptedmemo.db"), QStringLiteral("encryptedmemo.mb")}) {
            QVERIFY(QFile::copy(source.dir().filePath(name), m_dir->filePath(name)));
            QVERIFY(QFile(m_dir->filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        path = this->path(QStringLiteral("encryptedmemo.db"));
    }
    // Runs the command with the row's standard input. When there is one, --password-stdin is put
    // right after the command; the arguments are taken by value since they are changed here.
    const auto withInput = [&](pennadexdb::Args args) {
        if (!input.isEmpty())
            args.insert(args.begin() + 1, "--password-stdin");
        return runTool(args, input.toStdString());
    };
    // The export before the damage is the yardstick for the one after the repair.
    const Result before = withInput({"export", path});
    QCOMPARE(before.code, int(ExitOk));
    if (seed) {
        // The C++ standard fixes the numbers this generator gives for a seed, so each seed makes
        // the same damage on any system and a failing row can be repeated.
        std::mt19937 random(static_cast<unsigned>(seed));
        // Covers 0x58 up to 0xFF, 168 bytes, so the key field at 0x5C is at index 4 of the noise.
        QByteArray noise(0x100 - 0x58, '\0');
        for (char& c : noise)
            c = char(random() & 0xFF);
        QVERIFY(noise.mid(0x5C - 0x58, 4) != QByteArray(4, '\0'));
        overwrite(path, 0x58, noise);
    }
    // Written after the noise, so that a row giving both would keep these bytes; the rows here use
    // one or the other.
    if (!key.isEmpty())
        overwrite(path, 0x5C, key);

    // The check finds the damage, without asking for a password it cannot be given (no terminal, no input).
    const Result checked = withInput({"check", path});
    // Nothing may be on the error stream: a password asked for in vain would show there, as there
    // is neither a terminal nor an input to answer.
    QVERIFY2(checked.code == ExitFailure && checked.err.empty(), (checked.out + checked.err).c_str());
    const Result repaired = withInput({"repair", path});
    QVERIFY2(repaired.code == ExitOk, (repaired.out + repaired.err).c_str());
    // The repair has to say that it set the key field right, so it did notice this damage and did
    // not mend only what lies around it.
    QVERIFY2(repaired.out.find("the key field is damaged") != std::string::npos, repaired.out.c_str());
    QCOMPARE(withInput({"check", path}).code, int(ExitOk));
    QCOMPARE(q(withInput({"export", path}).out), q(before.out));
    // Protected as before, or plain as before.
    QCOMPARE(runTool({"export", path}).code, int(input.isEmpty() ? ExitOk : ExitFailure));
}

// The include after it brings in the code that moc generates for the class, which is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
PENNADEX_TEST_MAIN(TestPennadexDb)
#include "tst_pennadexdb.moc"

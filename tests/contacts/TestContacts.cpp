// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the contacts library's own readers and writers: CSV and TSV rows read whole and a piece at a time, their
// errors, the UTF-8 check, the format and separator detection, and the vCard syntax; the files other programs write
// imported through the library, and the export for a spreadsheet. The commands around import and export are tested
// through pennadex-db, in tests/tools.
#include "contacts/Encoding.h"
#include "contacts/Error.h"
#include "contacts/Export.h"
#include "contacts/Import.h"
#include "contacts/Schema.h"
#include "contacts/TextTable.h"
#include "contacts/VCard.h"
#include "tests/support/TextRows.h"

#include "paradox/Table.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include <sstream>
#include <string>
#include <vector>

using namespace contacts;
using fixture::describe;

namespace {

// Expects UTF-8, which is what QString::fromStdString decodes. Turning texts into QString lets a
// failed QCOMPARE print both sides readably.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The cards of a vCard text, each as "Nome|Cognome|Telefono|TelefonoCell|TelefonoAltro|e-mail|Note" and the number
// of its warnings, separated by " / ".
QString describeCards(const std::vector<CardContact>& cards)
{
    // The warnings enter as a count, not as texts, so an expected string pins how many values were
    // left out but not the wording. "Mario|Rossi|||||a b #0" is a card with seven fields, four of
    // them empty, and no warning.
    QStringList described;
    for (const CardContact& card : cards) {
        QStringList fields;
        for (const std::string& field : card.fields)
            fields << q(field);
        described << fields.join('|') + " #" + QString::number(card.warnings.size());
    }
    return described.join(" / ");
}

// Collects what an import reports.
class Warnings : public ImportReport
{
public:
    QStringList lines;
    void warning(const Text& place, const Text& text) override { lines << q(place.english() + ": " + text.english()); }
    void wouldAdd(const std::vector<std::string>&) override { }
};

// Every record of TABLE as its fields' texts joined by '|', one record a line.
QString tableRecords(paradox::Table& table)
{
    // The last record also ends in a line feed, so expected texts must end in one too. An empty
    // table gives an empty string.
    QString text;
    for (auto row = table.first(); row; row = table.next(*row)) {
        QStringList cells;
        for (const std::string& cell : recordCells(table.values(table.record(*row)), table.fields()))
            cells << q(cell);
        text += cells.join('|') + '\n';
    }
    return text;
}

// A new contact table in DIR, open; CODEPAGE other than the contact table's for a table that holds what
// Windows-1252 cannot.
std::unique_ptr<paradox::Table> newContactTable(const QTemporaryDir& dir, const char* name, int codePage = 1252)
{
    // The specification starts as the library's own contact table and differs in nothing but the
    // code page. The file lives in DIR, so callers declare the directory before the table: locals
    // are destroyed in reverse order, and the table then goes before its directory is removed.
    paradox::TableSpec design = tableSpec();
    design.codePage = codePage;
    const std::string path = dir.filePath(name).toStdString();
    paradox::Table::create(path, design);
    return paradox::Table::open(path);
}

// The macro has to be a string literal, because it is joined to the path at compile time. The
// closing slash lets a test append a bare file name.
const QString contactSamples = QStringLiteral(PENNADEX_SOURCE_DIR "/tests/data/contacts/");

} // namespace

// Qt Test runs the private slots as tests. A slot named like another with "_data" added fills a
// table first, and its partner then runs once per row, taking the columns with QFETCH by the names
// and types given to addColumn.
class TestContacts : public QObject
{
    Q_OBJECT

private slots:
    void readRows_data();
    void readRows();
    void rowReaderConvertsWindows1252();
    void windows1252ToUtf8_data();
    void windows1252ToUtf8();
    void utf8StreamCheck_data();
    void utf8StreamCheck();
    void readRowErrors_data();
    void readRowErrors();
    void writeRowQuotesAndEscapes_data();
    void writeRowQuotesAndEscapes();
    void detectsTheFormat_data();
    void detectsTheFormat();
    void detectsTheSeparator_data();
    void detectsTheSeparator();
    void readsOtherSeparators_data();
    void readsOtherSeparators();

    void columnNamesIgnoreCaseAndAccents_data();
    void columnNamesIgnoreCaseAndAccents();
    void importsWhatOtherProgramsWrite_data();
    void importsWhatOtherProgramsWrite();
    void exportsForASpreadsheet();
    void windows1252ExportRefusesWhatItCannotHold();

    void readsVCardSyntax_data();
    void readsVCardSyntax();
    void foldsVCardLines_data();
    void foldsVCardLines();
};

// Expected rows read "line:cell|cell;", where the number is the line of the text on which the row
// starts, not the row's index.
void TestContacts::readRows_data()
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
    // TSV has no quoting, so a tab or line break inside a value is written as a backslash escape.
    // An escape the format does not know, here \q, stays as it is, backslash included.
    QTest::newRow("tsv escapes") << false << QByteArray("a\tb\nx\\ty\tline\\nbreak \\\\ \\q\n")
                                 << "1:a|b;2:x\ty|line\nbreak \\ \\q;";
    // Quotes and commas are ordinary characters in TSV. The CR belongs to the line end and must
    // not stay on the last cell.
    QTest::newRow("tsv CR LF and quotes kept") << false << QByteArray("a\tb\r\n\"q\"\t,\r\n") << "1:a|b;2:\"q\"|,;";
}

void TestContacts::readRows()
{
    QFETCH(bool, csv);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const TextFormat format = csv ? TextFormat::Csv : TextFormat::Tsv;
    QCOMPARE(q(describe(contacts::readRows(text.toStdString(), format))), expected);
    // Read a piece at a time, as an import reads its file: every way of cutting the text gives the same rows.
    for (const std::size_t chunk : {1, 2, 3, 7, 4096}) {
        std::istringstream in(text.toStdString());
        RowReader reader(in, format, false, chunk);
        std::vector<TextRow> rows;
        for (TextRow row; reader.next(row);)
            rows.push_back(row);
        // QVERIFY2 is used so that a failure names the piece size, which the data row's name does
        // not show.
        QVERIFY2(q(describe(rows)) == expected, qPrintable(QString("read %1 bytes at a time").arg(chunk)));
    }
}

void TestContacts::rowReaderConvertsWindows1252()
{
    std::istringstream in("Nome\nNicol\xF2 \x80\n");
    // The third argument asks for conversion from Windows-1252. Cut every five bytes, the text
    // falls into "Nome\n", "Nicol" and the rest, so a converted letter opens a piece; 0xF2 grows
    // to two bytes of UTF-8 and 0x80, the euro sign, to three.
    RowReader reader(in, TextFormat::Csv, true, 5);
    std::vector<TextRow> rows;
    for (TextRow row; reader.next(row);)
        rows.push_back(row);
    QCOMPARE(q(describe(rows)), QString("1:Nome;2:Nicolò €;"));
}

void TestContacts::windows1252ToUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII as it is") << QByteArray("Rossi, Mario") << QStringLiteral("Rossi, Mario");
    QTest::newRow("0x80-0x9F: the letters and signs Windows puts there")
        << QByteArray("\x80\x8A\x9C\x9F") << QStringLiteral("\u20AC\u0160\u0153\u0178");
    // Windows-1252 gives these bytes no character. Mapping them to the code points of the same
    // number keeps them distinct instead of dropping them or merging them into one replacement
    // sign.
    QTest::newRow("its five undefined bytes stay C1 controls")
        << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("0xA0-0xFF: Latin-1") << QByteArray("\xA0\xE8\xFF") << QStringLiteral("\u00A0\u00E8\u00FF");
    // Both lengths are given because a plain literal would be cut at the NUL. The input is three
    // bytes and the expected UTF-8 four, since è takes two.
    QTest::newRow("a NUL does not end the text") << QByteArray("a\0\xE8", 3) << QString::fromUtf8("a\0\u00E8", 4);
}

void TestContacts::windows1252ToUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(contacts::windows1252ToUtf8(bytes.toStdString())), text);
}

void TestContacts::readRowErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unclosed quote") << QByteArray("a,b\n1,\"open\n\n") << "line 2: a quoted value is not closed";
    QTest::newRow("text after closing quote")
        << QByteArray("a\n\"x\"y\n") << "line 2: unexpected text after a closing quote";
}

void TestContacts::readRowErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        contacts::readRows(text.toStdString(), TextFormat::Csv);
        // QFAIL records the failure and leaves the function, so a reader that accepts the bad text
        // cannot pass by skipping the catch block.
        QFAIL("no error");
    } catch (const ContactsError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    for (const std::size_t chunk : {1, 3, 4096}) {
        std::istringstream in(text.toStdString());
        RowReader reader(in, TextFormat::Csv, false, chunk);
        try {
            // The rows before the bad one may be handed out first, so the loop goes on until
            // next() throws. Here the header is sound and the error lies in the record after it.
            for (TextRow row; reader.next(row);) { }
            QFAIL("no error");
        } catch (const ContactsError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
}

void TestContacts::utf8StreamCheck_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("utf8");
    // The stream is read in pieces of a power of two bytes: the tail's first byte is the last of the first piece.
    QTest::newRow("two-byte character cut in two") << QByteArray("\xC3\xA8 ok") << true;
    QTest::newRow("four-byte character cut after one") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("three-byte character cut after two") << QByteArray("a\xE2\x82\xAC") << true;
    // The lead byte 0xC3 promises one continuation byte, but the next piece opens with a space.
    // The check has to carry what it still expects from one piece to the next to notice this.
    QTest::newRow("continuation missing across the cut") << QByteArray("\xC3 no") << false;
    QTest::newRow("Windows-1252 letter") << QByteArray("\xE8 no") << false;
    // The bytes are right as far as they go, so this can be found only when the stream ends with a
    // continuation byte still owed.
    QTest::newRow("file ends inside a character") << QByteArray("\xE2\x82") << false;
}

void TestContacts::utf8StreamCheck()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, utf8);
    // The filler is 1,048,575 bytes, one short of 2^20, so the tail's first byte is the last of a
    // piece for any power-of-two piece size up to 2^20. With 65,536 bytes, for example, it closes
    // the sixteenth piece.
    const std::string text = std::string((1 << 20) - 1, 'x') + tail.toStdString();
    std::istringstream in(text);
    // Both overloads get the same bytes and must agree: the stream version meets the cuts, the
    // string version sees the text whole.
    QCOMPARE(contacts::isUtf8(in), utf8);
    QCOMPARE(contacts::isUtf8(std::string_view(text)), utf8);
}

void TestContacts::writeRowQuotesAndEscapes_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("expected");
    const QStringList tricky = {"plain", "", "a,b", "say \"hi\"", "two\nlines", "tab\there", "back\\slash", "Nicolò"};
    // CSV quotes a cell that holds the separator, a quote or a line break, and doubles the quotes
    // inside it. The tab and the backslash mean nothing to CSV and go out bare, and the row ends
    // in CR LF.
    QTest::newRow("csv") << true << tricky
                         << QByteArray("plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",tab\there,back\\slash,"
                                       "Nicol\xC3\xB2\r\n");
    // TSV escapes the line feed, the tab and the backslash itself; without the last, a value
    // holding a backslash and an n would read back as a line break. Commas and quotes stay bare,
    // and the row ends in LF alone.
    QTest::newRow("tsv") << false << tricky
                         << QByteArray("plain\t\ta,b\tsay \"hi\"\ttwo\\nlines\ttab\\there\tback\\\\slash\t"
                                       "Nicol\xC3\xB2\n");
}

void TestContacts::writeRowQuotesAndEscapes()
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
    const auto rows = contacts::readRows(both.str(), format);
    // The count is checked before rows[1] is used: QCOMPARE returns on failure, so a short result
    // cannot be indexed past its end.
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(rows[1].cells == row);
}

void TestContacts::detectsTheFormat_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("csv");
    // A known extension, in either case, outranks the text: the header here holds a tab, yet the
    // file is CSV.
    QTest::newRow("csv by extension, tabs inside") << "rubrica.CSV" << QByteArray("Nome\tx,Cognome\n") << true;
    QTest::newRow("tsv by extension, commas inside") << "rubrica.tsv" << QByteArray("Nome,x\tCognome\n") << false;
    QTest::newRow("tab extension") << "rubrica.tab" << QByteArray("Nome\n") << false;
    // The extension .txt settles nothing, so the text decides. The header has a tab and no comma,
    // and the comma in "Mario, jr" must not tip the choice.
    QTest::newRow("sniffed tsv") << "rubrica.txt" << QByteArray("Nome\tCognome\nMario, jr\tRossi\n") << false;
    QTest::newRow("sniffed csv") << "rubrica" << QByteArray("Nome,Cognome\nA\tB,C\n") << true;
}

void TestContacts::detectsTheFormat()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(bool, csv);
    QCOMPARE(detectFormat(fileName.toStdString(), text.toStdString()) == TextFormat::Csv, csv);
}

void TestContacts::detectsTheSeparator_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("separator");
    QTest::newRow("commas") << QByteArray("Nome,Cognome\nMario,Rossi\n") << ",";
    // The semicolons come to two on both lines, the commas to none and then two. A mark found
    // inside values tends to vary from record to record, while the separator does not.
    QTest::newRow("semicolons, commas inside the values")
        << QByteArray("Nome;Cognome;Note\nMario;Rossi;1,5 litri, poi\n") << ";";
    QTest::newRow("tabs") << QByteArray("Nome\tCognome\nMario\tRossi\n") << "\t";
    // Commas counted without regard to quotes would come to two on both lines and look more
    // regular than the single semicolon. Outside the quotes there are none.
    QTest::newRow("commas inside quoted headings and values do not count")
        << QByteArray("\"Cognome, Nome, Titolo\";Telefono\n\"Rossi, Mario, dott.\";06 1\n") << ";";
    // The quoted value holds three semicolons and a line feed. Followed as a quoted value, it
    // leaves three records with one comma each; split at the line feed, its second half would look
    // like a record of its own.
    QTest::newRow("a quoted value over two lines holding semicolons")
        << QByteArray("Nome,Note\nMario,\"a;b;c\nd;e\"\nAnna,x\n") << ",";
    QTest::newRow("doubled quotes keep the value quoted")
        << QByteArray("Nome;\"Detto \"\"il Rosso, il Grande\"\"\"\nMario;\"\"\"Mario, il Rosso\"\"\"\n") << ";";
    // With no candidate present the answer falls back to the comma, which reads a one-column file
    // correctly.
    QTest::newRow("one column") << QByteArray("Nome\nMario\nAnna\n") << ",";
    // The header holds one comma and one semicolon and so cannot decide. Both records hold one
    // semicolon and no comma, which settles it.
    QTest::newRow("the separator the records agree with")
        << QByteArray("Cognome, Nome;Telefono\nRossi;06 1\nVerdi;02 2\n") << ";";
    QTest::newRow("empty lines before the header") << QByteArray("\r\n\nNome;Cognome\nMario;Rossi\n") << ";";
    // The text given may be just the beginning of a file, so it can stop inside an open quote.
    // Detection must still answer here, whereas readRows reports an unclosed quote as an error.
    QTest::newRow("byte order mark, cut inside the last record")
        << QByteArray("\xEF\xBB\xBFNome;Cognome\nMario;Rossi\nAnna;\"Ve") << ";";
}

void TestContacts::detectsTheSeparator()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, separator);
    QCOMPARE(QString(QChar(detectSeparator(text.toStdString()))), separator);
}

void TestContacts::readsOtherSeparators_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("semicolons; quoted ones, commas and a line break are values")
        << ";" << QByteArray("a;b;c\r\n\"x; y\";1,5;\"one\r\ntwo\"\r\n;;\r\n") << "1:a|b|c;2:x; y|1,5|one\r\ntwo;4:||;";
    // A tab as separator does not make the text TSV: the format stays CSV, so a tab inside a value
    // is protected by quotes and not by a backslash.
    QTest::newRow("tabs, CSV quoting") << "\t" << QByteArray("a\tb\n\"x\ty\"\t\"say \"\"hi\"\"\"\n")
                                       << "1:a|b;2:x\ty|say \"hi\";";
}

void TestContacts::readsOtherSeparators()
{
    QFETCH(QString, separator);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const char sep = separator.toLatin1()[0];
    QCOMPARE(q(describe(contacts::readRows(text.toStdString(), TextFormat::Csv, sep))), expected);
    for (const std::size_t chunk : {1, 2, 5, 4096}) {
        std::istringstream in(text.toStdString());
        // In this longer form of the constructor the separator comes before the Windows-1252 flag
        // and the piece size.
        RowReader reader(in, TextFormat::Csv, sep, false, chunk);
        std::vector<TextRow> rows;
        for (TextRow row; reader.next(row);)
            rows.push_back(row);
        QVERIFY2(q(describe(rows)) == expected, qPrintable(QString("read %1 bytes at a time").arg(chunk)));
    }
    // Written with the same separator, the cells read back as they were.
    std::ostringstream out;
    for (const TextRow& row : contacts::readRows(text.toStdString(), TextFormat::Csv, sep))
        writeCsvRow(out, row.cells, sep);
    // The descriptions include line numbers, so the rewritten text must also break its lines in
    // the same places. That holds because a line break within a value is written as it was read.
    QCOMPARE(describe(contacts::readRows(out.str(), TextFormat::Csv, sep)),
             describe(contacts::readRows(text.toStdString(), TextFormat::Csv, sep)));
}

void TestContacts::columnNamesIgnoreCaseAndAccents_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("field"); // where "x" goes
    QTest::newRow("capitals") << "CELLULARE"
                              << "TelefonoCell";
    QTest::newRow("mixed case") << "Indirizzo E-Mail"
                                << "e-mail";
    QTest::newRow("an accent typed by hand") << "Telèfono Casa"
                                             << "Telefono";
    // Neither step is enough alone here: the capital Ò has to lose both its case and its accent
    // before the heading can match.
    QTest::newRow("an accented capital") << "TELEFONO UFFICIÒ"
                                         << "TelefonoAltro";
    QTest::newRow("a spreadsheet's heading in capitals") << "POSTA ELETTRONICA"
                                                         << "e-mail";
}

void TestContacts::columnNamesIgnoreCaseAndAccents()
{
    QFETCH(QString, column);
    QFETCH(QString, field);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The vector is a copy. The table returned by newContactTable is a temporary that is closed at
    // the end of this statement, so a reference into it would dangle.
    const std::vector<paradox::Field> fields = newContactTable(dir, "PennadexParadox.DB")->fields();
    TextRow header{1, {column.toStdString()}};
    const CsvColumns columns(header, fields, {});
    std::vector<Text> warnings;
    const std::vector<std::string> texts = columns.read(TextRow{2, {"x"}}, warnings);
    // A column without a field would be reported here instead of being dropped in silence, as the
    // import tests show for Città.
    QCOMPARE(warnings.size(), std::size_t(0));
    // The texts run parallel to the table's fields. Checking them all proves that "x" reached the
    // expected field and that no other field received anything.
    for (std::size_t f = 0; f < fields.size(); ++f)
        QCOMPARE(q(texts[f]), q(fields[f].name) == field ? QString("x") : QString());
}

void TestContacts::importsWhatOtherProgramsWrite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("records"); // Nome|Cognome|Telefono|TelefonoCell|e-mail|Note|TelefonoAltro
    QTest::addColumn<QStringList>("warnings");
    // Small files written by hand after each program's documented layout.
    QTest::newRow("Italian spreadsheet: semicolons, Windows-1252, a quoted value with ';' and a line break")
        << "spreadsheet-it.csv" << 3
        << "Nicolò|Bàrberi|055 123 4567|338 111 2233|nicolo.barberi@example.it|Chiamare dopo le 18; mai il "
           "lunedì\nporta il caffè, quello buono|\n"
           "Françoise|D'Alò||347 000 1111|f.dalo@example.it|Prezzo: 50 € all'ora|\n"
           "Zoë|Müller|||||\n"
        << QStringList{"line 2: Città \"Firenze\" is not imported: the table has no field for it",
                       "line 5: Città \"Bolzano\" is not imported: the table has no field for it"};
    // The table has one e-mail field, so a second address is reported together with the address
    // the field already holds, which lets the user see which of the two was kept.
    QTest::newRow("Italian mail program's address book: Nome beside Nome visualizzato, a trailing comma")
        << "thunderbird-it.csv" << 2
        << "Elena|Conti||349 555 2000|elena.conti@example.it|Riunione; poi pranzo, \"quello buono\"|011 555 1000\n"
           "Pier Paolo|Sarti|0721 55 55 55||pp.sarti@example.net||\n"
        << QStringList{"line 2: Città di residenza \"Torino\" is not imported: the table has no field for it",
                       "line 2: CAP di residenza \"10100\" is not imported: the table has no field for it",
                       "line 2: Nazione di residenza \"Italia\" is not imported: the table has no field for it",
                       "line 2: the e-mail address elena@example.org is not imported: e-mail holds "
                       "elena.conti@example.it"};
    QTest::newRow("online address book in Italian: typed pairs labelled Cellulare, Casa, Abitazione, Ufficio")
        << "google-labels-it.csv" << 2
        << "Luca|Ferrari|02 3333 4444|+39 320 111 2222|luca@example.it||02 5555 6666\n"
           "Sara|Neri|0471 111 222|366 000 1111||Vicina di casa|\n"
        << QStringList{};
    QTest::newRow("UTF-8 with byte order mark, semicolons, headings in capitals")
        << "utf8-bom-semicolon.csv" << 2
        << "Ilaria|D'Angelo||333 2|i@example.it|a; b|\n"
           "Renée|Lefèvre||||Città di Aosta|\n"
        << QStringList{};
}

void TestContacts::importsWhatOtherProgramsWrite()
{
    QFETCH(QString, file);
    QFETCH(int, added);
    QFETCH(QString, records);
    QFETCH(QStringList, warnings);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto table = newContactTable(dir, "PennadexParadox.DB");
    // As the drop of a file does: no format given, no map.
    const ImportFile import((contactSamples + file).toStdString(), std::nullopt);
    Warnings report;
    const ImportResult result = importContacts(*table, import, {}, report);
    // The warnings are compared as a whole list and before the records, so a value lost without a
    // message and a needless message both fail, and a failure shows the import's own account
    // first.
    QCOMPARE(report.lines, warnings);
    QCOMPARE(result.added, std::size_t(added));
    // The table's order: Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro.
    QCOMPARE(tableRecords(*table), records);
}

void TestContacts::exportsForASpreadsheet()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto table = newContactTable(dir, "FIRST.DB");
    const ImportFile fixture((contactSamples + "roundtrip.csv").toStdString(), std::nullopt);
    Warnings report;
    importContacts(*table, fixture, {}, report);
    // The sample must import without loss. Otherwise the comparison of the two tables at the end
    // would pass on data that had already been cut down.
    QCOMPARE(report.lines, QStringList());

    std::ostringstream out;
    exportForSpreadsheet(*table, out);
    const std::string bytes = out.str();
    // The file opens with the UTF-8 byte order mark, and the headings are the table's field names
    // in the table's own order, joined by semicolons.
    QVERIFY(bytes.starts_with("\xEF\xBB\xBFNome;Cognome;Telefono;TelefonoCell;e-mail;Note;TelefonoAltro\r\n"));
    QVERIFY(bytes.ends_with("\r\n"));
    // Every row ends in CR LF; a line break inside a quoted value is the value's own.
    bool quoted = false;
    int rowEnds = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '"') {
            quoted = !quoted;
        } else if (bytes[i] == '\n' && !quoted) {
            // Looking one byte back is in bounds because the text was found above to begin with
            // the byte order mark, so a line feed cannot be at index 0.
            QVERIFY2(bytes[i - 1] == '\r', qPrintable(QString("a bare line feed at byte %1").arg(i)));
            ++rowEnds;
        }
    }
    int records = 0;
    for (auto row = table->first(); row; row = table->next(*row))
        ++records;
    // The one extra line end is the header's. A line feed written outside quotes within a record
    // would make the counts differ.
    QCOMPARE(rowEnds, 1 + records);

    const QString written = dir.filePath("spreadsheet.csv");
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the import opens the file. Binary mode keeps the line ends just checked from being
    // translated on platforms that do so.
    std::ofstream(written.toStdString(), std::ios::binary) << bytes;
    const auto second = newContactTable(dir, "SECOND.DB");
    // No format is given, so separator and encoding have to be found from the file itself, as for
    // a file from another program. The report is the one used before and was empty, so it must
    // still be empty afterwards.
    importContacts(*second, ImportFile(written.toStdString(), std::nullopt), {}, report);
    QCOMPARE(report.lines, QStringList());
    QCOMPARE(tableRecords(*second), tableRecords(*table));
}

void TestContacts::windows1252ExportRefusesWhatItCannotHold()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Code page 852 holds the Polish letters that Windows-1252 does not.
    const auto table = newContactTable(dir, "PL.DB", 852);
    const QString csv = dir.filePath("pl.csv");
    // The literal is UTF-8. That the import gives no warning shows that the Polish letters found a
    // place in the table, so the refusal below comes from the export's encoding alone.
    std::ofstream(csv.toStdString(), std::ios::binary)
        << "Nome,Cognome,Note\nAnna,Nowak,Varsavia\nJan,Kowalski,\"Abita a Łódź\"\n";
    Warnings report;
    importContacts(*table, ImportFile(csv.toStdString(), std::nullopt), {}, report);
    QCOMPARE(report.lines, QStringList());

    std::ostringstream out;
    try {
        exportText(*table, TextStyle{TextFormat::Csv, ';', TextEncoding::Windows1252}, out);
        QFAIL("no error");
    } catch (const ContactsError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString("Cannot export as Windows-1252: record 2, field Note holds \"Abita a Łódź\", and Windows-1252 "
                         "has no 'Ł'. Nothing was exported; export it as UTF-8 instead."));
    }
    // Anna's record converts without trouble, so an export that wrote as it went would already
    // have left the header and one row in the stream.
    QCOMPARE(out.str(), std::string()); // not even the header
}

void TestContacts::readsVCardSyntax_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("cards"); // see describeCards()
    // Version 3.0 removes the line break and one blank, a space or a tab: "Ros" and "si" join to
    // Rossi, while the note's second space survives and gives "a b". N puts the surname first, the
    // described card the first name.
    QTest::newRow("3.0 unfolding drops one blank")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ros\r\n si;Ma\r\n\trio;;;\r\nNOTE:a\r\n  b\r\nEND:VCARD\r\n")
        << "Mario|Rossi|||||a b #0";
    // Version 2.1 folds at a blank that belongs to the value. Dropping it as 3.0 does would give
    // "unanota".
    QTest::newRow("2.1 unfolding keeps the blank")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nNOTE:una\r\n nota\r\nEND:VCARD\r\n")
        << "Mario|Rossi|||||una nota #0";
    // The "=" at the line end joins the next line without adding anything. The bytes decoded from
    // =E8 and =80 are then read in the given charset as è and €, and =3D is a plain equals sign.
    QTest::newRow("quoted-printable soft line break, CHARSET=WINDOWS-1252")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=WINDOWS-1252:Caff=E8 =\n"
                      "=80 2=3D2\nEND:VCARD\n")
        << "||||||Caffè € 2=2 #0";
    QTest::newRow("a value neither UTF-8 nor given a CHARSET is Windows-1252")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:Citt\xE0;Niccol\xF2;;;\nEND:VCARD\n") << "Niccolò|Città||||| #0";
    QTest::newRow("3.0 escapes, an unknown one kept")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nNOTE:a\\,b\\;c\\\\d\\ne\\Nf\\tg\nEND:VCARD\n")
        << "||||||a,b;c\\d\ne\nf\\tg #0";
    // Applying the 3.0 rules here would turn the \n of "C:\new" into a line break, so the version
    // has to be known before values are unescaped.
    QTest::newRow("2.1 knows only \\; and \\\\")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE:C:\\new\\; x\\\\y\\,z\nEND:VCARD\n")
        << "||||||C:\\new; x\\y\\,z #0";
    // Commas within a component become blanks and the middle name follows the first names. Title
    // and suffix have no field and share one warning, hence #1 and not #2.
    QTest::newRow("N lists and components; title and suffix warned")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:De Luca,Neri;Anna,Maria;Rosa;Dott.;Jr.\nEND:VCARD\n")
        << "Anna Maria Rosa|De Luca Neri||||| #1";
    QTest::newRow("lower-case names, groups, blank lines between cards, FN split at its last blank")
        << QByteArray("begin:vcard\nversion:3.0\nitem1.n:Verdi;Anna;;;\nend:vcard\n\n \nBEGIN:VCARD\nVERSION:3.0\n"
                      "FN:  Gian Luca  Neri \nEND:VCARD\n")
        << "Anna|Verdi||||| #0 / Gian Luca|Neri||||| #0";
    // FN fills the name only when the card has no N at all. Here N is present but empty, so the
    // address in FN must not turn up as a person's name.
    QTest::newRow("an empty N keeps FN out of the name")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nN:;;;;\nFN:info@example.org\nEMAIL:info@example.org\nEND:VCARD\n")
        << "|||||info@example.org| #0";
    // Number 1 takes Telefono, 2 takes TelefonoAltro, and 5, being marked CELL as well as WORK,
    // takes TelefonoCell. That leaves 3, 4, 6, 7 and 8 without a place, which makes five warnings.
    QTest::newRow("phones: first match wins")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nTEL;TYPE=VOICE:1\nTEL:2\nTEL:3\nTEL;TYPE=HOME:4\n"
                      "TEL;TYPE=CELL,WORK:5\nTEL;TYPE=CELL:6\nTEL;TYPE=WORK:7\nTEL;TYPE=PAGER:8\nEND:VCARD\n")
        << "||1|5|2|| #5";
    // The work number goes to TelefonoAltro although it comes first, which leaves Telefono for 2.
    // Number 3 then finds both taken and is warned.
    QTest::newRow("work phone before a plain one")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nTEL;TYPE=WORK:1\nTEL:2\nTEL:3\nEND:VCARD\n") << "||2||1|| #1";
    // The addresses passed over are warned one by one: two in the first card, one in each of the
    // others.
    QTest::newRow("preferred e-mail: the lowest PREF, else TYPE=PREF, else the first")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nEMAIL;PREF=2:a@x\nEMAIL:b@x\nEMAIL;PREF=1:c@x\nEND:VCARD\n"
                      "BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x\nEMAIL;TYPE=INTERNET,PREF:b@x\nEND:VCARD\n"
                      "BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x\nEMAIL:b@x\nEND:VCARD\n")
        << "|||||c@x| #2 / |||||b@x| #1 / |||||a@x| #1";
    // With VALUE=uri the "tel:" prefix is removed; without it the value is text and keeps it. The
    // colon that ends the parameters must be looked for outside quotes, or the label "a:b;c" would
    // cut the line short.
    QTest::newRow("tel URI only with VALUE=uri; a quoted parameter holding ':' and ';'")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+39-1\nTEL;TYPE=home:tel:2\n"
                      "EMAIL;X-LABEL=\"a:b;c\":x@y\nEND:VCARD\n")
        << "||tel:2|+39-1||x@y| #0";
    // The single warning is for the photo, which has no field. Were its two further lines taken
    // for properties, they would be warned as lines without a colon, and reading on past the blank
    // line would swallow the phone number.
    QTest::newRow("2.1 base64 goes on in lines without a leading blank, up to a blank line")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Neri;Ada\r\nPHOTO;JPEG;ENCODING=BASE64:/9j/4AAQ\r\nSkZJRgAB\r\n"
                      "AQAAAQ==\r\n\r\nTEL;CELL:1\r\nEND:VCARD\r\n")
        << "Ada|Neri||1||| #1";
    QTest::newRow("byte order mark, bookkeeping properties say nothing, a line without a colon is warned")
        << QByteArray("\xEF\xBB\xBF"
                      "BEGIN:VCARD\nVERSION:4.0\nUID:1\nREV:2\nPRODID:x\nKIND:individual\nN:A;B;;;\nnot a property\n"
                      "END:VCARD\n")
        << "B|A||||| #1";
}

void TestContacts::readsVCardSyntax()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, cards);
    QCOMPARE(describeCards(readVCards(text.toStdString())), cards);
    // The recognition must accept all that the reader accepts, including a card in lower case and
    // one behind a byte order mark.
    QVERIFY(looksLikeVCard(text.toStdString()));
}

// A long line is folded into lines of at most 75 bytes that unfold to it, never splitting a UTF-8 character; bytes
// that are not UTF-8 (a card from a server may hold them) are folded too, rather than looping for ever.
void TestContacts::foldsVCardLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("short") << QByteArray("FN:Mario Rossi");
    // The name and colon take 5 bytes, so 70 more reach the limit exactly and the line still fits
    // without a fold.
    QTest::newRow("exactly 75") << ("NOTE:" + QByteArray(70, 'x'));
    QTest::newRow("ASCII") << ("NOTE:" + QByteArray(300, 'x'));
    QTest::newRow("accents across every fold") << ("NOTE:" + QString(200, QChar(0x00E8)).toUtf8());
    // The first six bytes leave 69, room for 17 whole characters: 6 + 68 = 74. Filling the line to
    // 75 would split the eighteenth, so the fold has to come a byte early.
    QTest::newRow("four-byte characters") << ("NOTE:x" + QString::fromUcs4(U"\U0001F600").toUtf8().repeated(60));
    // No byte in the run starts a character, so a fold that steps back to look for one has to give
    // up at some point and cut anyway.
    QTest::newRow("a run of continuation bytes") << ("EMAIL;TYPE=" + QByteArray(200, '\xA7') + ":a@b.org");
    // Stepping back to the lead byte can lead to the very start of a line, and a fold there would
    // take nothing from the text and make no progress.
    QTest::newRow("a lead byte and no end") << ("NOTE:" + QByteArray(1, '\xF0') + QByteArray(100, '\x80'));
}

// Undoes the folding by hand and compares with the input. The check on split characters is limited
// to valid UTF-8: decoding puts U+FFFD in place of invalid bytes, so such a line does not come
// back the same. A byte whose top two bits are 10 is a continuation byte.
void TestContacts::foldsVCardLines()
{
    QFETCH(QByteArray, line);
    std::ostringstream out;
    writeVCardLine(out, line.toStdString());
    const QByteArray folded = QByteArray::fromStdString(out.str());
    QVERIFY(folded.endsWith("\r\n"));
    // Cutting off the final CR LF first avoids an empty last entry. Splitting at LF leaves the CR
    // on the other pieces, where it is checked and removed before the length is measured.
    const QList<QByteArray> lines = folded.chopped(2).split('\n');
    QByteArray unfolded;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray piece = lines[i];
        if (i + 1 < lines.size()) {
            QVERIFY2(piece.endsWith('\r'), piece.constData());
            piece.chop(1);
        }
        // The limit covers the leading blank of a continued line but not its CR LF, so a continued
        // line has room for 74 bytes of the text.
        QVERIFY2(piece.size() <= 75, qPrintable(QString::number(piece.size())));
        if (i > 0) {
            QVERIFY(piece.startsWith(' '));
            piece.remove(0, 1);
        }
        // A fold never starts with the middle of a character that the line holds whole.
        if (i > 0 && QString::fromUtf8(line).toUtf8() == line)
            QVERIFY((static_cast<unsigned char>(piece.at(0)) & 0xC0) != 0x80);
        unfolded += piece;
    }
    QCOMPARE(unfolded, line);
}

// Supplies a main without a GUI application, so the tests run where there is no display. The
// generated file is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestContacts)
#include "TestContacts.moc"

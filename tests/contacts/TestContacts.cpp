// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the contacts library's own readers and writers: CSV and TSV rows read whole and a piece at a time, their
// errors, the UTF-8 check, the format detection, and the vCard syntax. Importing and exporting through a table are
// tested through pennadex-db, in tests/tools.
#include "contacts/Encoding.h"
#include "contacts/Error.h"
#include "contacts/TextTable.h"
#include "contacts/VCard.h"
#include "tests/support/TextRows.h"

#include <QStringList>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

using namespace contacts;
using fixture::describe;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The cards of a vCard text, each as "Nome|Cognome|Telefono|TelefonoCell|TelefonoAltro|e-mail|Note" and the number
// of its warnings, separated by " / ".
QString describeCards(const std::vector<CardContact>& cards)
{
    QStringList described;
    for (const CardContact& card : cards) {
        QStringList fields;
        for (const std::string& field : card.fields)
            fields << q(field);
        described << fields.join('|') + " #" + QString::number(card.warnings.size());
    }
    return described.join(" / ");
}

} // namespace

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

    void readsVCardSyntax_data();
    void readsVCardSyntax();
};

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
    QTest::newRow("tsv escapes") << false << QByteArray("a\tb\nx\\ty\tline\\nbreak \\\\ \\q\n")
                                 << "1:a|b;2:x\ty|line\nbreak \\ \\q;";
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
        QVERIFY2(q(describe(rows)) == expected, qPrintable(QString("read %1 bytes at a time").arg(chunk)));
    }
}

void TestContacts::rowReaderConvertsWindows1252()
{
    std::istringstream in("Nome\nNicol\xF2 \x80\n");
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
    QTest::newRow("its five undefined bytes stay C1 controls")
        << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("0xA0-0xFF: Latin-1") << QByteArray("\xA0\xE8\xFF") << QStringLiteral("\u00A0\u00E8\u00FF");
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
        QFAIL("no error");
    } catch (const ContactsError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    for (const std::size_t chunk : {1, 3, 4096}) {
        std::istringstream in(text.toStdString());
        RowReader reader(in, TextFormat::Csv, false, chunk);
        try {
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
    QTest::newRow("continuation missing across the cut") << QByteArray("\xC3 no") << false;
    QTest::newRow("Windows-1252 letter") << QByteArray("\xE8 no") << false;
    QTest::newRow("file ends inside a character") << QByteArray("\xE2\x82") << false;
}

void TestContacts::utf8StreamCheck()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, utf8);
    const std::string text = std::string((1 << 20) - 1, 'x') + tail.toStdString();
    std::istringstream in(text);
    QCOMPARE(contacts::isUtf8(in), utf8);
    QCOMPARE(contacts::isUtf8(std::string_view(text)), utf8);
}

void TestContacts::writeRowQuotesAndEscapes_data()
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
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(rows[1].cells == row);
}

void TestContacts::detectsTheFormat_data()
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

void TestContacts::detectsTheFormat()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(bool, csv);
    QCOMPARE(detectFormat(fileName.toStdString(), text.toStdString()) == TextFormat::Csv, csv);
}

void TestContacts::readsVCardSyntax_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("cards"); // see describeCards()
    QTest::newRow("3.0 unfolding drops one blank")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ros\r\n si;Ma\r\n\trio;;;\r\nNOTE:a\r\n  b\r\nEND:VCARD\r\n")
        << "Mario|Rossi|||||a b #0";
    QTest::newRow("2.1 unfolding keeps the blank")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nNOTE:una\r\n nota\r\nEND:VCARD\r\n")
        << "Mario|Rossi|||||una nota #0";
    QTest::newRow("quoted-printable soft line break, CHARSET=WINDOWS-1252")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=WINDOWS-1252:Caff=E8 =\n"
                      "=80 2=3D2\nEND:VCARD\n")
        << "||||||Caffè € 2=2 #0";
    QTest::newRow("a value neither UTF-8 nor given a CHARSET is Windows-1252")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:Citt\xE0;Niccol\xF2;;;\nEND:VCARD\n") << "Niccolò|Città||||| #0";
    QTest::newRow("3.0 escapes, an unknown one kept")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nNOTE:a\\,b\\;c\\\\d\\ne\\Nf\\tg\nEND:VCARD\n")
        << "||||||a,b;c\\d\ne\nf\\tg #0";
    QTest::newRow("2.1 knows only \\; and \\\\")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE:C:\\new\\; x\\\\y\\,z\nEND:VCARD\n")
        << "||||||C:\\new; x\\y\\,z #0";
    QTest::newRow("N lists and components; title and suffix warned")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:De Luca,Neri;Anna,Maria;Rosa;Dott.;Jr.\nEND:VCARD\n")
        << "Anna Maria Rosa|De Luca Neri||||| #1";
    QTest::newRow("lower-case names, groups, blank lines between cards, FN split at its last blank")
        << QByteArray("begin:vcard\nversion:3.0\nitem1.n:Verdi;Anna;;;\nend:vcard\n\n \nBEGIN:VCARD\nVERSION:3.0\n"
                      "FN:  Gian Luca  Neri \nEND:VCARD\n")
        << "Anna|Verdi||||| #0 / Gian Luca|Neri||||| #0";
    QTest::newRow("an empty N keeps FN out of the name")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nN:;;;;\nFN:info@example.org\nEMAIL:info@example.org\nEND:VCARD\n")
        << "|||||info@example.org| #0";
    QTest::newRow("phones: first match wins")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nTEL;TYPE=VOICE:1\nTEL:2\nTEL:3\nTEL;TYPE=HOME:4\n"
                      "TEL;TYPE=CELL,WORK:5\nTEL;TYPE=CELL:6\nTEL;TYPE=WORK:7\nTEL;TYPE=PAGER:8\nEND:VCARD\n")
        << "||1|5|2|| #5";
    QTest::newRow("work phone before a plain one")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nTEL;TYPE=WORK:1\nTEL:2\nTEL:3\nEND:VCARD\n") << "||2||1|| #1";
    QTest::newRow("preferred e-mail: the lowest PREF, else TYPE=PREF, else the first")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nEMAIL;PREF=2:a@x\nEMAIL:b@x\nEMAIL;PREF=1:c@x\nEND:VCARD\n"
                      "BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x\nEMAIL;TYPE=INTERNET,PREF:b@x\nEND:VCARD\n"
                      "BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x\nEMAIL:b@x\nEND:VCARD\n")
        << "|||||c@x| #2 / |||||b@x| #1 / |||||a@x| #1";
    QTest::newRow("tel URI only with VALUE=uri; a quoted parameter holding ':' and ';'")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+39-1\nTEL;TYPE=home:tel:2\n"
                      "EMAIL;X-LABEL=\"a:b;c\":x@y\nEND:VCARD\n")
        << "||tel:2|+39-1||x@y| #0";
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
    QVERIFY(looksLikeVCard(text.toStdString()));
}

QTEST_GUILESS_MAIN(TestContacts)
#include "TestContacts.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The filter language on records laid out by hand: what parses, what each comparison selects, the errors.
#include "dataset/filter/FilterError.h"
#include "dataset/filter/FilterParser.h"
#include "dataset/filter/FilterPredicate.h"
#include "paradox/CodePage.h"

#include <QTest>

#include <cstring>
#include <tuple>

using namespace filter;
using paradox::FieldType;

namespace {

// Nome A20 | Note A255 | Telefono A15 | Memo M10 | Eta Short | Importo Number
std::vector<paradox::Field> layout()
{
    // Offsets add up field by field: Nome 0, Note 20, Telefono 275, Memo 290, Eta 310 and Importo
    // 312, which makes a record of 320 bytes. The tests address fields by these positions in the
    // list, so a new field belongs at the end.
    std::vector<paradox::Field> fields;
    int offset = 0;
    auto add = [&](const char* name, FieldType type, int size) {
        paradox::Field f;
        f.name = name;
        f.type = type;
        f.size = size;
        f.offset = offset;
        offset += size;
        fields.push_back(f);
    };
    add("Nome", FieldType::Alpha, 20);
    add("Note", FieldType::Alpha, 255);
    add("Telefono", FieldType::Alpha, 15);
    // A memo field takes 20 bytes in the record here. No test fills them; the field is there to be
    // refused in a comparison.
    add("Memo", FieldType::Memo, 20);
    add("Eta", FieldType::Short, 2);
    add("Importo", FieldType::Number, 8);
    return fields;
}

// A Latin-1 table whose collation folds letter case and accents, as the engine's does for code page 1252.
Schema latin1Schema()
{
    Schema schema;
    schema.fields = layout();
    for (int b = 0; b < 256; ++b) {
        // Lower case comes first, then the base letter of an accented one: byte C8 (capital E with
        // grave) becomes E8, which decomposes to e plus an accent and folds to e, like E, e and E8
        // itself. A character whose decomposition doesn't start with an ASCII one keeps its
        // lower-case byte.
        QChar c = QChar(b).toLower();
        const QString decomposed = c.decomposition();
        if (!decomposed.isEmpty() && decomposed.at(0).unicode() < 128)
            c = decomposed.at(0);
        schema.collation.fold[b] = std::uint8_t(c.unicode() < 256 ? c.unicode() : b);
    }
    schema.encode = [](std::string_view utf8, std::string& out) {
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // One character above FF refuses the whole text and leaves the output untouched. The tests
        // with U+0141 rely on this to get a constant the table can't hold.
        for (QChar c : text) {
            if (c.unicode() > 0xFF)
                return false;
        }
        out = text.toLatin1().toStdString();
        return true;
    };
    // Reads integers only and ignores the field, which is enough for a quoted number against Eta.
    // Tests with dates replace it.
    schema.parseValue = [](std::string_view text, const paradox::Field&) -> paradox::Value {
        return std::int64_t(std::stoll(std::string(text)));
    };
    return schema;
}

int recordSize()
{
    const auto fields = layout();
    // The fields lie without gaps, so the end of the last one is the record's size: 312 + 8 = 320.
    return fields.back().offset + fields.back().size;
}

// A record with Nome / Note / Telefono set (Latin-1); other fields blank unless given as raw bytes.
std::vector<std::uint8_t> record(const QString& nome,
                                 const QString& note = {},
                                 const QString& telefono = {},
                                 const QByteArray& eta = {},
                                 const QByteArray& importo = {})
{
    const auto fields = layout();
    // Zero bytes are how a blank field is stored, so whatever isn't put below stays blank, the
    // memo included.
    std::vector<std::uint8_t> bytes(std::size_t(recordSize()), 0);
    auto put = [&](int field, const QByteArray& raw) {
        // Copies without cutting, so a value must fit its field: a text longer than the 20 bytes
        // of Nome would run into Note. A shorter one leaves zeros behind it, which end the text.
        std::memcpy(bytes.data() + fields[std::size_t(field)].offset, raw.constData(), std::size_t(raw.size()));
    };
    put(0, nome.toLatin1());
    put(1, note.toLatin1());
    put(2, telefono.toLatin1());
    put(4, eta);
    put(5, importo);
    return bytes;
}

// Takes a filter through all its stages, from text to expression to predicate, and applies it to
// one record. A FilterError from parsing or compiling passes to the caller.
bool select(const QString& text, const std::vector<std::uint8_t>& rec, bool caseInsensitive, bool noPartial)
{
    const auto expr = parse(text);
    Options options;
    options.caseInsensitive = caseInsensitive;
    options.noPartialCompare = noPartial;
    return compile(expr.get(), latin1Schema(), options)(rec.data());
}

QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

// The layout above in one of the engine's code pages, with its collation.
Schema engineSchema(int codePage)
{
    const auto page = paradox::CodePage::forTable(codePage, "");
    Schema schema = latin1Schema();
    // Only the collation and the encoding change. The layout stays, so records made for any code
    // page have the same offsets and size.
    schema.collation = page->collation();
    schema.encode = [page](std::string_view utf8, std::string& out) { return page->encode(utf8, out); };
    return schema;
}

// Records to try a filter on: Nome, Note and Telefono from each text (cut to the field's width in bytes).
std::vector<std::vector<std::uint8_t>> trickyRecords(const Schema& schema)
{
    // Texts around the constants tried later: other case and accents, one letter short or long,
    // literal asterisks, leading and inner blanks. The two long names have 20 and 19 characters,
    // the first filling Nome to its last byte.
    const QStringList names = {"Rossi",
                               "ROSSI",
                               "r\u00F2ssi",
                               "R\u00D2SA",
                               "Ros si",
                               "Ros",
                               "Ro",
                               "",
                               " Rossi",
                               "ros*",
                               "ros*x",
                               "a*",
                               "a*bc",
                               "abc",
                               "*",
                               "D'Angelo",
                               "d'angelo",
                               "D\u2019Angelo",
                               "Dell'Acqua",
                               "Nicol\u00F2",
                               "NICOLO",
                               "nicol\u00F3",
                               "\u00C0ngela",
                               "Rossellinirossellini",
                               "Rossellinirossellin",
                               "333",
                               "3331234567",
                               "0333",
                               "\u4E2D\u6587",
                               "\u4E04ab",
                               "\u4E24ab",
                               "AB\u4E2D",
                               "ab",
                               "\u00DF",
                               "\u00FF"};
    std::vector<std::vector<std::uint8_t>> records;
    const auto& fields = schema.fields;
    auto put = [&](std::vector<std::uint8_t>& record, int field, const QString& text) {
        std::string stored;
        // A text the page can't hold leaves the field as it was, and the caller learns it from the
        // result.
        if (!schema.encode(text.toStdString(), stored))
            return false;
        const auto width = std::size_t(fields[std::size_t(field)].size);
        std::memcpy(record.data() + fields[std::size_t(field)].offset, stored.data(), std::min(width, stored.size()));
        return true;
    };
    for (const QString& name : names) {
        std::vector<std::uint8_t> record(std::size_t(recordSize()), 0);
        // Without the name the record would be just another blank one, so it is left out; the
        // number of records therefore differs between code pages.
        if (!put(record, 0, name))
            continue; // not in this code page
        records.push_back(record);
        // A second record repeats the name in capitals in Note and its first three characters in
        // Telefono, so a match can come from more than one field. These results aren't checked: a
        // capital form missing from the page leaves Note blank.
        put(record, 1, name.toUpper());
        put(record, 2, name.left(3));
        records.push_back(record);
    }
    // Full-width fields: every byte used, no terminating zero.
    std::vector<std::uint8_t> full(std::size_t(recordSize()), 0);
    // A reader that looks for a zero byte would run from Nome on into Note here, so the field's
    // width has to end the comparison.
    put(full, 0, repeated('r', 20));
    put(full, 1, repeated('R', 255));
    put(full, 2, repeated('3', 15));
    records.push_back(full);
    return records;
}

} // namespace

// Compares predicates with expected answers on hand-made records, then the flat form with the
// tree. The functions ending in _data fill the rows that the test of the same name fetches by
// column name, so the names in addColumn and QFETCH must agree.
class TestFilter : public QObject
{
    Q_OBJECT

private slots:
    void selects_data();
    void selects();
    void rejects_data();
    void rejects();
    void emptyTextHasNoCondition();
    void flatFormAgreesWithTree_data();
    void flatFormAgreesWithTree();
    void comparesDatesAndTimesOverTheirRange_data();
    void comparesDatesAndTimesOverTheirRange();
};

void TestFilter::selects_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<std::vector<std::uint8_t>>("record");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("noPartial");
    QTest::addColumn<bool>("expected");

    // Prefix comparison by a trailing asterisk.
    QTest::newRow("prefix, other case") << "Nome = 'ros*'" << record("Rossi") << true << false << true;
    QTest::newRow("prefix, capitals") << "Nome = 'ros*'" << record("ROSA") << true << false << true;
    QTest::newRow("prefix inside only") << "Nome = 'ros*'" << record("Marrosu") << true << false << false;
    QTest::newRow("prefix longer than field") << "Nome = 'Rossini*'" << record("Rossi") << true << false << false;
    QTest::newRow("prefix on blank") << "Nome = 'a*'" << record("") << true << false << false;
    // The blank before the asterisk belongs to the prefix: the fourth character of Rossi is s, not
    // a blank.
    QTest::newRow("prefix keeps trailing space") << "Nome = 'Ros *'" << record("Rossi") << true << false << false;
    QTest::newRow("trailing space present") << "Nome = 'Ros *'" << record("Ros si") << true << false << true;
    // One asterisk is taken off the end and the other stays as a character, so the prefix is a*,
    // which a*bc has and abc lacks.
    QTest::newRow("only the last asterisk is special") << "Nome = 'a**'" << record("a*bc") << true << false << true;
    QTest::newRow("a** is no wildcard") << "Nome = 'a**'" << record("abc") << true << false << false;
    QTest::newRow("inner asterisk literal") << "Nome = 'a*c'" << record("abc") << true << false << false;
    QTest::newRow("inner asterisk matches itself") << "Nome = 'a*c'" << record("A*C") << true << false << true;
    // With nothing before it an asterisk is no wildcard. The three rows show that it doesn't match
    // any text or a blank, only a field holding an asterisk.
    QTest::newRow("lone asterisk is whole") << "Nome = '*'" << record("abc") << true << false << false;
    QTest::newRow("lone asterisk matches *") << "Nome = '*'" << record("*") << true << false << true;
    QTest::newRow("lone asterisk not blank") << "Nome = '*'" << record("") << true << false << false;
    QTest::newRow("whole compare") << "Nome = 'rossi'" << record("ROSSI") << true << false << true;
    QTest::newRow("whole compare is not prefix") << "Nome = 'ross'" << record("Rossi") << true << false << false;
    QTest::newRow("empty constant is blank") << "Nome = ''" << record("") << true << false << true;
    QTest::newRow("doubled quote") << "Nome = 'D''A*'" << record("D'Angelo") << true << false << true;
    QTest::newRow("accent folded") << "Nome = 'nicolo*'" << record("Nicol\u00F2") << true << false << true;
    // Without case folding accents count as well, since one collation folds both: the last byte is
    // F2 in the field and o in the constant.
    QTest::newRow("accent kept with case") << "Nome = 'Nicolo'" << record("Nicol\u00F2") << false << false << false;
    QTest::newRow("case kept") << "Nome = 'ros*'" << record("Rossi") << false << false << false;
    QTest::newRow("case kept, same case") << "Nome = 'Ros*'" << record("Rossi") << false << false << true;
    // With partial comparison off the asterisk is part of the value. Case is still folded, which
    // is why ROS* matches in the next row.
    QTest::newRow("no partial: asterisk literal") << "Nome = 'ros*'" << record("rossi") << true << true << false;
    QTest::newRow("no partial: matches itself") << "Nome = 'ros*'" << record("ROS*") << true << true << true;

    // The 256-character read and the 255-character cut, on a 255-character field.
    const QString x255 = repeated('x', 255);
    QTest::newRow("255 + * is a 255 prefix") << "Note = '" + x255 + "*'" << record("", x255) << true << false << true;
    QTest::newRow("254 + * is a prefix") << "Note = '" + repeated('x', 254) + "*'" << record("", x255) << true << false
                                         << true;
    QTest::newRow("254 + * needs 254") << "Note = '" + repeated('x', 254) + "*'" << record("", repeated('x', 253))
                                       << true << false << false;
    // Characters after the 256th are not read, so the asterisk is gone and the constant is a whole
    // value. Cut to 255 characters, it equals the field.
    QTest::newRow("256 + * loses the asterisk, whole 255")
        << "Note = '" + repeated('x', 256) + "*'" << record("", x255) << true << false << true;
    QTest::newRow("300: whole compare with the first 255")
        << "Note = '" + repeated('x', 299) + "y*'" << record("", x255) << true << false << true;
    // The same constant is a whole value of 255 x, so a field with 254 differs; as a prefix test
    // it would fail too, but a longer constant never gets that far.
    QTest::newRow("300: shorter field is no match")
        << "Note = '" + repeated('x', 299) + "y*'" << record("", repeated('x', 254)) << true << false << false;
    // Reading stops after 255 x and the first asterisk. That asterisk is now the last character
    // and makes a prefix, and abc* plays no part.
    QTest::newRow("asterisk as 256th character is a 255 prefix")
        << "Note = '" + x255 + "*abc*'" << record("", x255) << true << false << true;

    // A constant the code page cannot hold.
    QTest::newRow("unencodable never equal") << "Nome = '\u0141*'" << record("L") << true << false << false;
    QTest::newRow("unencodable always different") << "Nome <> '\u0141'" << record("L") << true << false << true;

    // Other operators, order, logic, names.
    QTest::newRow("<> negates prefix") << "Nome <> 'ros*'" << record("Rossi") << true << false << false;
    // Inequality is the plain opposite of equality, so a blank field passes it, although it passes
    // no ordering comparison, as the row with Nome < 'M' shows.
    QTest::newRow("<> on blank") << "Nome <> 'ros*'" << record("") << true << false << true;
    QTest::newRow("less") << "Nome < 'M'" << record("Bianchi") << true << false << true;
    QTest::newRow("not less") << "Nome < 'M'" << record("rossi") << true << false << false;
    QTest::newRow("blank orders nowhere") << "Nome < 'M'" << record("") << true << false << false;
    QTest::newRow(">= folds case") << "Nome >= 'rossi'" << record("ROSSI") << true << false << true;
    // Ross is a prefix of Rossi, and of two texts that agree so far the longer one is the greater.
    QTest::newRow("> prefix shorter") << "Nome > 'Ross'" << record("Rossi") << true << false << true;
    QTest::newRow("constant first") << "'ros*' = nome" << record("Rossi") << true << false << true;
    // Swapping the sides has to turn the operator round too: 'M' > Nome means Nome < 'M'. Kept as
    // it stands, it would ask for names after M and refuse Bianchi.
    QTest::newRow("constant first mirrors") << "'M' > Nome" << record("Bianchi") << true << false << true;
    QTest::newRow("names ignore case") << "NOME = 'a*' OR TELEFONO = '333*'" << record("Bo", {}, "3331234") << true
                                       << false << true;
    QTest::newRow("bracketed name") << "[Telefono] = '0*'" << record("Bo", {}, "0612") << true << false << true;
    // Read as (a and b) or c, the last comparison alone is enough for Bo. The next row puts the
    // parentheses elsewhere, and the failing first comparison then decides.
    QTest::newRow("and binds before or") << "Nome = 'a*' and Telefono = '1*' or Nome = 'b*'" << record("Bo", {}, "9")
                                         << true << false << true;
    QTest::newRow("parentheses") << "Nome = 'a*' and (Telefono = '1*' or Nome = 'b*')" << record("Bo", {}, "9") << true
                                 << false << false;
    QTest::newRow("not") << "not Nome = 'b*' and Telefono = '9'" << record("Bo", {}, "9") << true << false << false;
    QTest::newRow("not not") << "not not Nome = 'b*'" << record("Bo") << true << false << true;
    // A number without quotes is compared as text when the field holds text.
    QTest::newRow("number against text") << "Telefono = 333" << record("", {}, "333") << true << false << true;

    // Numbers on their stored encodings: Short 30 = 80 1E, -1 = 7F FF; Number 1.0 = BF F0 00.., -200 = 3F 96 FF..
    const QByteArray thirty("\x80\x1E", 2), minusOne("\x7F\xFF", 2);
    const QByteArray one("\xBF\xF0\x00\x00\x00\x00\x00\x00", 8);
    // A positive double gets its sign bit set, a negative one has all bits inverted: -200 is C0 69
    // 00.. and becomes 3F 96 FF.., which sorts below 1.0 stored as BF F0.
    const QByteArray minus200("\x3F\x96\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    QTest::newRow("short equal") << "Eta = 30" << record("", {}, {}, thirty) << true << false << true;
    // The constant may have a fraction although the field is an integer. Cutting it to 29 would go
    // unnoticed here, but -199.5 and -200.5 below lie on either side of -200.
    QTest::newRow("short greater") << "Eta > 29.5" << record("", {}, {}, thirty) << true << false << true;
    QTest::newRow("short negative") << "Eta < 0" << record("", {}, {}, minusOne) << true << false << true;
    // A quoted constant against a numeric field goes through the schema's parseValue and is
    // compared as a number.
    QTest::newRow("short from string") << "Eta = '-1'" << record("", {}, {}, minusOne) << true << false << true;
    // A blank number is neither zero nor the smallest value, so it isn't below 100, while the next
    // row finds it different from 100.
    QTest::newRow("blank number") << "Eta < 100" << record("") << true << false << false;
    QTest::newRow("blank number differs") << "Eta <> 100" << record("") << true << false << true;
    QTest::newRow("number one") << "Importo = 1" << record("", {}, {}, {}, one) << true << false << true;
    QTest::newRow("number negative") << "Importo < -199.5" << record("", {}, {}, {}, minus200) << true << false << true;
    QTest::newRow("number not less") << "Importo < -200.5" << record("", {}, {}, {}, minus200) << true << false
                                     << false;
}

void TestFilter::selects()
{
    QFETCH(QString, filter);
    QFETCH(std::vector<std::uint8_t>, record);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, noPartial);
    QFETCH(bool, expected);
    QCOMPARE(select(filter, record, caseInsensitive, noPartial), expected);
}

void TestFilter::rejects_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");

    const int syntax = int(FilterError::Kind::Syntax);
    const int missing = int(FilterError::Kind::FieldNotFound);
    const int mismatch = int(FilterError::Kind::TypeMismatch);
    // Syntax errors need only the text and come from parse(). A missing field or an unsuitable
    // type can't be known before compile() sees the schema.
    QTest::newRow("open string") << "Nome = 'abc" << syntax << "Unterminated string constant";
    QTest::newRow("open bracket") << "[Nome = 'x'" << syntax << "Unterminated field name";
    QTest::newRow("dangling and") << "Nome = 'a' and" << syntax
                                  << "Field name or constant expected but end of expression found";
    QTest::newRow("open parenthesis") << "(Nome = 'a'" << syntax << "')' expected but end of expression found";
    QTest::newRow("no operator") << "Nome 'a'" << syntax << "Comparison operator expected but 'a' found";
    QTest::newRow("two fields") << "Nome = Note" << syntax << "A comparison needs one field and one constant";
    QTest::newRow("two constants") << "'a' = 'a'" << syntax << "A comparison needs one field and one constant";
    QTest::newRow("trailing name") << "Nome = 'a' Note" << syntax
                                   << "Filter expression incorrectly terminated: [Note] found";
    QTest::newRow("stray character") << "Nome = 'a'; " << syntax << "Invalid filter expression character: ';'";
    // A dash can't be part of a bare name, so a field called e-mail has to be written in brackets.
    QTest::newRow("unbracketed dash") << "e-mail = 'a'" << syntax << "Invalid filter expression character: '-'";
    // The first comparison is valid, so the whole expression is checked before any record is
    // tested. The message keeps the name as it was typed.
    QTest::newRow("missing field") << "Nome = 'x' or Cellulare = 'y'" << missing << "Field 'Cellulare' not found";
    // Both fields are missing, and the one reported is the first in the text, not the first by
    // alphabet.
    QTest::newRow("first missing in order") << "ZETA = '1' or ALFA = '2'" << missing << "Field 'ZETA' not found";
    // A memo can't be compared at all, whether the constant is a text, as here, or a number, as in
    // the next row.
    QTest::newRow("memo") << "Nome = 'a*' or Memo = 'x*'" << mismatch << "Type mismatch in expression";
    QTest::newRow("memo with number") << "Memo = 1" << mismatch << "Type mismatch in expression";
}

void TestFilter::rejects()
{
    QFETCH(QString, filter);
    QFETCH(int, kind);
    QFETCH(QString, message);
    try {
        const auto expr = parse(filter);
        compile(expr.get(), latin1Schema(), Options{true, false});
        // Reached only if neither call throws. An error of another type isn't caught here and
        // fails the test as an unexpected exception.
        QFAIL("no error");
    } catch (const FilterError& e) {
        QCOMPARE(int(e.kind()), kind);
        QCOMPARE(e.message(), message);
    }
}

void TestFilter::emptyTextHasNoCondition()
{
    for (const QString& text : {QString(), QStringLiteral("   ")}) {
        const auto expr = parse(text);
        QVERIFY(!expr);
        // A null expression is valid input for compile(): it gives an empty predicate, which
        // passes every record, so callers need no special case for blank text.
        const Predicate predicate = compile(expr.get(), latin1Schema(), Options{});
        QVERIFY(predicate.isEmpty());
        QVERIFY(predicate(record("x").data()));
    }
}

void TestFilter::flatFormAgreesWithTree_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("noPartial");
    QTest::addColumn<bool>("flat"); // whether the condition has the shape that is tested flat

    // arg() replaces all three places of %1 at once. It inserts the text as it is, so an
    // apostrophe in an argument must already be doubled.
    const QString quick = "Nome='%1' or Note='%1' or Telefono='%1'";
    for (const int page : {1252, 437, 936}) {
        auto row = [&](const char* name, const QString& filter, bool caseInsensitive, bool noPartial, bool flat) {
            // The code page goes into the row's name, so that a failure tells which of the three
            // pages it belongs to.
            QTest::addRow("%d: %s", page, name) << filter << page << caseInsensitive << noPartial << flat;
        };
        row("quick search", quick.arg("ros*"), true, false, true);
        row("with letter case", quick.arg("Ros*"), false, false, true);
        row("asterisk literal", quick.arg("ros*"), true, true, true);
        row("accented constant", quick.arg("R\u00D2S*"), true, false, true);
        row("accent folded away", quick.arg("nicolo*"), true, false, true);
        row("apostrophe", quick.arg("d''a*"), true, false, true);
        row("typographic apostrophe", quick.arg("d\u2019a*"), true, false, true);
        row("leading blank", quick.arg(" r*"), true, false, true);
        row("inner blank", quick.arg("ros *"), true, false, true);
        row("digits", quick.arg("333*"), true, false, true);
        row("empty text: equal to *", quick.arg("*"), true, false, true);
        row("blank field", "Nome='' or Note=''", true, false, true);
        row("a** is a prefix of a*", quick.arg("a**"), true, false, true);
        row("inner asterisk", quick.arg("ros*x*"), true, false, true);
        row("whole field", quick.arg("rossi"), true, false, true);
        // A prefix of 20 characters fills Nome completely, so it can match only a field that has
        // no zero byte at its end.
        row("field-wide prefix", "Nome='" + repeated('r', 20) + "*'", true, false, true);
        row("field-wide value", "Nome='" + repeated('R', 20) + "'", true, false, true);
        // Nome can't hold 21 characters, so its comparison never matches. The flat form has to
        // drop just that one and still find records by Telefono.
        row("longer than the field", "Nome='" + repeated('r', 21) + "*' or Telefono='3*'", true, false, true);
        row("255 characters", "Note='" + repeated('r', 255) + "*'", true, false, true);
        row("multi-byte constant", quick.arg("\u4E2D*"), true, false, true);
        row("ASCII after multi-byte", quick.arg("\u4E04A*"), true, false, true);
        // Here too one comparison can't match and the other still can; in the next row none is
        // left, and the condition must select nothing rather than everything.
        row("not in the code page", "Nome='\u0141*' or Telefono='3*'", true, false, true);
        row("nothing in the code page", quick.arg("\u0141*"), true, false, true);
        // Parentheses around an inner or don't change its meaning, so the nested comparisons can
        // join the flat list.
        row("nested or", "(Nome='a*' or Note='b*') or Telefono='3*'", true, false, true);
        row("one comparison", "Nome='ros*'", true, false, true);
        // From here on the condition isn't a plain chain of equalities on text fields, so
        // compile() has to stay with the tree even though flattening is allowed.
        row("and", "Nome='ros*' and Telefono='ros*'", true, false, false);
        row("different", "Nome<>'ros*' or Note='ros*'", true, false, false);
        row("order", "Nome>'ros' or Note='ros*'", true, false, false);
        row("not", "not Nome='ros*'", true, false, false);
        row("number", "Nome='ros*' or Eta=30", true, false, false);
    }
}

void TestFilter::flatFormAgreesWithTree()
{
    QFETCH(QString, filter);
    QFETCH(int, codePage);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, noPartial);
    QFETCH(bool, flat);

    const Schema schema = engineSchema(codePage);
    const auto expr = parse(filter);
    Options options{caseInsensitive, noPartial, true};
    const Predicate fast = compile(expr.get(), schema, options);
    // The same expression, schema and options but for this one, so a difference in the results can
    // come only from the form.
    options.flatten = false;
    const Predicate tree = compile(expr.get(), schema, options);
    // Checks that the form tried is the one intended; had compile() fallen back to the tree, the
    // comparison below would hold the tree against itself.
    QCOMPARE(fast.isFlat(), flat);
    QVERIFY(!tree.isFlat());

    const auto records = trickyRecords(schema);
    // The records one after another without gaps, as find() walks them with a fixed step of the
    // record size.
    std::vector<std::uint8_t> all;
    for (const auto& record : records)
        all.insert(all.end(), record.begin(), record.end());
    const auto size = std::size_t(recordSize());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool expected = tree(records[i].data());
        QVERIFY2(fast(records[i].data()) == expected, qPrintable(QString("record %1").arg(i)));
        // find() from every position agrees with testing the records one by one.
        std::size_t next = i;
        // The tree gives the expected position: the next match at or after i, or the number of
        // records if there is none. find() counts from its own start, so with 60 records, i = 57
        // and no match left it must return 3.
        while (next < records.size() && !tree(records[next].data()))
            ++next;
        QCOMPARE(fast.find(all.data() + i * size, records.size() - i, size), next - i);
        matches += expected;
    }
    // At least one record must fail the filter, or a form that accepts everything would pass
    // unnoticed. No match at all is allowed, as some constants can't be stored in the code page.
    QVERIFY(matches < records.size()); // the records tell the two forms apart
}

void TestFilter::comparesDatesAndTimesOverTheirRange_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("stored"); // hex of the one field the filter names
    QTest::addColumn<bool>("expected");

    // Day -366 = -001-12-31 (7F FF FE 92), day -365 = 0000-01-01, day 0 = 0000-12-31; the last day a Long holds;
    // -31 618 800 000 ms = -001-12-31 01:00:00; -1 ms = 0000-12-30 23:59:59.999; 23:59:59.999 (85 26 5B FF).
    const QByteArray yearMinusOne = "7ffffe92", yearZero = "7ffffe93", dayZero = "80000000";
    // Timestamps are doubles counting milliseconds, inverted when negative: 40 0F FF.. is BF F0
    // 00.. inverted, which is -1.0. The other one is -366 days of 86 400 000 ms plus one hour.
    const QByteArray stampBeforeYearOne = "3de28d7d99ffffff", stampBeforeZero = "400fffffffffffff";
    QTest::newRow("date before year 1 is before day 1") << "Day < '0001-01-01'" << yearMinusOne << true;
    QTest::newRow("date before year 1 equals its text") << "Day = '-001-12-31'" << yearMinusOne << true;
    QTest::newRow("year 0 is after year -1") << "Day > '-001-12-31'" << yearZero << true;
    QTest::newRow("year 0 is not before itself") << "Day < '0000-01-01'" << yearZero << false;
    QTest::newRow("day 0 is the last of year 0") << "Day = '0000-12-31'" << dayZero << true;
    QTest::newRow("last day a Long holds") << "Day >= '5879611-07-11'" << QByteArray("ffffffff") << true;
    QTest::newRow("timestamp before year 1 equals its text")
        << "Stamp = '-001-12-31 01:00:00'" << stampBeforeYearOne << true;
    // This row and the next move the constant by one millisecond to either side of the stored
    // value, so rounding or counting the time backwards from midnight would show.
    QTest::newRow("timestamp before year 1, a millisecond earlier")
        << "Stamp > '-001-12-31 00:59:59.999'" << stampBeforeYearOne << true;
    QTest::newRow("timestamp before year 1, a millisecond later")
        << "Stamp >= '-001-12-31 01:00:00.001'" << stampBeforeYearOne << false;
    // One millisecond before day 0 belongs to the day before, at its very end. Rounding the
    // division by a day towards zero would put it on day 0.
    QTest::newRow("timestamp before day 0 is on the day before")
        << "Stamp = '0000-12-30 23:59:59.999'" << stampBeforeZero << true;
    QTest::newRow("timestamp before day 0 is before its midnight") << "Stamp < '0000-12-31'" << stampBeforeZero << true;
    // 23:59:59.999 is 86 399 999 ms, or 05 26 5B FF, with the sign bit flipped.
    QTest::newRow("last millisecond of the day") << "At > '23:59:59.998'" << QByteArray("85265bff") << true;
}

// Dates, times and timestamps compare on their stored values with constants read as the engine reads text, before
// year 1 as after it.
void TestFilter::comparesDatesAndTimesOverTheirRange()
{
    QFETCH(QString, filter);
    QFETCH(QByteArray, stored);
    QFETCH(bool, expected);

    Schema schema = latin1Schema();
    // Replaces the contact layout by Day at 0, At at 4 and Stamp at 8, a record of 16 bytes;
    // folding and encoding stay.
    schema.fields.clear();
    int offset = 0;
    for (const auto& [name, type, size] : {std::tuple{"Day", FieldType::Date, 4},
                                           std::tuple{"At", FieldType::Time, 4},
                                           std::tuple{"Stamp", FieldType::Timestamp, 8}}) {
        paradox::Field f;
        f.name = name;
        f.type = type;
        f.size = size;
        f.offset = offset;
        offset += size;
        schema.fields.push_back(f);
    }
    // The integer reader of latin1Schema() would stop at the first dash and take '0001-01-01' for
    // 1, so the engine's own reader takes its place.
    schema.parseValue
        = [](std::string_view text, const paradox::Field& field) { return paradox::parseValue(text, field); };
    const QByteArray value = QByteArray::fromHex(stored);
    // The filters start with the field they test, so the first letters give the offset to store
    // the value at. The other two fields stay blank.
    const int at = filter.startsWith("Day") ? 0 : filter.startsWith("At") ? 4 : 8;
    std::vector<std::uint8_t> record(std::size_t(offset), 0);
    std::memcpy(record.data() + at, value.constData(), std::size_t(value.size()));

    try {
        const auto expr = parse(filter);
        QCOMPARE(compile(expr.get(), schema, Options{true, false})(record.data()), expected);
    } catch (const std::exception& e) {
        QFAIL(e.what()); // the constant was refused
    }
}

QTEST_GUILESS_MAIN(TestFilter)
#include "TestFilter.moc"

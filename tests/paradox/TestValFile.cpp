// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of reading the required flags from .VAL files: the samples, hand-built files and damaged ones.
#include "paradox/ValFile.h"

#include "paradox/Error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace paradox;

namespace {

// The macro and the suffix are joined as adjacent string literals at compile time, so the macro
// has to expand to a string literal.
const QString kTestData = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox");

// Writes the low BYTES bytes of V at AT, lowest first: 0xFFFF with two bytes gives FF FF. It
// overwrites in place, so AT + BYTES must already lie inside B, and BYTES is at most 4 because V
// has 32 bits.
void putLe(QByteArray& b, qsizetype at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * i));
}

// One check record of a hand-built file.
struct Check
{
    // Counted from 0 and used as an index into the four fields, so 0 to 3.
    int field = 0;
    bool required = false;
    bool lookup = false;
    // At most 3: the slots start at 0x0C and take four bytes each, so a fourth would land on the
    // picture's slot at 0x18.
    int values = 0; // how many of minimum, maximum and default follow
    QByteArray picture;
};

// A level 7 .VAL file for a table of Long, Alpha 10, BCD 2 decimals and Date fields with the given checks.
QByteArray buildVal(const QList<Check>& checks)
{
    // Bytes one stored value takes, by field. This can't be taken from the type pairs below: the
    // BCD pair carries 2, its decimals, while a BCD value fills 17 bytes.
    const int sizes[] = {4, 10, 17, 4};
    const char types[][2] = {{0x04, 4}, {0x01, 10}, {0x17, 2}, {0x02, 4}};
    QByteArray b(0x35, '\0');
    b[0] = 7;
    b[1] = 0x0B;
    b[2] = char(checks.size());
    for (const Check& c : checks) {
        // The fixed part of a record is 0x1C bytes. What follows it varies in length, so a reader
        // finds the next record only by adding up the parts that are present.
        QByteArray r(0x1C, '\0');
        r[0] = char(c.field);
        // The length counts the closing zero byte: "&&##" is stored as 5, and 0 means no picture.
        r[1] = char(c.picture.isEmpty() ? 0 : c.picture.size() + 1);
        r[2] = c.required ? 1 : 0;
        // The slot only has to be nonzero to mark its part as present. The number is no offset
        // into this file, whose parts simply follow one another: lookup name, values, picture.
        if (c.lookup)
            putLe(r, 0x04, 0x6B001234, 4);
        for (int v = 0; v < c.values; ++v)
            putLe(r, 0x0C + 4 * v, 0x6B005678, 4);
        if (!c.picture.isEmpty())
            putLe(r, 0x18, 0x6B009ABC, 4);
        if (c.lookup)
            r += QByteArray("LOOKUP.DB").leftJustified(0x50, '\0');
        for (int v = 0; v < c.values; ++v)
            r += QByteArray(sizes[c.field], char(0x80 + v)); // a value that would read as a record if misplaced
        if (!c.picture.isEmpty())
            r += c.picture + '\0';
        b += r;
    }
    // The field list starts right after the last record, so its offset is known only now. One Date
    // check with one value gives 0x35 + 0x1C + 4 = 0x55.
    putLe(b, 0x09, std::uint32_t(b.size()), 4);
    QByteArray footer(6, '\0');
    putLe(footer, 0, 4, 2);
    for (int i = 1; i <= 4; ++i)
        footer += char(i), footer += '\0';
    // The pairs have no closing zero, hence the explicit length.
    for (const auto& t : types)
        footer += QByteArray(t, 2);
    footer += QByteArray("T.DB").leftJustified(79, '\0');
    // The length is given because the text holds zero bytes; without it the array would end after
    // "Id".
    footer += QByteArray("Id\0Name\0Amount\0Born\0", 20);
    return b + footer;
}

// Returns an empty path if the file can't be opened. The bytes reach the disk when the QFile is
// destroyed on return, before the caller reads them.
QString writeVal(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.path() + "/T.VAL";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(bytes);
    return path;
}

} // namespace

using Edit = std::function<void(QByteArray&)>;

// Qt Test runs each private slot as a test, and calls the slot with the same name plus _data first
// to get its rows.
class TestValFile : public QObject
{
    Q_OBJECT

private slots:
    void readsTheSamples_data();
    void readsTheSamples();
    void walksOverEveryKindOfCheck_data();
    void walksOverEveryKindOfCheck();
    void missingFileHasNoChecks();
    void olderLayoutHasNoFlags();
    void rejectsDamagedFiles_data();
    void rejectsDamagedFiles();
};

void TestValFile::readsTheSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<bool>>("required");

    QTest::newRow("required logical with a default") << "samples/fields/logical.val" << QList<bool>{true};
    QTest::newRow("pictures, level 4") << "samples/db/AREACODE.VAL" << QList<bool>{false, false, false, false};
    QTest::newRow("pictures, short last block table")
        << "samples/areas/ZIPCODES.VAL" << QList<bool>{false, false, false};
    QTest::newRow("referential integrity only") << "samples/joins/A.VAL" << QList<bool>{false};
}

void TestValFile::readsTheSamples()
{
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, file);
    QFETCH(QList<bool>, required);
    // The number of expected flags doubles as the table's field count.
    const ValidityChecks checks = readValidityChecks((kTestData + "/" + file).toStdString(), int(required.size()));
    QCOMPARE(QList<bool>(checks.required.begin(), checks.required.end()), required);
}

void TestValFile::walksOverEveryKindOfCheck_data()
{
    QTest::addColumn<QList<Check>>("checks");
    QTest::addColumn<QList<bool>>("required");

    QTest::newRow("no checks") << QList<Check>{} << QList<bool>{false, false, false, false};
    QTest::newRow("required only") << QList<Check>{{1, true, false, 0, {}}} << QList<bool>{false, true, false, false};
    // The first record is followed by three Long values, 12 bytes, so the second starts at 0x35 +
    // 0x1C + 12 = 0x5D. The flag of field 3 is found only if all three are stepped over.
    QTest::newRow("after minimum, maximum and default")
        << QList<Check>{{0, false, false, 3, {}}, {3, true, false, 0, {}}} << QList<bool>{false, false, false, true};
    QTest::newRow("after a BCD default") << QList<Check>{{2, true, false, 1, {}}, {1, true, false, 0, {}}}
                                         << QList<bool>{false, true, true, false};
    QTest::newRow("after a picture") << QList<Check>{{1, false, false, 0, "&&##"}, {0, true, false, 0, {}}}
                                     << QList<bool>{true, false, false, false};
    QTest::newRow("after a lookup table")
        << QList<Check>{{0, true, true, 0, {}}, {3, true, false, 2, {}}} << QList<bool>{true, false, false, true};
    // The first record has every part: 0x1C + 80 for the lookup name + 3 * 10 for the Alpha values
    // + 3 for the picture, 141 bytes in all.
    QTest::newRow("everything at once") << QList<Check>{{1, true, true, 3, "*!"},
                                                        {2, false, false, 2, {}},
                                                        {0, true, false, 0, "#"}}
                                        << QList<bool>{true, true, false, false};
}

void TestValFile::walksOverEveryKindOfCheck()
{
    QFETCH(QList<Check>, checks);
    QFETCH(QList<bool>, required);
    QTemporaryDir dir;
    const ValidityChecks read = readValidityChecks(writeVal(dir, buildVal(checks)).toStdString(), 4);
    QCOMPARE(QList<bool>(read.required.begin(), read.required.end()), required);
}

// A table without a .VAL file is no error: the result still has one flag per field, all false.
void TestValFile::missingFileHasNoChecks()
{
    QTemporaryDir dir;
    const ValidityChecks checks = readValidityChecks((dir.path() + "/NONE.VAL").toStdString(), 3);
    QCOMPARE(checks.required, std::vector<bool>(3, false));
}

void TestValFile::olderLayoutHasNoFlags()
{
    QTemporaryDir dir;
    // The one check does require a field, so an all-false result shows that the changed byte 1
    // kept the record from being read.
    QByteArray bytes = buildVal({{1, true, false, 0, {}}});
    bytes[1] = 0x04;
    const ValidityChecks checks = readValidityChecks(writeVal(dir, bytes).toStdString(), 4);
    QCOMPARE(checks.required, std::vector<bool>(4, false));
}

void TestValFile::rejectsDamagedFiles_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("message");

    // The file edited: one check record (a required Date with a minimum) and the field list at 0x55.
    QTest::newRow("empty") << Edit([](QByteArray& b) { b.clear(); }) << "The file is shorter than its header.";
    QTest::newRow("cut in the header") << Edit([](QByteArray& b) { b.truncate(0x30); })
                                       << "The file is shorter than its header.";
    QTest::newRow("field list past the end")
        << Edit([](QByteArray& b) { putLe(b, 0x09, 0x7FFFFFF0, 4); }) << "The field list lies outside the file.";
    QTest::newRow("field list in the header")
        << Edit([](QByteArray& b) { putLe(b, 0x09, 0x10, 4); }) << "The field list lies outside the file.";
    QTest::newRow("field list cut short")
        << Edit([](QByteArray& b) { b.truncate(0x55 + 10); }) << "The field list lies outside the file.";
    // An offset equal to the file's size leaves no byte for the list.
    QTest::newRow("field list at the very end")
        << Edit([](QByteArray& b) { putLe(b, 0x09, std::uint32_t(b.size()), 4); })
        << "The field list lies outside the file.";
    QTest::newRow("absurd field count") << Edit([](QByteArray& b) { putLe(b, 0x55, 0xFFFF, 2); })
                                        << "The checks are for 65535 fields; the table has 4.";
    // The file counts fields from 0 and the message from 1, so a stored 9 is reported as 10.
    QTest::newRow("a record for field 10")
        << Edit([](QByteArray& b) { b[0x35] = 9; }) << "Check record 1 names field 10.";
    // The second record would have to start at 0x55, where the field list begins. The row with 255
    // records stops at the same place.
    QTest::newRow("more records than space")
        << Edit([](QByteArray& b) { b[2] = 2; }) << "Check record 2 runs past its part of the file.";
    QTest::newRow("255 records") << Edit([](QByteArray& b) { b[2] = char(255); })
                                 << "Check record 2 runs past its part of the file.";
    QTest::newRow("picture past the field list")
        << Edit([](QByteArray& b) { b[0x35 + 1] = char(200), putLe(b, 0x35 + 0x18, 1, 4); })
        << "Check record 1 runs past its part of the file.";
    // Marks a second value as present. The minimum already ends at 0x55, so four more bytes would
    // reach into the field list.
    QTest::newRow("values run into the field list")
        << Edit([](QByteArray& b) { putLe(b, 0x35 + 0x10, 1, 4); }) << "Check record 1 runs past its part of the file.";
    QTest::newRow("larger than any check file")
        << Edit([](QByteArray& b) { b.resize(5 * 1024 * 1024); }) << "The file is too large.";
}

void TestValFile::rejectsDamagedFiles()
{
    QFETCH(Edit, edit);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QByteArray bytes = buildVal({{3, true, false, 1, {}}});
    // The edits use fixed offsets, so the layout they rely on is checked before the damage is
    // done.
    QCOMPARE(bytes.size(), qsizetype(0x55 + 6 + 8 + 8 + 79 + 20));
    edit(bytes);
    const QString path = writeVal(dir, bytes);
    try {
        readValidityChecks(path.toStdString(), 4);
        QFAIL("a damaged file was read");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::Corrupt);
        // The whole text is compared: the general line, the row's message and the file's path.
        QCOMPARE(QString::fromStdString(e.what()), "Corrupt or missing .VAL file.\n" + message + "\nFile: " + path);
    }
}

// Runs without a GUI application. The .moc include below is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestValFile)
#include "TestValFile.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Interoperability with pxlib: tables pxlib writes read here with the same values, and tables we write (after
// inserts, updates and deletes that split and free blocks) read by pxlib with the same values and index entries.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/FieldList.h"

#include "contacts/TextTable.h"

#include "paradox/Table.h"
#include "tests/support/FileSystems.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Result of one pxtool run. The defaults stand for a run that never finished, so a caller that
// tests code for 0 treats a failed start, a timeout and a crash as failures alike.
struct Tool
{
    // -1 means that the process did not start or did not end in time, -2 that it crashed; other
    // values are pxtool's own exit code.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs pxtool to its end and collects both output streams. QProcess buffers what the child prints
// while waitForFinished runs, so a long dump does not block the child and can be read after it has
// ended.
Tool pxtool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(PXTOOL_PATH), args);
    Tool result;
    // False both when the program could not be started and when two minutes (120000 ms) have
    // passed. The QProcess destructor then ends a child that is still running, and the caller gets
    // code -1 with empty output.
    if (!process.waitForFinished(120000))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The table as the engine reads it, in the text form pxtool prints: header row, then a row per record.
QByteArray engineDump(const std::string& path, const std::string& password = {})
{
    paradox::OpenOptions options;
    options.readOnly = true;
    // An empty password leaves the list of passwords empty instead of adding an empty one, so a
    // protected table is opened as if none had been given. Errors of open are not caught here:
    // protectedTablesReadBackInBoth relies on the exception reaching it.
    if (!password.empty())
        options.passwords = {password};
    const auto table = paradox::Table::open(path, options);
    std::ostringstream out;
    std::vector<std::string> cells;
    for (const paradox::Field& field : table->fields())
        cells.push_back(field.name);
    contacts::writeRow(out, cells, contacts::TextFormat::Tsv);
    for (auto row = table->first(); row; row = table->next(*row)) {
        const std::vector<paradox::Value> values = table->values(table->record(*row));
        cells.clear();
        // Values come in field order, so values[i] is formatted by the definition of field i. The
        // text must match pxtool's byte for byte, because the tests compare whole dumps.
        for (std::size_t i = 0; i < values.size(); ++i)
            cells.push_back(paradox::formatValue(values[i], table->fields()[i]));
        contacts::writeRow(out, cells, contacts::TextFormat::Tsv);
    }
    return QByteArray::fromStdString(out.str());
}

// The data blocks of the table in table order, each with its record count, as the engine walks them.
QList<QPair<int, int>> engineBlocks(const std::string& path, const std::string& password = {})
{
    paradox::OpenOptions options;
    options.readOnly = true;
    if (!password.empty())
        options.passwords = {password};
    const auto table = paradox::Table::open(path, options);
    QList<QPair<int, int>> blocks;
    // Records arrive in table order, so those of one block follow each other and a change of block
    // number starts a new pair. Rows in blocks 1, 1, 3 give (1, 2), (3, 1). A block without
    // records yields no pair.
    for (auto row = table->first(); row; row = table->next(*row)) {
        if (blocks.isEmpty() || blocks.last().first != int(row->block))
            blocks.append({int(row->block), 0});
        ++blocks.last().second;
    }
    return blocks;
}

// pxlib's level-1 index entries: data block and record count.
QList<QPair<int, int>> pxlibLevelOneEntries(const QByteArray& indexOutput)
{
    QList<QPair<int, int>> entries;
    // An entry line has exactly three tab-separated parts: level, block number and record count.
    // The rest, such as entries of higher index levels, is passed over. The order of the lines is
    // kept, since it is compared with the chain order engineBlocks returns.
    for (const QByteArray& line : indexOutput.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 3 && parts[0] == "1")
            entries.append({parts[1].toInt(), parts[2].toInt()});
    }
    return entries;
}

// Finds the file beside the table that has the same base name and the given extension, in upper or
// lower case: for SECRET.DB and "px" it tries SECRET.PX, then SECRET.px. The result is empty when
// neither exists, which callers use to tell whether there is an index or a memo file at all.
std::optional<QString> companion(const QString& table, const QString& extension)
{
    const QFileInfo info(table);
    for (const QString& candidate : {extension.toUpper(), extension.toLower()}) {
        const QString path = info.dir().filePath(info.completeBaseName() + "." + candidate);
        if (QFile::exists(path))
            return path;
    }
    return std::nullopt;
}

// The table as pxlib reads it, with its .MB passed along when there is one. A failed run only
// prints a warning and returns what was printed up to then, so callers must check the text, for
// instance by its number of lines.
QByteArray pxlibDump(const QString& table)
{
    QStringList args = {"dump", table};
    if (const auto blob = companion(table, "mb"))
        args << "--blob" << *blob;
    const Tool dump = pxtool(args);
    if (dump.code != 0)
        qWarning("pxtool dump failed: %s", dump.err.constData());
    return dump.out;
}

// Italian text with the accents code pages 850 and 1252 both hold.
const char* const names[] = {"Niccolò",
                             "Ilaria",
                             "Gianluca",
                             "Mattia",
                             "Chiara",
                             "Nicolò",
                             "Zoë",
                             "Città",
                             "Perché",
                             "Più",
                             "Òscar",
                             "Àgata",
                             "Ève",
                             "Ümit",
                             "façade",
                             "naïve"};

// Text that depends only on N: a name from the list and the number, cut to WIDTH characters. The
// number keeps texts with the same name apart.
std::string textOf(int n, std::size_t width)
{
    // The remainder of a negative number is negative in C++, so 16 is added before the second
    // remainder. For n = -3997 the first gives -13, then 3, hence "Mattia -3997".
    std::string text = std::string(names[(n % 16 + 16) % 16]) + " " + std::to_string(n);
    // Cut to WIDTH characters (not bytes) so that the text fits the field once stored in one byte each.
    std::size_t chars = 0, at = 0;
    // Steps over whole characters: a lead byte of the form 110xxxxx takes two bytes, another byte
    // one. This suffices because the names hold no longer UTF-8 sequences. textOf(0, 7) keeps
    // "Niccolò", which is 7 characters in 8 bytes.
    while (at < text.size() && chars < width) {
        at += (static_cast<unsigned char>(text[at]) & 0xE0) == 0xC0 ? 2 : 1;
        ++chars;
    }
    return text.substr(0, at);
}

// Memo text whose length is picked by N from six sizes between 0 and 3000 bytes, so that
// neighbouring records have memos of very different size. N must not be negative, as it indexes
// the table of lengths.
std::string memoOf(int n)
{
    static const std::size_t lengths[] = {0, 6, 90, 700, 3000, 15};
    const std::size_t length = lengths[n % 6];
    std::string text;
    // Adds pieces until the text is long enough, with a line break where the length so far divides
    // by 3 and a space elsewhere. memoOf(1) wants 6 bytes, builds "Ilaria 1" and a line break, and
    // is cut to "Ilaria".
    while (text.size() < length)
        text += textOf(n, 20) + (text.size() % 3 ? " " : "\r\n");
    // The cut may fall on the second byte of an accented letter. It then moves back to the lead
    // byte, so the text can be a byte shorter than asked but stays valid UTF-8.
    std::size_t cut = length;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return text.substr(0, cut);
}

// Bytes that depend on N and on their position. With N not negative, the remainder lies in 0 to
// 250 and adding 1 gives 1 to 251, so no byte is zero.
paradox::Bytes bytesOf(int n, std::size_t length)
{
    paradox::Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((n * 31 + int(i) * 7 + 1) % 251 + 1);
    return bytes;
}

// A value for FIELD in record N; variant V changes it for updates. Key fields get N itself, so keys are unique.
paradox::Value sampleValue(const paradox::Field& field, int n, int v)
{
    using paradox::FieldType;
    // Each variant shifts the number by 1000, so an update of record 5 with variant 1 takes the
    // values of number 1005. Keys below use n and not m, hence a record has the same key in each
    // variant.
    const int m = n + v * 1000;
    // One number in eleven gives a blank: 5, 16, 27 and so on. Key fields are left out because
    // several blank keys would be equal.
    if (!field.isKey && m % 11 == 5 && field.type != FieldType::AutoInc)
        return std::monostate(); // some blanks everywhere
    switch (field.type) {
    case FieldType::Alpha:
        if (field.isKey) {
            char key[16];
            // Zero padding makes text order agree with number order. In an A6 key field number 42
            // becomes "K00042", which fills the field exactly; a narrower field would cut off the
            // last digits, and keys could then repeat.
            std::snprintf(key, sizeof key, "K%05d", n);
            return std::string(key).substr(0, std::size_t(field.size));
        }
        return textOf(m, std::size_t(field.size));
    case FieldType::Memo:
        return m % 6 == 0 ? paradox::Value(std::monostate()) : paradox::Value(memoOf(m));
    case FieldType::Short:
        // The remainder lies in 0 to 65534, so the result stays between -32767 and 32767. For m =
        // 1000 it is 37000 - 32767 = 4233.
        return std::int64_t(field.isKey ? n : (m * 37) % 65535 - 32767);
    case FieldType::Long:
        return std::int64_t(field.isKey ? n : m * 7919 - 1000000);
    case FieldType::AutoInc:
        // No number is given, even for a key field: the table has to supply the next one itself
        // when the record is inserted.
        return std::monostate();
    case FieldType::Number:
        // Multiples of a quarter, here and for Currency, are exact in binary, so no rounding can
        // make the two programs print different digits.
        return m * 1.25 - 100.5;
    case FieldType::Currency:
        return m * 0.25;
    case FieldType::Logical:
        return m % 2 == 0;
    case FieldType::Date:
        return paradox::Date{730000 + m * 13};
    case FieldType::Time:
        return paradox::Time{(m * 61001) % 86400000};
    case FieldType::Timestamp:
        // A count of milliseconds: the day number times 86400000, plus a time within that day. The
        // day part is computed as a double because the product does not fit 32 bits.
        return paradox::Timestamp{(730000.0 + m) * 86400000.0 + (m * 1001) % 86400000};
    case FieldType::Bcd: {
        // The fraction is padded to the field's number of decimals. With 2 decimals and m = 105
        // the whole part is 735 - 300 = 435 and the last digit 5, giving "435.05"; with m = 3 the
        // value is negative, "-279.03".
        std::string text = std::to_string(m * 7 - 300);
        if (field.decimals > 0)
            text += "." + std::string(std::size_t(field.decimals - 1), '0') + std::to_string(m % 10);
        return paradox::Bcd{text};
    }
    case FieldType::Bytes:
        return bytesOf(m, std::size_t(field.size));
    case FieldType::Blob:
    case FieldType::Ole:
        // One number in five is blank. Others have 3, 903 or 1803 bytes by the remainder of m by
        // 3, so an update that changes the number often changes the size too: m = 4 gives 903
        // bytes, m = 1004 gives 1803.
        return m % 5 == 0 ? paradox::Value(std::monostate()) : paradox::Value(bytesOf(m, std::size_t(m % 3 * 900 + 3)));
    default:
        return std::monostate();
    }
}

// One value for each field, in field order, as insert and update take them. The same table layout,
// N and V give the same record again.
std::vector<paradox::Value> sampleRecord(const paradox::Table& table, int n, int v)
{
    std::vector<paradox::Value> values;
    for (const paradox::Field& field : table.fields())
        values.push_back(sampleValue(field, n, v));
    return values;
}

// Row ids in table order, listed at the time of the call. Inserts and deletes can split or free
// blocks and so shift records, which is why the tests call this again before they pick a row by
// position.
std::vector<paradox::RowId> allRows(paradox::Table& table)
{
    std::vector<paradox::RowId> rows;
    for (auto row = table.first(); row; row = table.next(*row))
        rows.push_back(*row);
    return rows;
}

} // namespace

// Each test works on files in a directory of its own and compares text dumps: pxlib's, got by
// running pxtool, and the engine's, got by engineDump or the export command. Slots ending in _data
// supply the rows for the slot of the same name.
class TestInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readsTablesPxlibWrote_data();
    void readsTablesPxlibWrote();

    void pxlibReadsTablesWeWrite_data();
    void pxlibReadsTablesWeWrite();
    void pxlibReadsATableWithAnUndoneAppend();

    void protectedTablesReadBackInBoth_data();
    void protectedTablesReadBackInBoth();

    void exportsPublicTablesAsPxlibReadsThem_data();
    void exportsPublicTablesAsPxlibReadsThem();

    void pxlibReadsRepairedTables_data();
    void pxlibReadsRepairedTables();

private:
    QString file(const QString& name) const { return m_dir->filePath(name); }
    // Writes pxtool's inputs: the field list to table.design, the rows to rows.tsv.
    void writeDesign(const QByteArray& design, const QByteArray& rows);
    // Replaced by init before each data row; QTemporaryDir deletes its files when destroyed, so no
    // row sees the tables of another.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test runs no test function when this one fails, so an absent pxtool is reported once, with
// its path, and not as a failure of each row.
void TestInterop::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(PXTOOL_PATH)), PXTOOL_PATH);
}

void TestInterop::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The file names are fixed: the tests pass table.design and rows.tsv to pxtool create. QFile
// writes the bytes as they are, without translating line ends, because pxtool reads the tabs and
// line feeds as separators.
void TestInterop::writeDesign(const QByteArray& design, const QByteArray& rows)
{
    for (const auto& [name, content] : {std::pair{QStringLiteral("table.design"), design}, {"rows.tsv", rows}}) {
        QFile out(file(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
}

void TestInterop::readsTablesPxlibWrote_data()
{
    QTest::addColumn<QByteArray>("design"); // pxtool's field list: NAME<TAB>CODE a line
    QTest::addColumn<QByteArray>("rows"); // TSV with a header row; \N is blank
    QTest::addColumn<int>("codePage");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("blockKb");

    const QByteArray everyType = "Code\tA8*\nName\tA30\nBorn\tD\nSmall\tS\nBig\tI\nPrice\t$\nRatio\tN\nFlag\tL\n"
                                 "Notes\tM12\nStart\tT\nStamp\t@\nDec\t#2\nRaw\tY4\nSeq\t+\nBin\tB0\nFmt\tF4\n";
    const QByteArray everyTypeRows
        = "Code\tName\tBorn\tSmall\tBig\tPrice\tRatio\tFlag\tNotes\tStart\tStamp\tDec\tRaw\tSeq\tBin\tFmt\n"
          "C003\tNiccolò Città\t1996-05-04\t-1\t2147483647\t12.5\t-0.125\ttrue\tshort memo\t08:30:00\t"
          "2020-02-01 01:00:01.250\t-123.45\t01020304\t\\N\tcafe\t07000000\n"
          "C001\tZoë O'Brien\t0100-01-01\t-32767\t-2147483647\t-3.75\t1e300\tfalse\t"
          "a memo that is longer than its twelve byte leader\\r\\nand a second line\t23:59:59.999\t1999-12-31 "
          "23:59:59\t"
          "0.05\tff00ff00\t\\N\t\\N\t\\N\n"
          "C002\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t10\t\\N\t\\N\n"
          "C010\tPerché più\t9999-12-31\t32767\t1\t0\t0\t\\N\t"
        + QByteArray(3000, 'X')
        + "\t00:00:00.001\t0001-01-01 00:00:00\t99999999999999999999999999999.99\t"
          "00000001\t\\N\t"
        + QByteArray(3000, '0').replace("00", "a5") + "\t\\N\n";
    QTest::newRow("every type pxlib writes, keyed, 1252") << everyType << everyTypeRows << 1252 << 7 << 2;
    // Without the asterisk Code is no longer a key. readsTablesPxlibWrote looks for that asterisk
    // to decide whether to ask for an index, so this row is written without a .PX.
    QByteArray unkeyed = everyType;
    unkeyed.replace("A8*", "A8");
    QTest::newRow("every type, unkeyed, level 5, 850") << unkeyed << everyTypeRows << 850 << 5 << 2;

    const QByteArray contactSpec = "Nome\tA20\nCognome\tA30\nTelefono\tA20\nTelefonoCell\tA20\ne-mail\tA50\n"
                                   "Note\tA100\nTelefonoAltro\tA20\n";
    const QByteArray contactRows = "Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n"
                                   "Mario\tRossi\t06 1234567\t347 1234567\tmario.rossi@example.com\t"
                                   "Collega d'ufficio\t\\N\n"
                                   "Nicolò\tD'Angelo\t\\N\t\\N\t\\N\tPerché no? «citazione» € \"sì\"\t\\N\n"
                                   "ANNA\tverdi\t+39 055 111222\t\\N\tanna@example.net\ttab\\there\t\\N\n"
                                   "12345678901234567890\t123456789012345678901234567890\t\\N\t\\N\t\\N\t"
        + QByteArray(100, 'z') + "\t\\N\n";
    // Rows 4 and 5 reach about 2147483647 days, or 5.88 million years, either side of year 1, the
    // range of a signed 32-bit day count. At that distance a double holding milliseconds moves in
    // steps of 32, which is why the last moment of the day is 23:59:59.968 and not .999.
    QTest::newRow("dates, times and timestamps at the ends of their range")
        << QByteArray("Id\tI*\nDay\tD\nAt\tT\nStamp\t@\n")
        << QByteArray("Id\tDay\tAt\tStamp\n"
                      "1\t-001-12-31\t00:00:00.001\t-001-12-31 01:00:00\n"
                      "2\t0000-01-01\t23:59:59.999\t0000-12-30 23:59:59.999\n"
                      "3\t0000-12-31\t12:00:00\t0000-12-31 00:00:00\n"
                      "4\t5879611-07-11\t00:00:01\t5879611-07-11 23:59:59.968\n"
                      "5\t-5879610-06-23\t\\N\t-5879610-06-23 00:00:00\n"
                      "6\t9999-12-31\t23:59:59\t9999-12-31 23:59:59.999\n")
        << 1252 << 7 << 2;
    QTest::newRow("contacts, 1252, accents and symbols") << contactSpec << contactRows << 1252 << 7 << 2;
    QByteArray dosRows = contactRows;
    // Code page 850 has no euro sign, so the text could not be stored and read back unchanged. The
    // accents and the angle quotes exist in both code pages and stay.
    dosRows.replace("€", "EUR");
    QTest::newRow("contacts, 850, level 5") << contactSpec << dosRows << 850 << 5 << 1;

    QByteArray manyRows = "Num\tLabel\n";
    // Numbers from -4000 to 4997 in steps of 3, so negative and positive keys both occur and must
    // sort as signed values.
    std::vector<int> numbers(3000);
    for (int i = 0; i < 3000; ++i)
        numbers[std::size_t(i)] = i * 3 - 4000;
    // Shuffled, so that the input is not already in key order; the fixed seed gives the same order
    // on each run. At 24 bytes a record a 1 KB block holds at most 42, so 3000 records need more
    // than 70 blocks.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    for (int n : numbers)
        manyRows += QByteArray::number(n) + "\t" + QByteArray::fromStdString(textOf(n, 20)) + "\n";
    QTest::newRow("keyed Long, 1 KB blocks, 2-level index")
        << QByteArray("Num\tI*\nLabel\tA20\n") << manyRows << 1252 << 7 << 1;

    // The rows are out of order in both key fields and repeat the Short 2 with three codes, so the
    // second field decides their order. "A", "AB" and "B" also test a code that is the beginning
    // of another.
    QTest::newRow("composite key Short + Alpha")
        << QByteArray("Kind\tS*\nCode\tA6*\nWhat\tA10\n")
        << QByteArray("Kind\tCode\tWhat\n2\tB\tsecond\n-5\tZZ\tfirst\n2\tA\tthird\n2\tAB\tfourth\n10\tA\tlast\n")
        << 1252 << 7 << 2;

    // The memos range from blank through one that fits the 20-byte leader to 300 and 5000 bytes,
    // which do not, and the last one holds line breaks and accents.
    QTest::newRow("memos keyed by autoincrement, 850")
        << QByteArray("Id\t+*\nNome\tA20\nNote\tM20\n")
        << QByteArray("Id\tNome\tNote\n1\tblank\t\\N\n2\tin leader\tcorto\n3\tsmall block\t") + QByteArray(300, 'm')
            + "\n4\tlarge block\t" + QByteArray(5000, 'g')
            + "\n5\tlines\tuno\\r\\ndue\\r\\n"
              "tre è più\n"
        << 850 << 7 << 2;
}

void TestInterop::readsTablesPxlibWrote()
{
    QFETCH(QByteArray, design);
    QFETCH(QByteArray, rows);
    QFETCH(int, codePage);
    QFETCH(int, level);
    QFETCH(int, blockKb);

    writeDesign(design, rows);

    QStringList args = {"create",
                        file("PXLIB.DB"),
                        file("table.design"),
                        file("rows.tsv"),
                        "-c",
                        QString::number(codePage),
                        "-v",
                        QString::number(level),
                        "-b",
                        QString::number(blockKb)};
    // A blob file is asked for only if some field type needs one. The tab in front ties the match
    // to the type code, so a field name that begins with M, B or F does not count.
    if (design.contains("\tM") || design.contains("\tB") || design.contains("\tF"))
        args << "--blob" << file("PXLIB.MB");
    if (design.contains('*'))
        args << "--index" << file("PXLIB.PX");
    const Tool created = pxtool(args);
    QVERIFY2(created.code == 0, created.err.constData());

    // The engine is compared with what pxlib reads back, not with the input rows, because the
    // order and the spelling of values may differ from the input. Counting lines first makes a
    // failed or short dump show up as such; line breaks inside memos are written as escapes, so
    // each record is one line.
    const QByteArray expected = pxlibDump(file("PXLIB.DB"));
    QCOMPARE(expected.count('\n'), rows.count('\n')); // pxlib reads back every row it wrote
    QCOMPARE(engineDump(file("PXLIB.DB").toStdString()), expected);
}

void TestInterop::pxlibReadsTablesWeWrite_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<int>("blockKb");
    QTest::addColumn<int>("records");

    QTest::newRow("contact table, unkeyed") << "Nome A20, Cognome A30, Telefono A20, TelefonoCell A20, e-mail A50, "
                                               "Note A100, TelefonoAltro A20"
                                            << 7 << 1252 << 2 << 400;
    QTest::newRow("contact table, level 4, 850") << "Nome A20, Cognome A30, Note M30" << 4 << 850 << 2 << 300;
    QTest::newRow("keyed Long with memo") << "Id I*, Nome A20, Note M20" << 7 << 1252 << 1 << 600;
    QTest::newRow("keyed Alpha, level 5, 850") << "Codice A6*, Città A30, Piano S" << 5 << 850 << 1 << 500;
    QTest::newRow("every type, keyed by autoincrement")
        << "Id +*, Name A12, Born D, Small S, Big I, Price $, Ratio N, Flag L, Notes M10, Start T, Stamp @, "
           "Dec #2, Raw Y3, Bin B4, Thing O0"
        << 7 << 1252 << 2 << 150;
}

void TestInterop::pxlibReadsTablesWeWrite()
{
    QFETCH(QString, fields);
    QFETCH(int, level);
    QFETCH(int, codePage);
    QFETCH(int, blockKb);
    QFETCH(int, records);

    const std::string path = file("OURS.DB").toStdString();
    paradox::TableSpec design = pennadexdb::parseFieldList(fields.toStdString());
    // The data rows give the level as one digit while the spec takes it times ten: 7 becomes 70.
    design.level = level * 10;
    design.codePage = codePage;
    design.blockSizeKb = blockKb;
    paradox::Table::create(path, design);
    {
        // The table lives in this block only, so it is closed before pxlib and the check command
        // open the same file.
        const auto table = paradox::Table::open(path);
        const bool keyed = design.keyFields > 0;
        std::vector<int> order(static_cast<std::size_t>(records));
        for (int i = 0; i < records; ++i)
            order[std::size_t(i)] = i;
        std::mt19937 random(42);
        if (keyed)
            std::shuffle(order.begin(), order.end(), random); // inserts all over the key range split blocks
        for (int n : order) {
            std::optional<paradox::RowId> before;
            // Number 0 is always appended first, so there is a middle row when number 1 arrives.
            // Number 1 goes before record 0, and later every third record lands before the row at
            // half the current count.
            if (!keyed && n % 3 == 1) { // unkeyed: some inserts in the middle, the rest appended
                const auto rows = allRows(*table);
                before = rows[rows.size() / 2];
            }
            table->insert(sampleRecord(*table, n, 0), before);
        }
        // Updates: every fifth record gets other values (memos and blobs change size and place).
        for (std::size_t i = 0; i < std::size_t(records); i += 5) {
            // The index i is a position in the table and not the number the record was inserted
            // with. Rows are listed again on each round because the update before may have moved
            // them; updates do not change the count, so position i exists.
            const auto rows = allRows(*table);
            const auto stored = table->record(rows[i]);
            // A copy of the stored bytes, which update gets as the record it should find there.
            // The new values are built from the same copy.
            const std::vector<std::uint8_t> expected(stored.begin(), stored.end());
            std::vector<paradox::Value> values = table->values(expected);
            const std::vector<paradox::Value> changed = sampleRecord(*table, int(i), 1);
            // Starts after the key fields, so the record keeps its own key. The changed key values
            // would belong to number i, which may already be another record's.
            for (std::size_t f = std::size_t(design.keyFields); f < values.size(); ++f)
                values[f] = changed[f];
            table->update(rows[i], expected, values);
        }
        // Deletes: a run in the middle (whole blocks free up) and every seventh record elsewhere.
        int removed = 0;
        for (;;) {
            const auto rows = allRows(*table);
            // An index past the end means that there is nothing left to delete, and it stays so
            // once both quotas are used up.
            std::size_t victim = rows.size();
            // Deleting at a third of the shrinking table removes one connected run: with 400
            // records the position slides from 133 down to 100 during the first 100 deletes. The
            // next 40 take position removed * 7 modulo the count, starting with 700 % 300 = 100.
            const std::size_t start = rows.size() / 3;
            if (removed < records / 4)
                victim = start;
            else if (removed < records / 4 + records / 10)
                victim = (std::size_t(removed) * 7) % rows.size();
            if (victim >= rows.size())
                break;
            const auto stored = table->record(rows[victim]);
            table->remove(rows[victim], std::vector<std::uint8_t>(stored.begin(), stored.end()));
            ++removed;
        }
        // And a few more inserts, which reuse the freed blocks.
        for (int n = records; n < records + records / 10; ++n)
            table->insert(sampleRecord(*table, n, 2));
    }

    QVERIFY(engineBlocks(path).size() > 2); // the writes above ran over several blocks
    const QByteArray ours = engineDump(path);
    const QByteArray theirs = pxlibDump(file("OURS.DB"));
    // One header line plus the records left. For 400 records that is 1 + 400 - 100 - 40 + 40 =
    // 301. Checked apart from the text so that records lost or doubled on both sides would still
    // be noticed.
    QCOMPARE(theirs.count('\n'), 1 + records - records / 4 - records / 10 + records / 10);
    QCOMPARE(theirs, ours);

    if (design.keyFields > 0) {
        // Each first-level entry must name the data block and its record count, in the same order
        // as the chain. Splits, frees and reuse of blocks all have to be carried over into the
        // index for this to hold.
        const Tool index = pxtool({"index", file("OURS.DB"), *companion(file("OURS.DB"), "px")});
        QVERIFY2(index.code == 0, index.err.constData());
        QCOMPARE(pxlibLevelOneEntries(index.out), engineBlocks(path));
    }

    std::istringstream in;
    std::ostringstream out, err;
    const int checked = pennadexdb::run({"check", path}, {in, out, err});
    QVERIFY2(checked == pennadexdb::ExitOk, out.str().c_str());
}

// An append cut short by a crash and undone leaves the .DB with zeroed blocks past the header's count (the file
// never shrinks). pxlib reads the table as we do, and check finds nothing wrong.
void TestInterop::pxlibReadsATableWithAnUndoneAppend()
{
    const std::string path = file("CUT.DB").toStdString();
    paradox::Table::create(path, pennadexdb::parseFieldList("Nome A20, Cognome A30, Note M20"));
    {
        const auto table = paradox::Table::open(path);
        for (int n = 0; n < 50; ++n) // two full blocks of 25 records of 80 bytes
            table->insert(sampleRecord(*table, n, 0));
    }
    const QByteArray before = engineDump(path);
    // Opens the table anew on each call, because it runs twice on the same starting state: first
    // here to record its steps, then in the child process to be cut short.
    const auto append = [&] {
        const auto table = paradox::Table::open(path);
        table->insert(sampleRecord(*table, 1000, 1));
        return table->info().fileBlocks;
    };
    // The steps of the append that adds a block, on a copy: the header is the last .DB write before its sync.
    QDir().mkpath(file("copy"));
    // The first append changes CUT.DB and CUT.MB themselves. They are put back from these copies
    // afterwards, so that the second append takes the same steps in the same order.
    for (const char* name : {"CUT.DB", "CUT.MB"})
        QVERIFY(QFile::copy(file(name), file(QString("copy/") + name)));
    // The step to stop at is the largest 64-bit number, which the append does not reach. It
    // therefore runs to its end while its steps are recorded. The two blocks are full, so it has
    // to add a third.
    paradox::faults::arm(paradox::faults::Action::Kill, ~std::uint64_t{0});
    QCOMPARE(append(), 3u);
    const std::vector<paradox::faults::Step> steps = paradox::faults::steps();
    paradox::faults::disarm();
    std::size_t headerWrite = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].path.extension() != ".DB")
            continue;
        if (steps[i].kind == paradox::faults::StepKind::Sync)
            break;
        // Position counted from 1 over all recorded steps, those on other files included: if the
        // last .DB step before the sync is steps[6], this is 7. The search ends at the first sync
        // of the .DB file, since later writes come after the header.
        headerWrite = i + 1;
    }
    for (const char* name : {"CUT.DB", "CUT.MB"}) {
        QVERIFY(QFile::remove(file(name)));
        QVERIFY(QFile::copy(file(QString("copy/") + name), file(name)));
    }
    const qint64 sizeBefore = QFileInfo(file("CUT.DB")).size();

    const pid_t pid = ::fork();
    // The kill ends the whole process, so the append runs in a child. If it does not strike,
    // _exit(0) gives a status that the check below rejects. _exit also keeps the child from
    // running destructors, which would delete the temporary directory the parent still uses.
    if (pid == 0) {
        paradox::faults::arm(paradox::faults::Action::Kill, headerWrite);
        append();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == paradox::faults::kKilledExit);
    // This open performs the recovery and must come before the dumps, which expect the table as it
    // was before the append.
    QCOMPARE(paradox::Table::open(path)->recovery(), paradox::Recovery::Undone);
    // Shows that the append had reached the file before it was stopped, so the dumps below are
    // taken from a file with unused space at its end.
    QVERIFY(QFileInfo(file("CUT.DB")).size() > sizeBefore);
    QCOMPARE(engineDump(path), before);
    QCOMPARE(pxlibDump(file("CUT.DB")), before);
    std::istringstream in;
    std::ostringstream out, err;
    QVERIFY2(pennadexdb::run({"check", path}, {in, out, err}) == pennadexdb::ExitOk, out.str().c_str());
}

void TestInterop::protectedTablesReadBackInBoth_data()
{
    QTest::addColumn<QByteArray>("design"); // pxtool's field list; empty: start from SAMPLE
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("sample"); // a protected table written by other software, with its .MB
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("options"); // pxtool's

    const QByteArray contacts = "Nome\tA20\nCognome\tA30\nTelefono\tA20\nNote\tA100\n";
    QByteArray contactRows = "Nome\tCognome\tTelefono\tNote\n";
    for (int i = 0; i < 40; ++i)
        contactRows += QByteArray::fromStdString(textOf(i, 20)) + "\tRossi " + QByteArray::number(i) + "\t06 "
            + QByteArray::number(1000 + i) + "\t" + (i % 3 ? QByteArray("nota è più") : QByteArray("\\N")) + "\n";
    QTest::newRow("pxlib writes an unkeyed table, 1252")
        << contacts << contactRows << QString() << "secret" << QStringList{"-b", "1"};
    // The password has an accented letter and spaces, so both programs must turn it into the same
    // bytes under code page 850.
    QTest::newRow("pxlib writes a keyed table, level 5, 850")
        << QByteArray("Codice\tI*\nNome\tA20\nPrezzo\t$\n")
        << QByteArray("Codice\tNome\tPrezzo\n7\tsette\t7.5\n3\ttre\t\\N\n11\tundici\t-1\n") << QString()
        << "Pàssword lunga 1" << QStringList{"-v", "5", "-c", "850", "-b", "1"};
    QTest::newRow("a protected table with memos, level 4")
        << QByteArray() << QByteArray() << "samples/encrypt/encryptedmemo"
        << "123" << QStringList();
}

// Protected tables: pxlib's read here (and refused without their password), and after our inserts, updates and
// deletes with the password, pxlib reads the same records back; what we wrote is enciphered on disk.
void TestInterop::protectedTablesReadBackInBoth()
{
    QFETCH(QByteArray, design);
    QFETCH(QByteArray, rows);
    QFETCH(QString, sample);
    QFETCH(QString, password);
    QFETCH(QStringList, options);
    const std::string secret = password.toStdString();
    const QString table = file("SECRET.DB");
    const std::string path = table.toStdString();

    if (design.isEmpty()) {
        const QString from = PENNADEX_SHARED_TESTDATA "/paradox/" + sample;
        QVERIFY(QFile::copy(from + ".db", table));
        QVERIFY(QFile::copy(from + ".mb", file("SECRET.MB")));
        // QFile::copy also copies the permissions. The test writes to these files, so a sample
        // stored as read-only has to be made writable.
        for (const QString& name : {table, file("SECRET.MB")})
            QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        writeDesign(design, rows);
        QStringList args = {"create", table, file("table.design"), file("rows.tsv"), "--password", password};
        if (design.contains('*'))
            args << "--index" << file("SECRET.PX");
        args << options;
        const Tool created = pxtool(args);
        QVERIFY2(created.code == 0, created.err.constData());
    }

    // Read here: refused without the password or with a wrong one, the same records with it.
    for (const std::string& wrong : {std::string(), secret + "x"}) {
        try {
            engineDump(path, wrong);
            QFAIL("opened without the right password");
        } catch (const paradox::Error& e) {
            QCOMPARE(e.code(), paradox::ErrorCode::PasswordRequired);
        }
    }
    // pxtool gets no password for the dump and is still expected to print the records. Only the
    // engine asks for it, so its dump with the password is compared with this one.
    const QByteArray theirs = pxlibDump(table);
    QVERIFY(theirs.count('\n') > 1);
    QCOMPARE(engineDump(path, secret), theirs);

    // Written here, read there.
    const std::string marker = "Zanzibar";
    {
        paradox::OpenOptions open;
        // The wrong password comes first, so the table opens only if the engine goes on to the
        // next in the list.
        open.passwords = {"wrong", secret};
        const auto t = paradox::Table::open(path, open);
        QVERIFY(t->info().encrypted);
        QVERIFY(!t->isReadOnly());
        const int added = 60;
        // Keys of 1000 and above do not meet those already in the keyed table, which are 3, 7 and
        // 11.
        for (int n = 1000; n < 1000 + added; ++n) {
            std::vector<paradox::Value> values = sampleRecord(*t, n, 0);
            for (std::size_t f = 0; f < values.size(); ++f) {
                const paradox::Field& field = t->fields()[f];
                // Puts a known word both into memos stored outside the record and into wide text
                // fields, replacing blanks from sampleRecord too. The last part of the test
                // searches the raw files for it.
                if (field.type == paradox::FieldType::Memo)
                    values[f] = marker + " " + memoOf(4); // past the leader: into the .MB
                else if (field.type == paradox::FieldType::Alpha && !field.isKey && field.size >= 20)
                    values[f] = marker + " " + std::to_string(n);
            }
            t->insert(values);
        }
        const auto rowsNow = allRows(*t);
        // Only the count is taken from the first listing; the row itself is looked up again on
        // each round. Three records in four stay as they were, so the marker word is still in the
        // table afterwards.
        for (std::size_t i = 0; i < rowsNow.size(); i += 4) {
            const auto row = allRows(*t)[i];
            const auto stored = t->record(row);
            const std::vector<std::uint8_t> expected(stored.begin(), stored.end());
            std::vector<paradox::Value> values = t->values(expected);
            const std::vector<paradox::Value> changed = sampleRecord(*t, int(i), 1);
            for (std::size_t f = std::size_t(t->info().keyFields); f < values.size(); ++f)
                values[f] = changed[f];
            t->update(row, expected, values);
        }
        for (int i = 0; i < 10; ++i) {
            // After i deletes, position i * 3 is the record that stood at i * 4 before them: 0, 4,
            // 8 up to 36. These are ten of the records just updated, so their newly stored data is
            // deleted again.
            const auto row = allRows(*t)[std::size_t(i * 3)];
            const auto stored = t->record(row);
            t->remove(row, std::vector<std::uint8_t>(stored.begin(), stored.end()));
        }
    }
    QVERIFY(engineBlocks(path, secret).size() > 1);
    const QByteArray ours = engineDump(path, secret);
    QCOMPARE(pxlibDump(table), ours);
    // Proves that the marker can be read through the engine; without this the search of the raw
    // bytes below could succeed merely because the word was never stored.
    QVERIFY(ours.contains(QByteArray::fromStdString(marker)));
    if (const auto index = companion(table, "px")) {
        const Tool entries = pxtool({"index", table, *index});
        QVERIFY2(entries.code == 0, entries.err.constData());
        QCOMPARE(pxlibLevelOneEntries(entries.out), engineBlocks(path, secret));
    }
    for (const QString& name : {table, file("SECRET.MB")}) {
        // A table without memo fields has no .MB and counts as empty here.
        const QByteArray bytes = QFile::exists(name) ? [&] {
            QFile f(name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()
                                                     : QByteArray();
        QVERIFY2(!bytes.contains(QByteArray::fromStdString(marker)), qPrintable(name + " holds text in the clear"));
    }
}

namespace {

const QString publicTables = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox-public");

// Compares two dumps cell by cell; the first difference, named by row and field, or an empty string.
QString firstDifference(const QByteArray& ours,
                        const QByteArray& theirs,
                        const QString& ourName = "we read",
                        const QString& theirName = "pxlib")
{
    const QList<QByteArray> ourLines = ours.split('\n'), theirLines = theirs.split('\n');
    const QList<QByteArray> fieldNames = theirLines.first().split('\t');
    // Rows are compared as far as both dumps go, and a difference in the number of lines is
    // reported only if the shared ones agree. Row 0 is the header, so row 1 is the first record.
    for (qsizetype row = 0; row < std::min(ourLines.size(), theirLines.size()); ++row) {
        const QList<QByteArray> a = ourLines[row].split('\t'), b = theirLines[row].split('\t');
        // Runs to the longer of the two rows, with "(none)" in place of a cell that one side
        // lacks.
        for (qsizetype cell = 0; cell < std::max(a.size(), b.size()); ++cell) {
            const QByteArray mine = cell < a.size() ? a[cell] : "(none)", other = cell < b.size() ? b[cell] : "(none)";
            // The values go in with a single call of arg, which replaces its markers in one pass,
            // so a "%5" inside a value is not taken for a marker. Long values are cut to 200 bytes
            // to keep the message readable.
            if (mine != other)
                return QString("row %1, field %2: %3 '%4', %5 '%6'")
                    .arg(row)
                    .arg(cell < fieldNames.size() ? QString::fromUtf8(fieldNames[cell]) : QString::number(cell))
                    .arg(ourName, QString::fromUtf8(mine.left(200)), theirName, QString::fromUtf8(other.left(200)));
        }
    }
    if (ourLines.size() != theirLines.size())
        return QString("%1 %2 lines, %3 %4").arg(ourName).arg(ourLines.size()).arg(theirName).arg(theirLines.size());
    return {};
}

} // namespace

void TestInterop::exportsPublicTablesAsPxlibReadsThem_data()
{
    QTest::addColumn<QString>("table"); // under paradox-public
    QStringList tables;
    // Qt's name filters ignore case unless told otherwise, so .DB files are found as well. The
    // list is sorted because the iterator promises no order.
    QDirIterator it(publicTables, {"*.db"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        tables << QDir(publicTables).relativeFilePath(it.next());
    tables.sort();
    QVERIFY2(!tables.isEmpty(), qPrintable("no tables in " + publicTables));
    for (const QString& table : tables)
        QTest::newRow(qPrintable(table)) << table;
}

// Tables that other software wrote, gathered from public projects (their sources are in the folder's
// MANIFEST.md): the export reads every value of every record as pxlib does. Each table is copied first, with its
// companions, so that nothing is written beside the originals.
void TestInterop::exportsPublicTablesAsPxlibReadsThem()
{
    QFETCH(QString, table);
    const QFileInfo original(publicTables + "/" + table);
    for (const QFileInfo& companionFile : original.dir().entryInfoList(QDir::Files)) {
        // Companions share the base name but may differ in case from the table, so the comparison
        // ignores it.
        if (companionFile.completeBaseName().compare(original.completeBaseName(), Qt::CaseInsensitive) != 0)
            continue;
        QVERIFY(QFile::copy(companionFile.filePath(), file(companionFile.fileName())));
        QFile::setPermissions(file(companionFile.fileName()), QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString copy = file(original.fileName());

    QStringList args = {"dump", copy};
    if (const auto blob = companion(copy, "mb"))
        args << "--blob" << *blob;
    const Tool theirs = pxtool(args);
    // Without pxlib's reading there is nothing to compare with, so the table is skipped and not
    // counted as a failure of the engine.
    if (theirs.code != 0)
        QSKIP(qPrintable("pxlib cannot read " + table + ": " + QString::fromUtf8(theirs.err.trimmed())));
    if (!theirs.err.isEmpty())
        qInfo("pxlib on %s: %s", qPrintable(table), theirs.err.trimmed().constData());
    QVERIFY(theirs.out.count('\n') >= 1); // the header row at least

    std::istringstream in;
    std::ostringstream out, err;
    const int exported = pennadexdb::run({"export", "--format", "tsv", copy.toStdString()}, {in, out, err});
    QVERIFY2(exported == pennadexdb::ExitOk, err.str().c_str());
    const QByteArray ours = QByteArray::fromStdString(out.str());
    // Run before QCOMPARE because it names the row and field, which a mismatch in a large dump
    // would not show.
    const QString difference = firstDifference(ours, theirs.out);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(ours, theirs.out);

    // Every record written back with the values read from it (each field encoded again) is stored as it was: pxlib
    // reads the same table.
    try {
        const auto writable = paradox::Table::open(copy.toStdString());
        paradox::Table::Transaction writeBack = writable->begin(); // one sync for the whole table
        // All rows are listed before the first update. This works here because each record gets
        // its own values back, keys included, so it keeps its place.
        for (const paradox::RowId row : allRows(*writable)) {
            const auto stored = writable->record(row);
            const std::vector<std::uint8_t> bytes(stored.begin(), stored.end());
            writeBack.update(row, bytes, writable->values(bytes));
        }
        writeBack.commit();
    } catch (const paradox::Error& e) {
        QFAIL(qPrintable(QString("a record read could not be written back: ") + e.what()));
    }
    // Same arguments as the first dump, now that the table has been closed by leaving the block
    // above.
    const Tool after = pxtool(args);
    QVERIFY2(after.code == 0, after.err.constData());
    const QString changed = firstDifference(after.out, theirs.out, "pxlib reads now", "before");
    QVERIFY2(changed.isEmpty(), qPrintable("after writing back: " + changed));
}

void TestInterop::pxlibReadsRepairedTables_data()
{
    QTest::addColumn<QString>("table"); // under paradox-public
    QTest::addColumn<QString>("damage");
    // True when records cannot be recovered: the repair must then report failure, and pxlib must
    // find fewer records than before.
    QTest::addColumn<bool>("drops");
    QTest::newRow("Single, index deleted") << "gazlappy_Wdplapp/Single.DB"
                                           << "index" << false;
    QTest::newRow("Single, block zeroed") << "gazlappy_Wdplapp/Single.DB"
                                          << "zero" << true;
    QTest::newRow("KOMMENT, chain loop") << "nilsfr_python-pxlib/KOMMENT.DB"
                                         << "loop" << false;
    QTest::newRow("of, block left out") << "celebithil_Rparadox/of.db"
                                        << "leftout" << false;
    QTest::newRow("zakazky, record count") << "MedilinkPS_Paradox-Reader/zakazky.db"
                                           << "count" << false;
    QTest::newRow("LAND, field descriptors") << "nilsfr_python-pxlib/LAND.DB"
                                             << "descriptors" << false;
}

// A repaired table reads in pxlib as in the engine, record for record, with the index pxlib walks matching the
// chain; where nothing was dropped it holds the records the intact table held.
void TestInterop::pxlibReadsRepairedTables()
{
    QFETCH(QString, table);
    QFETCH(QString, damage);
    QFETCH(bool, drops);
    const QFileInfo original(publicTables + "/" + table);
    if (!original.exists())
        QSKIP("the public tables are not there");
    for (const QFileInfo& companionFile : original.dir().entryInfoList(QDir::Files)) {
        if (companionFile.completeBaseName().compare(original.completeBaseName(), Qt::CaseInsensitive) != 0)
            continue;
        QVERIFY(QFile::copy(companionFile.filePath(), file(companionFile.fileName())));
        QFile::setPermissions(file(companionFile.fileName()), QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString copy = file(original.fileName());
    // Taken before the damage, as the measure for what the repair has to bring back.
    QByteArray intact = pxlibDump(copy);
    QVERIFY(intact.count('\n') > 1);

    QFile db(copy);
    QVERIFY(db.open(QIODevice::ReadWrite));
    QByteArray bytes = db.readAll();
    // Numbers are stored with the low byte first: bytes 02 01 give 0x0102. The cast to quint8
    // keeps bytes above 127 from being extended as negative where char is signed.
    const auto u16 = [&](int at) { return int(quint8(bytes[at])) | (int(quint8(bytes[at + 1])) << 8); };
    const auto put = [&](int at, int value) {
        bytes[at] = char(value & 0xFF);
        bytes[at + 1] = char(value >> 8);
    };
    const int headerSize = u16(2), blockSize = quint8(bytes[5]) * 1024;
    // Blocks are numbered from 1 and follow the header. With a header and blocks of 2048 bytes,
    // block 3 starts at 2048 + 2 * 2048 = 6144.
    const auto blockAt = [&](int n) { return headerSize + (n - 1) * blockSize; };
    // The header names the first block, and the first two bytes of each block name the next one, 0
    // at the end of the chain. The damage below needs three blocks in the chain, hence the check
    // that follows.
    const int first = u16(0x0E), second = u16(blockAt(first)), third = second ? u16(blockAt(second)) : 0;
    QVERIFY(third != 0);
    pennadexdb::Args repairArgs{"repair", copy.toStdString()};
    if (damage == "index") {
        QVERIFY(QFile::remove(*companion(copy, "px")));
    } else if (damage == "zero") {
        // Clears the links of the second block along with its records, so the chain stops there
        // although later blocks still hold data.
        bytes.replace(blockAt(second), blockSize, QByteArray(blockSize, '\0'));
    } else if (damage == "loop") {
        // The second block now leads back to the first, so following the links never ends and does
        // not reach the third.
        put(blockAt(second), first);
    } else if (damage == "leftout") {
        // The first and third block are joined in both directions, the backward link being at
        // offset 2. The chain looks consistent, while the second block keeps its records but is no
        // longer reached.
        put(blockAt(first), third);
        put(blockAt(third) + 2, first);
    } else if (damage == "count") {
        // Flipping two bits changes the byte whatever its value was.
        bytes[6] = char(bytes[6] ^ 0x11);
    } else if (damage == "descriptors") {
        // Overwrites part of the field descriptions in the copy, so the repair is given the
        // undamaged public table to take the structure from.
        bytes.replace(0x78, 6, QByteArray(6, '\xEE'));
        repairArgs.push_back("--structure-from");
        repairArgs.push_back(original.filePath().toStdString());
    }
    // The same number of bytes goes back over the old ones, so the file size stays the same. The
    // file is closed before the repair opens it.
    QVERIFY(db.seek(0));
    QCOMPARE(db.write(bytes), qint64(bytes.size()));
    db.close();

    std::istringstream in;
    std::ostringstream out, err;
    const int code = pennadexdb::run(repairArgs, {in, out, err});
    QVERIFY2(code == (drops ? pennadexdb::ExitFailure : pennadexdb::ExitOk), (out.str() + err.str()).c_str());
    QVERIFY2(out.str().find("Backup of the table as it was") != std::string::npos, out.str().c_str());

    const QByteArray theirs = pxlibDump(copy);
    std::ostringstream exported;
    QCOMPARE(pennadexdb::run({"export", "--format", "tsv", copy.toStdString()}, {in, exported, err}),
             int(pennadexdb::ExitOk));
    const QString difference = firstDifference(QByteArray::fromStdString(exported.str()), theirs);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (const auto index = companion(copy, "px")) {
        const Tool entries = pxtool({"index", copy, *index});
        QVERIFY2(entries.code == 0, entries.err.constData());
        QCOMPARE(pxlibLevelOneEntries(entries.out), engineBlocks(copy.toStdString()));
    }
    if (!drops) {
        // The same records; an unkeyed table's left-out block comes back at the end of the chain.
        QList<QByteArray> before = intact.split('\n'), after = theirs.split('\n');
        // Both lists are sorted because the order may change, but duplicates still count: each
        // line must occur as often as before. The header line is sorted along with the records on
        // both sides.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        QCOMPARE(after, before);
    } else {
        QVERIFY(theirs.count('\n') < intact.count('\n'));
    }
}

// The tests need no display, so a main without GUI support is enough. The class is declared in a
// .cpp file, which is why the output of moc is included after it.
QTEST_GUILESS_MAIN(TestInterop)
#include "tst_interop.moc"

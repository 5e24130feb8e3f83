// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the .PX primary index: the sample indexes, our own indexes read back, lookups and damaged files.
#include "paradox/PrimaryIndex.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace paradox;

namespace {

// The macro and the literal are joined at compile time, so the macro must expand to a string
// literal. The sample and dump names in the data rows are relative to this directory.
const QString kTestData = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox");

Field keyField(FieldType type, int size)
{
    Field field;
    field.type = type;
    field.size = size;
    field.isKey = true;
    return field;
}

// Encodes a Short key as the index stores it: high byte first with the sign bit flipped, so plain
// byte comparison gives numeric order. 3 becomes 80 03, 0 becomes 80 00 and -5 becomes 7F FB,
// which sorts before both.
std::vector<std::uint8_t> shortKey(int value)
{
    const auto stored = static_cast<std::uint16_t>(value ^ 0x8000);
    return {static_cast<std::uint8_t>(stored >> 8), static_cast<std::uint8_t>(stored)};
}

// Builds level-1 entries with keys 0, 3, 6 and so on. The gaps of 3 leave room for lookups that
// fall between two keys, and blocks count from 1 because a data block 0 is rejected on reading.
// Record counts run from 1 to 40 and then repeat, so a mixed-up count shows in a comparison.
std::vector<IndexEntry> shortEntries(int count)
{
    std::vector<IndexEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({shortKey(i * 3), static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(1 + i % 40)});
    return entries;
}

// Returns an empty vector when the file cannot be opened, the same result as for an empty file, so
// callers check the size before they index into it.
std::vector<std::uint8_t> readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

// Truncation matters because damaged images can be shorter than the file they replace; the old
// tail would otherwise survive. A failing QVERIFY leaves only this helper, not the test that
// called it, though it still marks the test as failed.
void writeBytes(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Header fields and block headers are stored low byte first, unlike the keys and numbers inside
// entries, which are high byte first. There is no bounds check: at + 1 must lie inside the vector.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// One level-1 row of an index dump: the key as printed, the data block and its record count.
struct DumpRow
{
    // Has one string per key field, in the form keyText produces, so the two lists can be compared
    // directly.
    QStringList key;
    std::uint32_t block = 0;
    std::uint32_t count = 0;
};

// The level-1 rows of an index dump (rows of the root block are left out when the index has more levels).
std::vector<DumpRow> dumpRows(const QString& path, int keyFields, int* root, int* levels)
{
    // The result stays empty when the dump cannot be opened, and root and levels then keep the
    // values the caller gave them.
    std::vector<DumpRow> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    bool inRows = false;
    while (!file.atEnd()) {
        // Drops the line feed at the end, which would otherwise stick to the last cell.
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        // The line is split at single spaces, with the root block as the third part and the level
        // count as the fifth. It must come before the rows, because the filter below needs both
        // values.
        if (line.startsWith(QLatin1String("# indexRoot:"))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            *root = parts.at(2).toInt();
            *levels = parts.at(4).toInt();
            continue;
        }
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (!inRows) {
            inRows = true; // the column header
            continue;
        }
        const QStringList cells = line.split(QLatin1Char('\t'));
        // A row has the key cells followed by five more. Lines of another width are skipped
        // without an error, so the caller's comparison of sizes is what reveals a dump that was
        // not understood.
        if (cells.size() != keyFields + 5)
            continue;
        // The fourth cell after the key names the index block that holds the row. With one level
        // the root is itself the level-1 block, so its rows must stay. With two levels, dropping
        // the root's rows leaves just level 1.
        if (*levels > 1 && cells.at(keyFields + 3).toInt() == *root)
            continue;
        rows.push_back({cells.mid(0, keyFields), cells.at(keyFields).toUInt(), cells.at(keyFields + 1).toUInt()});
    }
    return rows;
}

// The key of an entry as the dump prints it.
QStringList keyText(const std::vector<std::uint8_t>& key, const std::vector<Field>& fields)
{
    // The fields lie back to back in the key without separators, so each one starts where the
    // sizes before it add up to. The key must be at least as long as all the field sizes together.
    QStringList out;
    std::size_t at = 0;
    for (const Field& field : fields) {
        const std::uint8_t* p = key.data() + at;
        switch (field.type) {
        case FieldType::Alpha:
            // A text shorter than its field is padded with zero bytes, while one that fills the
            // field has no terminator. strnlen handles both and never reads into the next field.
            out << QString::fromLatin1(reinterpret_cast<const char*>(p),
                                       int(strnlen(reinterpret_cast<const char*>(p), std::size_t(field.size))));
            break;
        case FieldType::Long:
        case FieldType::AutoInc: {
            // The number is stored high byte first with its sign bit flipped: 80 00 00 05 gives 5,
            // and 7F FF FF FF gives -1.
            const std::uint32_t raw
                = (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                ^ 0x80000000u;
            out << QString::number(static_cast<std::int32_t>(raw));
            break;
        }
        case FieldType::Number: {
            std::uint8_t b[8];
            std::memcpy(b, p, 8);
            // A set top bit marks a value that is not negative, where only the sign bit was
            // flipped; otherwise all bits were inverted. BF F0 followed by zeros becomes 3F F0 and
            // so on, which is 1. 40 0F followed by FF bytes becomes BF F0 and zeros, which is -1.
            if (b[0] & 0x80)
                b[0] ^= 0x80;
            else
                for (std::uint8_t& c : b)
                    c = static_cast<std::uint8_t>(~c);
            // Collecting the bytes into an integer first makes the result independent of the byte
            // order of the machine; memcpy then reinterprets the bits as a double.
            std::uint64_t bits = 0;
            for (std::uint8_t c : b)
                bits = bits << 8 | c;
            double value;
            std::memcpy(&value, &bits, 8);
            out << QString::number(value, 'g', 15);
            break;
        }
        default:
            // A type without a decoder yields a visible mark, so that comparison with a dump fails
            // instead of passing unnoticed.
            out << QStringLiteral("?");
        }
        at += std::size_t(field.size);
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a partner ending
// in _data runs once for each row the partner adds, and a failed check ends only the current row.
// Tests that write files use a temporary directory of their own, so they do not depend on each
// other.
class TestPrimaryIndex : public QObject
{
    Q_OBJECT

private slots:
    void readsSampleIndexes_data();
    void readsSampleIndexes();
    void writesIndexesThatReadBack_data();
    void writesIndexesThatReadBack();
    void writesTheHeaderAndChain();
    void writesAnEmptyIndex();
    void refusesEntriesOfTheWrongSize();
    void reportsAnIndexItCannotCreate();
    void findsTheBlockOfAKey_data();
    void findsTheBlockOfAKey();
    void rejectsDamagedIndexes_data();
    void rejectsDamagedIndexes();
    void reportsAMissingIndex();
};

void TestPrimaryIndex::readsSampleIndexes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("dump");
    QTest::addColumn<std::vector<Field>>("fields");

    // Here the root is not the first block, so the reader must follow the root number in the
    // header instead of assuming block 1.
    QTest::newRow("two levels, root block 3")
        << "samples/areas/ZIPCODES.PX"
        << "expected/areas_ZIPCODES.PX.index.txt" << std::vector<Field>{keyField(FieldType::Alpha, 5)};
    QTest::newRow("two levels written by pxlib")
        << "generated/BIGKEYED.PX"
        << "generated/BIGKEYED.index.txt" << std::vector<Field>{keyField(FieldType::Long, 4)};
    QTest::newRow("alpha key") << "samples/db/AREACODE.PX"
                               << "expected/db_AREACODE.PX.index.txt"
                               << std::vector<Field>{keyField(FieldType::Alpha, 3)};
    // The key is 1 + 80 = 81 bytes long and the second field starts at offset 1, which checks that
    // fields are taken apart by their sizes.
    QTest::newRow("composite key") << "samples/db/SERVER.PX"
                                   << "expected/db_SERVER.PX.index.txt"
                                   << std::vector<Field>{keyField(FieldType::Alpha, 1), keyField(FieldType::Alpha, 80)};
    QTest::newRow("number key") << "samples/db/ORDERS.PX"
                                << "expected/db_ORDERS.PX.index.txt"
                                << std::vector<Field>{keyField(FieldType::Number, 8)};
    QTest::newRow("16 KB data blocks") << "samples/geog/County.PX"
                                       << "expected/geog_County.PX.index.txt"
                                       << std::vector<Field>{keyField(FieldType::Long, 4)};
    QTest::newRow("4 KB index blocks") << "samples/fields/memo.px"
                                       << "expected/fields_memo.px.index.txt"
                                       << std::vector<Field>{keyField(FieldType::AutoInc, 4)};
    QTest::newRow("autoincrement key") << "samples/db/CUSTOMER.PX"
                                       << "expected/db_CUSTOMER.PX.index.txt"
                                       << std::vector<Field>{keyField(FieldType::AutoInc, 4)};
    QTest::newRow("sort order 0x4C") << "samples/db/AREACODES.PX"
                                     << "expected/db_AREACODES.PX.index.txt"
                                     << std::vector<Field>{keyField(FieldType::Alpha, 5)};
    QTest::newRow("level 5 long key") << "samples/joins/A.PX"
                                      << "expected/joins_A.PX.index.txt"
                                      << std::vector<Field>{keyField(FieldType::Long, 4)};
    QTest::newRow("alpha key written by pxlib")
        << "generated/ALLTYPES.PX"
        << "generated/ALLTYPES.index.txt" << std::vector<Field>{keyField(FieldType::Alpha, 8)};
}

void TestPrimaryIndex::readsSampleIndexes()
{
    // QSKIP leaves the function, so a checkout without the samples reports skipped rows rather
    // than failures.
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, file);
    QFETCH(QString, dump);
    QFETCH(std::vector<Field>, fields);

    int root = 0;
    int levels = 0;
    const std::vector<DumpRow> expected = dumpRows(kTestData + "/" + dump, int(fields.size()), &root, &levels);
    // Catches a missing or unreadable dump here, before its unset root and level values are
    // compared with the index.
    QVERIFY(!expected.empty());

    const PrimaryIndex index = PrimaryIndex::read((kTestData + "/" + file).toStdString(), fields);
    QCOMPARE(index.levels(), levels);
    QCOMPARE(index.rootBlock(), std::uint32_t(root));
    // Must come before the loop: QCOMPARE returns on a mismatch, which keeps the loop from
    // indexing past the shorter list.
    QCOMPARE(index.level1().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(index.level1()[i].block, expected[i].block);
        QCOMPARE(index.level1()[i].count, expected[i].count);
        QCOMPARE(keyText(index.level1()[i].key, fields), expected[i].key);
    }
}

void TestPrimaryIndex::writesIndexesThatReadBack_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("blockKb");
    QTest::addColumn<int>("levels");

    // A Short key makes 8-byte entries: 127 per 1 KB block, 255 per 2 KB block.
    QTest::newRow("one entry") << 1 << 2 << 1;
    QTest::newRow("one full block") << 255 << 2 << 1;
    // The 256th entry needs a second level-1 block, and two blocks need a root above them.
    QTest::newRow("one more than a block") << 256 << 2 << 2;
    QTest::newRow("two levels") << 3000 << 2 << 2;
    // 127 full level-1 blocks fill a root of 127 entries exactly, the most that two levels can
    // hold at this block size.
    QTest::newRow("two full levels") << 127 * 127 << 1 << 2;
    // One more entry makes 128 level-1 blocks. They no longer fit under one block, so two blocks
    // form level 2 and a root above them forms level 3.
    QTest::newRow("three levels") << 127 * 127 + 1 << 1 << 3;
}

void TestPrimaryIndex::writesIndexesThatReadBack()
{
    QFETCH(int, entries);
    QFETCH(int, blockKb);
    QFETCH(int, levels);
    QTemporaryDir dir;
    const std::filesystem::path path = (dir.path() + "/T.PX").toStdString();
    const std::vector<Field> fields{keyField(FieldType::Short, 2)};
    const std::vector<IndexEntry> level1 = shortEntries(entries);

    PrimaryIndex::write(path, fields, level1, 0x0C, 0x62, 1252, blockKb);
    const PrimaryIndex index = PrimaryIndex::read(path, fields);
    QCOMPARE(index.levels(), levels);
    // The writer places the root first, whatever the number of levels.
    QCOMPARE(index.rootBlock(), 1u);
    QVERIFY(index.level1() == level1);
    // The index is written under a temporary name beside its target, and that file must be gone
    // after a successful write.
    QVERIFY(!std::filesystem::exists(path.string() + ".tmp"));
}

void TestPrimaryIndex::writesTheHeaderAndChain()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/CONTACTS.PX";
    const std::vector<Field> fields{keyField(FieldType::Alpha, 20), keyField(FieldType::Long, 4)};
    std::vector<IndexEntry> level1;
    for (int i = 0; i < 200; ++i) {
        IndexEntry entry;
        // The key has 20 bytes of text and 4 of Long. Starting from zeros gives the text its
        // padding and the number its middle bytes.
        entry.key.assign(24, 0);
        // Counting from 1000 keeps every name at eight characters, so the keys ascend bytewise.
        const std::string name = "name" + std::to_string(1000 + i);
        std::memcpy(entry.key.data(), name.data(), name.size());
        // The flipped sign bit of a number that is not negative; with i in the last byte, the
        // field holds the value i, which stays below 256 here.
        entry.key[20] = 0x80;
        entry.key[23] = static_cast<std::uint8_t>(i);
        entry.block = static_cast<std::uint32_t>(i + 1);
        entry.count = 60;
        level1.push_back(entry);
    }
    // The block size is left at its default, which the checks below expect to be 2 KB.
    PrimaryIndex::write(path.toStdString(), fields, level1, 0x09, 0x00, 437);
    const std::vector<std::uint8_t> b = readBytes(path);

    // 30-byte entries: 68 per 2 KB block, so 3 level-1 blocks under one root.
    const std::size_t recordSize = 30;
    const std::size_t blocks = 4;
    QCOMPARE(b.size(), 0x800 + blocks * 2048);
    QCOMPARE(le16(b, 0x00), recordSize);
    QCOMPARE(le16(b, 0x02), 0x800);
    QCOMPARE(b[0x04], 1);
    QCOMPARE(b[0x05], 2);
    // The count is 32 bits wide and stored as two halves: 200 level-1 entries plus the 3 in the
    // root.
    QCOMPARE(le16(b, 0x06) | le16(b, 0x08) << 16, 203); // every entry of every level
    QCOMPARE(le16(b, 0x0A), blocks);
    QCOMPARE(le16(b, 0x0C), blocks);
    QCOMPARE(le16(b, 0x0E), 1);
    QCOMPARE(le16(b, 0x10), blocks);
    QCOMPARE(le16(b, 0x1E), 1);
    QCOMPARE(b[0x20], 2);
    QCOMPARE(le16(b, 0x21), 2);
    QCOMPARE(le16(b, 0x23), 0);
    QCOMPARE(b[0x39], 0x09);
    QCOMPARE(le16(b, 0x3A), blocks);
    // One pair of type and size for each key field, in key order: Alpha 20, then Long 4.
    const std::uint8_t descriptors[] = {0x01, 20, 0x04, 4};
    QVERIFY(std::memcmp(b.data() + 0x58, descriptors, 4) == 0);
    // The name follows the two descriptors and four more bytes, at 0x60. QByteArray stops at the
    // first zero byte, so this also checks that the name is terminated.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b.data()) + 0x58 + 4 + 4), QByteArray("CONTACTS.PX"));
    QCOMPARE(le16(b, 0x51), 0x58 + 4 + 4 + 79);

    // One chain through all blocks, the root first; the root counts the records below each of its entries.
    std::size_t block = le16(b, 0x0E);
    std::size_t previous = 0;
    std::size_t seen = 0;
    while (block != 0) {
        // Block numbers start at 1, so block 1 lies directly behind the header and 0 is free to
        // mark the end of the chain. Each block begins with the number of the next block, then
        // that of the previous one.
        const std::size_t at = 0x800 + (block - 1) * 2048;
        QCOMPARE(std::size_t(le16(b, at + 2)), previous);
        previous = block;
        block = le16(b, at);
        // Bounds the walk to the number of blocks, so a chain that runs on fails the test.
        QVERIFY(++seen <= blocks);
    }
    QCOMPARE(seen, blocks);
    QCOMPARE(previous, blocks);
    const std::size_t root = 0x800;
    // This field holds the offset of the last entry from the first, not a count: three entries of
    // 30 bytes give 60.
    QCOMPARE(le16(b, root + 4), 2 * recordSize); // three entries
    const std::uint32_t expectedCounts[] = {68 * 60, 68 * 60, 64 * 60};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t* e = b.data() + root + 6 + i * recordSize;
        // A root entry repeats the first key of the block below it, so the three keys are those of
        // entries 0, 68 and 136.
        QCOMPARE(std::memcmp(e, level1[i * 68].key.data(), 24), 0);
        // Numbers in entries are stored like Short keys, high byte first with the sign bit
        // flipped: child block 2 is 80 02. The children follow the root as blocks 2, 3 and 4.
        QCOMPARE(((e[24] << 8) | e[25]) ^ 0x8000, int(i + 2));
        QCOMPARE(std::uint32_t(((e[26] << 8) | e[27]) ^ 0x8000), expectedCounts[i]);
        // The last number of the entry is zero in this encoding.
        QCOMPARE((e[28] << 8) | e[29], 0x8000);
    }
}

void TestPrimaryIndex::writesAnEmptyIndex()
{
    QTemporaryDir dir;
    const std::filesystem::path path = (dir.path() + "/E.PX").toStdString();
    const std::vector<Field> fields{keyField(FieldType::Long, 4)};
    PrimaryIndex::write(path, fields, {}, 0x0C, 0x62, 1252);
    const PrimaryIndex index = PrimaryIndex::read(path, fields);
    QVERIFY(index.level1().empty());
    QCOMPARE(index.rootBlock(), 0u);
    // With no entries there is nothing to compare, so neither the key's length nor the comparison
    // matters. The result 0 means no block, since data blocks count from 1.
    QCOMPARE(index.findBlock(shortKey(1), [](auto, auto) { return 0; }), 0u);
    // An empty index is its header alone, without a root block.
    QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(0x800));
}

void TestPrimaryIndex::refusesEntriesOfTheWrongSize()
{
    QTemporaryDir dir;
    const std::filesystem::path path = (dir.path() + "/W.PX").toStdString();
    const std::vector<Field> fields{keyField(FieldType::Long, 4)};
    try {
        PrimaryIndex::write(path, fields, shortEntries(3), 0x0C, 0x62, 1252);
        // QFAIL returns instead of throwing, so the handler below cannot swallow it.
        QFAIL("a 2-byte key was written for a 4-byte key field");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::InvalidParameter);
        QCOMPARE(QString::fromStdString(e.what()),
                 QString("Invalid parameter.\nAn index key has the wrong size.\nFile: " + dir.path() + "/W.PX"));
    }
    // The refused write must leave nothing under the target name.
    QVERIFY(!std::filesystem::exists(path));
}

void TestPrimaryIndex::reportsAnIndexItCannotCreate()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/NO/SUCH/DIR/T.PX";
    try {
        PrimaryIndex::write(
            path.toStdString(), std::vector<Field>{keyField(FieldType::Short, 2)}, shortEntries(2), 0x0C, 0x62, 1252);
        QFAIL("an index was written into a missing directory");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::FileAccess);
        // The message names the temporary file, because that is the one the writer tries to create
        // first.
        QCOMPARE(QString::fromStdString(e.what()),
                 "Cannot create the index.\nNo such file or directory\nFile: " + path + ".tmp");
    }
}

void TestPrimaryIndex::findsTheBlockOfAKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("block");

    // Entries hold keys 0, 3, 6, ... in blocks 1, 2, 3, ...
    QTest::newRow("before the first key") << -5 << 1;
    QTest::newRow("the first key") << 0 << 1;
    QTest::newRow("between keys") << 4 << 2;
    QTest::newRow("equal to a later key") << 6 << 3;
    // 8 lies between 6 in block 3 and 9 in block 4, so it could only be stored in block 3.
    QTest::newRow("just below a key") << 8 << 3;
    // The last entry has key 27 and block 10; a key beyond it belongs to the last block.
    QTest::newRow("after the last key") << 1000 << 10;
}

void TestPrimaryIndex::findsTheBlockOfAKey()
{
    QFETCH(int, key);
    QFETCH(int, block);
    QTemporaryDir dir;
    const std::filesystem::path path = (dir.path() + "/F.PX").toStdString();
    const std::vector<Field> fields{keyField(FieldType::Short, 2)};
    PrimaryIndex::write(path, fields, shortEntries(10), 0x0C, 0x62, 1252);
    const PrimaryIndex index = PrimaryIndex::read(path, fields);
    // Returns -1, 0 or 1. Comparing unsigned bytes is enough for Short keys because their stored
    // form sorts like their values, negative ones included.
    const auto bytewise = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? -1
            : std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())  ? 1
                                                                                    : 0;
    };
    QCOMPARE(index.findBlock(shortKey(key), bytewise), std::uint32_t(block));
}

// A damage applied to a valid two-level index (root block 1 over level-1 blocks 2 and 3, 8-byte entries).
using Damage = std::function<void(std::vector<std::uint8_t>&)>;
// Lets a test column carry a function. It must stand at namespace scope, after the alias and
// before the type is used with addColumn and QFETCH.
Q_DECLARE_METATYPE(Damage)

void TestPrimaryIndex::rejectsDamagedIndexes_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("message");

    // The inner function copies the offset and value, because it runs long after set16 has
    // returned, in the test that fetches the row. For the same reason the rows below capture root
    // and block3 by copy.
    const auto set16 = [](std::size_t at, std::uint16_t v) {
        return Damage([=](std::vector<std::uint8_t>& b) {
            b[at] = static_cast<std::uint8_t>(v);
            b[at + 1] = static_cast<std::uint8_t>(v >> 8);
        });
    };
    const auto set8
        = [](std::size_t at, std::uint8_t v) { return Damage([=](std::vector<std::uint8_t>& b) { b[at] = v; }); };
    const std::size_t root = 0x800;
    // Blocks are 2048 bytes, so the third one starts two blocks behind the header.
    const std::size_t block3 = 0x800 + 2 * 2048;

    QTest::newRow("truncated header") << Damage([](std::vector<std::uint8_t>& b) { b.resize(0x40); })
                                      << "Corrupt table/index header.\nThe file is shorter than its header.";
    QTest::newRow("empty file") << Damage([](std::vector<std::uint8_t>& b) { b.clear(); })
                                << "Corrupt table/index header.\nThe file is shorter than its header.";
    QTest::newRow("a data table") << set8(0x04, 0) << "Corrupt table/index header.\nThe file is not a primary index.";
    QTest::newRow("other key type") << set8(0x58, 0x04)
                                    << "Corrupt table/index header.\nThe index does not match the key of its table.";
    QTest::newRow("more key fields") << set16(0x21, 2)
                                     << "Corrupt table/index header.\nThe index does not match the key of its table.";
    QTest::newRow("other record size") << set16(0x00, 9)
                                       << "Corrupt table/index header.\nThe index does not match the key of its table.";
    QTest::newRow("block size 5 KB") << set8(0x05, 5)
                                     << "Corrupt table/index header.\nThe index block size is invalid.";
    QTest::newRow("header size too small")
        << set16(0x02, 0x10) << "Corrupt table/index header.\nThe header size is invalid.";
    QTest::newRow("root outside the file")
        << set16(0x1E, 99) << "Corrupt index.\nIndex block 99 lies outside the file.";
    // The level count has an upper limit as well as a lower one, so the header cannot ask for an
    // arbitrarily deep descent.
    QTest::newRow("absurd levels") << set8(0x20, 200) << "Corrupt index.\nThe index claims 200 levels.";
    QTest::newRow("no levels") << set8(0x20, 0) << "Corrupt index.\nThe index claims 0 levels.";
    // An entry is a 2-byte key, the block, the count and one more number. Offset 2 is the child
    // block, and 80 01 stands for 1, the root itself.
    QTest::newRow("root points to itself")
        << Damage([=](std::vector<std::uint8_t>& b) { b[root + 6 + 2] = 0x80, b[root + 6 + 3] = 0x01; })
        << "Corrupt index.\nIndex block 1 is reached twice.";
    QTest::newRow("two entries share a block")
        << Damage([=](std::vector<std::uint8_t>& b) { b[root + 6 + 8 + 2] = 0x80, b[root + 6 + 8 + 3] = 0x02; })
        << "Corrupt index.\nIndex block 2 is reached twice.";
    // FF FF without the flipped sign bit is 0x7FFF, or 32767, the largest block number this field
    // can express.
    QTest::newRow("root points past the file")
        << Damage([=](std::vector<std::uint8_t>& b) { b[root + 6 + 2] = 0xFF, b[root + 6 + 3] = 0xFF; })
        << "Corrupt index.\nIndex block 32767 lies outside the file.";
    // 0x7FF8 is 4095 * 8, a whole number of entries, so the size of the block is the reason for
    // rejecting it.
    QTest::newRow("entry count beyond the block")
        << set16(block3 + 4, 0x7FF8) << "Corrupt index.\nIndex block 3 claims more entries than it can hold.";
    // 13 would fit the block but is no multiple of the 8-byte entry, so the last entry would start
    // in the middle of another.
    QTest::newRow("entry offset not a whole entry")
        << set16(block3 + 4, 13) << "Corrupt index.\nIndex block 3 claims more entries than it can hold.";
    // Block 3 holds 45 entries, the last at offset 44 * 8 = 352, while only 100 bytes of the block
    // remain.
    QTest::newRow("file cut inside a block") << Damage([=](std::vector<std::uint8_t>& b) { b.resize(block3 + 100); })
                                             << "Corrupt index.\nIndex block 3 claims more entries than it can hold.";
    // Three bytes remain, fewer than the 6 that precede the entries, so not even the entry offset
    // can be read.
    QTest::newRow("file cut at a block") << Damage([=](std::vector<std::uint8_t>& b) { b.resize(block3 + 3); })
                                         << "Corrupt index.\nIndex block 3 is cut short.";
    // Flips the lowest bit of the first child's record count. That block holds 255 entries of 20
    // records, 5100 or 0x13EC, and the change makes it 0x13ED, which is 5101.
    QTest::newRow("wrong record count in the root")
        << Damage([=](std::vector<std::uint8_t>& b) { b[root + 6 + 5] ^= 1; })
        << "Corrupt index.\nIndex block 1 counts 5101 records where its lower level holds 5100.";
    // With a third level claimed, block 2 is taken for an inner block. Its first entry, meant for
    // data block 1, then leads to index block 1, the root already visited.
    QTest::newRow("more levels than the tree has")
        << set8(0x20, 3) << "Corrupt index.\nIndex block 1 is reached twice.";
    QTest::newRow("entry pointing to data block 0")
        << Damage([=](std::vector<std::uint8_t>& b) { b[block3 + 6 + 2] = 0x80, b[block3 + 6 + 3] = 0; })
        << "Corrupt index.\nAn index entry points to data block 0.";
}

void TestPrimaryIndex::rejectsDamagedIndexes()
{
    QFETCH(Damage, damage);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.path() + "/D.PX";
    const std::vector<Field> fields{keyField(FieldType::Short, 2)};
    std::vector<IndexEntry> level1 = shortEntries(300); // 255 + 45 entries under a root of two
    // Equal counts make the sums predictable, so a message can name the exact total of a block.
    for (IndexEntry& entry : level1)
        entry.count = 20;
    PrimaryIndex::write(path.toStdString(), fields, level1, 0x0C, 0x62, 1252);
    std::vector<std::uint8_t> bytes = readBytes(path);
    // The damage rows use fixed offsets, so this layout of header, root and two level-1 blocks
    // must hold before any of them is applied.
    QCOMPARE(bytes.size(), std::size_t(0x800 + 3 * 2048));
    damage(bytes);
    writeBytes(path, bytes);

    try {
        PrimaryIndex::read(path.toStdString(), fields);
        QFAIL("a damaged index was read");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::Corrupt);
        // Comparing the whole text shows that the intended check rejected the file, since every
        // row shares the same error code.
        QCOMPARE(QString::fromStdString(e.what()), message + "\nFile: " + path);
    }
}

void TestPrimaryIndex::reportsAMissingIndex()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/MISSING.PX";
    try {
        PrimaryIndex::read(path.toStdString(), std::vector<Field>{keyField(FieldType::Long, 4)});
        QFAIL("a missing index was read");
    } catch (const Error& e) {
        // A missing file has its own code, distinct from the one for damaged content.
        QCOMPARE(e.code(), ErrorCode::TableNotFound);
        QCOMPARE(QString::fromStdString(e.what()), "Index does not exist.\nFile: " + path);
    }
}

// Runs the tests without a window system. The moc include after it is needed because the Q_OBJECT
// class is declared in a source file.
QTEST_GUILESS_MAIN(TestPrimaryIndex)
#include "TestPrimaryIndex.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the .MB blob file: every blob of the sample tables, our own files read back, reuse of freed space and
// damaged files.
#include "paradox/Crypt.h"
#include "paradox/File.h"
#include "paradox/MemoFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <random>

using namespace paradox;

namespace {

// The path is joined at compile time from a macro with a string literal, so the build has to
// define PENNADEX_SHARED_TESTDATA. readsEveryBlobOfTheSamples is the test that reads from it, and
// it skips itself when the folder is absent; the others make their own files.
const QString kTestData = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox");
// The unit in which the file grows and in which blob addresses count. The expected addresses and
// file sizes below are multiples of it: block 2, for instance, starts at 8192, or 0x2000.
constexpr std::size_t kBlock = 4096;

// Opens the file separately from any MemoFile at work on it, so it returns what has reached the
// file and not what that object still holds back. A file that cannot be opened gives an empty
// array, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncate matters when the new bytes are fewer than the old ones: without it the end of the old
// file would remain. A failed QVERIFY or QCOMPARE here records the failure but returns from this
// helper alone; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Does no range check of its own, so the caller must know that two bytes exist at AT. The casts to
// unsigned bytes keep a value of 0x80 or more from being sign-extended when char is signed.
int le16(const QByteArray& b, qsizetype at)
{
    return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8;
}

// Both halves are made unsigned before the shift, so a value with the top bit set, such as the
// 0xFF00FF00 looked for in table headers, does not overflow an int.
std::uint32_t le32(const QByteArray& b, qsizetype at)
{
    return std::uint32_t(le16(b, at)) | std::uint32_t(le16(b, at + 2)) << 16;
}

// The same byte order for the 10-byte tail that MemoFile::write returns. At 0 it gives the
// address, whose low byte is the entry number and whose other bits are the block's offset in the
// file; at 4 it gives the stored length.
std::uint32_t le32(const std::array<std::uint8_t, 10>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
        | std::uint32_t(b[at + 3]) << 24;
}

// Builds a tail by hand, for addresses that no write returned. The layout is address, length and
// modification number, low byte first: makeTail(0x103F, 37, 2) gives 3F 10 00 00, 25 00 00 00, 02
// 00, which is entry 63 of the block at 0x1000.
std::array<std::uint8_t, 10> makeTail(std::uint32_t where, std::uint32_t length, std::uint16_t modification)
{
    std::array<std::uint8_t, 10> tail{};
    for (int i = 0; i < 4; ++i) {
        tail[std::size_t(i)] = std::uint8_t(where >> (8 * i));
        tail[std::size_t(4 + i)] = std::uint8_t(length >> (8 * i));
    }
    tail[8] = std::uint8_t(modification);
    tail[9] = std::uint8_t(modification >> 8);
    return tail;
}

// The standard fixes the output of mt19937, so the same size and seed give the same bytes each
// time. Tests can therefore build an expected value again instead of keeping it, and giving each
// blob its own seed shows when one is read in place of another.
Bytes pattern(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Undoes the escaping of a dump cell: \n \r \t \\ and \xNN.
QByteArray unescape(const QByteArray& cell)
{
    QByteArray out;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        // A backslash that ends the cell has nothing to escape and is kept as it is.
        if (cell[i] != '\\' || i + 1 == cell.size()) {
            out += cell[i];
            continue;
        }
        const char c = cell[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < cell.size()) {
            out += char(cell.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// UTF-8 text as code page 1252 or 850 bytes (the sample memos use Latin-1 letters and ASCII only).
QByteArray toCodePage(const QByteArray& utf8, int codePage)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray out;
    for (QChar c : text) {
        if (c.unicode() < 0x80 || (codePage == 1252 && c.unicode() >= 0xA0 && c.unicode() <= 0xFF))
            out += char(c.unicode());
        else
            return QByteArray("<not in code page ") + QByteArray::number(codePage) + ">";
    }
    return out;
}

// One column as the dump describes it. SIZE counts all the bytes the field takes in a record,
// which for a blob field means its leader plus the 10-byte tail; OFFSET is where the field starts
// in the record.
struct DumpField
{
    QString name;
    int type = 0;
    int size = 0;
    int offset = 0;
};

// A table dump: its fields, code page and rows of cells (as bytes, still escaped).
struct Dump
{
    QList<DumpField> fields;
    int codePage = 0;
    QList<QList<QByteArray>> rows;
};

// Lines starting with # describe the table and the first other line holds the column titles, so it
// is skipped; the lines after it are rows with tab-separated cells. Cells stay escaped because how
// to decode one depends on its field's type. A file that cannot be opened gives an empty dump.
Dump readDump(const QString& path)
{
    Dump dump;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return dump;
    bool header = true;
    int offset = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.startsWith("# field ")) {
            const QList<QByteArray> parts = line.split(' ');
            DumpField field;
            // The name is cut from the whole line, between ": " and " type=", and not taken from
            // the split parts, so a name containing spaces stays whole.
            field.name
                = QString::fromUtf8(line.mid(line.indexOf(':') + 2, line.indexOf(" type=") - line.indexOf(':') - 2));
            for (const QByteArray& part : parts) {
                if (part.startsWith("type="))
                    field.type = part.mid(5).toInt(nullptr, 16);
                if (part.startsWith("size="))
                    field.size = part.mid(5).toInt();
            }
            // The dump states no offsets. They are summed from the sizes, which needs the field
            // lines to come in the order the fields have in a record: sizes 4, 20 and 10 give
            // offsets 0, 4 and 24.
            field.offset = offset;
            offset += field.size;
            dump.fields << field;
        } else if (line.startsWith("# codePage: ")) {
            dump.codePage = line.mid(12).toInt();
        } else if (!line.startsWith('#')) {
            if (header)
                header = false;
            else
                dump.rows << line.split('\t');
        }
    }
    return dump;
}

// The records of a .DB file in chain order, deciphered with the key at 0x5C when the table is protected.
QList<QByteArray> readRecords(const QString& path)
{
    const QByteArray db = readFile(path);
    QList<QByteArray> records;
    // All header positions read below, up to the four bytes at 0x5C, lie within this length. The
    // le functions do not check ranges, so a shorter file has to stop here.
    if (db.size() < 0x78)
        return records;
    const int recordSize = le16(db, 0);
    const int headerSize = le16(db, 2);
    const int blockSize = std::uint8_t(db[5]) * 1024;
    // The value at 0x25 is either the key itself or the marker 0xFF00FF00, which says that the key
    // is at 0x5C. Zero means the blocks are not enciphered.
    const std::uint32_t key = le32(db, 0x25) == 0xFF00FF00u ? le32(db, 0x5C) : le32(db, 0x25);
    int block = le16(db, 0x0E);
    // Blocks are numbered from 1, and 0 ends the chain. The guard ends the walk in a table whose
    // chain runs in a circle.
    for (int guard = 0; block != 0 && guard < 10000; ++guard) {
        // Block N starts N - 1 blocks after the header. For a number past the end of the file mid
        // returns fewer bytes or none, and the check for the 6-byte block header then ends the
        // walk.
        QByteArray data = db.mid(headerSize + (block - 1) * blockSize, blockSize);
        if (data.size() < 6)
            break;
        // The block number goes into the decipherment along with the key, so the same bytes would
        // come out differently under another number. The next block's number is read after this
        // step, from the deciphered header.
        if (key != 0)
            decryptBlock(
                reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()), key, std::uint32_t(block));
        // The block stores the offset of its last record, not a count, and a negative value means
        // that it has none; hence the signed cast. With records of 50 bytes, a value of 100 means
        // three records, at 0, 50 and 100.
        const auto last = std::int16_t(le16(data, 4));
        for (int at = 0; last >= 0 && at <= last; at += recordSize)
            records << data.mid(6 + at, recordSize);
        block = le16(data, 0);
    }
    return records;
}

// Reads the blob of field FIELD from RECORD.
Bytes readBlob(MemoFile& memo, const QByteArray& record, const DumpField& field)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(record.constData()) + field.offset;
    const std::size_t leaderSize = std::size_t(field.size - 10);
    return memo.read(std::span<const std::uint8_t>(p, leaderSize),
                     std::span<const std::uint8_t, 10>(p + leaderSize, 10),
                     static_cast<FieldType>(field.type));
}

// Returns the file opened for writing. Create refuses a path that already exists, so each call
// needs a name not yet used in its folder.
std::unique_ptr<MemoFile> newMemoFile(const QString& path, std::uint32_t key = 0)
{
    MemoFile::create(path.toStdString(), key);
    return MemoFile::open(path.toStdString(), true, key);
}

// Writes BLOB through a leader of LEADERSIZE bytes and returns the tail.
std::array<std::uint8_t, 10>
store(MemoFile& memo, const Bytes& blob, FieldType type = FieldType::Memo, std::size_t leaderSize = 10)
{
    Bytes leader(leaderSize, 0xEE);
    return memo.write(blob, type, leader);
}

// Passes a leader of zeros. The right value still comes back because the blob in the file holds
// the whole value, including the bytes that the leader repeats. LEADERSIZE must match the one used
// in store, since it decides what counts as leader-only.
Bytes load(MemoFile& memo,
           const std::array<std::uint8_t, 10>& tail,
           FieldType type = FieldType::Memo,
           std::size_t leaderSize = 10)
{
    Bytes leader(leaderSize, 0);
    return memo.read(leader, tail, type);
}

// Runs ACTION and returns the message of the Error it throws. The text for no error differs from
// the messages compared with it, so an action that wrongly succeeds shows up as a mismatch.
// Exceptions of other types pass through and fail the test.
QString errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

using FileDamage = std::function<void(QByteArray&)>;
using TailMaker = std::function<std::array<std::uint8_t, 10>(const std::array<std::uint8_t, 10>& small,
                                                             const std::array<std::uint8_t, 10>& large)>;

// Tests whose behaviour varies by input have a _data function of the same name, which Qt Test
// calls first to fill the rows that QFETCH reads. Apart from the sample test, each test works in
// its own temporary folder and checks two things: the values read back, and the tails or raw
// bytes, which show where a blob was put.
class TestMemoFile : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryBlobOfTheSamples_data();
    void readsEveryBlobOfTheSamples();
    void createsTheHeaderBlock_data();
    void createsTheHeaderBlock();
    void writesBlobsThatReadBack_data();
    void writesBlobsThatReadBack();
    void writesTheDocumentedLayout();
    void reusesReleasedSpace_data();
    void reusesReleasedSpace();
    void joinsNeighbouringFreeBlocks();
    void defersChangesUntilTaken();
    void ignoresAStaleTailOnRelease();
    void fillsSeveralSuballocatedBlocks();
    void seesWhatAnotherWriterStored();
    void extendsAFileEndingInsideABlock();
    void refusesToWriteWhenReadOnly();
    void reportsMissingAndUnopenableFiles();
    void refusesAProtectedFileWithoutItsKey_data();
    void refusesAProtectedFileWithoutItsKey();
    void rejectsDamage_data();
    void rejectsDamage();
};

// Each row names a table, its blob file and the dump of the same table, with paths relative to the
// test data folder. The row names say which form of storage the table adds, from values kept in
// the leader to a protected file.
void TestMemoFile::readsEveryBlobOfTheSamples_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("dump");

    QTest::newRow("memo in leader and entry 63") << "samples/fields/memo.db"
                                                 << "samples/fields/memo.mb"
                                                 << "expected/fields_memo.db.dump.txt";
    QTest::newRow("formatted memo, no leader") << "samples/fields/fmemo.db"
                                               << "samples/fields/fmemo.mb"
                                               << "expected/fields_fmemo.db.dump.txt";
    QTest::newRow("graphic") << "samples/fields/graphic240.db"
                             << "samples/fields/graphic240.mb"
                             << "expected/fields_graphic240.db.dump.txt";
    QTest::newRow("CR LF memos, large and small") << "samples/db/CUSTOMER.DB"
                                                  << "samples/db/CUSTOMER.MB"
                                                  << "expected/db_CUSTOMER.DB.dump.txt";
    QTest::newRow("protected table") << "samples/encrypt/encryptedmemo.db"
                                     << "samples/encrypt/encryptedmemo.mb"
                                     << "expected/encrypt_encryptedmemo.db.dump.txt";
    QTest::newRow("blank, leader, small, large") << "generated/CKEYMEMO.DB"
                                                 << "generated/CKEYMEMO.MB"
                                                 << "generated/CKEYMEMO.dump.txt";
    QTest::newRow("memo and binary") << "generated/ALLTYPES.DB"
                                     << "generated/ALLTYPES.MB"
                                     << "generated/ALLTYPES.dump.txt";
}

// Reads each record straight from the .DB bytes, with no help from the table code, and passes its
// blob fields to MemoFile. A fault found here therefore points to the blob file or to the helpers
// above.
void TestMemoFile::readsEveryBlobOfTheSamples()
{
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, table);
    QFETCH(QString, memo);
    QFETCH(QString, dump);

    const Dump expected = readDump(kTestData + "/" + dump);
    const QList<QByteArray> records = readRecords(kTestData + "/" + table);
    // Has to come before the loop, which uses the record number as an index into the dump's rows.
    QCOMPARE(records.size(), expected.rows.size());
    const QByteArray db = readFile(kTestData + "/" + table);
    // The blob file is opened with a key when the table header has the marker at 0x25, and as a
    // plain file otherwise.
    const std::uint32_t key = le32(db, 0x25) == 0xFF00FF00u ? le32(db, 0x5C) : 0;
    auto file = MemoFile::open((kTestData + "/" + memo).toStdString(), false, key);

    int blobs = 0;
    for (qsizetype r = 0; r < records.size(); ++r) {
        for (qsizetype f = 0; f < expected.fields.size(); ++f) {
            const DumpField& field = expected.fields[f];
            // The blob types are the codes 0x0C to 0x10; other fields have no leader and tail to
            // split.
            if (field.type < 0x0C || field.type > 0x10)
                continue;
            ++blobs;
            const Bytes value = readBlob(*file, records[r], field);
            const QByteArray cell = expected.rows[r].value(f);
            const QByteArray got(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
            if (cell == "\\N") {
                QVERIFY2(value.empty(), qPrintable(QString("row %1 field %2").arg(r).arg(field.name)));
                continue;
            }
            // The leader keeps a copy of the first bytes.
            const int leaderSize = field.size - 10;
            // A value shorter than the leader is compared over its own length, so the padding
            // after it is not checked here. A field of size 10 has no leader, and two empty arrays
            // are compared.
            QCOMPARE(records[r].mid(field.offset, std::min<qsizetype>(leaderSize, got.size())), got.left(leaderSize));
            if (cell.startsWith("<blob ")) {
                // Large binary values are summed up by their length.
                QCOMPARE(QByteArray("<blob ") + QByteArray::number(got.size()) + " bytes",
                         cell.left(cell.indexOf(" bytes") + 6));
                // A bitmap file states its total size in the four bytes after "BM". The match
                // shows that the value starts at the image itself, with the 8-byte prefix of a
                // stored graphic removed.
                if (got.startsWith("BM")) // a bitmap knows its own size
                    QCOMPARE(le32(got, 2), std::uint32_t(got.size()));
            } else if (field.type == int(FieldType::Memo)) {
                // The dump is UTF-8 while the blob holds code page bytes, so memo text is
                // converted first. Formatted memos are dumped as escaped bytes and need no
                // conversion, and the remaining types are dumped as hex digits.
                QCOMPARE(got, toCodePage(unescape(cell), expected.codePage));
            } else if (field.type == int(FieldType::FormattedMemo)) {
                QCOMPARE(got, unescape(cell));
            } else {
                QCOMPARE(got.toHex(), cell);
            }
        }
    }
    // Without this check, a dump whose fields were not recognised would pass without a single
    // comparison.
    QVERIFY(blobs > 0);
}

void TestMemoFile::createsTheHeaderBlock_data()
{
    QTest::addColumn<uint>("key");
    QTest::newRow("plain") << 0u;
    QTest::newRow("protected") << 0x0A25E09Au;
}

// Compares the new file byte by byte with the expected header, then opens it. A key of 0 stands
// for a plain file; with another key the block is deciphered first and must hold the same bytes,
// so protection changes the encoding and not the content.
void TestMemoFile::createsTheHeaderBlock()
{
    QFETCH(uint, key);
    QTemporaryDir dir;
    const QString path = dir.path() + "/NEW.MB";
    MemoFile::create(path.toStdString(), key);
    QByteArray bytes = readFile(path);
    QCOMPARE(bytes.size(), qsizetype(kBlock));
    if (key != 0)
        decryptMemoBlock(reinterpret_cast<std::uint8_t*>(bytes.data()), kBlock, key);
    QCOMPARE(bytes.left(0x15).toHex(), QByteArray("000100010082730200290000100010001040000008"));
    QCOMPARE(bytes.mid(0x15), QByteArray(kBlock - 0x15, '\0'));
    QVERIFY(MemoFile::open(path.toStdString(), false, key));

    // A second create on the same path must fail and not replace a file that may hold blobs.
    QCOMPARE(errorText([&] { MemoFile::create(path.toStdString(), key); }),
             "Cannot create the memo file.\nFile exists\nFile: " + path);
}

// The sizes sit on both sides of each limit. With a 10-byte leader, 11 bytes are the first to need
// the file. Up to 2048 bytes go into a shared block; 2049 get blocks of their own, where a 9-byte
// header leaves 4096 - 9 = 4087 bytes in the first. A graphic's 8-byte prefix counts too: 2044 + 8
// = 2052 is over the limit. Index 63 is the first entry handed out in a shared block, and 0xFF
// marks a blob with its own blocks.
void TestMemoFile::writesBlobsThatReadBack_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("key");
    QTest::addColumn<int>("expectedIndex"); // -1: leader only

    const int memo = int(FieldType::Memo);
    const int blob = int(FieldType::Blob);
    const int graphic = int(FieldType::Graphic);
    const uint protect = 0x0A25E09Au;
    QTest::newRow("blank") << 0 << memo << 0u << -1;
    QTest::newRow("fits the leader") << 10 << memo << 0u << -1;
    QTest::newRow("one byte over the leader") << 11 << memo << 0u << 63;
    QTest::newRow("largest suballocated") << 2048 << blob << 0u << 63;
    QTest::newRow("smallest single block") << 2049 << blob << 0u << 0xFF;
    QTest::newRow("fills one block") << int(kBlock) - 9 << blob << 0u << 0xFF;
    QTest::newRow("needs a second block") << int(kBlock) - 8 << blob << 0u << 0xFF;
    QTest::newRow("large") << 300000 << blob << 0u << 0xFF;
    QTest::newRow("graphic, small") << 100 << graphic << 0u << 63;
    QTest::newRow("graphic, prefix crosses the limit") << 2044 << graphic << 0u << 0xFF;
    QTest::newRow("protected, small") << 700 << memo << protect << 63;
    QTest::newRow("protected, large") << 9000 << memo << protect << 0xFF;
}

void TestMemoFile::writesBlobsThatReadBack()
{
    QFETCH(int, size);
    QFETCH(int, type);
    QFETCH(uint, key);
    QFETCH(int, expectedIndex);
    QTemporaryDir dir;
    const QString path = dir.path() + "/RT.MB";
    const Bytes blob = pattern(std::size_t(size), uint(size));
    const auto fieldType = static_cast<FieldType>(type);

    std::array<std::uint8_t, 10> tail;
    // Filled with a value other than zero, so that the check of the padding below fails if write
    // leaves the unused bytes alone.
    Bytes leader(10, 0xEE);
    {
        auto memo = newMemoFile(path, key);
        tail = memo->write(blob, fieldType, leader);
        memo->sync();
        QCOMPARE(memo->read(leader, tail, fieldType), blob);
    }
    // The leader holds the first bytes of the value, zero padded.
    Bytes expectedLeader(10, 0);
    std::copy_n(blob.begin(), std::min<std::size_t>(10, blob.size()), expectedLeader.begin());
    QCOMPARE(leader, expectedLeader);
    // The tail's length counts what is stored, which for a graphic in the file includes the 8-byte
    // prefix: 100 bytes give 108. The length of the value that read returns does not include it.
    const std::size_t stored = blob.size() + (fieldType == FieldType::Graphic && expectedIndex != -1 ? 8 : 0);
    QCOMPARE(le32(tail, 4), std::uint32_t(stored));
    if (expectedIndex == -1) {
        // A value that fits the leader has address 0 and modification number 0 but still has its
        // real length, which tells the reader how many leader bytes belong to it.
        QCOMPARE(le32(tail, 0), 0u);
        QCOMPARE(tail[8] | tail[9] << 8, 0);
    } else {
        QCOMPARE(int(le32(tail, 0) & 0xFF), expectedIndex);
        QCOMPARE(le32(tail, 0) & 0xFFFFFF00u, std::uint32_t(kBlock)); // the first block after the header
        QCOMPARE(tail[8] | tail[9] << 8, 2); // the header's count was 1
    }

    // A new object that knows just the file and the key must read the same value, so nothing it
    // needs may have stayed in the writer's memory.
    auto reopened = MemoFile::open(path.toStdString(), false, key);
    Bytes readLeader(leader);
    QCOMPARE(reopened->read(readLeader, tail, fieldType), blob);
    // Holds for the leader-only rows as well: nothing is added for them and the file stays at its
    // one header block.
    QCOMPARE(QFileInfo(path).size() % qint64(kBlock), 0);
}

// Checks the raw bytes against the format, which reading back cannot do: a writer and a reader
// that share a mistake would still agree with each other.
void TestMemoFile::writesTheDocumentedLayout()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/L.MB";
    auto memo = newMemoFile(path);
    const auto small = store(*memo, pattern(37, 1));
    const auto large = store(*memo, pattern(5000, 2));
    const auto image = store(*memo, pattern(3000, 3), FieldType::Graphic);
    memo->sync();
    const QByteArray b = readFile(path);
    // One header block, one shared block for the 37 bytes, two blocks for 5000 + 9 = 5009 bytes,
    // and one for the image with 3000 + 8 + 9 = 3017 bytes.
    QCOMPARE(b.size(), qsizetype(5 * kBlock));

    QCOMPARE(le16(b, 3), 4); // modification count: 1 when created, one more per blob
    // Block 1: suballocated, entry 63 at the start of the data area, three chunks, the last one 5 bytes long.
    QCOMPARE(le32(small, 0), 0x1000u | 63);
    QCOMPARE(b.mid(kBlock, 3).toHex(), QByteArray("030100"));
    // The entry table starts 12 bytes into the block and each entry takes 5 bytes, so entry 63,
    // the last one, is at 4096 + 12 + 315 = 4423.
    const qsizetype entry = qsizetype(kBlock) + 12 + 5 * 63;
    // First chunk 0x15, three chunks, modification number 2, 5 bytes in the last chunk. Chunks are
    // 16 bytes, so the data starts at 0x150 in the block and its length is 2 * 16 + 5 = 37.
    QCOMPARE(b.mid(entry, 5).toHex(), QByteArray("1503020005"));
    QCOMPARE(b.mid(qsizetype(kBlock) + 0x150, 37),
             QByteArray(reinterpret_cast<const char*>(pattern(37, 1).data()), 37));
    // Blocks 2-3: one blob.
    QCOMPARE(le32(large, 0), 0x2000u | 0xFF);
    // Type 2, two blocks, length 0x1388 = 5000 and modification number 3, one more than that of
    // the small blob written before it.
    QCOMPARE(b.mid(2 * kBlock, 9).toHex(), QByteArray("0202008813000003") + "00");
    // Block 4: a graphic with its prefix: 1 and the image length.
    QCOMPARE(le32(image, 0), 0x4000u | 0xFF);
    QCOMPARE(le32(image, 4), 3008u);
    QCOMPARE(b.mid(4 * kBlock, 17).toHex(), QByteArray("020100c00b00000400") + "01000000b80b0000");
}

void TestMemoFile::reusesReleasedSpace_data()
{
    QTest::addColumn<uint>("key");
    QTest::newRow("plain") << 0u;
    QTest::newRow("protected") << 0x6E25449Au;
}

// Follows the free space through a series of writes and releases while the file must not grow. At
// the start A and B share block 1, BIG has blocks 2 to 4 (9009 bytes with its header) and KEEP has
// blocks 5 and 6. The blobs that are not released are read again after their neighbours change, to
// show that reuse did not touch them.
void TestMemoFile::reusesReleasedSpace()
{
    QFETCH(uint, key);
    QTemporaryDir dir;
    const QString path = dir.path() + "/R.MB";
    std::array<std::uint8_t, 10> a, b, big, keep;
    {
        auto memo = newMemoFile(path, key);
        a = store(*memo, pattern(300, 1));
        b = store(*memo, pattern(300, 2));
        big = store(*memo, pattern(9000, 3));
        keep = store(*memo, pattern(5000, 4));
        const qint64 size = QFileInfo(path).size();

        // A freed entry and its chunks take the next blob of that size.
        memo->release(a);
        const auto c = store(*memo, pattern(300, 5));
        QCOMPARE(le32(c, 0), le32(a, 0));
        QCOMPARE(load(*memo, c), pattern(300, 5));
        QCOMPARE(load(*memo, b), pattern(300, 2));

        // A freed run of three blocks takes a two-block blob and keeps its third block free.
        memo->release(big);
        const auto d = store(*memo, pattern(6000, 6));
        QCOMPARE(le32(d, 0), le32(big, 0));
        // 1000 bytes need 63 chunks. Block 1 holds two blobs of 19 chunks, so 197 of its 235 are
        // free, and the entries 63 and 62 are taken. A shared block with room comes before a free
        // one, which leaves block 4 for the next blob.
        const auto e = store(*memo, pattern(1000, 7), FieldType::Memo, 0);
        QCOMPARE(le32(e, 0), std::uint32_t(kBlock) | 61); // still fits the suballocated block
        const auto f = store(*memo, pattern(3000, 8));
        // BIG began at block 2 and D took blocks 2 and 3, so the rest is block 4, at 0x4000.
        QCOMPARE(le32(f, 0), ((le32(big, 0) & 0xFFFFFF00u) + 2 * std::uint32_t(kBlock)) | 0xFF);
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(load(*memo, keep), pattern(5000, 4));
        QCOMPARE(load(*memo, d), pattern(6000, 6));
        QCOMPARE(load(*memo, f), pattern(3000, 8));

        // An emptied suballocated block becomes free, and a one-block blob may take it.
        memo->release(b);
        memo->release(c);
        memo->release(e);
        // Read from the file with no sync before it: outside deferred mode a release changes the
        // file at once. A block of the blob file can be deciphered on its own, since its cipher
        // takes the key and no block number.
        QByteArray block = readFile(path).mid(qsizetype(kBlock), qsizetype(kBlock));
        if (key != 0)
            decryptMemoBlock(reinterpret_cast<std::uint8_t*>(block.data()), kBlock, key);
        // Type 4 marks a free block, here a run of one. The type must change once the last entry
        // is gone, because the 4000-byte blob stored next needs a block of its own and could not
        // use a shared one.
        QCOMPARE(block.left(3).toHex(), QByteArray("040100"));
        const auto g = store(*memo, pattern(4000, 9));
        QCOMPARE(le32(g, 0), std::uint32_t(kBlock) | 0xFF);
        memo->release(g);
    }
    // A fresh open finds the free block by scanning and puts a small blob there.
    auto memo = MemoFile::open(path.toStdString(), true, key);
    const qint64 size = QFileInfo(path).size();
    const auto h = store(*memo, pattern(50, 10));
    QCOMPARE(le32(h, 0), std::uint32_t(kBlock) | 63);
    QCOMPARE(QFileInfo(path).size(), size);
    QCOMPARE(load(*memo, h), pattern(50, 10));
    QCOMPARE(load(*memo, keep), pattern(5000, 4));
}

// Blob space is only useful for larger blobs if free neighbours count as one run. Each 3000-byte
// blob takes one block, and the file must keep its five blocks although the later blobs need two
// and three in a row.
void TestMemoFile::joinsNeighbouringFreeBlocks()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/J.MB";
    std::array<std::uint8_t, 10> one, two, three, keep;
    {
        auto memo = newMemoFile(path);
        one = store(*memo, pattern(3000, 1)); // block 1
        two = store(*memo, pattern(3000, 2)); // block 2
        three = store(*memo, pattern(3000, 3)); // block 3
        keep = store(*memo, pattern(3000, 4)); // block 4
        // The second block is freed before the first, so the join has to work when the block freed
        // last lies in front of the free one.
        memo->release(two);
        memo->release(one);
        // Blocks 1 and 2 were freed one by one; a two-block blob fits the pair.
        const auto both = store(*memo, pattern(6000, 5));
        QCOMPARE(le32(both, 0), std::uint32_t(kBlock) | 0xFF);
        memo->release(three);
        memo->release(both);
    }
    // After reopening, the three free blocks are found one header at a time and joined again.
    auto memo = MemoFile::open(path.toStdString(), true);
    // 10000 + 9 bytes need three blocks, exactly the free ones before KEEP. If they were not
    // joined, the blob would go to the end and the file would grow.
    const auto all = store(*memo, pattern(10000, 6));
    QCOMPARE(le32(all, 0), std::uint32_t(kBlock) | 0xFF);
    QCOMPARE(QFileInfo(path).size(), qint64(5 * kBlock));
    QCOMPARE(load(*memo, all), pattern(10000, 6));
    QCOMPARE(load(*memo, keep), pattern(3000, 4));
}

// Deferred mode lets a caller collect the changes and write them itself, for example in an order
// it controls. The key is set so that the test also covers changes that are enciphered when taken
// but readable through the object before that.
void TestMemoFile::defersChangesUntilTaken()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/H.MB";
    auto memo = newMemoFile(path, 0x0A25E09Au);
    const auto first = store(*memo, pattern(100, 1));
    const QByteArray original = readFile(path);

    // Deferred: reads see the changes, the file does not.
    memo->setDeferred(true);
    const auto small = store(*memo, pattern(300, 2));
    const auto large = store(*memo, pattern(7000, 3));
    memo->release(first);
    QCOMPARE(load(*memo, small), pattern(300, 2));
    QCOMPARE(load(*memo, large), pattern(7000, 3));
    QCOMPARE(readFile(path), original);

    // Discarded: the free space is what the file says again, so the next blob takes the discarded one's place.
    memo->discardChanges();
    QCOMPARE(readFile(path), original);
    QCOMPARE(load(*memo, first), pattern(100, 1));
    const auto again = store(*memo, pattern(7000, 4));
    QCOMPARE(le32(again, 0), le32(large, 0));
    memo->release(first);

    // Taken and written where they say (enciphered), they are the file another reader sees.
    const auto changes = memo->takeChanges();
    QCOMPARE(changes.size(), std::size_t(1)); // the header, the small blobs' block and the new blob's: one run
    QCOMPARE(changes[0].offset, std::uint64_t(0));
    QCOMPARE(changes[0].bytes.size(), std::size_t(4 * 4096));
    for (const auto& c : changes)
        memo->file().writeAt(c.offset, c.bytes.data(), c.bytes.size());
    QVERIFY(memo->takeChanges().empty());
    auto reopened = MemoFile::open(path.toStdString(), false, 0x0A25E09Au);
    QCOMPARE(load(*reopened, again), pattern(7000, 4));
    const auto reused = store(*memo, pattern(100, 5));
    QCOMPARE(le32(reused, 0), le32(first, 0)); // the released entry is free in the file's view too
}

// A tail carries the modification number of its blob, and release compares it with the one in the
// file. An old tail that names a place since given to another blob is passed over in silence;
// reading through such a tail is an error, as rejectsDamage shows. The test covers a shared block
// first and then a blob with a block of its own.
void TestMemoFile::ignoresAStaleTailOnRelease()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/S.MB";
    auto memo = newMemoFile(path);
    const auto old = store(*memo, pattern(200, 1));
    memo->release(old);
    const auto replacement = store(*memo, pattern(200, 2)); // same entry, newer modification number
    QCOMPARE(le32(replacement, 0), le32(old, 0));
    const QByteArray before = readFile(path);
    memo->release(old); // freeing the old value again must not free its successor
    QCOMPARE(readFile(path), before);
    QCOMPARE(load(*memo, replacement), pattern(200, 2));

    const auto large = store(*memo, pattern(3000, 3));
    memo->release(large);
    const auto larger = store(*memo, pattern(3000, 4));
    QCOMPARE(le32(larger, 0), le32(large, 0));
    memo->release(large);
    QCOMPARE(load(*memo, larger), pattern(3000, 4));
}

// Checks both limits of a shared block. In the first three blocks the chunks run out: 33 * 7 + 4 =
// 235, with just 37 entries used. In the fourth the entries run out: 1 + 63 = 64, with just 70
// chunks used.
void TestMemoFile::fillsSeveralSuballocatedBlocks()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/M.MB";
    auto memo = newMemoFile(path);
    std::vector<std::array<std::uint8_t, 10>> tails;
    // A block has 235 chunks of data space and 64 entries: 33 blobs of 7 chunks, or 64 blobs of one chunk.
    for (unsigned i = 0; i < 100; ++i)
        tails.push_back(store(*memo, pattern(100, i)));
    for (unsigned i = 0; i < 130; ++i)
        tails.push_back(store(*memo, pattern(16, 1000 + i), FieldType::Memo, 0));
    // Read after all the writes, so a blob that a later one overwrote is found.
    for (unsigned i = 0; i < 100; ++i)
        QCOMPARE(load(*memo, tails[i]), pattern(100, i));
    for (unsigned i = 0; i < 130; ++i)
        QCOMPARE(load(*memo, tails[100 + i], FieldType::Memo, 0), pattern(16, 1000 + i));
    // 100 blobs of 7 chunks need 4 blocks. The one-chunk blobs fill the 4 chunks left in each of the first three,
    // 63 entries of the fourth, and the last 55 need a fifth block.
    QCOMPARE(QFileInfo(path).size(), qint64(6 * kBlock));
}

// Two objects open on one file must not rely on a layout learned earlier. A takes blocks 1 and 2,
// B takes 3 and 4; once A is released, C fits block 1. D needs three blocks and goes to 5 to 7,
// since block 2 alone is too small, and the small blobs E and F, from different writers, share
// block 2.
void TestMemoFile::seesWhatAnotherWriterStored()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/SHARED.MB";
    auto first = newMemoFile(path);
    auto second = MemoFile::open(path.toStdString(), true);
    // Each writer learns the file's layout, then the other one changes it.
    const auto a = store(*first, pattern(5000, 1));
    const auto b = store(*second, pattern(5000, 2));
    first->release(a);
    const auto c = store(*first, pattern(3000, 3));
    const auto d = store(*second, pattern(9000, 4));
    const auto e = store(*second, pattern(100, 5));
    const auto f = store(*first, pattern(100, 6));

    for (MemoFile* memo : {first.get(), second.get()}) {
        QCOMPARE(load(*memo, b), pattern(5000, 2));
        QCOMPARE(load(*memo, c), pattern(3000, 3));
        QCOMPARE(load(*memo, d), pattern(9000, 4));
        QCOMPARE(load(*memo, e), pattern(100, 5));
        QCOMPARE(load(*memo, f), pattern(100, 6));
    }
    // Freed space went to new blobs, whoever freed it: blocks 1 and 2 were freed, and now hold c, e and f.
    QCOMPARE(le32(c, 0), le32(a, 0));
    QCOMPARE(le32(e, 0) & 0xFFFFFF00u, 2 * std::uint32_t(kBlock));
    QCOMPARE(le32(f, 0) & 0xFFFFFF00u, 2 * std::uint32_t(kBlock));
    // Blocks 0 to 7: one more would mean that a writer had missed space freed or a shared block
    // started by the other.
    QCOMPARE(QFileInfo(path).size(), qint64(8 * kBlock));
}

void TestMemoFile::extendsAFileEndingInsideABlock()
{
    // Some writers do not pad the last single-blob block: the file ends right after the blob.
    QTemporaryDir dir;
    const QString path = dir.path() + "/SHORT.MB";
    std::array<std::uint8_t, 10> large;
    {
        auto memo = newMemoFile(path);
        large = store(*memo, pattern(5000, 1));
    }
    QFile file(path);
    // The blob has blocks 1 and 2, and the file now ends at byte 9105, inside block 2. Reading
    // must accept this because all of the blob's bytes are there, and the next blob must start at
    // block 3 and not at the end of the file, which is no block start.
    QVERIFY(file.resize(qint64(kBlock) + 9 + 5000));
    auto memo = MemoFile::open(path.toStdString(), true);
    QCOMPARE(load(*memo, large), pattern(5000, 1));
    const auto next = store(*memo, pattern(3000, 2));
    QCOMPARE(le32(next, 0), 3 * std::uint32_t(kBlock) | 0xFF); // after the whole blocks of the first blob
    QCOMPARE(load(*memo, next), pattern(3000, 2));
    QCOMPARE(load(*memo, large), pattern(5000, 1));
}

// A value that fits the leader is still accepted, since the file does not change for it. The other
// two calls must fail before anything is written, which the file's size confirms at the end.
void TestMemoFile::refusesToWriteWhenReadOnly()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/RO.MB";
    MemoFile::create(path.toStdString());
    auto memo = MemoFile::open(path.toStdString(), false);
    QCOMPARE(le32(store(*memo, pattern(5, 1)), 4), 5u); // fits the leader: nothing to write
    QCOMPARE(errorText([&] { store(*memo, pattern(50, 1)); }), "Table is read only.\nFile: " + path);
    // The file has no block 1, so the expected message also shows that the read-only check comes
    // before the check of the address.
    QCOMPARE(errorText([&] { memo->release(makeTail(0x10FF, 5000, 2)); }), "Table is read only.\nFile: " + path);
    QCOMPARE(readFile(path).size(), qsizetype(kBlock));
}

void TestMemoFile::reportsMissingAndUnopenableFiles()
{
    QTemporaryDir dir;
    const QString missing = dir.path() + "/NONE.MB";
    QCOMPARE(errorText([&] { MemoFile::open(missing.toStdString(), false); }),
             "Memo file does not exist.\nFile: " + missing);
    try {
        MemoFile::open(missing.toStdString(), false);
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::TableNotFound);
    }
    // A folder is opened for writing because the system refuses that at once with "Is a
    // directory"; opening one for reading can succeed and would fail later, with another message.
    QCOMPARE(errorText([&] { MemoFile::open(dir.path().toStdString(), true); }),
             "Cannot open the memo file.\nIs a directory\nFile: " + dir.path());
}

void TestMemoFile::refusesAProtectedFileWithoutItsKey_data()
{
    QTest::addColumn<uint>("written");
    QTest::addColumn<uint>("given");
    QTest::newRow("protected, opened as plain") << 0x0A25E09Au << 0u;
    QTest::newRow("protected, another key") << 0x0A25E09Au << 0x6E25449Au;
    QTest::newRow("plain, opened with a key") << 0u << 0x0A25E09Au;
}

// The key is not stored in the blob file for comparison; a wrong one shows because the header
// block does not decipher to a memo file header. The message is therefore the same as for a
// damaged header, and a plain file opened with a key is refused in the same way.
void TestMemoFile::refusesAProtectedFileWithoutItsKey()
{
    QFETCH(uint, written);
    QFETCH(uint, given);
    QTemporaryDir dir;
    const QString path = dir.path() + "/K.MB";
    MemoFile::create(path.toStdString(), written);
    QCOMPARE(errorText([&] { MemoFile::open(path.toStdString(), true, given); }),
             "Corrupt Memo/BLOB file.\nThe header block is not a memo file header.\nFile: " + path);
}

// A damaged copy of a file holding a small blob (block 1, entry 63) and a large one (blocks 2-3); the tail to
// read, write or free; and the message expected.
void TestMemoFile::rejectsDamage_data()
{
    QTest::addColumn<FileDamage>("damage");
    QTest::addColumn<TailMaker>("tail");
    QTest::addColumn<QString>("operation"); // open, read, graphic, write, release
    QTest::addColumn<QString>("message");

    const FileDamage none = [](QByteArray&) {};
    const TailMaker small = [](const auto& s, const auto&) { return s; };
    const TailMaker large = [](const auto&, const auto& l) { return l; };
    // Makes a tail with a chosen address and length. The modification number is 2, the one the
    // first blob in a new file gets, so for the small blob in block 1 it is the right one.
    const auto tail = [](std::uint32_t where, std::uint32_t length) {
        return TailMaker([=](const auto&, const auto&) { return makeTail(where, length, 2); });
    };
    const auto setByte = [](qsizetype at, char value) { return FileDamage([=](QByteArray& b) { b[at] = value; }); };
    const qsizetype entry63 = qsizetype(kBlock) + 12 + 5 * 63;
    const QString corrupt = "Corrupt Memo/BLOB file.\n";

    QTest::newRow("empty file") << FileDamage([](QByteArray& b) { b.clear(); }) << small << "open"
                                << corrupt + "The file is shorter than its header block.";
    QTest::newRow("header cut short") << FileDamage([](QByteArray& b) { b.truncate(100); }) << small << "open"
                                      << corrupt + "The file is shorter than its header block.";
    QTest::newRow("not a memo header") << setByte(5, 0) << small << "open"
                                       << corrupt + "The header block is not a memo file header.";
    QTest::newRow("header of another type")
        << setByte(0, 2) << small << "open" << corrupt + "The header block is not a memo file header.";
    QTest::newRow("leader-only value longer than the leader")
        << none << tail(0, 11) << "read" << corrupt + "A value is longer than its field's leader but has no blob.";
    // Blob addresses must be multiples of 4096 once the entry number is removed, and 0x1100 is
    // not. In the next row the remaining address is 0, the header block, which never holds a blob.
    QTest::newRow("address inside a block")
        << none << tail(0x1100 | 63, 37) << "read" << corrupt + "A blob address is not the start of a block.";
    QTest::newRow("address of the header block")
        << none << tail(0x0000 | 63, 37) << "read" << corrupt + "A blob address is not the start of a block.";
    QTest::newRow("block past the end") << none << tail(0x9000 | 63, 37) << "read"
                                        << corrupt + "A blob lies outside the file.";
    // The block at 0xFFFFF000 ends exactly at 2^32, so in 32 bits its end would wrap to 0 and look
    // as if it were inside the file. The next row does the same with a length: 0xFFFFFFF0 added to
    // 0x2000 would wrap to a small number.
    QTest::newRow("highest address") << none << tail(0xFFFFF0FF, 37) << "read"
                                     << corrupt + "A blob lies outside the file.";
    QTest::newRow("length beyond the file")
        << none << tail(0x2000 | 0xFF, 0xFFFFFFF0) << "read" << corrupt + "A blob lies outside the file.";
    QTest::newRow("file cut inside a large blob") << FileDamage([](QByteArray& b) { b.truncate(3 * kBlock); }) << large
                                                  << "read" << corrupt + "A blob lies outside the file.";
    QTest::newRow("length differs from the block's")
        << none << tail(0x2000 | 0xFF, 4000) << "read" << corrupt + "Block 2 does not hold the blob of a field.";
    QTest::newRow("large blob in a block of another type")
        << setByte(2 * kBlock, 3) << large << "read" << corrupt + "Block 2 does not hold the blob of a field.";
    // 5000 + 9 bytes need two blocks, but the header now says one.
    QTest::newRow("block count too small for the length")
        << setByte(2 * kBlock + 1, 1) << large << "read" << corrupt + "Block 2 does not hold the blob of a field.";
    QTest::newRow("entry number past the table")
        << none << tail(0x1000 | 100, 37) << "read" << corrupt + "A blob address names entry 100 of a block.";
    // Entries are handed out from 63 downwards and the file uses two, so entry 10 is empty.
    QTest::newRow("unused entry") << none << tail(0x1000 | 10, 37) << "read"
                                  << corrupt + "Block 1 does not hold the blob of a field.";
    // The fifth byte of an entry is the number of bytes in its last chunk. Zero there marks the
    // entry as deleted, whatever the others say.
    QTest::newRow("deleted entry") << setByte(entry63 + 4, 0) << small << "read"
                                   << corrupt + "Block 1 does not hold the blob of a field.";
    // The first byte is the entry's first chunk. At 255 its three chunks would end at 258, past
    // the block's 256. In the next row chunk 1 starts at byte 16, in the middle of the entry
    // table, where no data may lie.
    QTest::newRow("entry data past the block")
        << setByte(entry63, char(0xFF)) << small << "read" << corrupt + "Block 1 does not hold the blob of a field.";
    QTest::newRow("entry data over the entry table")
        << setByte(entry63, 1) << small << "read" << corrupt + "Block 1 does not hold the blob of a field.";
    QTest::newRow("last chunk over 16 bytes")
        << setByte(entry63 + 4, 40) << small << "read" << corrupt + "Block 1 does not hold the blob of a field.";
    QTest::newRow("small blob in a large block")
        << none << tail(0x2000 | 63, 37) << "read" << corrupt + "Block 2 does not hold the blob of a field.";
    // Entry 62 holds 5 bytes and a graphic starts with an 8-byte prefix, so taking the prefix off
    // would give a negative length. The number in the tail must be right, or the read would fail
    // earlier with the message for a blob that is not the field's.
    QTest::newRow("graphic shorter than its prefix") << none << TailMaker([](const auto& s, const auto&) {
        // The third blob written: two modification numbers after the small one.
        return makeTail(0x1000 | 62, 5, std::uint16_t(s[8] + 256 * s[9] + 2));
    }) << "graphic" << corrupt + "A graphic blob is too short.";
    QTest::newRow("small blob since replaced (another modification number)")
        << none << TailMaker([](const auto&, const auto&) { return makeTail(0x1000 | 63, 37, 9); }) << "read"
        << corrupt + "Block 1 does not hold the blob of a field.";
    QTest::newRow("large blob since replaced (another modification number)")
        << none << TailMaker([](const auto&, const auto& l) {
               // Copies the real tail and changes just the modification number, so address and
               // length still match and nothing else can cause the error.
               auto t = l;
               t[8] = 9;
               return t;
           })
        << "read" << corrupt + "Block 2 does not hold the blob of a field.";
    // Block 1 has room for the 20 bytes, yet block 2 is reported: the first write looks at the
    // headers of the whole file before it chooses a place.
    QTest::newRow("scan meets a block of no known type")
        << setByte(2 * kBlock, 9) << small << "write" << corrupt + "Block 2 has an invalid header.";
    // The scan goes from one header to the next by the number of blocks, so a count of zero would
    // keep it at the same block for ever.
    QTest::newRow("scan meets a run of no blocks")
        << FileDamage([](QByteArray& b) { b[2 * kBlock + 1] = 0, b[2 * kBlock + 2] = 0; }) << small << "write"
        << corrupt + "Block 2 has an invalid header.";
    QTest::newRow("release inside a block")
        << none << tail(0x1800 | 63, 37) << "release" << corrupt + "A blob address is not the start of a block.";
    QTest::newRow("release outside the file")
        << none << tail(0x7000 | 0xFF, 5000) << "release" << corrupt + "A blob lies outside the file.";
}

// Builds a sound file of four blocks, damages its bytes, writes it back and runs one operation on
// it. The writer is closed before the damage, so the later open starts from the file alone.
void TestMemoFile::rejectsDamage()
{
    QFETCH(FileDamage, damage);
    QFETCH(TailMaker, tail);
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.path() + "/DAMAGED.MB";
    std::array<std::uint8_t, 10> small, large;
    {
        auto memo = newMemoFile(path);
        small = store(*memo, pattern(37, 1));
        large = store(*memo, pattern(5000, 2));
        // With no leader, even 5 bytes have to go into the file; a 10-byte leader would have held
        // them and left entry 62 unused.
        store(*memo, pattern(5, 3), FieldType::Memo, 0); // entry 62: a 5-byte blob
    }
    QByteArray bytes = readFile(path);
    damage(bytes);
    writeFile(path, bytes);
    const std::array<std::uint8_t, 10> t = tail(small, large);

    // Open is inside the action because some rows expect it to fail, and for the operation "open"
    // nothing follows it. In the other rows it must succeed: an error from it would carry a
    // different message than the one expected.
    const QString text = errorText([&] {
        auto memo = MemoFile::open(path.toStdString(), true);
        if (operation == "read")
            load(*memo, t);
        else if (operation == "graphic")
            load(*memo, t, FieldType::Graphic, 0);
        else if (operation == "write")
            store(*memo, pattern(20, 4));
        else if (operation == "release")
            memo->release(t);
    });
    QCOMPARE(text, message + "\nFile: " + path);
}

QTEST_GUILESS_MAIN(TestMemoFile)
#include "TestMemoFile.moc"

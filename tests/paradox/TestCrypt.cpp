// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the cipher of protected tables: the password key and the block cipher against protected samples.
#include "paradox/Crypt.h"

#include <QFile>
#include <QTest>

#include <cstring>
#include <random>
#include <vector>

using namespace paradox;

namespace {

// The sample directory comes from the build as a macro. Tests that need it skip when it does not
// exist, so the others still run on a bare checkout.
const QString kTestData = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox");

// Gives an empty array when the file cannot be opened, so a caller has to check the size before it
// indexes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Reads four bytes, lowest first, and needs AT + 4 bytes in B. The inner cast to uint8_t stops
// sign extension: 0x9A as a signed char would widen to 0xFFFFFF9A and overwrite the higher bytes.
// The bytes 9A E0 25 0A give 0x0A25E09A.
std::uint32_t le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
        | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The "#raw" record bytes of a dump, in order.
QList<QByteArray> rawRecords(const QString& dump)
{
    // Stays empty when the dump cannot be opened; decryptsSampleBlocks() turns that into a
    // failure.
    QList<QByteArray> records;
    QFile file(dump);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return records;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Other lines of the dump are passed over; mid(5) drops the five characters of the "#raw "
        // prefix.
        if (line.startsWith("#raw "))
            records << QByteArray::fromHex(line.mid(5));
    }
    return records;
}

// Builds the plain bytes of a record by hand: a 4-byte number, then 30 bytes of text padded with
// zeros. ID has to fit in one byte and TEXT in 30 characters.
QByteArray longAndAlpha(int id, const char* text)
{
    QByteArray record(34, '\0');
    // A Long is stored high byte first with its sign bit flipped, so 1 becomes 80 00 00 01.
    record[0] = char(0x80);
    record[3] = char(id);
    std::memcpy(record.data() + 4, text, std::strlen(text));
    return record;
}

} // namespace

// The password tests tie passwordChecksum() to the key that sits in a protected table's header.
// The block tests then use that stored key directly, without a password, to decipher sample blocks
// and compare them with known records. Round trips over random data cover sizes, keys and block
// numbers the samples lack, and need no files. The last test applies a table's key to its memo
// file.
class TestCrypt : public QObject
{
    Q_OBJECT

private slots:
    void checksumIsTheStoredKey_data();
    void checksumIsTheStoredKey();
    void checksumOfShortAndLongPasswords();
    void decryptsSampleBlocks_data();
    void decryptsSampleBlocks();
    void roundTripsBlocks_data();
    void roundTripsBlocks();
    void decryptsTheMemoFileHeader();
};

// The key's place in the header depends on the table: 0x25 in the level 3.5 sample, 0x5C in the
// others.
void TestCrypt::checksumIsTheStoredKey_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keyOffset");
    QTest::addColumn<QString>("password");

    QTest::newRow("level 3.5, key at 0x25") << "samples/encrypt/encrypted35.db" << 0x25 << "123";
    QTest::newRow("level 5, key at 0x5C") << "samples/encrypt/encrypted.db" << 0x5C << "123";
    QTest::newRow("level 4 with memo") << "samples/encrypt/encryptedmemo.db" << 0x5C << "123";
    QTest::newRow("written by pxlib") << "generated/ENCRYPT7.DB" << 0x5C << "secret";
}

void TestCrypt::checksumIsTheStoredKey()
{
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, file);
    QFETCH(int, keyOffset);
    QFETCH(QString, password);
    const QByteArray header = readFile(kTestData + "/" + file);
    // Covers the four bytes le32() reads, and fails cleanly on an unreadable file, whose size is
    // 0.
    QVERIFY(header.size() > keyOffset + 4);
    QCOMPARE(passwordChecksum(password.toStdString()), le32(header, keyOffset));
}

void TestCrypt::checksumOfShortAndLongPasswords()
{
    // A fixed value, so the checksum is pinned even where the samples are absent.
    QCOMPARE(passwordChecksum("123"), 0x0A25E09Au);
    QCOMPARE(passwordChecksum(""), 0u);
    // Only the first 256 bytes count, and a longer password must not read past its buffer.
    const std::string long256(256, 'x');
    // 260 characters against their first 256.
    QCOMPARE(passwordChecksum(long256 + "tail"), passwordChecksum(long256));
    // The same letter 255 and 256 times: the last byte inside the limit must still count.
    QVERIFY(passwordChecksum(std::string(255, 'x')) != passwordChecksum(long256));
    QVERIFY(passwordChecksum("124") != passwordChecksum("123"));
}

void TestCrypt::decryptsSampleBlocks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keyOffset");
    QTest::addColumn<QList<QByteArray>>("records");

    // The expected records of two rows are read from dumps that lie in the same directory.
    if (!QFile::exists(kTestData))
        return;
    QTest::newRow("level 3.5") << "samples/encrypt/encrypted35.db" << 0x25
                               << rawRecords(kTestData + "/expected/encrypt_encrypted35.db.dump.txt");
    QTest::newRow("level 5") << "samples/encrypt/encrypted.db" << 0x5C
                             << rawRecords(kTestData + "/expected/encrypt_encrypted.db.dump.txt");
    // No dump is used here; the three records are spelled out.
    QTest::newRow("level 7, by pxlib") << "generated/ENCRYPT7.DB" << 0x5C
                                       << QList<QByteArray>{longAndAlpha(1, "Value 1"),
                                                            longAndAlpha(2, "Value 2"),
                                                            longAndAlpha(3, "")};
}

void TestCrypt::decryptsSampleBlocks()
{
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    QFETCH(QString, file);
    QFETCH(int, keyOffset);
    QFETCH(QList<QByteArray>, records);
    // With no records the comparison loop below would pass without checking anything.
    QVERIFY(!records.isEmpty());

    const QByteArray bytes = readFile(kTestData + "/" + file);
    // Header fields are read by hand, independently of Table: record size at 0, header size at 2,
    // both low byte first, and block size in KB at 5. Header bytes 00 08 give 0x0800 = 2048.
    const int headerSize = std::uint8_t(bytes[2]) | std::uint8_t(bytes[3]) << 8;
    const int blockSize = std::uint8_t(bytes[5]) * 1024;
    const int recordSize = std::uint8_t(bytes[0]) | std::uint8_t(bytes[1]) << 8;
    QVERIFY(bytes.size() >= headerSize + blockSize);
    const std::uint32_t key = le32(bytes, keyOffset);

    // The first block follows the header directly and is number 1, which the cipher needs to know.
    // mid() copies, so BYTES keeps the enciphered original for the last check.
    QByteArray block = bytes.mid(headerSize, blockSize);
    decryptBlock(reinterpret_cast<std::uint8_t*>(block.data()), std::size_t(blockSize), key, 1);
    // A single block: no next, no previous, the offset of the last record.
    QCOMPARE(block.left(4), QByteArray(4, '\0'));
    // The field holds where the last record starts, not how much is used: three records of 34
    // bytes give 68.
    QCOMPARE(std::uint8_t(block[4]) | std::uint8_t(block[5]) << 8, (records.size() - 1) * recordSize);
    // Records follow the 6-byte block header without gaps, so the third 34-byte record starts at 6
    // + 2 * 34 = 74.
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(block.mid(6 + i * recordSize, recordSize).toHex(), records[i].toHex());

    // Enciphering again gives the stored bytes back.
    encryptBlock(reinterpret_cast<std::uint8_t*>(block.data()), std::size_t(blockSize), key, 1);
    QVERIFY(block == bytes.mid(headerSize, blockSize));
}

void TestCrypt::roundTripsBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<uint>("key");
    QTest::addColumn<uint>("blockNumber");

    QTest::newRow("1 KB block 1") << 1024 << 0x0A25E09Au << 1u;
    QTest::newRow("2 KB block 300") << 2048 << 0x6E25449Au << 300u;
    QTest::newRow("32 KB block 65535") << 32768 << 0xFFFFFFFFu << 65535u;
    // 1000 bytes are three whole units of 256 and a tail of 232.
    QTest::newRow("short tail kept") << 1000 << 0x12345678u << 7u;
}

void TestCrypt::roundTripsBlocks()
{
    QFETCH(int, size);
    QFETCH(uint, key);
    QFETCH(uint, blockNumber);
    // Seeded from the row, so a failure repeats with the same data.
    std::mt19937 random(size + key);
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(size));
    for (std::uint8_t& b : plain)
        b = static_cast<std::uint8_t>(random());
    // The cipher works on whole units of 256 bytes. The integer division rounds down: 1000 / 256 *
    // 256 = 768.
    const std::size_t whole = plain.size() / 256 * 256;

    std::vector<std::uint8_t> data = plain;
    encryptBlock(data.data(), data.size(), key, blockNumber);
    // Some byte of the whole units has to change, and none of the tail may.
    QVERIFY(!std::equal(data.begin(), data.begin() + std::ptrdiff_t(whole), plain.begin()));
    QVERIFY(std::equal(data.begin() + std::ptrdiff_t(whole), data.end(), plain.begin() + std::ptrdiff_t(whole)));
    // The block number takes part: the same data in another block enciphers differently.
    std::vector<std::uint8_t> elsewhere = plain;
    encryptBlock(elsewhere.data(), elsewhere.size(), key, blockNumber + 1);
    QVERIFY(elsewhere != data);
    decryptBlock(data.data(), data.size(), key, blockNumber);
    QVERIFY(data == plain);

    // The memo cipher takes no block number, just the key.
    std::vector<std::uint8_t> memo = plain;
    encryptMemoBlock(memo.data(), memo.size(), key);
    QVERIFY(memo != plain);
    decryptMemoBlock(memo.data(), memo.size(), key);
    QVERIFY(memo == plain);
}

// The key comes from the .DB header, since the memo file is enciphered with its table's key.
void TestCrypt::decryptsTheMemoFileHeader()
{
    if (!QFile::exists(kTestData))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    const QByteArray table = readFile(kTestData + "/samples/encrypt/encryptedmemo.db");
    QByteArray memo = readFile(kTestData + "/samples/encrypt/encryptedmemo.mb").left(4096);
    // left() returns fewer bytes for a short or unreadable file, and decryptMemoBlock() is told
    // 4096.
    QCOMPARE(memo.size(), 4096);
    decryptMemoBlock(reinterpret_cast<std::uint8_t*>(memo.data()), 4096, le32(table, 0x5C));
    // The header block of every .MB: type 0, one block, then the fixed parameters from offset 5.
    QCOMPARE(memo.left(3).toHex(), QByteArray("000100"));
    QCOMPARE(memo.mid(5, 16).toHex(), QByteArray("82730200290000100010001040000008"));
}

QTEST_GUILESS_MAIN(TestCrypt)
#include "TestCrypt.moc"

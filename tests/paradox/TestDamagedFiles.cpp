// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged and hostile files, and the open failures: each ends in one clear error, never a crash or a hang.
#include "paradox/Table.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace paradox;

namespace {

// Builds small valid tables, changes chosen bytes on disk and checks that reading them ends in the
// expected Error. The helpers load a file into memory, patch it and write it back, and
// readEverything() then drives the engine through both scans, navigation and value decoding.
// Patching relies on the table being closed first and on the fixed field list and block size,
// which set the byte offsets. Two further tests cover a walk that starts inside a loop of blocks
// and the errors that opening or creating a table can give.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes V low byte first, as the file stores its words: 999 is 0x03E7 and becomes E7 03. Bits
// above the sixteenth are dropped, and both AT and AT + 1 must lie inside the buffer.
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Opens the table and reads everything a user could: every record forwards and backwards, every value.
void readEverything(const std::filesystem::path& path)
{
    // Damage in the header can already throw here, while damage in blocks or memos may surface
    // only in the walks below, so a caller has to guard the whole function.
    auto t = Table::open(path);
    // Returning true asks for the next record, so both scans run to the end of the chain.
    t->scan(std::nullopt, false, [](RowId, const std::uint8_t*) { return true; });
    t->scan(std::nullopt, true, [](RowId, const std::uint8_t*) { return true; });
    for (auto row = t->first(); row; row = t->next(*row)) {
        const auto rec = t->record(*row);
        const std::vector<std::uint8_t> copy(rec.begin(), rec.end());
        t->values(copy);
    }
    for (auto row = t->last(); row; row = t->prior(*row))
        t->record(*row);
}

using Damage = std::function<void(std::vector<std::uint8_t>& db, std::vector<std::uint8_t>& mb)>;

} // namespace

// QTest passes column values through QVariant, which needs the type registered before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(Damage)

class TestDamagedFiles : public QObject
{
    Q_OBJECT

private slots:
    void endsInAClearError_data();
    void endsInAClearError();
    void walksOutOfALoopingChain_data();
    void walksOutOfALoopingChain();
    void reportsOpenFailures();

private:
    QTemporaryDir m_dir;
};

void TestDamagedFiles::endsInAClearError_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail"); // the line between the engine's text and the file line

    // The intact table: level 7, 1 KB blocks, records of 4 + 20 + 20 = 44 bytes (22 per block), 50 records in
    // blocks 1..3, a memo field with a 10-byte leader and its .MB.
    const int corrupt = static_cast<int>(ErrorCode::Corrupt);
    QTest::newRow("truncated header") << Damage([](auto& db, auto&) { db.resize(40); }) << corrupt
                                      << "Corrupt table/index header.\nThe file is shorter than a table header.";
    // 512 bytes are enough for the fixed part of the header, so this gets past the check above and
    // fails on the header's own size: the data blocks start at 0x800, or 2048.
    QTest::newRow("header cut short") << Damage([](auto& db, auto&) { db.resize(0x200); }) << corrupt
                                      << "Corrupt table/index header.\nThe header size does not fit the file.";
    QTest::newRow("record size 0") << Damage([](auto& db, auto&) { put16(db, 0x00, 0); }) << corrupt
                                   << "Corrupt table/index header.\nRecord size 0.";
    QTest::newRow("record size not the fields' sum") << Damage([](auto& db, auto&) { put16(db, 0x00, 45); }) << corrupt
                                                     << "Corrupt table/index header.\nThe field sizes do not add up "
                                                        "to the record size.";
    QTest::newRow("absurd field count") << Damage([](auto& db, auto&) { put16(db, 0x21, 40000); }) << corrupt
                                        << "Corrupt table/index header.\nInvalid field count 40000.";
    // The header size at 0x02 is lowered to 512 as well, so that 200 fields cannot fit in it.
    QTest::newRow("field count past the header") << Damage([](auto& db, auto&) {
        put16(db, 0x21, 200);
        put16(db, 0x02, 0x200);
    }) << corrupt
                                                 << "Corrupt table/index header.\nThe field list does not fit the "
                                                    "header.";
    QTest::newRow("more key fields than fields") << Damage([](auto& db, auto&) { put16(db, 0x23, 0x80); }) << corrupt
                                                 << "Corrupt table/index header.\nMore key fields than fields.";
    // Just the type byte of the first field changes; its size stays 4, which is why the message
    // shows (7, 4).
    QTest::newRow("unknown field type") << Damage([](auto& db, auto&) { db[0x78] = 0x07; }) << corrupt
                                        << "Corrupt table/index header.\nField 1 has an invalid type or size (7, 4).";
    QTest::newRow("invalid block size") << Damage([](auto& db, auto&) { db[0x05] = 7; }) << corrupt
                                        << "Corrupt table/index header.\nInvalid block size 7 KB.";
    QTest::newRow("unknown level") << Damage([](auto& db, auto&) { db[0x39] = 0x2A; })
                                   << static_cast<int>(ErrorCode::Unsupported)
                                   << "Unsupported table format.\nUnknown table level (version byte 42).";
    QTest::newRow("first block outside the file") << Damage([](auto& db, auto&) { put16(db, 0x0E, 999); }) << corrupt
                                                  << "Corrupt file - other than header.\nBlock 999: the block lies "
                                                     "outside the file.";
    // Block N starts at 0x800 + (N - 1) * 1024, so this is block 2. A block opens with three
    // words: the next block, the previous block and the record offset. Its records follow at byte
    // 6.
    QTest::newRow("next pointer outside the file")
        << Damage([](auto& db, auto&) { put16(db, 0x800 + 1024, 500); }) << corrupt
        << "Corrupt file - other than header.\nBlock 500: the block lies outside the file.";
    // Block 3, the last one, now leads to block 1, whose back link does not name block 3. That
    // mismatch ends the walk on the first return.
    QTest::newRow("chain loop") << Damage([](auto& db, auto&) { put16(db, 0x800 + 2 * 1024, 1); }) << corrupt
                                << "Corrupt file - other than header.\nBlock 1: the block chain is broken.";
    QTest::newRow("self loop") << Damage([](auto& db, auto&) { put16(db, 0x800 + 1024, 2); }) << corrupt
                               << "Corrupt file - other than header.\nBlock 2: the block chain is broken.";
    QTest::newRow("record offset not a whole record")
        << Damage([](auto& db, auto&) { put16(db, 0x800 + 4, 45); }) << corrupt
        << "Corrupt file - other than header.\nBlock 1: the record offset is not a whole number of records.";
    // 44 * 700 = 30800 is a whole number of records, so it passes the check of the row above and
    // fails on the 1024-byte block instead.
    QTest::newRow("records past the block")
        << Damage([](auto& db, auto&) { put16(db, 0x800 + 4, 44 * 700); }) << corrupt
        << "Corrupt file - other than header.\nBlock 1: its records run past the "
           "end of the block or file.";
    // Cuts the file 100 bytes into block 3. Blocks 1 and 2 have room for at most 23 records each,
    // so at least four of the 50 are in block 3, and those need 176 bytes.
    QTest::newRow("short file") << Damage([](auto& db, auto&) { db.resize(0x800 + 2 * 1024 + 100); }) << corrupt
                                << "Corrupt file - other than header.\nBlock 3: its records run past the end of the "
                                   "block or file.";
    QTest::newRow("blob longer than its leader, no memo block")
        << Damage([](auto& db, auto&) {
               // First record's memo tail (offset 4 + 20 + 10): no .MB pointer but a length of 1000.
               const std::size_t tail = 0x800 + 6 + 34;
               // Clearing all ten bytes removes the memo pointer in the first four; the next two
               // lines then set the length to 0x03E8, which is 1000.
               std::fill(db.begin() + tail, db.begin() + tail + 10, 0);
               db[tail + 4] = 0xE8;
               db[tail + 5] = 0x03;
           })
        << corrupt
        << "Corrupt file - other than header.\nField Note: the blob is longer than its leader but has no memo "
           "block.";
    QTest::newRow("memo pointer outside the .MB") << Damage([](auto& db, auto&) {
        // First record's memo tail: a block at 64 MB of a 8 KB file.
        const std::size_t tail = 0x800 + 6 + 34;
        // The four bytes read as 0x040000FF, low byte first. The low byte is not part of the
        // position, which leaves 0x04000000, or 64 MB.
        db[tail] = 0xFF;
        db[tail + 1] = 0x00;
        db[tail + 2] = 0x00;
        db[tail + 3] = 0x04;
    }) << corrupt << "Corrupt Memo/BLOB file.\nA blob lies outside the file.";
    // The .MB: a 4 KB header block, then the blocks holding the memos longer than their leader (every other record).
    QTest::newRow(".MB cut short") << Damage([](auto&, auto& mb) { mb.resize(100); }) << corrupt
                                   << "Corrupt Memo/BLOB file.\nThe file is shorter than its header block.";
    QTest::newRow(".MB header of another kind") << Damage([](auto&, auto& mb) { mb[0] = 0x05; }) << corrupt
                                                << "Corrupt Memo/BLOB file.\nThe header block is not a memo file "
                                                   "header.";
    QTest::newRow(".MB block of an unknown kind")
        << Damage([](auto&, auto& mb) { mb[4096] = 0x09; }) << corrupt
        << "Corrupt Memo/BLOB file.\nBlock 1 does not hold the blob of a field.";
    // Keeps the whole header block, so the file passes the header checks and fails when the first
    // long memo is fetched.
    QTest::newRow(".MB cut before the first memo") << Damage([](auto&, auto& mb) { mb.resize(4096); }) << corrupt
                                                   << "Corrupt Memo/BLOB file.\nA blob lies outside the file.";
}

// Builds the same intact table for each data row, reads it once to show that a later error comes
// from the damage, then applies the damage to both files and compares error code and full text.
void TestDamagedFiles::endsInAClearError()
{
    QFETCH(Damage, damage);
    QFETCH(int, code);
    QFETCH(QString, detail);
    // The row's tag names the file, so each row works on a new table and Table::create() finds
    // nothing in its way.
    const std::filesystem::path path = (m_dir.path() + "/" + QTest::currentDataTag()).toStdString() + ".DB";
    const auto mbPath = std::filesystem::path(path).replace_extension(".MB");
    TableSpec design;
    design.fields = {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 20}, {"Note", FieldType::Memo, 10}};
    // The offsets in the data rows depend on this block size and on the field list above; changing
    // either means recomputing them.
    design.blockSizeKb = 1;
    Table::create(path, design);
    {
        // The inner scope closes the table before its files are read and overwritten as raw bytes.
        auto t = Table::open(path);
        // Even records get a 22-character memo, which does not fit the 10-byte leader and goes to
        // the .MB; odd ones get five characters, which fit. Record 0, the one the memo rows
        // damage, is therefore a long one.
        for (int i = 0; i < 50; ++i)
            t->insert({std::int64_t{i}, std::string("name"), std::string(i % 2 ? "short" : "a memo over its leader")});
    }
    readEverything(path); // intact, it reads
    auto db = readFile(path);
    auto mb = readFile(mbPath);
    damage(db, mb);
    writeFile(path, db);
    writeFile(mbPath, mb);
    try {
        readEverything(path);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(static_cast<int>(e.code()), code);
        // Damage in the .MB names the .MB.
        const auto named = detail.contains("Memo/BLOB") ? mbPath : path;
        // The whole message is compared, so the wording, the block number and the file named are
        // all part of what is tested.
        QCOMPARE(QString::fromStdString(e.what()), detail + "\nFile: " + QString::fromStdString(named.string()));
    }
}

void TestDamagedFiles::walksOutOfALoopingChain_data()
{
    QTest::addColumn<quint32>("startBlock");
    QTest::addColumn<bool>("backward");
    QTest::newRow("forward") << quint32(2) << false;
    QTest::newRow("backward") << quint32(3) << true;
}

// Blocks 2 and 3 linked to each other both ways, so that every back link agrees with the way the walk came: a walk
// from the start of the chain meets a broken link at block 2, but one from a row kept inside the loop (a bookmark
// from before the damage) only ends because the walk counts its steps.
void TestDamagedFiles::walksOutOfALoopingChain()
{
    QFETCH(quint32, startBlock);
    QFETCH(bool, backward);
    const std::filesystem::path path = (m_dir.path() + "/LOOP-" + QTest::currentDataTag()).toStdString() + ".DB";
    TableSpec design;
    design.fields = {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 20}};
    design.blockSizeKb = 1;
    Table::create(path, design);
    {
        // 24-byte records, 42 to a block: blocks 1 and 2 full, 16 records in block 3.
        auto t = Table::open(path);
        for (int i = 0; i < 100; ++i)
            t->insert({std::int64_t{i}, std::string("name")});
    }
    auto db = readFile(path);
    put16(db, 0x800 + 1024 + 2, 3); // block 2's back link: block 3
    // Both links must change. With this one alone, block 2 would still name block 1 as its
    // previous block, and the walk would stop at the broken link without reaching the step count.
    put16(db, 0x800 + 2 * 1024, 2); // block 3's next: block 2
    writeFile(path, db);

    // Opening stands outside the try block because it has to succeed: the header is intact and the
    // loop is met only by walking.
    auto t = Table::open(path);
    std::uint64_t visited = 0;
    try {
        // The callback gives up at the 100000th record, so a walk that failed to notice the loop
        // would end in "no error" rather than hang the test.
        t->scan(RowId{startBlock, 0}, backward, [&](RowId, const std::uint8_t*) { return ++visited < 100000; });
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(static_cast<int>(e.code()), static_cast<int>(ErrorCode::Corrupt));
        QVERIFY2(QString::fromStdString(e.what()).contains(": the block chain loops.\nFile: "), e.what());
    }
    // One round through blocks 2 and 3 visits 42 + 16 = 58 records, so the walk has to stop within
    // nine rounds.
    QVERIFY2(visited < 500, qPrintable(QString::number(visited)));
}

void TestDamagedFiles::reportsOpenFailures()
{
    const std::string dir = m_dir.path().toStdString();
    // Returns the error text of an attempt to open, or "no error". The opened table is dropped at
    // once, so a successful attempt does not keep the file busy for the next one.
    auto message = [](const std::filesystem::path& p, const OpenOptions& options = {}) {
        try {
            Table::open(p, options);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A missing directory and a missing file in an existing directory give different errors.
    QCOMPARE(message(dir + "/missing/T.DB"), "Path not found.\nFile: " + dir + "/missing/T.DB");
    QCOMPARE(message(dir + "/NONE.DB"), "Table does not exist.\nFile: " + dir + "/NONE.DB");

    const std::string path = dir + "/BUSY.DB";
    TableSpec design;
    design.fields = {{"Name", FieldType::Alpha, 20}};
    Table::create(path, design);
    try {
        Table::create(path, design);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(std::string(e.what()), "Table already exists.\nFile: " + path);
    }
    {
        OpenOptions exclusive;
        exclusive.exclusive = true;
        // The table must stay open through the next line, since its hold on the file is what makes
        // the second, shared open fail. The block below tests the reverse order.
        auto holder = Table::open(path, exclusive);
        QCOMPARE(message(path), "Table is busy.\nFile: " + path);
    }
    {
        auto shared = Table::open(path);
        OpenOptions exclusive;
        exclusive.exclusive = true;
        QCOMPARE(message(path, exclusive), "Table is busy.\nFile: " + path);
    }
    // Both holders are gone by now, so this shows that closing a table frees it again.
    QCOMPARE(message(path), std::string("no error"));

    // A protected table opens with its password only.
    const QString encrypted = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/generated/ENCRYPT7.DB");
    // Without the sample file this part is skipped and the test still passes.
    if (QFile::exists(encrypted)) {
        OpenOptions options;
        options.readOnly = true;
        QCOMPARE(message(encrypted.toStdString(), options),
                 "Insufficient table rights for operation. Password required.\nFile: " + encrypted.toStdString());
        // The first entry does not fit, so opening succeeds only if the later entries are tried
        // too.
        options.passwords = {"wrong", "secret"};
        QCOMPARE(message(encrypted.toStdString(), options), std::string("no error"));
    }
}

QTEST_GUILESS_MAIN(TestDamagedFiles)
#include "TestDamagedFiles.moc"

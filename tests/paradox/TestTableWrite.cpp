// SPDX-License-Identifier: GPL-3.0-or-later
// Creating tables and writing records: values, block splits and frees, keys and the .PX, the lost-update guard.
#include "paradox/PrimaryIndex.h"
#include "paradox/Table.h"
#include "tests/support/FileSystems.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <map>
#include <random>

using namespace paradox;

namespace {

// Exercises Table on real files in a temporary folder: a test creates or copies a table, writes to
// it, and compares what is read back with values worked out beside it or with the file's earlier
// bytes. The record bytes that recordAt() copies are handed to update() and remove() as the
// version the caller read, which is how lost updates are noticed. Several Table objects on one
// path stand for several programs, and refresh() brings one up to date with another's writes. For
// keyed tables checkIndex() derives the .PX's first level from the chain of blocks and compares it
// with the file.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns the decoded records in table order, the order in which next() follows the chain. An
// empty table gives an empty vector, as first() then holds no row.
std::vector<std::vector<Value>> allValues(Table& t)
{
    std::vector<std::vector<Value>> out;
    for (auto row = t.first(); row; row = t.next(*row)) {
        const auto rec = t.record(*row);
        // values() gets a copy, so decoding does not depend on the bytes behind record() staying
        // as they are.
        const std::vector<std::uint8_t> copy(rec.begin(), rec.end());
        out.push_back(t.values(copy));
    }
    return out;
}

// The result owns its bytes, so a test can hold it across later writes, as
// guardsAgainstLostUpdates() does with its stale version.
std::vector<std::uint8_t> recordAt(Table& t, RowId row)
{
    const auto rec = t.record(row);
    return std::vector<std::uint8_t>(rec.begin(), rec.end());
}

// Walks the chain and checks the .PX's level 1 against it: one entry per non-empty block, in chain order, with
// the block's first key and record count.
void checkIndex(Table& t, int* levels = nullptr)
{
    const std::vector<Field> keyFields(t.fields().begin(), t.fields().begin() + t.info().keyFields);
    // The key is made of the leading fields, so the first keySize bytes of a record are its key.
    // With a 12-byte Alpha and a 4-byte Long that is 16 bytes.
    int keySize = 0;
    for (const auto& f : keyFields)
        keySize += f.size;
    std::filesystem::path px = t.path();
    px.replace_extension(".PX");
    const PrimaryIndex index = PrimaryIndex::read(px, keyFields);
    std::vector<IndexEntry> chain;
    for (auto row = t.first(); row; row = t.next(*row)) {
        // A block's records follow each other in the chain, so a change of block number starts a
        // new entry. It starts with count 0 because the line after this branch counts the block's
        // first record like the others.
        if (chain.empty() || chain.back().block != row->block) {
            const auto rec = t.record(*row);
            chain.push_back(IndexEntry{std::vector<std::uint8_t>(rec.begin(), rec.begin() + keySize), row->block, 0});
        }
        ++chain.back().count;
    }
    // A failed QCOMPARE returns from this function, so the loop below cannot read past the end of
    // level1().
    QCOMPARE(index.level1().size(), chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i)
        QVERIFY2(index.level1()[i] == chain[i], qPrintable(QString("level-1 entry %1 differs").arg(i)));
    // Reached when every entry matched; after a mismatch the caller's number stays as it was.
    if (levels)
        *levels = index.levels();
}

// A record takes 20 + 30 + 20 + 100 = 170 bytes. A 1 KB block holds 5, since six would need 1020
// of its 1024 bytes and leave too little for the block's header; a 2 KB block holds 12. The tests
// that split and free blocks count on these numbers, so a change of field sizes here changes their
// results.
TableSpec contactSpec(int blockKb = 2, int keyFields = 0)
{
    TableSpec design;
    design.fields = {{"Nome", FieldType::Alpha, 20},
                     {"Cognome", FieldType::Alpha, 30},
                     {"Telefono", FieldType::Alpha, 20},
                     {"Note", FieldType::Alpha, 100}};
    design.blockSizeKb = blockKb;
    design.keyFields = keyFields;
    return design;
}

// The phone is left blank, and so is an empty note. Blank Alpha fields read back as blank Values,
// so a record built here can be compared directly with what allValues() returns.
std::vector<Value> contact(const std::string& nome, const std::string& cognome, const std::string& note = {})
{
    return {nome, cognome, std::monostate{}, note.empty() ? Value{} : Value{note}};
}

// A file system whose .DB files run HOOK once, at the first size() asked of them after it is armed: another
// program's write landing between two reads of the one opening the table.
class WriteDuringSize : public testfiles::ForwardingFileSystem
{
public:
    // Armed by the test and emptied by the file that runs it, so the test can tell from an empty
    // hook that the write took place.
    std::function<void()> hook;

    std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) override
    {
        std::unique_ptr<File> file = ForwardingFileSystem::openFile(path, mode, error);
        if (!file || path.extension() != ".DB")
            return file;
        // The file gets a reference to this object's hook, not a copy. The file system must
        // therefore outlive the files it opened, and a hook armed after the open still runs.
        return std::make_unique<HookedFile>(std::move(file), hook);
    }

private:
    class HookedFile final : public testfiles::ForwardingFile
    {
    public:
        HookedFile(std::unique_ptr<File> base, std::function<void()>& hook)
            : ForwardingFile(std::move(base))
            , m_hook(hook)
        { }
        std::uint64_t size() const override
        {
            if (m_hook) {
                // The hook is taken out and cleared before it runs, so a size() call made during
                // the run would not start it again. The explicit nullptr is needed because a
                // moved-from std::function may still hold something.
                const std::function<void()> run = std::move(m_hook);
                m_hook = nullptr;
                run();
            }
            // Asked after the hook ran, so the caller gets the size that the other program's write
            // left behind.
            return ForwardingFile::size();
        }

    private:
        // Being a reference, it can be cleared from size(), which is const.
        std::function<void()>& m_hook;
    };
};

} // namespace

// The tests share no table: each works on the files it makes under m_dir, so they can run alone or
// in any order.
class TestTableWrite : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripsEveryFieldType_data();
    void roundTripsEveryFieldType();
    void keepsMemosInTheMemoFile();
    void insertsBeforeAndAppendsInOrder();
    void splitsFullBlocksAndFreesEmptyOnes();
    void keyedInsertsStaySortedWithAValidIndex_data();
    void keyedInsertsStaySortedWithAValidIndex();
    void refusesADuplicateKeyWritingNothing();
    void updateMovesARecordWhoseKeyChanged();
    void guardsAgainstLostUpdates();
    void identicalRecordsAreToldApartByTheirPlace_data();
    void identicalRecordsAreToldApartByTheirPlace();
    void anOpenThatMeetsAWriteReadsOneState_data();
    void anOpenThatMeetsAWriteReadsOneState();
    void refusesTextTheCodePageCannotHold();
    void matchesTheModelAfterEveryStep_data();
    void matchesTheModelAfterEveryStep();
    void seesChangesOfAnotherTableObject();
    void opensReadOnlyTablesReadOnly();
    void writesIntoTablesOfOtherSoftware_data();
    void writesIntoTablesOfOtherSoftware();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::filesystem::path file(const char* name) const { return (m_dir->path() + "/" + name).toStdString(); }
};

// Qt calls this before each test function and again before each of its data rows. Replacing m_dir
// deletes the previous folder with its files, so a row can reuse the file name of the row before
// it.
void TestTableWrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTableWrite::roundTripsEveryFieldType_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level 7") << 7;
    QTest::newRow("level 5") << 5;
}

void TestTableWrite::roundTripsEveryFieldType()
{
    QFETCH(int, level);
    TableSpec design;
    // The design holds the level times ten: 7 becomes 70 and 5 becomes 50, and info().level reads
    // back in the same unit.
    design.level = level * 10;
    design.fields = {{"Alpha", FieldType::Alpha, 12},
                     {"Date", FieldType::Date},
                     {"Short", FieldType::Short},
                     {"Long", FieldType::Long},
                     {"Money", FieldType::Currency},
                     {"Number", FieldType::Number},
                     {"Flag", FieldType::Logical},
                     {"Memo", FieldType::Memo, 5},
                     {"Blob", FieldType::Blob, 4},
                     {"Fmt", FieldType::FormattedMemo, 3},
                     {"Ole", FieldType::Ole, 0},
                     {"Pic", FieldType::Graphic, 2},
                     {"Time", FieldType::Time},
                     {"Stamp", FieldType::Timestamp},
                     {"Seq", FieldType::AutoInc},
                     {"Dec", FieldType::Bcd, 2},
                     {"Raw", FieldType::Bytes, 4}};
    const auto path = file("ALL.DB");
    Table::create(path, design);
    // One value per field, in the order of the design. Several sit at an edge: 86'399'999 is the
    // last millisecond of a day, the 3000 bytes belong to a field whose leader has size 0, and the
    // blobs holding zeros must come back with their full length.
    const std::vector<Value> full = {std::string("Niccolò €"),
                                     Date{728783},
                                     std::int64_t{-32767},
                                     std::int64_t{2147483647},
                                     -3.75,
                                     1e300,
                                     false,
                                     std::string("a memo longer than its leader\r\nline two"),
                                     Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                     Bytes{7, 0, 0, 0},
                                     Bytes(3000, 0xAB),
                                     Bytes{'B', 'M', 1, 2, 3},
                                     Time{86'399'999},
                                     Timestamp{63'713'120'401'250.0},
                                     std::int64_t{41},
                                     Bcd{"-123.45"},
                                     Bytes{0xff, 0, 0xff, 0}};
    // Blank for everything, but the Autoincrement takes the next number.
    std::vector<Value> blank(design.fields.size());
    // Zero and empty values that must stay distinct from blank.
    std::vector<Value> zeros = blank;
    zeros[2] = std::int64_t{0};
    zeros[3] = std::int64_t{0};
    zeros[4] = 0.0;
    // Negative zero compares equal to 0.0, so the check on reading accepts either sign; what
    // matters is that the field is not blank.
    zeros[5] = -0.0;
    // The first record already holds false, so this covers the other logical value.
    zeros[6] = true;
    zeros[12] = Time{0};
    zeros[15] = Bcd{"0.00"};
    {
        // The block closes the writing table, so what is compared below comes from a table opened
        // afresh on the file.
        auto t = Table::open(path);
        QCOMPARE(t->info().level, level * 10);
        t->insert(full);
        t->insert(blank);
        t->insert(zeros);
    }
    auto t = Table::open(path);
    const auto rows = allValues(*t);
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0], full);
    std::vector<Value> blankRead = blank;
    // The first record stored 41 in this field by itself, which moved the counter; the two records
    // that leave it blank then take 42 and 43.
    blankRead[14] = std::int64_t{42};
    QCOMPARE(rows[1], blankRead);
    std::vector<Value> zerosRead = zeros;
    zerosRead[14] = std::int64_t{43};
    QCOMPARE(rows[2], zerosRead);
    // The header keeps the last number given, not the next one to give.
    QCOMPARE(t->info().autoIncrement, 43u);
}

void TestTableWrite::keepsMemosInTheMemoFile()
{
    TableSpec design;
    design.fields = {{"Id", FieldType::AutoInc}, {"Note", FieldType::Memo, 10}};
    design.keyFields = 1;
    const auto path = file("MEMO.DB");
    Table::create(path, design);
    auto t = Table::open(path);
    const std::string small = "short"; // in the leader only
    const std::string medium(300, 'm'); // a suballocated block
    const std::string large = std::string(5000, 'L'); // a block of its own
    t->insert({std::monostate{}, small});
    t->insert({std::monostate{}, medium});
    const RowId third = t->insert({std::monostate{}, large});
    const auto mb = std::filesystem::path(path).replace_extension(".MB");
    // Replacing the large memo frees its old space after the new one is written; the next one reuses it.
    t->update(third, recordAt(*t, third), {std::monostate{}, std::string(5000, 'N')});
    // Measured once the replaced memo's space is free. The fourth memo is as long as the one
    // replaced, so it fits that space and the .MB must not grow.
    const auto mbSize = std::filesystem::file_size(mb);
    const RowId fourth = t->insert({std::monostate{}, std::string(5000, 'O')});
    QCOMPARE(std::filesystem::file_size(mb), mbSize);
    // Removing the record again leaves the three whose memos are checked: one in the leader, one
    // suballocated, and one that was replaced.
    t->remove(fourth, recordAt(*t, fourth));
    auto reopened = Table::open(path);
    const auto rows = allValues(*reopened);
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0][1], Value(small));
    QCOMPARE(rows[1][1], Value(medium));
    QCOMPARE(rows[2][1], Value(std::string(5000, 'N')));
    checkIndex(*reopened);
}

void TestTableWrite::insertsBeforeAndAppendsInOrder()
{
    const auto path = file("ORDER.DB");
    Table::create(path, contactSpec());
    auto t = Table::open(path);
    // This place is still B's after D is appended, because an append moves nothing that stands
    // before it.
    const RowId b = t->insert(contact("B", "b"));
    t->insert(contact("D", "d"));
    t->insert(contact("A", "a"), b);
    // Asked for anew, since inserting A before B shifted the records behind it and an older place
    // of D would be out of date.
    const RowId d = *t->last();
    t->insert(contact("C", "c"), d);
    std::vector<std::string> names;
    for (const auto& row : allValues(*t))
        names.push_back(std::get<std::string>(row[0]));
    QCOMPARE(names, (std::vector<std::string>{"A", "B", "C", "D"}));
    QCOMPARE(t->recordCount(), 4u);
    // Reverse order through prior().
    names.clear();
    for (auto row = t->last(); row; row = t->prior(*row))
        names.push_back(std::get<std::string>(t->value(recordAt(*t, *row), 0)));
    QCOMPARE(names, (std::vector<std::string>{"D", "C", "B", "A"}));
}

void TestTableWrite::splitsFullBlocksAndFreesEmptyOnes()
{
    // 170-byte records in 1 KB blocks: 5 records per block.
    const auto path = file("SPLIT.DB");
    Table::create(path, contactSpec(1));
    auto t = Table::open(path);
    for (int i = 0; i < 20; ++i)
        t->insert(contact("n" + std::to_string(100 + i), "x"));
    QCOMPARE(t->info().fileBlocks, 4u); // appending fills each last block, then adds one
    // Inserting into a full middle block splits it in half.
    t->insert(contact("between", "x"), RowId{2, 1});
    QCOMPARE(t->info().fileBlocks, 5u);
    std::vector<std::string> names;
    for (const auto& row : allValues(*t))
        names.push_back(std::get<std::string>(row[0]));
    QCOMPARE(names.size(), std::size_t(21));
    // Blocks count from 1 and records within a block from 0. Block 1 held n100 to n104 and block 2
    // started with n105, so RowId{2, 1} was n106; the new record takes its table index, 6.
    QCOMPARE(names[5], std::string("n105"));
    QCOMPARE(names[6], std::string("between"));
    QCOMPARE(names[7], std::string("n106"));

    // Deleting every record of block 1 keeps block 1 (it takes the next block's records) and frees that block.
    for (int i = 0; i < 5; ++i) {
        // Read again in each round, because the next record slides into the place of the one
        // removed.
        const RowId first = *t->first();
        QCOMPARE(first.block, 1u);
        t->remove(first, recordAt(*t, first));
    }
    QCOMPARE(t->first()->block, 1u);
    QCOMPARE(std::get<std::string>(t->value(recordAt(*t, *t->first()), 0)), std::string("n105"));
    const std::uint32_t blocks = t->info().fileBlocks;
    // A new block comes from the free list, not from the end of the file (the last block is full, and five
    // records fill one new block).
    for (int i = 0; i < 5; ++i)
        t->insert(contact("tail" + std::to_string(i), "x"));
    QCOMPARE(t->info().fileBlocks, blocks);
    // 20 appended and 1 inserted, then 5 removed and 5 appended: 21.
    QCOMPARE(t->recordCount(), 21u);
    // Emptying the table leaves an empty chain that reads as no records and takes new ones.
    while (auto row = t->first())
        t->remove(*row, recordAt(*t, *row));
    QCOMPARE(t->recordCount(), 0u);
    QVERIFY(!t->last());
    t->insert(contact("again", "x"));
    QCOMPARE(allValues(*t).size(), std::size_t(1));
}

// The last column is the depth expected of the .PX. A record has 12 + 4 + 60 = 76 bytes, so five
// of them share one 1 KB block, while 1200 need so many blocks that the index gets a second level.
void TestTableWrite::keyedInsertsStaySortedWithAValidIndex_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("sortOrder");
    QTest::addColumn<int>("levels");
    QTest::newRow("one block, ascii") << 5 << "ascii" << 1;
    QTest::newRow("splits, 2-level index, ascii") << 1200 << "ascii" << 2;
    QTest::newRow("splits, international order") << 600 << "ANSIINTL" << 1;
}

void TestTableWrite::keyedInsertsStaySortedWithAValidIndex()
{
    QFETCH(int, count);
    QFETCH(QString, sortOrder);
    QFETCH(int, levels);
    TableSpec design;
    design.fields = {{"Name", FieldType::Alpha, 12}, {"Num", FieldType::Long}, {"Pad", FieldType::Alpha, 60}};
    design.keyFields = 2;
    design.blockSizeKb = 1;
    design.codePage = 1252;
    design.sortOrder = sortOrder.toStdString();
    const auto path = file("KEYED.DB");
    Table::create(path, design);
    auto t = Table::open(path);
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // The seed is fixed, so a failing order of inserts comes up again in the next run.
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    // With seven names for up to 1200 records, many records share a name. The number, different
    // for each, keeps the two-field key unique and has to decide the order among them.
    const char* names[] = {"èlan", "Elan", "elan", "zeta", "Zorro", "àrgine", "b"};
    for (int i : order)
        t->insert({std::string(names[i % 7]), std::int64_t{i}, std::string("p")});
    auto reopened = Table::open(path);
    QCOMPARE(reopened->recordCount(), static_cast<std::uint64_t>(count));
    // Key order: by name under the table's collation, then by number.
    std::vector<std::uint8_t> previous;
    std::size_t seen = 0;
    for (auto row = reopened->first(); row; row = reopened->next(*row)) {
        const auto rec = recordAt(*reopened, *row);
        if (!previous.empty()) {
            const auto& fold = reopened->collation().fold;
            const bool byteOrder = sortOrder == "ascii";
            // Outside byte order the 12 name bytes are compared by their fold first. Names that
            // fold alike fall through to the raw bytes, so their spelling decides before the
            // number does.
            auto cmp = [&](const std::uint8_t* a, const std::uint8_t* b) {
                if (!byteOrder)
                    for (int k = 0; k < 12; ++k)
                        if (fold[a[k]] != fold[b[k]])
                            return fold[a[k]] < fold[b[k]] ? -1 : 1;
                // The whole key: 12 bytes of Name and 4 of Num.
                return std::memcmp(a, b, 16);
            };
            // Strictly below: two equal keys in a row would fail here as well.
            QVERIFY(cmp(previous.data(), rec.data()) < 0);
        }
        previous = rec;
        ++seen;
    }
    QCOMPARE(seen, static_cast<std::size_t>(count));
    // Starts at 0, which no row expects, so the comparison after checkIndex() also fails if the
    // index did not match.
    int indexLevels = 0;
    checkIndex(*reopened, &indexLevels);
    QCOMPARE(indexLevels, levels);
}

void TestTableWrite::refusesADuplicateKeyWritingNothing()
{
    TableSpec design = contactSpec(2, 2);
    const auto path = file("DUP.DB");
    Table::create(path, design);
    auto t = Table::open(path);
    t->insert(contact("Mario", "Rossi"));
    const RowId other = t->insert(contact("Lucia", "Bianchi"));
    // Taken after both good inserts. The comparison at the end covers the refused insert and the
    // refused update together, for the .DB and the .PX.
    const auto before = fileBytes(path);
    const auto px = std::filesystem::path(path).replace_extension(".PX");
    const auto pxBefore = fileBytes(px);
    const std::string message = "Key violation.\nTable: " + path.string();
    try {
        // Differs from the first record in the note alone, which is not part of the key, so it is
        // still a duplicate.
        t->insert(contact("Mario", "Rossi", "again"));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::KeyViolation);
        QCOMPARE(std::string(e.what()), message);
    }
    // An update onto an existing key is refused too.
    try {
        t->update(other, recordAt(*t, other), contact("Mario", "Rossi"));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(std::string(e.what()), message);
    }
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(fileBytes(px), pxBefore);
}

void TestTableWrite::updateMovesARecordWhoseKeyChanged()
{
    const auto path = file("MOVE.DB");
    Table::create(path, contactSpec(1, 1));
    auto t = Table::open(path);
    for (int i = 0; i < 30; ++i)
        t->insert(contact("k" + std::to_string(100 + i), "x"));
    const RowId first = *t->first();
    // The new key sorts behind k129, so the record travels from the first block to the last one.
    // update() returns where it went; the old place belongs to another record afterwards, which is
    // why k101 is first below.
    const RowId moved = t->update(first, recordAt(*t, first), contact("k999", "moved"));
    QCOMPARE(*t->last(), moved);
    QCOMPARE(std::get<std::string>(t->value(recordAt(*t, *t->first()), 0)), std::string("k101"));
    QCOMPARE(t->recordCount(), 30u);
    checkIndex(*t);
}

void TestTableWrite::guardsAgainstLostUpdates()
{
    const auto path = file("GUARD.DB");
    Table::create(path, contactSpec());
    auto mine = Table::open(path);
    auto theirs = Table::open(path);
    mine->insert(contact("Mario", "Rossi"));
    mine->insert(contact("Lucia", "Bianchi"));
    const RowId row = *mine->first();
    // The version as read, kept while the other table object changes the record on disk.
    const auto stale = recordAt(*mine, row);
    // They change the record after we read it: our update fails and changes nothing.
    theirs->refresh();
    const RowId theirRow = *theirs->first();
    theirs->update(theirRow, recordAt(*theirs, theirRow), contact("Mario", "Verdi"));
    // Taken after their update, so the comparison shows that our refused write left their version
    // in place.
    const auto before = fileBytes(path);
    try {
        mine->update(row, stale, contact("Mario", "Neri"));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::RecordChanged);
        QCOMPARE(std::string(e.what()), "Record was changed by another user.\nTable: " + path.string());
    }
    QCOMPARE(fileBytes(path), before);
    // They delete it: our delete of the version we read fails as deleted.
    theirs->refresh();
    const RowId again = *theirs->first();
    // These bytes were read through the other object but are passed to ours: the guard compares
    // contents, whichever object read them.
    const auto current = recordAt(*theirs, again);
    theirs->remove(again, current);
    try {
        // Lucia's record now stands at this place. It has another first name, so the record we
        // meant counts as deleted, not as changed.
        mine->remove(row, current);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::RecordDeleted);
        QCOMPARE(std::string(e.what()), "Record was deleted by another user.\nTable: " + path.string());
    }
    // A record that only moved (an insert before it) is still found and updated.
    mine->refresh();
    const RowId lucia = *mine->first();
    const auto luciaBytes = recordAt(*mine, lucia);
    // Anna goes in front, so Lucia moves from index 0 to index 1 while our object still holds the
    // old place. The update has to find her by her bytes, and the last check looks at index 1.
    theirs->insert(contact("Anna", "Verdi"), *theirs->first());
    mine->update(lucia, luciaBytes, contact("Lucia", "Gialli"));
    mine->refresh();
    const auto rows = allValues(*mine);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[1][1], Value(std::string("Gialli")));
}

// Two records with the same bytes (M: Mario Rossi) are told apart by their places only. After another Table object's
// writes, the record read at a place is found again, and updated, where it now is; or, when that can no longer be told
// (the records identical to it where it was are more or fewer than then), neither is found nor written, and the
// engine says the record was changed. A record found nowhere near its place is gone: changed when one with its first
// name and most of its fields stands there, else deleted. Blocks of 2 KB hold 12 of these records.
void TestTableWrite::identicalRecordsAreToldApartByTheirPlace_data()
{
    QTest::addColumn<QString>("table"); // first names in table order; "n*K": K fillers
    QTest::addColumn<int>("chosen"); // the index of the record read
    QTest::addColumn<QString>(
        "changes"); // theirs: iK / iKM insert a filler / an M before index K, a append, dK delete, cK change
    QTest::addColumn<int>("found"); // its index afterwards, -1 when not found
    QTest::addColumn<QString>("gone"); // then the error

    QTest::newRow("nothing written") << "A M B M C" << 3 << "" << 3 << "";
    QTest::newRow("an insert before both") << "A M B M C" << 3 << "i0" << 4 << "";
    QTest::newRow("an insert between them") << "A M B M C" << 1 << "i2" << 1 << "";
    QTest::newRow("another record changed") << "A M B M C" << 3 << "c2" << 3 << "";
    QTest::newRow("another record deleted") << "A M B M C" << 3 << "d0" << 2 << "";
    // The chosen record itself was not touched, yet one identical record is left where there were
    // two. Nothing tells which one it is, so it must not be written.
    QTest::newRow("the other one changed") << "A M B M C" << 3 << "c1" << -1 << "changed";
    QTest::newRow("itself changed") << "A M B M C" << 1 << "c1" << -1 << "changed";
    QTest::newRow("the other one deleted") << "A M B M C" << 1 << "d3" << -1 << "changed";
    // The remaining twin now stands at the very place that was read, with the very same bytes.
    // Finding the bytes there is not enough; the number of identical records gives it away.
    QTest::newRow("itself deleted, the other slides into its place") << "M M C" << 0 << "d0" << -1 << "changed";
    QTest::newRow("an identical one inserted") << "A M B C" << 1 << "i3M" << -1 << "changed";
    // A, M, nine fillers and M are the 12 records that fill a 2 KB block, so the first insert
    // splits it. Three inserts in front move the chosen record from index 11 to 14.
    QTest::newRow("its block split by inserts before it") << "A M n*9 M" << 11 << "i0 i0 i0" << 14 << "";
    QTest::newRow("split, the first of them") << "A M n*9 M" << 1 << "i2 i2 i2" << 1 << "";
    // A record identical to it in another block cannot be taken for it.
    QTest::newRow("the other one in another block changed") << "M n*12 M" << 13 << "c0" << 13 << "";
    // Block 1 takes the first M and eleven fillers; block 2 has the twelfth filler and the chosen
    // M. The twin in block 1 is not near the place, so the answer is deleted, not changed.
    QTest::newRow("itself deleted, the other in another block") << "M n*12 M" << 13 << "d13" << -1 << "deleted";
    // The insert moves C to index 3, where its surname is then changed. First name, phone and note
    // still agree, three fields of four, so it counts as the same record changed.
    QTest::newRow("alone, changed after an insert before it") << "A B C" << 2 << "i0 c3" << -1 << "changed";
    // C slides into B's place and agrees with it in surname, phone and note, but not in the first
    // name. That makes B deleted.
    QTest::newRow("alone, deleted") << "A B C" << 1 << "d1" << -1 << "deleted";
    // The twelve fillers fill block 1, so A stands alone in block 2 and the place read names a
    // block that has left the chain.
    QTest::newRow("alone, its block emptied and freed") << "n*12 A" << 12 << "d12" << -1 << "deleted";
}

void TestTableWrite::identicalRecordsAreToldApartByTheirPlace()
{
    QFETCH(QString, table);
    QFETCH(int, chosen);
    QFETCH(QString, changes);
    QFETCH(int, found);
    QFETCH(QString, gone);
    const auto path = file("TWINS.DB");
    Table::create(path, contactSpec());
    // Each M is byte for byte the same, which makes the twins. Fillers carry a serial number so
    // that no two are alike, and other letters become a first name with a note.
    const auto named = [](const QString& name, int serial) {
        if (name == "M")
            return contact("Mario", "Rossi");
        if (name == "n")
            return contact("Nome" + std::to_string(serial), "x");
        return contact(name.toStdString(), "x", "nota");
    };
    {
        auto writer = Table::open(path);
        int serial = 0;
        for (const QString& token : table.split(' ')) {
            const QStringList repeat = token.split('*');
            // "n*9" splits into the name and a count of 9; a token without a star is inserted
            // once.
            for (int i = 0; i < (repeat.size() > 1 ? repeat[1].toInt() : 1); ++i)
                writer->insert(named(repeat[0], ++serial));
        }
    }
    auto mine = Table::open(path);
    auto theirs = Table::open(path);
    // The index must lie within the table, since the row is used without asking whether it exists.
    const auto rowAt = [](Table& t, int index) {
        auto row = t.first();
        for (int i = 0; i < index; ++i)
            row = t.next(*row);
        return *row;
    };
    const RowId row = rowAt(*mine, chosen);
    const std::vector<std::uint8_t> bytes = recordAt(*mine, row);
    // Taken before the other object writes, along with the bytes. Both are later given to find(),
    // update(), remove() and failGone() as they were read.
    const RecordPlace place = mine->place(row);

    // Starts far above the serials used to fill the table, so a filler inserted now cannot equal
    // one already there.
    int serial = 100;
    for (const QString& change : changes.split(' ', Qt::SkipEmptyParts)) {
        theirs->refresh();
        // Takes the digits between the letter and an optional final M: "i3M" gives 3 and "i0"
        // gives 0. An index counts in the table as the changes before it left it, so in "i0 c3"
        // the 3 is the old index 2.
        const int at = change.mid(1, change.endsWith('M') ? change.size() - 2 : -1).toInt();
        if (change[0] == 'i')
            theirs->insert(change.endsWith('M') ? contact("Mario", "Rossi") : named("n", ++serial), rowAt(*theirs, at));
        else if (change[0] == 'a')
            theirs->insert(named("n", ++serial));
        else if (change[0] == 'd')
            theirs->remove(rowAt(*theirs, at), recordAt(*theirs, rowAt(*theirs, at)));
        else {
            std::vector<Value> values = theirs->values(recordAt(*theirs, rowAt(*theirs, at)));
            values[1] = std::string("Verdi");
            theirs->update(rowAt(*theirs, at), recordAt(*theirs, rowAt(*theirs, at)), values);
        }
    }
    mine->refresh();
    // The table after their changes and before ours: the base for what our own write may alter.
    const std::vector<std::vector<Value>> before = allValues(*mine);
    const auto again = mine->find(bytes, place);
    const std::vector<Value> changed = contact("Mario", "Nuovo");
    if (found >= 0) {
        QVERIFY(again);
        QCOMPARE(again->row, rowAt(*mine, found));
        // The place returned must be as good as one freshly taken, so that it can serve for the
        // next write.
        QCOMPARE(*again, mine->place(again->row));
        // The write given the place as read finds it there too, and changes nothing else.
        mine->update(place, bytes, changed);
        mine->refresh();
        std::vector<std::vector<Value>> expected = before;
        expected[std::size_t(found)] = changed;
        QCOMPARE(allValues(*mine), expected);
        return;
    }
    QVERIFY(!again);
    const ErrorCode code = gone == "changed" ? ErrorCode::RecordChanged : ErrorCode::RecordDeleted;
    const std::string message
        = gone == "changed" ? "Record was changed by another user." : "Record was deleted by another user.";
    try {
        // This call must throw; returning at all is a failure.
        mine->failGone(bytes, place);
        QFAIL("failGone() returned");
    } catch (const Error& e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(std::string(e.what()), message + "\nTable: " + path.string());
    }
    // Both refused writes, the update and then the removal, are compared with this one copy.
    const auto file = fileBytes(path);
    for (const bool removing : {false, true}) {
        try {
            if (removing)
                mine->remove(place, bytes);
            else
                mine->update(place, bytes, changed);
            QFAIL("the write was made");
        } catch (const Error& e) {
            QCOMPARE(e.code(), code);
        }
        QCOMPARE(fileBytes(path), file);
    }
}

void TestTableWrite::refusesTextTheCodePageCannotHold()
{
    TableSpec design = contactSpec();
    design.codePage = 850;
    const auto path = file("CP850.DB");
    Table::create(path, design);
    auto t = Table::open(path);
    const auto before = fileBytes(path);
    try {
        t->insert(contact("Zoë", "Prezzo 5 €"));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::InvalidValue);
        // Code page 850 has an ë, so the first name passes and the message names the second field,
        // where the € stands.
        QCOMPARE(std::string(e.what()),
                 std::string("The character '€' cannot be stored in code page 850.\nField: Cognome"));
    }
    QCOMPARE(fileBytes(path), before);
    std::string out;
    // Text that does not fit is answered with false here, where insert() throws.
    QVERIFY(!t->tryEncode("€", out));
    QVERIFY(t->tryEncode("Zoë", out));
    // One byte for ë, 0x89 in code page 850, where the UTF-8 source has two.
    QCOMPARE(out, std::string("Zo\x89"));
    t->insert(contact("Zoë", "Müller"));
    QCOMPARE(allValues(*t)[0][1], Value(std::string("Müller")));
}

void TestTableWrite::matchesTheModelAfterEveryStep_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("unkeyed") << false << 1u;
    QTest::newRow("keyed") << true << 2u;
    QTest::newRow("unkeyed, other seed") << false << 3u;
    QTest::newRow("keyed, other seed") << true << 4u;
}

// Runs random operations on the table and on a plain vector side by side and compares the two as
// it goes. The vector holds the records in table order, so position and content are checked at
// once.
void TestTableWrite::matchesTheModelAfterEveryStep()
{
    QFETCH(bool, keyed);
    QFETCH(unsigned, seed);
    // 1 KB blocks of 170-byte records: 5 per block, so splits and frees happen all the time.
    const auto path = file("MODEL.DB");
    Table::create(path, contactSpec(1, keyed ? 1 : 0));
    auto t = Table::open(path);
    std::mt19937 rng(seed);
    std::vector<std::vector<Value>> model; // table order
    auto keyOf = [](const std::vector<Value>& v) { return std::get<std::string>(v[0]); };
    for (int step = 0; step < 250; ++step) {
        // Of ten values 0 to 4 insert, 5 to 7 remove, and 8 and 9 update. An empty model forces an
        // insert, so the modulo by its size further down does not divide by zero.
        const int op = static_cast<int>(rng() % 10);
        if (model.empty() || op < 5) {
            // Keys are drawn from 1000 names, so keyed runs can meet one that is already there.
            // The step number in the surname keeps unkeyed records with the same name apart.
            const std::vector<Value> v = contact("k" + std::to_string(rng() % 1000), "s" + std::to_string(step));
            const bool duplicate
                = keyed && std::any_of(model.begin(), model.end(), [&](const auto& m) { return keyOf(m) == keyOf(v); });
            // An insert without a row to go before appends on unkeyed tables, hence the end of the
            // model as default.
            std::size_t at = model.size();
            std::optional<RowId> before;
            if (!keyed && !model.empty() && rng() % 2) {
                at = rng() % model.size();
                auto row = t->first();
                for (std::size_t i = 0; i < at; ++i)
                    row = t->next(*row);
                before = row;
            }
            try {
                t->insert(v, before);
                QVERIFY(!duplicate);
            } catch (const Error& e) {
                // An error is accepted only for a key the model already holds. The model then
                // stays as it is, so anything the refused insert had written would show in the
                // comparison of a later step.
                QVERIFY(duplicate);
                QCOMPARE(e.code(), ErrorCode::KeyViolation);
                continue;
            }
            // A keyed table chooses the place by itself. The keys are plain ASCII, so comparing
            // strings gives the table's order: k10 comes before k9.
            if (keyed)
                at = static_cast<std::size_t>(
                    std::lower_bound(model.begin(),
                                     model.end(),
                                     v,
                                     [&](const auto& a, const auto& b) { return keyOf(a) < keyOf(b); })
                    - model.begin());
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), v);
        } else {
            const std::size_t at = rng() % model.size();
            auto row = t->first();
            for (std::size_t i = 0; i < at; ++i)
                row = t->next(*row);
            const auto rec = recordAt(*t, *row);
            if (op < 8) {
                t->remove(*row, rec);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                std::vector<Value> v = model[at];
                // Changes the note alone, so the key and the record's place in the model stay the
                // same.
                v[3] = std::string("updated at step ") + std::to_string(step);
                t->update(*row, rec, v);
                model[at] = v;
            }
        }
        QCOMPARE(allValues(*t), model);
        QCOMPARE(t->recordCount(), static_cast<std::uint64_t>(model.size()));
    }
    if (keyed)
        checkIndex(*t);
    // Another reader of the file sees the same.
    auto reopened = Table::open(path);
    QCOMPARE(allValues(*reopened), model);
}

void TestTableWrite::seesChangesOfAnotherTableObject()
{
    const auto path = file("SHARE.DB");
    Table::create(path, contactSpec());
    auto a = Table::open(path);
    auto b = Table::open(path);
    // Read by the object that does not write. The stamp must move with the other object's insert
    // even before this one calls refresh().
    const std::uint64_t stamp = b->changeStamp();
    a->insert(contact("Mario", "Rossi"));
    QVERIFY(b->changeStamp() != stamp);
    QVERIFY(b->refresh());
    // The first refresh() took the change in, and nothing was written since, so the second reports
    // none.
    QVERIFY(!b->refresh());
    QCOMPARE(allValues(*b).size(), std::size_t(1));
    // An update that changes no count still changes the stamp.
    const std::uint64_t stamp2 = b->changeStamp();
    const RowId row = *a->first();
    a->update(row, recordAt(*a, row), contact("Mario", "Verdi"));
    QVERIFY(b->changeStamp() != stamp2);
}

void TestTableWrite::opensReadOnlyTablesReadOnly()
{
    const auto path = file("RO.DB");
    Table::create(path, contactSpec());
    {
        // Marked read-only in the header by other software (byte 0x38).
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x38);
        f.put(1);
    }
    // The mark does not stop the open, even though no read-only option is given; it is the insert
    // that is refused.
    auto t = Table::open(path);
    QVERIFY(t->isReadOnly());
    QVERIFY(t->info().writeProtected);
    try {
        t->insert(contact("Mario", "Rossi"));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::ReadOnly);
        QCOMPARE(std::string(e.what()), "Table is read only.\nTable: " + path.string());
    }
    OpenOptions options;
    options.readOnly = true;
    const auto path2 = file("RO2.DB");
    Table::create(path2, contactSpec());
    QVERIFY(Table::open(path2, options)->isReadOnly());
    // The option belongs to the Table object, not to the file: the same table opened without it
    // can be written.
    QVERIFY(!Table::open(path2)->isReadOnly());
}

void TestTableWrite::writesIntoTablesOfOtherSoftware_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QStringList>("companions");
    QTest::newRow("7.x, Number key, full blocks, .PX") << "db/ORDERS" << QStringList{".PX"};
    QTest::newRow("3.0 short header, Alpha key, no .PX") << "areas/STATES" << QStringList{};
    QTest::newRow("4.x, 2-level .PX, short last block") << "areas/ZIPCODES" << QStringList{".PX", ".VAL"};
    QTest::newRow("5.x unkeyed") << "fields/date5" << QStringList{};
}

void TestTableWrite::writesIntoTablesOfOtherSoftware()
{
    QFETCH(QString, sample);
    QFETCH(QStringList, companions);
    const QString source = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/") + sample;
    const QString ext = QFile::exists(source + ".DB") ? ".DB" : ".db";
    if (!QFile::exists(source + ext))
        QSKIP("The shared sample tables (../shared/testdata/paradox) are not present.");
    const QString target = m_dir->path() + "/T";
    QVERIFY(QFile::copy(source + ext, target + ".DB"));
    for (const QString& c : companions)
        QVERIFY(QFile::copy(source + c, target + c));
    // A copy takes over the permissions of its source, which may be read-only, and the table has
    // to be writable.
    for (const QString& c : QStringList{".DB"} + companions)
        QFile::setPermissions(target + c, QFile::ReadOwner | QFile::WriteOwner);
    const std::filesystem::path path = (target + ".DB").toStdString();
    auto t = Table::open(path);
    auto before = allValues(*t);
    const bool keyed = t->info().keyFields > 0;
    // A copy of the middle record, with a new key on keyed tables, inserted before the middle record.
    const std::size_t middle = before.size() / 2;
    std::vector<Value> added = before[middle];
    if (keyed) {
        // A number key moves half a unit up. A text key keeps its length and gets '~' as its last
        // character, which sorts behind letters and digits in byte order.
        Value& key = added[0];
        if (auto* d = std::get_if<double>(&key))
            *d += 0.5;
        else if (auto* s = std::get_if<std::string>(&key))
            s->back() = '~';
    }
    auto row = t->first();
    for (std::size_t i = 0; i < middle; ++i)
        row = t->next(*row);
    const RowId at = t->insert(added, row);
    auto reopened = Table::open(path);
    const auto after = allValues(*reopened);
    // Looked up by content, because on a keyed table the key decides the place. Unkeyed tables
    // have to put it exactly before the middle record.
    const std::size_t index = static_cast<std::size_t>(std::find(after.begin(), after.end(), added) - after.begin());
    QVERIFY(index < after.size());
    if (!keyed)
        QCOMPARE(index, middle);
    // With the new record put in at the index found, the old list must equal the new one: no other
    // record was lost, altered or moved.
    before.insert(before.begin() + static_cast<std::ptrdiff_t>(index), added);
    QCOMPARE(after, before);
    if (keyed) {
        // These samples sort in byte order: the neighbours' keys are below and above the new one.
        const int keySize = reopened->fields()[0].size;
        // The place that insert() returned is used with a table opened afterwards: it names a
        // block and a record in the file, not something of the object that wrote.
        const auto mine = recordAt(*reopened, at);
        if (auto p = reopened->prior(at))
            QVERIFY(std::memcmp(recordAt(*reopened, *p).data(), mine.data(), keySize) < 0);
        if (auto n = reopened->next(at))
            QVERIFY(std::memcmp(recordAt(*reopened, *n).data(), mine.data(), keySize) > 0);
        checkIndex(*reopened);
    }
    // And out again.
    reopened->remove(at, recordAt(*reopened, at));
    // Removing the record must bring back the table as it was first read.
    before.erase(before.begin() + static_cast<std::ptrdiff_t>(index));
    QCOMPARE(allValues(*reopened), before);
    if (keyed)
        checkIndex(*reopened);
}

QTEST_GUILESS_MAIN(TestTableWrite)
// Opening a table while another program commits: the header the opener reads and the file size it reads must
// belong together, or it takes blocks the other program has just added for blocks past the end of the file and calls
// a sound table corrupt. Whatever the opener saw, every record of it reads, and a refresh then shows the other's.
void TestTableWrite::anOpenThatMeetsAWriteReadsOneState_data()
{
    QTest::addColumn<int>("keyFields");
    QTest::newRow("unkeyed") << 0;
    QTest::newRow("keyed") << 1;
}

void TestTableWrite::anOpenThatMeetsAWriteReadsOneState()
{
    QFETCH(int, keyFields);
    const auto path = file("RACE.DB");
    Table::create(path, contactSpec(1, keyFields));
    {
        auto t = Table::open(path);
        for (int i = 0; i < 20; ++i)
            t->insert(contact("Nome" + std::to_string(1000 + i), "Cognome"));
    }
    WriteDuringSize files;
    // Opens the table without the special options, so its own file access does not pass through
    // the hooked files.
    files.hook = [&] {
        auto other = Table::open(path);
        // One transaction holds all 200 inserts, so the opener may meet 20 records or 220 but no
        // number in between.
        auto tx = other->begin();
        // At 5 records per block these need some 40 further blocks. On the keyed table "Altro"
        // sorts before "Nome", so they go in front of the records already there.
        for (int i = 0; i < 200; ++i)
            tx.insert(contact("Altro" + std::to_string(1000 + i), "Cognome"));
        tx.commit();
    };
    OpenOptions options;
    // The table uses this object through the pointer, which is why it is declared before the table
    // and destroyed after it.
    options.fileSystem = &files;
    auto t = Table::open(path, options);
    QVERIFY2(!files.hook, "the other program's write did not happen while the table opened");
    std::uint64_t seen = 0;
    try {
        for (auto row = t->first(); row; row = t->next(*row))
            ++seen;
    } catch (const Error& e) {
        QFAIL(e.what());
    }
    // Which of the two states was seen is left open; the records that can be walked must agree
    // with the count from the header.
    QCOMPARE(seen, t->recordCount());
    t->refresh();
    // 20 records from the start and 200 from the other program.
    QCOMPARE(t->recordCount(), std::uint64_t(220));
    seen = 0;
    for (auto row = t->first(); row; row = t->next(*row))
        ++seen;
    QCOMPARE(seen, std::uint64_t(220));
}

#include "TestTableWrite.moc"

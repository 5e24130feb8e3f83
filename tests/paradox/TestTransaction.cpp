// SPDX-License-Identifier: GPL-3.0-or-later
// Transactions: many writes committed as one, taken back as one, unseen by other openers until the commit, with
// new blocks written ahead of the commit when they pass the memory limit. (tests/crash ends a transaction at every
// file step; these are the cases around it.)
#include "paradox/Table.h"
#include "tests/paradox/TableRows.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSystems.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>

using namespace paradox;
namespace fs = std::filesystem;

namespace {

using testrows::readAll;
using testrows::Rows;

// Memos of three kinds: in the leader only, a small blob (suballocated), a large one (blocks of its own).
std::string memoText(std::int64_t id)
{
    const std::size_t sizes[] = {6, 150, 5000};
    std::string text;
    while (text.size() < sizes[id % 3])
        text += "memo " + std::to_string(id) + " ";
    return text.substr(0, sizes[id % 3]);
}

std::vector<Value> contact(std::int64_t id, int variant = 0)
{
    return {id, "Nome " + std::to_string(id) + "/" + std::to_string(variant), memoText(id + variant)};
}

// A table of 1 KB blocks (nine records each) holding records 10, 20, ... 10 * COUNT.
fs::path makeTable(const QTemporaryDir& dir, bool keyed, int count = 20)
{
    const fs::path path = fs::path(dir.path().toStdString()) / "T.DB";
    TableSpec design;
    design.fields = {{"Id", FieldType::Long, 0}, {"Nome", FieldType::Alpha, 80}, {"Testo", FieldType::Memo, 10}};
    design.keyFields = keyed ? 1 : 0;
    design.blockSizeKb = 1;
    Table::create(path, design);
    auto t = Table::open(path);
    for (int i = 1; i <= count; ++i)
        t->insert(contact(10 * i));
    return path;
}

std::pair<RowId, std::vector<std::uint8_t>> find(Table& t, std::int64_t id)
{
    for (auto at = t.first(); at; at = t.next(*at)) {
        const auto record = t.record(*at);
        std::vector<std::uint8_t> copy(record.begin(), record.end());
        if (std::get<std::int64_t>(t.value(copy, 0)) == id)
            return {*at, std::move(copy)};
    }
    throw std::runtime_error("no record " + std::to_string(id));
}

std::uint64_t fileSize(const fs::path& p)
{
    return fs::exists(p) ? fs::file_size(p) : 0;
}

fs::path memoPath(const fs::path& table)
{
    return fs::path(table).replace_extension(".MB");
}

// What the test does in one transaction: N inserts of new ids, every third record of the table updated, every
// fifth removed (on the transaction's own view, so later operations meet the earlier ones' records).
struct Mix
{
    int inserts = 0;
    bool updates = false;
    bool removes = false;
};

// Applies MIX through TX on T (which reads the committed table) and returns the records the table should hold
// after the commit, in ID order.
std::map<std::int64_t, int> apply(Table& t, Table::Transaction& tx, const Mix& mix, std::int64_t firstId)
{
    std::map<std::int64_t, int> model;
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> committed;
    for (auto at = t.first(); at; at = t.next(*at)) {
        const auto record = t.record(*at);
        std::vector<std::uint8_t> copy(record.begin(), record.end());
        const auto id = std::get<std::int64_t>(t.value(copy, 0));
        model[id] = 0;
        committed.emplace_back(id, std::move(copy));
    }
    std::mt19937 rng(5);
    for (int i = 0; i < mix.inserts; ++i) {
        // Keys in random order, so that a keyed table splits blocks in the middle of its chain.
        const std::int64_t id = firstId + static_cast<std::int64_t>(rng() % 1000000) * 100 + i;
        tx.insert(contact(id));
        model[id] = 0;
    }
    for (std::size_t i = 0; i < committed.size(); ++i) {
        const auto& [id, bytes] = committed[i];
        if (mix.removes && i % 5 == 0) {
            tx.remove(RowId{}, bytes);
            model.erase(id);
        } else if (mix.updates && i % 3 == 0) {
            tx.update(RowId{}, bytes, contact(id, 1));
            model[id] = 1;
        }
    }
    return model;
}

std::map<std::int64_t, int> modelOf(Table& t)
{
    std::map<std::int64_t, int> model;
    for (const auto& r : readAll(t)) {
        const auto id = std::get<std::int64_t>(r[0]);
        model[id] = r == contact(id, 0) ? 0 : r == contact(id, 1) ? 1 : -1; // -1: neither
    }
    return model;
}

// Every record of a keyed table found again through its key (the level-1 entries the commit wrote to the .PX).
void locateEveryRecord(const fs::path& path)
{
    auto t = Table::open(path);
    std::uint64_t found = 0;
    for (const auto& r : readAll(*t)) {
        const auto [at, bytes] = find(*t, std::get<std::int64_t>(r[0]));
        const auto located = t->locate(bytes, std::nullopt);
        QVERIFY(located.has_value());
        QCOMPARE(located->block, at.block);
        ++found;
    }
    QCOMPARE(found, t->recordCount());
}

void expectEnded(const std::function<void()>& call)
{
    try {
        call();
        QFAIL("an ended transaction took another operation");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::InvalidParameter);
        QVERIFY2(std::string(e.what()).find("The transaction has ended.") != std::string::npos, e.what());
    }
}

// In another process: begins a transaction on TABLE, inserts enough records to write blocks ahead, and ends as a
// killed process does: no destructor, no rollback.
int writeAheadAndDie(const QStringList& arguments)
{
    auto t = Table::open(arguments.at(0).toStdWString());
    auto tx = t->begin(1024);
    for (int i = 0; i < 200; ++i)
        tx.insert(contact(1000 + i));
    std::_Exit(faults::kKilledExit);
}
const testchild::Register dier("write-ahead-and-die", &writeAheadAndDie);

} // namespace

class TestTransaction : public QObject
{
    Q_OBJECT

private slots:
    void commitsEveryChangeAtOnce_data();
    void commitsEveryChangeAtOnce();
    void takesEverythingBack_data();
    void takesEverythingBack();
    void aFailedOperationEndsTheTransaction();
    void holdsTheWriteLockUntilItEnds();
    void refusesASecondWriteOnTheSameObject();
    void undoesATransactionKilledBeforeItsCommit();
    void anIoErrorAtTheCommitLeavesTheTableAsItWas();
    void tellsTheCommitHookAfterTheCommit();
    void writesAheadOnAProtectedTable();
};

void TestTransaction::commitsEveryChangeAtOnce_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<std::size_t>("memoryLimit");
    QTest::addColumn<int>("inserts");
    // A limit of one block writes every new block but the last ahead as soon as the next one starts.
    QTest::newRow("unkeyed, in memory") << false << Table::kTransactionMemory << 300;
    QTest::newRow("unkeyed, written ahead") << false << std::size_t{1024} << 300;
    QTest::newRow("keyed, in memory") << true << Table::kTransactionMemory << 300;
    QTest::newRow("keyed, written ahead") << true << std::size_t{1024} << 300;
}

void TestTransaction::commitsEveryChangeAtOnce()
{
    QFETCH(bool, keyed);
    QFETCH(std::size_t, memoryLimit);
    QFETCH(int, inserts);
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, keyed);
    auto writer = Table::open(path);
    auto reader = Table::open(path);
    const Rows before = readAll(*reader);
    const std::uint64_t sizeBefore = fileSize(path);
    const std::uint64_t memoBefore = fileSize(memoPath(path));

    auto tx = writer->begin(memoryLimit);
    const auto expected = apply(*writer, tx, {inserts, true, true}, 1000);
    QCOMPARE(tx.changes(), std::uint64_t(inserts + 4 + 5)); // 4 of the 20 removed, 5 others updated
    // Nobody sees any of it yet, whatever already reached the files.
    reader->refresh();
    QCOMPARE(readAll(*reader), before);
    QCOMPARE(reader->recordCount(), std::uint64_t(20));
    QCOMPARE(readAll(*writer), before);
    if (memoryLimit < Table::kTransactionMemory) {
        QVERIFY(fileSize(path) > sizeBefore + 20 * 1024); // blocks written ahead
        QVERIFY(fileSize(memoPath(path)) > memoBefore + 20 * 4096);
    } else {
        QCOMPARE(fileSize(path), sizeBefore);
        QCOMPARE(fileSize(memoPath(path)), memoBefore);
    }
    tx.commit();
    QVERIFY(!tx.active());

    QVERIFY(reader->refresh());
    QCOMPARE(modelOf(*reader), expected);
    QCOMPARE(reader->recordCount(), std::uint64_t(expected.size()));
    reader.reset();
    writer.reset();
    QCOMPARE(modelOf(*Table::open(path)), expected);
    if (keyed)
        locateEveryRecord(path);
}

void TestTransaction::takesEverythingBack_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<bool>("byDestructor");
    QTest::addColumn<std::size_t>("memoryLimit");
    QTest::newRow("unkeyed, rollback(), written ahead") << false << false << std::size_t{1024};
    QTest::newRow("unkeyed, destroyed, in memory") << false << true << Table::kTransactionMemory;
    QTest::newRow("keyed, rollback(), in memory") << true << false << Table::kTransactionMemory;
    QTest::newRow("keyed, destroyed, written ahead") << true << true << std::size_t{1024};
}

void TestTransaction::takesEverythingBack()
{
    QFETCH(bool, keyed);
    QFETCH(bool, byDestructor);
    QFETCH(std::size_t, memoryLimit);
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, keyed);
    auto t = Table::open(path);
    const Rows before = readAll(*t);
    const std::uint64_t memoBefore = fileSize(memoPath(path));
    const std::uint64_t stamp = t->changeStamp();
    {
        auto tx = t->begin(memoryLimit);
        apply(*t, tx, {200, true, true}, 1000);
        if (!byDestructor) {
            tx.rollback();
            QVERIFY(!tx.active());
            expectEnded([&] { tx.insert(contact(5)); });
        }
    }
    QCOMPARE(readAll(*t), before);
    // The .MB is cut back to its old size; the .DB keeps blocks written ahead past its header's count.
    QCOMPARE(fileSize(memoPath(path)), memoBefore);
    if (memoryLimit == Table::kTransactionMemory)
        QCOMPARE(t->changeStamp(), stamp);

    // The table takes the next transaction as if nothing had happened.
    auto tx = t->begin(memoryLimit);
    const auto expected = apply(*t, tx, {50, true, false}, 5000);
    tx.commit();
    t.reset();
    QCOMPARE(modelOf(*Table::open(path)), expected);
    if (keyed)
        locateEveryRecord(path);
}

void TestTransaction::aFailedOperationEndsTheTransaction()
{
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, true);
    auto t = Table::open(path);
    const Rows before = readAll(*t);
    auto tx = t->begin(1024);
    for (int i = 0; i < 100; ++i)
        tx.insert(contact(100000 + i));
    try {
        tx.insert(contact(10)); // a key the table has
        QFAIL("a duplicate key was accepted");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::KeyViolation);
    }
    QVERIFY(!tx.active());
    expectEnded([&] { tx.insert(contact(7)); });
    expectEnded([&] { tx.commit(); });
    QCOMPARE(readAll(*t), before);
    // The lock is free again: this object and others write.
    t->insert(contact(7));
    Table::open(path)->insert(contact(8));
    t->refresh();
    QCOMPARE(t->recordCount(), std::uint64_t(22));
}

void TestTransaction::holdsTheWriteLockUntilItEnds()
{
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, false);
    auto t = Table::open(path);
    const auto probe = openFile(FileSystem::system(), path, File::Mode::Read);
    QVERIFY(!probe->lockedElsewhere(File::kWriteLock, 1));
    {
        auto tx = t->begin();
        QVERIFY(probe->lockedElsewhere(File::kWriteLock, 1));
        tx.insert(contact(1));
        QVERIFY(probe->lockedElsewhere(File::kWriteLock, 1));
        tx.commit();
        QVERIFY(!probe->lockedElsewhere(File::kWriteLock, 1));
    }
    {
        auto tx = t->begin();
        tx.insert(contact(2));
        Table::Transaction moved = std::move(tx);
        QVERIFY(!tx.active());
        QVERIFY(moved.active());
        QVERIFY(probe->lockedElsewhere(File::kWriteLock, 1));
    }
    QVERIFY(!probe->lockedElsewhere(File::kWriteLock, 1));
    QCOMPARE(t->recordCount(), std::uint64_t(21));
}

void TestTransaction::refusesASecondWriteOnTheSameObject()
{
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, false);
    auto t = Table::open(path);
    auto tx = t->begin();
    tx.insert(contact(1));
    const std::vector<std::function<void()>> writes = {
        [&] { t->begin(); },
        [&] { t->insert(contact(2)); },
    };
    for (const auto& write : writes) {
        try {
            write();
            QFAIL("a second write began on an object with an open transaction");
        } catch (const Error& e) {
            QCOMPARE(e.code(), ErrorCode::InvalidParameter);
            QVERIFY2(std::string(e.what()).find("A transaction is already open on this table.") != std::string::npos,
                     e.what());
        }
    }
    QVERIFY(tx.active());
    // The table object destroyed first takes the transaction back with it.
    t.reset();
    QVERIFY(!tx.active());
    expectEnded([&] { tx.commit(); });
    QCOMPARE(Table::open(path)->recordCount(), std::uint64_t(20));
}

// A process that dies with new blocks written ahead and no commit: the next opener finds the table as it was and
// the .MB cut back to its old size.
void TestTransaction::undoesATransactionKilledBeforeItsCommit()
{
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, false);
    const Rows before = readAll(*Table::open(path));
    const std::uint64_t memoBefore = fileSize(memoPath(path));
    QCOMPARE(testchild::run("write-ahead-and-die", {QString::fromStdWString(path.wstring())}), faults::kKilledExit);
    QVERIFY(fileSize(memoPath(path)) > memoBefore);

    auto t = Table::open(path);
    QCOMPARE(t->recovery(), Recovery::Undone);
    QCOMPARE(readAll(*t), before);
    QCOMPARE(fileSize(memoPath(path)), memoBefore);
}

void TestTransaction::anIoErrorAtTheCommitLeavesTheTableAsItWas()
{
    for (const bool keyed : {false, true}) {
        QTemporaryDir dir;
        const fs::path path = makeTable(dir, keyed);
        auto t = Table::open(path);
        const Rows before = readAll(*t);
        const std::uint64_t memoBefore = fileSize(memoPath(path));
        auto tx = t->begin(1024);
        apply(*t, tx, {100, true, true}, 1000);
        // The first step of the commit: the last new blocks written ahead.
        faults::arm(faults::Action::Fail, 1, ENOSPC);
        try {
            tx.commit();
            QFAIL("the commit succeeded on a full disk");
        } catch (const Error& e) {
            faults::disarm();
            QCOMPARE(e.code(), ErrorCode::IoError);
            QCOMPARE(std::string(e.what()),
                     std::string("I/O error.\n") + std::strerror(ENOSPC) + "\nFile: " + faults::faultedPath().string());
        }
        QVERIFY(!tx.active());
        t->refresh();
        QCOMPARE(readAll(*t), before);
        QCOMPARE(fileSize(memoPath(path)), memoBefore);
        t.reset();
        auto again = Table::open(path);
        QCOMPARE(again->recovery(), Recovery::None);
        QCOMPARE(readAll(*again), before);
    }
}

void TestTransaction::tellsTheCommitHookAfterTheCommit()
{
    QTemporaryDir dir;
    const fs::path path = makeTable(dir, false, 2);
    auto t = Table::open(path);
    auto reader = Table::open(path);
    std::vector<std::pair<Table::WriteKind, std::uint64_t>> heard; // each write, with the count a reader sees then
    Table::setCommitHook([&](Table&, Table::WriteKind kind, const std::vector<Value>&, const std::vector<Value>&) {
        reader->refresh();
        heard.emplace_back(kind, reader->recordCount());
    });
    {
        auto tx = t->begin();
        tx.insert(contact(1));
        QVERIFY(heard.empty());
    }
    QVERIFY(heard.empty()); // taken back: nothing to tell
    auto tx = t->begin();
    tx.insert(contact(1));
    tx.insert(contact(2));
    const auto [at, bytes] = find(*t, 10);
    tx.remove(at, bytes);
    QVERIFY(heard.empty());
    tx.commit();
    Table::setCommitHook({});
    using K = Table::WriteKind;
    const std::vector<std::pair<K, std::uint64_t>> expected = {{K::Insert, 3}, {K::Insert, 3}, {K::Remove, 3}};
    QVERIFY(heard == expected);
}

// The blocks written ahead of the commit are enciphered like the others: a protected sample (one memo field, two
// records) takes long memos in one transaction, and reads them back once committed.
void TestTransaction::writesAheadOnAProtectedTable()
{
    QTemporaryDir dir;
    const fs::path samples = fs::path(PENNADEX_SHARED_TESTDATA) / "paradox" / "samples" / "encrypt";
    const fs::path path = fs::path(dir.path().toStdString()) / "encryptedmemo.db";
    fs::copy_file(samples / "encryptedmemo.db", path);
    fs::copy_file(samples / "encryptedmemo.mb", fs::path(path).replace_extension(".mb"));
    OpenOptions options;
    options.passwords = {"123"};
    const std::uint64_t memoBefore = fileSize(fs::path(path).replace_extension(".mb"));
    auto memoOf = [](int i) { return std::string(static_cast<std::size_t>(300 + 97 * i), char('a' + i % 26)); };
    auto t = Table::open(path, options);
    const Rows before = readAll(*t);
    {
        auto tx = t->begin(2048);
        for (int i = 0; i < 40; ++i)
            tx.insert({memoOf(i)});
        QVERIFY(fileSize(fs::path(path).replace_extension(".mb")) > memoBefore); // written ahead
    }
    QCOMPARE(fileSize(fs::path(path).replace_extension(".mb")), memoBefore);
    QCOMPARE(readAll(*t), before);
    auto tx = t->begin(2048);
    for (int i = 0; i < 40; ++i)
        tx.insert({memoOf(i)});
    tx.commit();
    t.reset();
    const Rows after = readAll(*Table::open(path, options));
    QCOMPARE(after.size(), before.size() + 40);
    for (int i = 0; i < 40; ++i)
        QCOMPARE(after[before.size() + static_cast<std::size_t>(i)], std::vector<Value>{memoOf(i)});
}

PENNADEX_TEST_MAIN(TestTransaction)
#include "TestTransaction.moc"

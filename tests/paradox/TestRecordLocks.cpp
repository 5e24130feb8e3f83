// SPDX-License-Identifier: GPL-3.0-or-later
// Record locks between Table objects on one file: in one process, with another process, and after that process dies.
#include "paradox/Table.h"
#include "tests/support/ChildProcess.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace paradox;

namespace {

// The bytes are copied into a vector of their own, so a test can go on comparing and passing them
// after the table has been refreshed or written.
std::vector<std::uint8_t> recordAt(Table& t, RowId row)
{
    const auto rec = t.record(row);
    return std::vector<std::uint8_t>(rec.begin(), rec.end());
}

// The stored records in table order.
std::vector<std::vector<std::uint8_t>> allRecords(Table& t)
{
    // Refreshed before the walk because another Table object or process may have written to the
    // file since this one last looked.
    t.refresh();
    std::vector<std::vector<std::uint8_t>> out;
    for (auto row = t.first(); row; row = t.next(*row))
        out.push_back(recordAt(t, *row));
    return out;
}

// Finds the row by its full contents at the moment of use, since removals by the other object can
// move rows. A miss throws std::runtime_error, which errorOf does not catch, so a failed lookup
// ends the test instead of passing for an engine error.
RowId rowOf(Table& t, const std::vector<std::uint8_t>& record)
{
    t.refresh();
    const auto row = t.locate(record, std::nullopt);
    if (!row)
        throw std::runtime_error("record not found");
    return *row;
}

// Runs ACTION and returns the code of the engine error it throws; QFAIL-style checks read the message too.
std::optional<ErrorCode> errorOf(const std::function<void()>& action, std::string* message = nullptr)
{
    try {
        action();
    } catch (const Error& e) {
        if (message)
            *message = e.what();
        return e.code();
    }
    // An empty result means ACTION ran to its end, which the tests compare with std::nullopt to
    // show that a lock was free.
    return std::nullopt;
}

// In another process: opens TABLE, locks its record number INDEX (0 first), says "locked" and holds the lock until
// it is killed.
int holdRecordLock(const QStringList& arguments)
{
    std::unique_ptr<Table> held;
    try {
        held = Table::open(arguments.at(0).toStdWString());
        held->lockRecord(allRecords(*held).at(static_cast<std::size_t>(arguments.at(1).toInt())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
const testchild::Register holder("hold-record-lock", &holdRecordLock);

} // namespace

class TestRecordLocks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void oneCursorEditsARecordAtATime_data();
    void oneCursorEditsARecordAtATime();
    void locksEndWithTheTableObject();
    void locksOfAnotherProcessHoldUntilItDies();

private:
    // A table of three records ("A", "B", "C"), keyed on Id or not.
    std::filesystem::path makeTable(bool keyed);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordLocks::init()
{
    // Qt Test calls init before each test function and data row. Replacing the pointer deletes the
    // previous directory with its files, so makeTable can use the same file name every time.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::filesystem::path TestRecordLocks::makeTable(bool keyed)
{
    const std::filesystem::path path = (m_dir->path() + "/LOCKS.DB").toStdString();
    TableSpec design;
    design.fields = {{"Id", FieldType::Alpha, 8}, {"Nome", FieldType::Alpha, 20}};
    design.keyFields = keyed ? 1 : 0;
    Table::create(path, design);
    // This object closes when the function returns, so a test starts with no Table open on the
    // file.
    const auto t = Table::open(path);
    for (const char* id : {"A", "B", "C"})
        t->insert({std::string(id), std::string("nome ") + id});
    return path;
}

void TestRecordLocks::oneCursorEditsARecordAtATime_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::newRow("keyed") << true;
    QTest::newRow("unkeyed") << false;
}

void TestRecordLocks::oneCursorEditsARecordAtATime()
{
    QFETCH(bool, keyed);
    const auto path = makeTable(keyed);
    const auto a = Table::open(path);
    const auto b = Table::open(path);
    // Taken once, before any write: recordA and recordB refer into this vector, and allRecords(*b)
    // is compared with it after the refused writes.
    const auto records = allRecords(*a);
    const auto& recordA = records[0];
    const auto& recordB = records[1];

    a->lockRecord(recordA);
    std::string message;
    QCOMPARE(errorOf([&] { b->lockRecord(recordA); }, &message), ErrorCode::RecordLocked);
    QCOMPARE(message, "Record locked by another user.\nTable: " + path.string());
    // Another record is free.
    b->lockRecord(recordB);
    b->unlockRecord(recordB);
    // Writes to the locked record by anyone but its holder are refused and change nothing.
    QCOMPARE(errorOf([&] {
                 b->update(rowOf(*b, recordA), recordA, {std::string("A"), std::string("b was here")});
             }),
             ErrorCode::RecordLocked);
    QCOMPARE(errorOf([&] { b->remove(rowOf(*b, recordA), recordA); }), ErrorCode::RecordLocked);
    QCOMPARE(allRecords(*b), records);
    b->remove(rowOf(*b, recordB), recordB);

    // The holder writes; on a keyed table the record keeps its lock while its key stays.
    a->update(rowOf(*a, recordA), recordA, {std::string("A"), std::string("changed by a")});
    // The update leaves A first in table order, so index 0 is still the same record with its new
    // contents.
    const auto changedA = allRecords(*a)[0];
    if (keyed)
        QCOMPARE(errorOf([&] { b->lockRecord(changedA); }), ErrorCode::RecordLocked);
    // The old contents are no longer stored in the table, yet the lock taken on them still refuses
    // b, keyed or not.
    QCOMPARE(errorOf([&] { b->lockRecord(recordA); }), ErrorCode::RecordLocked);

    // Locked twice by one object (two records whose identities meet), unlocked once: still locked.
    a->lockRecord(recordA);
    a->unlockRecord(recordA);
    QCOMPARE(errorOf([&] { b->lockRecord(recordA); }), ErrorCode::RecordLocked);
    // Balances the very first lockRecord. The count of a's locks went 1, 2, 1 and now 0, so b can
    // take the record.
    a->unlockRecord(recordA);
    b->lockRecord(changedA);
    QCOMPARE(errorOf([&] { a->lockRecord(changedA); }), ErrorCode::RecordLocked);
    b->unlockRecord(changedA);

    OpenOptions readOnly;
    readOnly.readOnly = true;
    const auto reader = Table::open(path, readOnly);
    QCOMPARE(errorOf([&] { reader->lockRecord(changedA); }), ErrorCode::ReadOnly);
}

void TestRecordLocks::locksEndWithTheTableObject()
{
    const auto path = makeTable(true);
    auto a = Table::open(path);
    const auto b = Table::open(path);
    const auto record = allRecords(*a)[1];
    a->lockRecord(record);
    QCOMPARE(errorOf([&] { b->lockRecord(record); }), ErrorCode::RecordLocked);
    // Destroys the Table without an unlockRecord; closing has to give the lock up.
    a.reset();
    b->lockRecord(record);
    b->update(rowOf(*b, record), record, {std::string("B"), std::string("after a closed")});
}

void TestRecordLocks::locksOfAnotherProcessHoldUntilItDies()
{
    const auto path = makeTable(false);
    const auto t = Table::open(path);
    const auto record = allRecords(*t)[2];

    testchild::Child child("hold-record-lock", {QString::fromStdWString(path.wstring()), "2"});
    QVERIFY2(child.waitForLine("locked"), child.errors().constData());

    const auto edit = [&] { t->lockRecord(record); };
    const auto remove = [&] { t->remove(rowOf(*t, record), record); };
    const std::optional<ErrorCode> whileAlive = errorOf(edit);
    const std::optional<ErrorCode> removeWhileAlive = errorOf(remove);
    child.kill();
    QCOMPARE(child.wait(), -1);
    QCOMPARE(whileAlive, ErrorCode::RecordLocked);
    QCOMPARE(removeWhileAlive, ErrorCode::RecordLocked);

    QCOMPARE(errorOf(edit), std::nullopt);
    t->unlockRecord(record);
    QCOMPARE(errorOf(remove), std::nullopt);
    QCOMPARE(t->recordCount(), std::uint64_t(2));
}

PENNADEX_TEST_MAIN(TestRecordLocks)
#include "TestRecordLocks.moc"

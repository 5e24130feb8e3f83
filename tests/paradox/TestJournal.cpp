// SPDX-License-Identifier: GPL-3.0-or-later
// The write journal: recovery of a crashed write, a journal that no longer fits, a live writer's journal, and I/O
// errors that leave the table as it was. (tests/crash ends writes at every step; these are the cases around it.)
#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "tests/paradox/TableRows.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSystems.h"
#include "tests/support/NativePaths.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fstream>
#include <functional>

using namespace paradox;
namespace fs = std::filesystem;

namespace {

using testrows::readAll;
using testrows::Rows;

std::vector<std::uint8_t> fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<Value> contact(std::int64_t id, const std::string& memo)
{
    return {id, "Nome " + std::to_string(id), memo.empty() ? Value{} : Value{memo}};
}

constexpr int kRecords = 23; // one full 1 KB block

// A table of contacts filling one block, keyed or not, whose memos are long enough for the .MB.
fs::path makeTable(const QTemporaryDir& dir, bool keyed)
{
    const fs::path path = nativePath(dir.path()) / "T.DB";
    TableSpec design;
    design.fields = {{"Id", FieldType::Long, 0}, {"Nome", FieldType::Alpha, 20}, {"Testo", FieldType::Memo, 10}};
    design.keyFields = keyed ? 1 : 0;
    design.blockSizeKb = 1;
    Table::create(path, design);
    auto t = Table::open(path);
    for (int i = 1; i <= kRecords; ++i)
        t->insert(contact(10 * i, std::string(200, char('a' + i))));
    return path;
}

// The table gains a record after its last one, in a new block.
void appendOne(Table& t)
{
    t.insert(contact(999, std::string(3000, 'z')));
}

// In another process: appends one record to TABLE (arguments: TABLE, AT) and is ended just before the step numbered
// AT.
int appendKilledAt(const QStringList& arguments)
{
    auto t = Table::open(arguments.at(0).toStdWString());
    faults::arm(faults::Action::Kill, arguments.at(1).toULongLong());
    appendOne(*t);
    return 0;
}
const testchild::Register appender("append-killed-at", &appendKilledAt);

// Appends one record to the table in a child process that is ended just before the step numbered AT.
void crashAt(const fs::path& table, std::size_t at)
{
    QCOMPARE(testchild::run("append-killed-at", {QString::fromStdWString(table.wstring()), QString::number(at)}),
             faults::kKilledExit);
}

// The steps WRITE takes on a copy of the table.
std::vector<faults::Step> stepsOf(const fs::path& table, const std::function<void(Table&)>& write)
{
    const fs::path copy = table.parent_path() / "copy";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(table.parent_path()))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), copy / entry.path().filename());
    std::vector<faults::Step> steps;
    {
        auto t = Table::open(copy / table.filename());
        faults::arm(faults::Action::Kill, ~std::uint64_t{0});
        write(*t);
        steps = faults::steps();
        faults::disarm();
    }
    fs::remove_all(copy);
    return steps;
}

// The number (from 1) of the .DB header's write: the last write to the .DB before its sync. Ended there, the write
// has stored its blocks and .MB changes but not the header.
std::size_t headerWrite(const std::vector<faults::Step>& steps)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].path.extension() != ".DB")
            continue;
        if (steps[i].kind == faults::StepKind::Sync)
            return last;
        last = i + 1;
    }
    return 0;
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void undoesACrashedWrite_data();
    void undoesACrashedWrite();
    void keepsAWriteThatHadCompleted();
    void leavesAJournalThatNoLongerFits_data();
    void leavesAJournalThatNoLongerFits();
    void leavesALiveWritersJournalAlone();
    void reportsIoErrorsAndChangesNothing_data();
    void reportsIoErrorsAndChangesNothing();
    void removesItsJournalOnClose();
};

void TestJournal::undoesACrashedWrite_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::newRow("unkeyed") << false;
    QTest::newRow("keyed") << true;
}

// Killed before the append's header write: the new block is written, the header not. The next opener undoes it;
// the file keeps its size, with the block it had grown by zeroed, and the next append takes that block again.
void TestJournal::undoesACrashedWrite()
{
    QFETCH(bool, keyed);
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, keyed);
    Rows before;
    {
        auto t = Table::open(table);
        before = readAll(*t);
    }
    const auto dbBefore = fileBytes(table);
    const auto mbBefore = fileBytes(fs::path(table).replace_extension(".MB"));
    const auto steps = stepsOf(table, appendOne);
    crashAt(table, headerWrite(steps));
    QVERIFY(readJournal(journalPath(table)).has_value());
    const auto dbCrashed = fileBytes(table);
    QVERIFY(dbCrashed.size() > dbBefore.size()); // the append needed a new block

    auto t = Table::open(table);
    QCOMPARE(t->recovery(), Recovery::Undone);
    QCOMPARE(readAll(*t), before);
    QVERIFY(!fs::exists(journalPath(table)));
    const auto dbAfter = fileBytes(table);
    QCOMPARE(dbAfter.size(), dbCrashed.size());
    QVERIFY(std::equal(dbBefore.begin(), dbBefore.end(), dbAfter.begin()));
    QVERIFY(std::all_of(dbAfter.begin() + std::ptrdiff_t(dbBefore.size()), dbAfter.end(), [](auto b) { return !b; }));
    QCOMPARE(fileBytes(fs::path(table).replace_extension(".MB")), mbBefore);

    appendOne(*t);
    QCOMPARE(fileBytes(table).size(), dbAfter.size());
    QCOMPARE(t->recordCount(), before.size() + 1);
}

// Killed when only the journal's closing was left: every region holds its new bytes, so the write stays.
void TestJournal::keepsAWriteThatHadCompleted()
{
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, true);
    const auto steps = stepsOf(table, appendOne);
    QCOMPARE(steps.back().path.extension(), fs::path(".JNL"));
    crashAt(table, steps.size());
    auto t = Table::open(table);
    QCOMPARE(t->recovery(), Recovery::Kept);
    QCOMPARE(t->recordCount(), std::uint64_t(kRecords + 1));
    QVERIFY(!fs::exists(journalPath(table)));
}

void TestJournal::leavesAJournalThatNoLongerFits_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("header changed by other software") << "header";
    QTest::newRow("journal damaged") << "journal";
    QTest::newRow("table file cut short") << "size";
}

// A journal is only applied to the table it was made for: not after other software wrote to the table (its
// header is neither the old nor the new one), not when its checksum fails, not when the file is shorter than
// before the write. The table is left exactly as it is.
void TestJournal::leavesAJournalThatNoLongerFits()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, false);
    const auto steps = stepsOf(table, appendOne);
    crashAt(table, headerWrite(steps));
    const fs::path journal = journalPath(table);
    auto db = fileBytes(table);
    if (change == "header") {
        db[0x2D] += 7; // the change counter, bumped by any writer
        writeBytes(table, db);
    } else if (change == "journal") {
        auto bytes = fileBytes(journal);
        bytes[bytes.size() - 1] ^= 0xFF;
        writeBytes(journal, bytes);
    } else {
        db.resize(db.size() - 1024 - 100); // shorter than before the append
        writeBytes(table, db);
    }
    const Recovery expected = change == "journal" ? Recovery::None : Recovery::SetAside;
    try {
        auto t = Table::open(table);
        QCOMPARE(t->recovery(), expected);
    } catch (const Error&) {
        // the cut file may not open; what matters is that nothing was applied to it
    }
    QCOMPARE(fileBytes(table), db);
}

// While a writer holds the write lock its journal is its own: an opener or a refresh neither applies nor removes
// it. Once the writer is gone (here: its lock released), a refresh settles the write.
void TestJournal::leavesALiveWritersJournalAlone()
{
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, false);
    Rows before;
    {
        auto t = Table::open(table);
        before = readAll(*t);
    }
    auto reader = Table::open(table);
    const auto steps = stepsOf(table, appendOne);
    crashAt(table, headerWrite(steps));
    const auto crashed = fileBytes(table);

    auto writer = openFile(FileSystem::system(), table, File::Mode::ReadWrite);
    QVERIFY(writer->tryLock(File::kWriteLock, 1, true));
    OpenOptions readOnly;
    readOnly.readOnly = true;
    for (const OpenOptions& options : {OpenOptions{}, readOnly}) {
        auto t = Table::open(table, options);
        QCOMPARE(t->recovery(), Recovery::None);
    }
    reader->refresh();
    QCOMPARE(fileBytes(table), crashed);
    QVERIFY(readJournal(journalPath(table)).has_value());

    writer->unlock(File::kWriteLock, 1);
    reader->refresh();
    QCOMPARE(readAll(*reader), before);
    QVERIFY(!readJournal(journalPath(table)).has_value());
}

void TestJournal::reportsIoErrorsAndChangesNothing_data()
{
    QTest::addColumn<QString>("file"); // extension of the file whose first write or sync fails
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("journal full") << ".JNL" << int(faults::StepKind::Write) << ENOSPC
                                  << "I/O error.\nNo space left on device\nFile: %1";
    QTest::newRow("table write fails") << ".DB" << int(faults::StepKind::Write) << EIO
                                       << "I/O error.\nInput/output error\nFile: %1";
    QTest::newRow("memo full") << ".MB" << int(faults::StepKind::Write) << ENOSPC
                               << "I/O error.\nNo space left on device\nFile: %1";
    QTest::newRow("table sync fails") << ".DB" << int(faults::StepKind::Sync) << EIO
                                      << "I/O error.\nInput/output error\nFile: %1";
    QTest::newRow("index rename fails") << ".PX" << int(faults::StepKind::Rename) << EIO
                                        << "I/O error.\nInput/output error\nFile: %1";
}

// A failing step throws the I/O error naming the file, and the table, its .MB and .PX are as they were, on disk
// and in the writer's own view; the same write then succeeds.
void TestJournal::reportsIoErrorsAndChangesNothing()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    QFETCH(int, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, true);
    const auto steps = stepsOf(table, appendOne);
    std::size_t at = 0;
    for (std::size_t i = 0; i < steps.size() && !at; ++i)
        if (int(steps[i].kind) == kind && steps[i].path.extension() == file.toStdString())
            at = i + 1;
    QVERIFY(at > 0);
    const fs::path memo = fs::path(table).replace_extension(".MB");
    const fs::path index = fs::path(table).replace_extension(".PX");
    const auto db = fileBytes(table);
    const auto mb = fileBytes(memo);
    const auto px = fileBytes(index);

    auto t = Table::open(table);
    const Rows before = readAll(*t);
    faults::arm(faults::Action::Fail, at, error);
    try {
        appendOne(*t);
        faults::disarm();
        QFAIL("the write did not fail");
    } catch (const Error& e) {
        faults::disarm();
        QCOMPARE(e.code(), ErrorCode::IoError);
        QCOMPARE(QString::fromStdString(e.what()), message.arg(QDir::toNativeSeparators(dir.path() + "/T" + file)));
    }
    const auto dbNow = fileBytes(table);
    QVERIFY(std::equal(db.begin(), db.end(), dbNow.begin()));
    QVERIFY(std::all_of(dbNow.begin() + std::ptrdiff_t(db.size()), dbNow.end(), [](auto b) { return !b; }));
    QCOMPARE(fileBytes(memo), mb);
    QCOMPARE(fileBytes(index), px);
    QCOMPARE(readAll(*t), before);
    appendOne(*t);
    QCOMPARE(t->recordCount(), before.size() + 1);
}

// The journal stays between one process's writes and goes when its table is closed.
void TestJournal::removesItsJournalOnClose()
{
    QTemporaryDir dir;
    const fs::path table = makeTable(dir, false);
    auto other = Table::open(table);
    {
        auto t = Table::open(table);
        appendOne(*t);
        QVERIFY(fs::exists(journalPath(table)));
        QVERIFY(!readJournal(journalPath(table)).has_value());
    }
    QVERIFY(!fs::exists(journalPath(table)));
    QCOMPARE(other->refresh(), true);
    QCOMPARE(other->recordCount(), std::uint64_t(kRecords + 1));
}

PENNADEX_TEST_MAIN(TestJournal)
#include "TestJournal.moc"

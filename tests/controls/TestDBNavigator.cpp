// SPDX-License-Identifier: GPL-3.0-or-later
// The navigator bar on a real table: which buttons are enabled when, their widths, auto-repeat, focus, errors.
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/DBNavigator.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "tests/support/DialogHooks.h"
#include "tests/support/TableFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using Btn = TDBNavigator::TNavigateBtn;
Q_DECLARE_METATYPE(TDBNavigator::TNavigateBtn)

namespace {

// The number goes through the enum's Qt meta-object, so names such as nbFirst come from the
// enumerators themselves. valueToKey returns null for a number that is no enumerator, and the
// result is then a null QString.
QString btnName(int which)
{
    return QString::fromLatin1(QMetaEnum::fromType<TDBNavigator::TNavigateBtn>().valueToKey(which));
}

// Walks the buttons by rising number, so the list is always in enum order. QStringList comparison
// is order-sensitive, so the expected lists in enabling_data must name their buttons in that same
// order.
QStringList enabledButtons(const TDBNavigator& navigator)
{
    QStringList names;
    for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
        if (navigator.Button(Btn(i))->isEnabled())
            names << btnName(i);
    }
    return names;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls each one once per row of the slot
// with the same name plus _data. Each test builds its own navigator and, where it needs records,
// its own TableFixture, so no table position or edit state passes from one test to the next. Most
// tests attach the navigator to fixture.source, act through the buttons or the table, and then
// read the result from the other side. Q_OBJECT in a .cpp file is why the generated .moc is
// included at the end.
class TestDBNavigator : public QObject
{
    Q_OBJECT

private slots:
    void buttons_data();
    void buttons();
    void widths_data();
    void widths();
    void minimumSize();
    void enabling_data();
    void enabling();
    void runsOperations();
    void pressedThroughItsAction();
    void deleteAsks_data();
    void deleteAsks();
    void autoRepeat_data();
    void autoRepeat();
    void focusStaysInGrid();
    void refusedPostKeepsEditing();
    void editOfALockedRecordShowsTheError();
};

void TestDBNavigator::buttons_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("accessibleName");
    // The position in this array is the button's number, so the entries must follow the enum
    // order. The loop below reads ButtonCount of them, so a new button needs its name here, at its
    // own place.
    const char* names[] = {
        "Primo",
        "Precedente",
        "Successivo",
        "Ultimo",
        "Inserisci",
        "Elimina",
        "Modifica",
        "Registra",
        "Annulla",
        "Aggiorna",
    };
    for (int i = 0; i < TDBNavigator::ButtonCount; ++i)
        QTest::newRow(qPrintable(btnName(i))) << i << QString::fromLatin1(names[i]);
}

void TestDBNavigator::buttons()
{
    QFETCH(int, which);
    QFETCH(QString, accessibleName);
    TDBNavigator navigator;
    QAbstractButton* button = navigator.Button(Btn(which));
    QCOMPARE(button->objectName(), btnName(which));
    QCOMPARE(button->accessibleName(), accessibleName);
    // Asks the accessibility interface as well as the widget property, because the interface is
    // what a screen reader reads.
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), accessibleName);
    // A button that took focus on a click would pull it out of the grid; focusStaysInGrid checks
    // the same rule from the user's side.
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QVERIFY(button->toolTip().isEmpty());
    QVERIFY(!button->icon().isNull());
}

void TestDBNavigator::widths_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("expected");
    // Each width is the bar's width divided by ten, rounded down, plus at most one spare pixel.
    // For 543 that is 54 with 3 left over, and the row pins down which buttons receive them:
    // numbers 1, 5 and 8.
    QTest::newRow("543: Prior, Delete and Cancel get the 3 spare pixels")
        << 543 << QList<int>{54, 55, 54, 54, 54, 55, 54, 54, 55, 54};
    QTest::newRow("540: no spare pixel") << 540 << QList<int>{54, 54, 54, 54, 54, 54, 54, 54, 54, 54};
    QTest::newRow("241: one spare pixel, to Delete") << 241 << QList<int>{24, 24, 24, 24, 24, 25, 24, 24, 24, 24};
    QTest::newRow("549: nine spare pixels, all but Insert")
        << 549 << QList<int>{55, 55, 55, 55, 54, 55, 55, 55, 55, 55};
    QTest::newRow("699: the list viewer") << 699 << QList<int>{70, 70, 70, 70, 69, 70, 70, 70, 70, 70};
    QTest::newRow("200: the narrowest bar") << 200 << QList<int>{20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
}

// Checks the calculation alone first and then the geometry of real buttons, so a failure shows
// whether the sums or the placing went wrong.
void TestDBNavigator::widths()
{
    QFETCH(int, width);
    QFETCH(QList<int>, expected);
    const auto computed = TDBNavigator::ButtonWidths(width);
    QCOMPARE(QList<int>(computed.begin(), computed.end()), expected);

    TDBNavigator navigator;
    navigator.resize(width, 25);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is read
    // only after this.
    navigator.show();
    int x = 0;
    for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
        const QRect geometry = navigator.Button(Btn(i))->geometry();
        // Each button must start where the one before it ended. At 543 the first three start at 0,
        // 54 and 109, and the last starts at 489 and ends at 543, so there is neither a gap nor an
        // overlap.
        QCOMPARE(geometry, QRect(x, 0, expected[i], 25));
        x += expected[i];
    }
    QCOMPARE(x, width);
}

void TestDBNavigator::minimumSize()
{
    TDBNavigator navigator;
    navigator.resize(50, 5);
    // Both sides are raised to the minimum: 200 is ten buttons of 20 pixels, the narrowest row of
    // widths_data.
    QCOMPARE(navigator.size(), QSize(200, 18));

    // Inside a layout too: a small window does not squeeze it.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* inLayout = new TDBNavigator(&window);
    layout->addWidget(inLayout);
    window.resize(100, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lower bounds rather than exact sizes, because the window system may make the window larger
    // than the layout's minimum.
    QVERIFY(inLayout->width() >= 200);
    QVERIFY(inLayout->height() >= 18);
}

void TestDBNavigator::enabling_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("steps"); // operations run on the table, in order
    QTest::addColumn<QStringList>("enabled");
    // The three records exist but no step opens the table, so every button stays disabled.
    QTest::newRow("closed") << 3 << false << "" << QStringList{};
    // With no record there is nothing to move to or delete, yet Edit stays enabled, because on an
    // empty table it starts a new record, as a later row shows.
    QTest::newRow("empty table") << 0 << false << "open" << QStringList{"nbInsert", "nbEdit", "nbRefresh"};
    QTest::newRow("first record") << 3 << false << "open"
                                  << QStringList{"nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbRefresh"};
    QTest::newRow("middle record")
        << 3 << false << "open next"
        << QStringList{"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbRefresh"};
    QTest::newRow("last record") << 3 << false << "open last"
                                 << QStringList{"nbFirst", "nbPrior", "nbInsert", "nbDelete", "nbEdit", "nbRefresh"};
    // Compared with the middle record, Edit gives way to Post and Cancel, while the moves, Insert,
    // Delete and Refresh stay enabled.
    QTest::newRow("editing")
        << 3 << false << "open next edit"
        << QStringList{
               "nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbPost", "nbCancel", "nbRefresh"};
    // After the post the list is the same as for the middle record, so the navigator must also
    // follow the table back out of editing.
    QTest::newRow("posted")
        << 3 << false << "open next edit set post"
        << QStringList{"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbRefresh"};
    QTest::newRow("empty table, Edit starts a new record")
        << 0 << false << "open edit" << QStringList{"nbInsert", "nbPost", "nbCancel", "nbRefresh"};
    // Only the four moves remain; Refresh is disabled here along with the buttons that change
    // data.
    QTest::newRow("read-only table") << 3 << true << "open next"
                                     << QStringList{"nbFirst", "nbPrior", "nbNext", "nbLast"};
    QTest::newRow("closed again") << 3 << false << "open next edit close" << QStringList{};
}

void TestDBNavigator::enabling()
{
    QFETCH(int, records);
    QFETCH(bool, readOnly);
    QFETCH(QString, steps);
    QFETCH(QStringList, enabled);
    // Declared before the navigator so that it is destroyed after it: the navigator is attached to
    // the fixture's data source.
    TableFixture fixture({.records = records, .readOnly = readOnly});
    TDBNavigator navigator;
    // Attached before any step runs, so the buttons must follow the table's changes by themselves;
    // nothing here tells the navigator to update.
    navigator.SetDataSource(fixture.source.get());
    TTable* table = fixture.table.get();
    // The steps call the table directly, not the buttons, so this test depends only on how the
    // navigator follows the table. A word with no branch below does nothing, so a row that uses a
    // new word needs a branch for it.
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        if (step == u"open")
            table->Open();
        else if (step == u"next")
            table->Next();
        else if (step == u"last")
            table->Last();
        else if (step == u"edit")
            table->Edit();
        else if (step == u"set")
            table->FieldByName(QStringLiteral("Cognome"))->SetAsString(QStringLiteral("Rossi"));
        else if (step == u"post")
            table->Post();
        else if (step == u"close")
            table->Close();
    }
    QCOMPARE(enabledButtons(navigator), enabled);

    // Screen readers see the same: a tool bar of the ten buttons, each enabled or disabled as it is.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&navigator);
    QCOMPARE(bar->role(), QAccessible::ToolBar);
    QCOMPARE(bar->childCount(), TDBNavigator::ButtonCount);
    QStringList accessibleEnabled;
    for (int i = 0; i < bar->childCount(); ++i) {
        // Child i must be button i, because the names gathered here are compared in enum order
        // with the same expected list as above.
        QAccessibleInterface* button = bar->child(i);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->object(), navigator.Button(Btn(i)));
        if (!button->state().disabled)
            accessibleEnabled << btnName(i);
    }
    QCOMPARE(accessibleEnabled, enabled);
}

// Pressed through its action, a button clicks once the caller (a screen reader, an automation tool) has its answer:
// Delete asks first, and the caller must not wait for the user to answer.
void TestDBNavigator::pressedThroughItsAction()
{
    TableFixture fixture({.records = 3});
    fixture.table->Open();
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    const QString pressAction = QAccessibleActionInterface::pressAction();
    // The interface is looked up again on every call, since the actions it offers change with the
    // button's enabled state.
    auto actions
        = [&](Btn which) { return QAccessible::queryAccessibleInterface(navigator.Button(which))->actionInterface(); };
    auto press = [&](Btn which) {
        // On failure QVERIFY returns from this lambda only: the failure is recorded and doAction
        // is skipped, but the test function goes on.
        QVERIFY(actions(which)->actionNames().contains(pressAction));
        actions(which)->doAction(pressAction);
    };
    int asked = 0;
    // Takes the place of the user's answer: it counts the questions and answers no, so the three
    // records must still be there afterwards.
    ConfirmDeleteHook() = [&] {
        ++asked;
        return false;
    };
    press(TDBNavigator::nbDelete);
    // Still 0 when doAction has returned, which proves that the click was put off. The next line
    // runs the event loop, and only then does the question come. The 60000 ms is just an upper
    // limit; the wait ends as soon as the count is 1.
    QCOMPARE(asked, 0);
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 60000);
    // The hook outlives this function, but its lambda refers to the local counter, so it must be
    // cleared before the function returns.
    ConfirmDeleteHook() = nullptr;
    QCOMPARE(fixture.names(), (QStringList{"Nome0", "Nome1", "Nome2"}));

    press(TDBNavigator::nbNext);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.current(), QStringLiteral("Nome1"), 60000);
    press(TDBNavigator::nbLast);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.current(), QStringLiteral("Nome2"), 60000);
    // A disabled button offers nothing to do.
    QVERIFY(!actions(TDBNavigator::nbNext)->actionNames().contains(pressAction));
}

void TestDBNavigator::runsOperations()
{
    TableFixture fixture({.records = 3});
    fixture.table->Open();
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    navigator.show();
    // QTest delivers the click before it returns, so each result can be checked at once, unlike a
    // press through the accessibility action.
    auto click = [&](Btn which) { QTest::mouseClick(navigator.Button(which), Qt::LeftButton); };
    click(TDBNavigator::nbLast);
    QCOMPARE(fixture.current(), QStringLiteral("Nome2"));
    click(TDBNavigator::nbPrior);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
    click(TDBNavigator::nbFirst);
    QCOMPARE(fixture.current(), QStringLiteral("Nome0"));
    click(TDBNavigator::nbNext);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
    click(TDBNavigator::nbEdit);
    QCOMPARE(fixture.table->State(), TDataSetState::dsEdit);
    // Changed so that Cancel has something to discard: the current name must be Nome1 again
    // afterwards, not Anna.
    fixture.table->FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Anna"));
    click(TDBNavigator::nbCancel);
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
    click(TDBNavigator::nbInsert);
    QCOMPARE(fixture.table->State(), TDataSetState::dsInsert);
    fixture.table->FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Anna"));
    click(TDBNavigator::nbPost);
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
    // Where the new record lands is the table's business; the navigator ran Insert and Post.
    QStringList names = fixture.names();
    names.sort();
    QCOMPARE(names, (QStringList{"Anna", "Nome0", "Nome1", "Nome2"}));
    click(TDBNavigator::nbRefresh);
    // Refresh must keep the cursor on the record just posted, not send it back to the first.
    QCOMPARE(fixture.current(), QStringLiteral("Anna"));
}

void TestDBNavigator::deleteAsks_data()
{
    QTest::addColumn<bool>("confirmDelete");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("OK deletes") << true << true << 1 << QStringList{"Nome0", "Nome2"};
    QTest::newRow("Cancel keeps") << true << false << 1 << QStringList{"Nome0", "Nome1", "Nome2"};
    // The answer here is no, yet the record goes and nothing is asked: with confirmation off the
    // answer plays no part.
    QTest::newRow("confirmation off") << false << false << 0 << QStringList{"Nome0", "Nome2"};
}

void TestDBNavigator::deleteAsks()
{
    QFETCH(bool, confirmDelete);
    QFETCH(bool, answer);
    QFETCH(int, asked);
    QFETCH(QStringList, left);
    TableFixture fixture({.records = 3});
    fixture.table->Open();
    // Moves to Nome1, so a deletion must remove the middle record; taking the first or last one
    // instead would show in the names left.
    fixture.table->Next();
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    navigator.SetConfirmDelete(confirmDelete);
    navigator.show();
    // Set up before the click, because the question is asked and answered while the click is being
    // handled.
    ConfirmAnswer confirm(answer);
    QTest::mouseClick(navigator.Button(TDBNavigator::nbDelete), Qt::LeftButton);
    QCOMPARE(confirm.asked, asked);
    QCOMPARE(fixture.names(), left);
}

void TestDBNavigator::autoRepeat_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("fromEnd");
    QTest::addColumn<int>("direction");
    QTest::newRow("Next") << int(TDBNavigator::nbNext) << false << 1;
    QTest::newRow("Prior") << int(TDBNavigator::nbPrior) << true << -1;
}

// Held down, Prior and Next move first after 400 ms and then every 100 ms. Each move's time is taken when it happens;
// Qt's coarse timers fire up to about 5 % early (20 ms of 400 were seen), so the delays less 10 % are lower bounds
// that a loaded machine can only lengthen. That the repeats come every 100 ms rather than every 400 is told against a
// 100 ms timer of the test's own, ticking in the same event loop: a loaded machine delays both alike.
void TestDBNavigator::autoRepeat()
{
    QFETCH(int, which);
    QFETCH(bool, fromEnd);
    QFETCH(int, direction);
    // Forty records leave ample room for the repeats; at either end of the table the button would
    // be disabled and the moves would stop.
    TableFixture fixture({.records = 40});
    fixture.table->Open();
    if (fromEnd)
        fixture.table->Last();
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    navigator.show();
    // Waits for the window first, so that the time it takes to appear does not count in the
    // measured delay.
    QVERIFY(QTest::qWaitForWindowExposed(&navigator));
    const int start = fixture.table->RecNo();
    // The direction turns steps either way into a positive count: for Prior, a record number 4
    // below the start times -1 gives 4 moves.
    auto moves = [&] { return (fixture.table->RecNo() - start) * direction; };

    QAbstractButton* button = navigator.Button(Btn(which));
    QElapsedTimer clock;
    QList<qint64> movedAt; // ms after the press
    QList<int> ticksAt; // the test's own ticks before each move
    int ticks = 0;
    QTimer reference;
    reference.setInterval(TDBNavigator::RepeatIntervalMs);
    connect(&reference, &QTimer::timeout, this, [&] { ++ticks; });
    // Notes time and ticks as each move happens, because the polling loop below may look only
    // after several moves. The reference timer starts at the first move, so both timers begin
    // their 100 ms rhythm together and the first entry of ticksAt is 0.
    connect(fixture.source.get(), &TDataSource::DataSetScrolled, this, [&] {
        movedAt << clock.elapsed();
        ticksAt << ticks;
        if (!reference.isActive())
            reference.start();
    });
    clock.start();
    QTest::mousePress(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(moves() >= 4, 60000);
    QTest::mouseRelease(button, Qt::LeftButton);
    const int afterRelease = moves();
    QVERIFY(afterRelease >= 5); // the release clicks once more
    QVERIFY2(movedAt.size() >= 5, qPrintable(QString::number(movedAt.size())));
    // With a delay of 400 ms the bound is 360; for the intervals of 100 ms below it is 90.
    QVERIFY2(movedAt[0] >= TDBNavigator::RepeatDelayMs * 9 / 10, qPrintable(QString::number(movedAt[0])));
    // With five moves, i runs from 1 to 3. The gap before the final click depends on when the
    // button was released, not on the repeat timer, so it is left out.
    for (qsizetype i = 1; i + 1 < movedAt.size(); ++i) { // the last move is the release's click
        QVERIFY2(movedAt[i] - movedAt[i - 1] >= TDBNavigator::RepeatIntervalMs * 9 / 10,
                 qPrintable(QStringLiteral("move %1 at %2 ms, %3 before").arg(i).arg(movedAt[i]).arg(movedAt[i - 1])));
        // A repeat every 100 ms sees about one tick between moves, and 2 leaves room for the two
        // timers firing in either order. A repeat still running at 400 ms would see about four and
        // fail.
        QVERIFY2(ticksAt[i] - ticksAt[i - 1] <= 2,
                 qPrintable(QStringLiteral("move %1 came %2 ticks of 100 ms after the one before")
                                .arg(i)
                                .arg(ticksAt[i] - ticksAt[i - 1])));
    }
    // Released, it moves no more: the timer's next time has come and gone without a move.
    QTest::qWait(2 * TDBNavigator::RepeatIntervalMs);
    QCOMPARE(moves(), afterRelease);
}

void TestDBNavigator::focusStaysInGrid()
{
    TableFixture fixture({.records = 5});
    fixture.table->Open();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new TDBGrid(&window);
    auto* navigator = new TDBNavigator(&window);
    layout->addWidget(grid);
    layout->addWidget(navigator);
    grid->SetDataSource(fixture.source.get());
    navigator->SetDataSource(fixture.source.get());
    window.resize(500, 300);
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only while its window is active, so the focus checks below would
    // mean nothing before this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(grid->hasFocus(), 60000);

    QTest::mouseClick(navigator->Button(TDBNavigator::nbNext), Qt::LeftButton);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
    QVERIFY(grid->hasFocus());
    QCOMPARE(navigator->focusPolicy(), Qt::NoFocus);
    // Tab moves between the grid's cells and never reaches the navigator.
    QTest::keyClick(grid, Qt::Key_Tab);
    QVERIFY(grid->hasFocus());
    // The Tab went to the grid as a move from the first column, index 0, to the second.
    QCOMPARE(grid->SelectedIndex(), 1);
}

void TestDBNavigator::refusedPostKeepsEditing()
{
    // Collects the text of each error shown, so the test can compare the whole message and also
    // count the errors.
    ErrorBoxRecorder recorder;
    TableFixture fixture({.records = 2});
    fixture.table->Open();
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    navigator.show();
    QTest::mouseClick(navigator.Button(TDBNavigator::nbEdit), Qt::LeftButton);
    fixture.table->FieldByName(QStringLiteral("Cognome"))->SetAsString(QStringLiteral("Rossi"));
    // A program that ignores our record locks changes the record meanwhile: the engine refuses the post.
    fixture.changeBehind(0, QStringLiteral("Altro"));
    QTest::mouseClick(navigator.Button(TDBNavigator::nbPost), Qt::LeftButton);
    QCOMPARE(recorder.texts, QStringList{"Record was changed by another user.\nTable: ./Contatti.DB."});
    // The refusal must not end the edit: the typed value is still pending, and Post and Cancel
    // stay enabled so that the user can choose between them.
    QCOMPARE(fixture.table->State(), TDataSetState::dsEdit);
    QVERIFY(navigator.Button(TDBNavigator::nbPost)->isEnabled());
    QVERIFY(navigator.Button(TDBNavigator::nbCancel)->isEnabled());
    QCOMPARE(fixture.names(), (QStringList{"Nome0", "Nome1"}));
}

void TestDBNavigator::editOfALockedRecordShowsTheError()
{
    ErrorBoxRecorder recorder;
    TableFixture fixture({.records = 2});
    fixture.table->Open();
    // A second table object on the same file plays the other user. Its Edit locks the first
    // record, which is also where the fixture's table stands after opening.
    TTable other;
    other.SetTableName(fixture.table->TableName());
    other.Open();
    other.Edit(); // another viewer edits the first record
    TDBNavigator navigator;
    navigator.SetDataSource(fixture.source.get());
    navigator.show();

    QTest::mouseClick(navigator.Button(TDBNavigator::nbEdit), Qt::LeftButton);
    QCOMPARE(recorder.texts, QStringList{"Record locked by another user.\nTable: ./Contatti.DB."});
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
    // Edit must stay enabled after the refusal so that the user can try again, as the second click
    // below does.
    QVERIFY(navigator.Button(TDBNavigator::nbEdit)->isEnabled());

    // Ends the other edit and with it the lock, so the same click now succeeds. The recorder still
    // holds one text, so the second attempt showed no error.
    other.Cancel();
    QTest::mouseClick(navigator.Button(TDBNavigator::nbEdit), Qt::LeftButton);
    QCOMPARE(fixture.table->State(), TDataSetState::dsEdit);
    QCOMPARE(recorder.texts.size(), 1);
}

// Written out instead of using QTEST_MAIN because the tests run under the program's own
// TApplication, which must exist before any widget is made. qExec returns the number of failed
// tests, so the exit code is 0 only when all pass.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Pennadex"));
    TestDBNavigator test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDBNavigator.moc"

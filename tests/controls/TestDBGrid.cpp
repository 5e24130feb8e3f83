// SPDX-License-Identifier: GPL-3.0-or-later
// The data grid on a real table: layout from font metrics, the record window, the keyboard, deleting, errors.
#include "controls/Accessibility.h"
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/DBGridModel.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "tests/support/DialogHooks.h"
#include "tests/support/KeyPress.h"
#include "tests/support/TableFixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Gives the names the fixture's records have, counted from zero: 3 gives Nome0, Nome1 and Nome2,
// and 0 gives an empty list.
QStringList namesUpTo(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("Nome%1").arg(i);
    return names;
}

// A grid in its own window over the fixture's table, four data rows high, with the keyboard focus.
struct GridWindow
{
    // The grid works on the fixture's table through its data source, so the tests declare the
    // fixture first; it is then destroyed after the window.
    TDBGrid grid;
    explicit GridWindow(TableFixture& fixture)
    {
        // Opened before the grid is attached, so the rows are there while the loop below looks for
        // the right height.
        fixture.table->Open();
        grid.SetDataSource(fixture.source.get());
        grid.resize(500, 200);
        grid.show();
        grid.activateWindow();
        // The height that gives four visible rows, found the way a user would size the window.
        for (int height = 40; height < 400 && grid.VisibleRowCount() != 4; ++height)
            grid.resize(500, height);
        // The key presses in the tests name no target widget, so the grid must hold the focus
        // before the first one.
        grid.setFocus();
    }
    // Tests check this before pressing keys. It is also false when the search for a height ended
    // without finding four rows, on which the expected row numbers depend.
    bool ready() { return QTest::qWaitForWindowActive(&grid) && grid.VisibleRowCount() == 4; }
    bool focusInGrid() const
    {
        // While a cell is being edited, the focus is on the editor inside the grid, so descendants
        // count as well. The pointer is null when no widget of the application has the focus.
        QWidget* focus = QApplication::focusWidget();
        return focus == &grid || (focus && grid.isAncestorOf(focus));
    }
};

// The grid as screen readers see it: its accessible table and the cell at ROW, COLUMN.
QAccessibleTableInterface* accessibleTable(TDBGrid& grid)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&grid);
    return iface ? iface->tableInterface() : nullptr;
}

QString rowHeaderText(TDBGrid& grid, int row)
{
    // The row's header is reached through its first cell, the way a screen reader would ask for
    // it.
    QAccessibleInterface* cell = accessibleTable(grid)->cellAt(row, 0);
    const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->rowHeaderCells();
    // Exactly one header is expected. Another count gives a marker that matches none of the
    // expected texts, so the comparison fails and says why.
    return headers.size() == 1 ? headers.front()->text(QAccessible::Name) : QStringLiteral("(no row header)");
}

// Records what the grid itself reports to assistive technology, as "Focus 3,0 Nome4" or "NameChanged 0,0 Zeta" (a cell,
// with the name it has when the event is sent).
struct AccessibleEvents
{
    QStringList events;

    AccessibleEvents()
    {
        // The hook keeps a pointer to this object, so the recorder must stay where it is until its
        // destructor clears the hook.
        AccessibleEventHook() = [this](QAccessibleEvent* event) {
            QAccessibleInterface* iface = event->accessibleInterface();
            // Null for an event about something other than a cell, such as the grid as a whole; it
            // is then recorded without a position.
            QAccessibleTableCellInterface* cell = iface ? iface->tableCellInterface() : nullptr;
            const char* type = event->type() == QAccessible::Focus ? "Focus"
                : event->type() == QAccessible::NameChanged        ? "NameChanged"
                                                                   : "other";
            if (cell) {
                // The text is read now and not when the test compares, because the same cell may
                // show another record by then.
                events << QStringLiteral("%1 %2,%3 %4")
                              .arg(QLatin1String(type))
                              .arg(cell->rowIndex())
                              .arg(cell->columnIndex())
                              .arg(iface->text(QAccessible::Name));
            } else {
                events << QStringLiteral("%1 (not a cell)").arg(QLatin1String(type));
            }
        };
    }
    // A grid that outlived this object would otherwise report its events through a dangling
    // pointer.
    ~AccessibleEvents() { AccessibleEventHook() = nullptr; }
};

} // namespace

class TestDBGrid : public QObject
{
    Q_OBJECT

private slots:
    void closedGrid();
    void layoutFromFontMetrics();
    void readsOnlyTheRecordWindow();
    void modelIsConsistent();
    void indicator_data();
    void indicator();
    void accessibleTable();
    void reportsChanges_data();
    void reportsChanges();
    void keyboard_data();
    void keyboard();
    void ctrlDelete_data();
    void ctrlDelete();
    void refusedPostKeepsEditing();
    void postWritesTheOpenEditor_data();
    void postWritesTheOpenEditor();
    void wheelMovesTheCursor();
    void leavingTheGrid_data();
    void leavingTheGrid();
    void focusControlSelectsTheColumn();
    void scrollBarDrivesTheCursor();
    void scrollBarOfAFilteredTable();
    void clickMovesTheCursor();
};

void TestDBGrid::closedGrid()
{
    TableFixture fixture({.records = 3});
    TDBGrid grid;
    grid.SetColumns({"Nome", "Cognome"});
    // The grid gets its source while the table is still closed, so the column titles and widths
    // below have to do without open fields.
    grid.SetDataSource(fixture.source.get());
    grid.show();
    QAbstractItemModel* model = grid.model();
    QCOMPARE(model->rowCount(), 1); // one blank row
    QCOMPARE(model->columnCount(), 2);
    // The blank row holds invalid variants and not empty strings, and QVariant() compares equal to
    // just that.
    QCOMPARE(model->data(model->index(0, 0)), QVariant());
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nome"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Cognome"));
    QCOMPARE(grid.columnWidth(0), TDBGrid::DefaultColWidth);
    QCOMPARE(grid.columnWidth(1), TDBGrid::DefaultColWidth);
    QVERIFY(grid.horizontalHeader()->isVisible());

    // Keys do nothing on a closed table, and Tab still stays in the grid.
    QTest::keyClick(&grid, Qt::Key_A);
    QVERIFY(!grid.EditorMode());
    QTest::keyClick(&grid, Qt::Key_Down);
    // The letter and the arrow key must have left the file as it was.
    QCOMPARE(fixture.names(), namesUpTo(3));

    // Open then closed again: back to the closed look.
    fixture.table->Open();
    // The row count follows the table's opening by itself; nothing in the test tells the grid to
    // reload.
    QCOMPARE(model->rowCount(), 3);
    fixture.table->Close();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(grid.columnWidth(0), TDBGrid::DefaultColWidth);
}

void TestDBGrid::layoutFromFontMetrics()
{
    TableFixture fixture({.records = 2});
    TDBGrid grid;
    QFont cellFont = grid.font();
    // The cell and title fonts get very different sizes, so a width or height measured with the
    // wrong one cannot match by chance.
    cellFont.setPixelSize(11);
    grid.setFont(cellFont);
    QFont titleFont = grid.font();
    titleFont.setPixelSize(40);
    grid.SetTitleFont(titleFont);
    // The table spells "Cognome" with a capital; a column the table lacks keeps its own name.
    grid.SetColumns({"Nome", "cognome", "Eta", "Missing"});
    grid.SetDataSource(fixture.source.get());
    fixture.table->Open();
    grid.show();

    const QFontMetrics cell(cellFont);
    const QFontMetrics title(titleFont);
    const int digit = cell.horizontalAdvance(u'0');
    // A column is as wide as its field's digits or its title, whichever is more, plus 4. If a
    // digit took 6 pixels and the title 90, a field of 10 characters would need 64 and the column
    // would be 94 wide.
    auto expectedWidth = [&](int characters, const QString& text) {
        return std::max(digit * characters + 4, title.horizontalAdvance(text) + 4);
    };
    QCOMPARE(grid.ColumnTitle(0), QStringLiteral("Nome"));
    QCOMPARE(grid.ColumnTitle(1), QStringLiteral("Cognome"));
    QCOMPARE(grid.ColumnTitle(2), QStringLiteral("Eta"));
    QCOMPARE(grid.ColumnTitle(3), QStringLiteral("Missing"));
    QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Cognome"));
    // The character counts 10, 12 and 6 belong to the fields Nome, Cognome and Eta.
    QCOMPARE(grid.columnWidth(0), expectedWidth(10, "Nome"));
    QCOMPARE(grid.columnWidth(1), expectedWidth(12, "Cognome"));
    QCOMPARE(grid.columnWidth(2), expectedWidth(6, "Eta"));
    // With no field behind the column there is no character count to work from, so it keeps the
    // default width.
    QCOMPARE(grid.columnWidth(3), TDBGrid::DefaultColWidth);
    QCOMPARE(grid.verticalHeader()->width(), TDBGrid::IndicatorWidth);
    // At this title size the short Eta column is as wide as its title.
    QVERIFY(title.horizontalAdvance("Eta") > digit * 6);

    QCOMPARE(grid.rowHeight(0), cell.height() + 3 + 1);
    QCOMPARE(grid.horizontalHeader()->height(), title.height() + 4);

    // A larger cell font widens and heightens the cells.
    cellFont.setPixelSize(16);
    // The font changes while the table is open, so the grid has to work out its layout again
    // without being reopened.
    grid.setFont(cellFont);
    const QFontMetrics larger(cellFont);
    QCOMPARE(grid.rowHeight(0), larger.height() + 3 + 1);
    // The title still takes part: the larger digits widen the column only where they need more
    // room than the 40-pixel title.
    QCOMPARE(grid.columnWidth(1),
             std::max(larger.horizontalAdvance(u'0') * 12 + 4, title.horizontalAdvance("Cognome") + 4));
}

void TestDBGrid::readsOnlyTheRecordWindow()
{
    TableFixture fixture({.records = 40});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // The table holds as many records in memory as the grid has rows, 4 out of 40, and the model
    // offers the same number.
    QCOMPARE(fixture.table->BufferCount(), 4);
    QCOMPARE(window.grid.model()->rowCount(), 4);
    press("C-End");
    QAbstractItemModel* model = window.grid.model();
    // The last record sits in the bottom row, so the four rows run from Nome36 to Nome39 and the
    // current row is 3.
    QCOMPARE(model->data(model->index(3, 0)).toString(), QStringLiteral("Nome39"));
    QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("Nome36"));
    QCOMPARE(window.grid.currentIndex().row(), 3);

    // Fewer records than rows: as many rows as records.
    TableFixture small({.records = 2});
    GridWindow smallWindow(small);
    // Four rows would fit here as well, but the model does not pad the window with blank ones.
    QCOMPARE(smallWindow.grid.model()->rowCount(), 2);

    // Growing the grid shows more rows.
    window.grid.resize(500, window.grid.height() + 3 * window.grid.DataRowHeight());
    // Three more row heights turn 4 rows into 7, and the table's buffers must follow the grid.
    QCOMPARE(fixture.table->BufferCount(), window.grid.VisibleRowCount());
    QCOMPARE(model->rowCount(), 7);
    // There are no records after Nome39, so the new rows are filled from above: the window now
    // runs from Nome33 to Nome39 and the last record moves from row 3 to row 6.
    QCOMPARE(model->data(model->index(6, 0)).toString(), QStringLiteral("Nome39"));
}

void TestDBGrid::modelIsConsistent()
{
    ErrorBoxRecorder recorder;
    // Answers the question that C-Del raises at the end of the key sequence; a real dialog would
    // wait for somebody.
    ConfirmAnswer confirm(true);
    TableFixture fixture({.records = 12});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // The tester checks the model's signals against its contents from here on and reports a
    // mismatch as a test failure, so it is attached before the first key.
    QAbstractItemModelTester tester(window.grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // One run takes the model through scrolling, appending, editing, posting, inserting and
    // deleting, the changes in which rows come, go or shift.
    press("Down PgDn C-End Down 'Zeta Down Up Up Ins 'Alfa Tab Tab Tab C-Home C-Del");
    // Closing shrinks the model to one blank row and opening fills it again, with the tester still
    // attached.
    fixture.table->Close();
    fixture.table->Open();
    press("C-End Down Up");
    // A refused operation would have raised an error box and left part of the sequence untested.
    QVERIFY(recorder.texts.isEmpty());
}

void TestDBGrid::indicator_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("indicator");
    QTest::addColumn<QString>("meaning"); // the row header's text for screen readers
    QTest::addColumn<QString>("description"); // the grid's
    QTest::newRow("browsing") << "Down" << 1 << int(TDBGridModel::BrowseIndicator) << "Record corrente"
                              << "";
    QTest::newRow("editing") << "Down 'A" << 1 << int(TDBGridModel::EditIndicator) << "Record in modifica"
                             << "Record in modifica";
    // The new record takes the current place, so after two Downs it appears in row 2 and the
    // record that was there moves down.
    QTest::newRow("inserting") << "Down Down Ins" << 2 << int(TDBGridModel::InsertIndicator) << "Record in inserimento"
                               << "Record in inserimento";
    // The current record is already in the bottom row, so appending scrolls the others up and the
    // new record is in row 3 again.
    QTest::newRow("appending") << "C-End Down" << 3 << int(TDBGridModel::InsertIndicator) << "Record in inserimento"
                               << "Record in inserimento";
    // The first Esc discards the text in the editor and the second cancels the edit, which brings
    // back the browsing mark.
    QTest::newRow("edit cancelled") << "Down 'A Esc Esc" << 1 << int(TDBGridModel::BrowseIndicator) << "Record corrente"
                                    << "";
}

void TestDBGrid::indicator()
{
    QFETCH(QString, keys);
    QFETCH(int, row);
    QFETCH(int, indicator);
    QFETCH(QString, meaning);
    QFETCH(QString, description);
    TableFixture fixture({.records = 6});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    press(keys);
    QAbstractItemModel* model = window.grid.model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const int shown = model->headerData(r, Qt::Vertical, TDBGridModel::IndicatorRole).toInt();
        // The other rows are checked too, so a mark left behind on a row the cursor has left makes
        // the test fail.
        QCOMPARE(shown, r == row ? indicator : int(TDBGridModel::NoIndicator));
        QCOMPARE(rowHeaderText(window.grid, r), r == row ? meaning : QString());
    }
    // The grid's own description is empty while browsing and names the state while a record is
    // being changed.
    QCOMPARE(QAccessible::queryAccessibleInterface(&window.grid)->text(QAccessible::Description), description);
    // The glyph reaches the screen: dark pixels inside the current row's section and no other.
    QHeaderView* header = window.grid.verticalHeader();
    const QImage image = header->grab().toImage();
    for (int r = 0; r < model->rowCount(); ++r) {
        const int top = header->sectionViewportPosition(r);
        int dark = 0;
        // Two pixels are left out on each side of the section, to keep border lines out of the
        // count.
        for (int y = top + 2; y < top + header->sectionSize(r) - 2; ++y) {
            for (int x = 2; x < header->width() - 2; ++x)
                dark += qGray(image.pixel(x, y)) < 80;
        }
        // Pixels with a grey value below 80 count as dark. The current row needs at least one and
        // the others must have none, whatever the shape of the mark.
        QVERIFY2((dark > 0) == (r == row), qPrintable(QStringLiteral("row %1: %2 dark pixels").arg(r).arg(dark)));
    }
}

// The visible rows as a table: column titles as headers, the cells' texts, the current cell focused and selected.
void TestDBGrid::accessibleTable()
{
    TableFixture fixture({.records = 6});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // Ends on row 2, column 1, the cell expected to be focused and selected below.
    press("Down Down Right");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window.grid);
    QCOMPARE(iface->role(), QAccessible::Table);
    QAccessibleTableInterface* table = iface->tableInterface();
    QVERIFY(table);
    // The accessible table covers the four visible rows and not the six records.
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->columnCount(), 3);
    const QStringList titles = {"Nome", "Cognome", "Eta"};
    for (int column = 0; column < 3; ++column) {
        const QList<QAccessibleInterface*> headers
            = table->cellAt(0, column)->tableCellInterface()->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.front()->text(QAccessible::Name), titles[column]);
    }
    for (int row = 0; row < 4; ++row) {
        // The fixture's values follow the record number: row 2 reads Nome2, Cognome2 and 22.
        const QStringList expected
            = {QStringLiteral("Nome%1").arg(row), QStringLiteral("Cognome%1").arg(row), QString::number(20 + row)};
        for (int column = 0; column < 3; ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->text(QAccessible::Name), expected[column]);
            // The flags are compared on the twelve cells, so a second focused or selected cell
            // would fail as well.
            const bool current = row == 2 && column == 1;
            QCOMPARE(bool(cell->state().focused), current);
            QCOMPARE(bool(cell->state().selected), current);
        }
    }
    // An empty table shows one blank row with no indicator.
    TableFixture empty({.records = 0});
    GridWindow emptyWindow(empty);
    table = QAccessible::queryAccessibleInterface(&emptyWindow.grid)->tableInterface();
    // The blank row is part of the accessible table, but its cell and its header have no text.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QString());
    QCOMPARE(rowHeaderText(emptyWindow.grid, 0), QString());
}

void TestDBGrid::reportsChanges_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("expected"); // among what the grid reports while KEYS are pressed
    QTest::addColumn<QStringList>("unexpected");

    // The view reports a move to another cell itself.
    QTest::newRow("moving within the window")
        << ""
        << "Down Right" << QStringList{} << QStringList{"Focus 1,0 Nome1", "Focus 1,1 Cognome1"};
    // Three Downs reach the bottom row, so the fourth scrolls: row 0 turns from Nome0 into Nome1
    // and row 3 from Nome3 into Nome4, whose Eta is 24. The current cell stays at 3,0, so the view
    // sees no move and the grid has to report the focus itself.
    QTest::newRow("scrolling the window")
        << "Down Down Down"
        << "Down"
        << QStringList{"NameChanged 0,0 Nome1", "NameChanged 3,0 Nome4", "NameChanged 3,2 24", "Focus 3,0 Nome4"}
        << QStringList{};
    // From the last of ten records, three Ups lead to Nome6 in row 0. The jump to Nome0 keeps the
    // same cell and changes the record beneath it.
    QTest::newRow("to the first record from the top row")
        << "C-End Up Up Up"
        << "C-Home" << QStringList{"NameChanged 0,0 Nome0", "Focus 0,0 Nome0"} << QStringList{};
    // The text changes but the record does not, so a new focus report would be wrong, as would a
    // report for the untouched row below.
    QTest::newRow("a cell edited") << ""
                                   << "'Zeta Enter" << QStringList{"NameChanged 0,0 Zeta"}
                                   << QStringList{"Focus 0,0 Zeta", "NameChanged 1,0 Nome1"};
    // Enter has already stored the text, so a single Esc cancels the whole change and the old name
    // returns to the cell.
    QTest::newRow("the edit cancelled") << "'Zeta Enter"
                                        << "Esc" << QStringList{"NameChanged 0,0 Nome0"}
                                        << QStringList{"Focus 0,0 Nome0"};
    // The blank record takes row 1, which is why its event ends in a space with no name after it,
    // and Nome1 is pushed to row 2. Row 0 keeps its text and must not be reported.
    QTest::newRow("a record inserted") << "Down"
                                       << "Ins" << QStringList{"NameChanged 1,0 ", "NameChanged 2,0 Nome1"}
                                       << QStringList{"NameChanged 0,0 Nome0"};
    // Nome1 moves up into the current cell and Nome4 enters at the bottom. The cell is the same
    // but its record is new, so the focus is reported too.
    QTest::newRow("the current record deleted")
        << ""
        << "C-Del" << QStringList{"NameChanged 0,0 Nome1", "NameChanged 3,0 Nome4", "Focus 0,0 Nome1"} << QStringList{};
}

// Screen readers hear of every visible cell whose text changed, and of another record come under the current cell.
void TestDBGrid::reportsChanges()
{
    QFETCH(QString, before);
    QFETCH(QString, keys);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, unexpected);
    // Needed for the row that deletes a record; the others raise no question.
    ConfirmAnswer confirm(true);
    // Declared before the window, so the hook is in place for the whole life of the grid and is
    // cleared after the grid is gone.
    AccessibleEvents reported;
    TableFixture fixture({.records = 10});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    press(before);
    // Drops what opening the window and the preparing keys reported, so the checks see the events
    // of KEYS alone.
    reported.events.clear();
    press(keys);
    // The rows list events that must be present and events that must be absent. Further events are
    // allowed, and their order is not checked.
    for (const QString& event : expected)
        QVERIFY2(reported.events.contains(event), qPrintable(event + " not in: " + reported.events.join(" | ")));
    for (const QString& event : unexpected)
        QVERIFY2(!reported.events.contains(event), qPrintable(event + " in: " + reported.events.join(" | ")));
}

void TestDBGrid::keyboard_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("current"); // Nome of the current record, the edit buffer's while editing
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("editor");
    QTest::addColumn<QString>("editorText"); // checked when the editor is open
    QTest::addColumn<QStringList>("names"); // the file afterwards

    // The test data columns hold plain integers, so the states are converted once here.
    const int browse = int(TDataSetState::dsBrowse);
    const int edit = int(TDataSetState::dsEdit);
    const int insert = int(TDataSetState::dsInsert);
    const QStringList ten = namesUpTo(10);
    const QString none;

    // Moving between records.
    QTest::newRow("Down") << 10 << false << "Down"
                          << "Nome1" << browse << 0 << false << none << ten;
    QTest::newRow("Up on the first record") << 10 << false << "Up"
                                            << "Nome0" << browse << 0 << false << none << ten;
    QTest::newRow("Ctrl+End, Ctrl+Home") << 10 << false << "C-End"
                                         << "Nome9" << browse << 0 << false << none << ten;
    QTest::newRow("Ctrl+Home") << 10 << false << "C-End C-Home"
                               << "Nome0" << browse << 0 << false << none << ten;
    // A page is the number of visible rows: from Nome0, four further is Nome4, and in the next row
    // four back from Nome9 is Nome5.
    QTest::newRow("Page Down by visible rows") << 10 << false << "PgDn"
                                               << "Nome4" << browse << 0 << false << none << ten;
    QTest::newRow("Page Up by visible rows") << 10 << false << "C-End PgUp"
                                             << "Nome5" << browse << 0 << false << none << ten;
    // Moves within the window without scrolling it: the bottom of four rows holds Nome3.
    QTest::newRow("Ctrl+Page Down: bottom visible row") << 10 << false << "C-PgDn"
                                                        << "Nome3" << browse << 0 << false << none << ten;
    QTest::newRow("Ctrl+Page Up: top visible row") << 10 << false << "C-PgDn C-PgUp"
                                                   << "Nome0" << browse << 0 << false << none << ten;

    // New records from the keyboard.
    QTest::newRow("Down on the last record appends") << 10 << false << "C-End Down"
                                                     << "" << insert << 0 << false << none << ten;
    // Still the one new record: a blank one is not posted in order to append another.
    QTest::newRow("Down on an empty appended record does nothing") << 10 << false << "C-End Down Down"
                                                                   << "" << insert << 0 << false << none << ten;
    // The file keeps its ten names, since a record nobody typed into is dropped and not posted.
    QTest::newRow("Up from an empty appended record cancels it") << 10 << false << "C-End Down Up"
                                                                 << "Nome9" << browse << 0 << false << none << ten;
    QTest::newRow("Insert starts a new record") << 10 << false << "Down Ins"
                                                << "" << insert << 0 << false << none << ten;
    // The blank record was put in front of Nome2. Removing it is the whole step, so the cursor
    // lands on Nome2 and not on Nome3.
    QTest::newRow("Down on an empty inserted record removes it") << 10 << false << "Down Down Ins Down"
                                                                 << "Nome2" << browse << 0 << false << none << ten;
    // The editor was open when the cursor left, so it opens again on the record arrived at and
    // shows that record's text.
    QTest::newRow("an appended record typed into is posted on leaving")
        << 3 << false << "C-End Down 'Zeta Up"
        << "Nome2" << browse << 0 << true << "Nome2" << QStringList{"Nome0", "Nome1", "Nome2", "Zeta"};

    // Columns.
    QTest::newRow("Tab") << 10 << false << "Tab"
                         << "Nome0" << browse << 1 << false << none << ten;
    // There are three columns: two Tabs reach column 2, and the third wraps to column 0 of the
    // next record.
    QTest::newRow("Tab on the last column goes to the next record") << 10 << false << "Tab Tab Tab"
                                                                    << "Nome1" << browse << 0 << false << none << ten;
    // The same wrap with no next record behaves like Down on the last record and starts a new one.
    QTest::newRow("Tab on the last record's last column appends") << 10 << false << "C-End Tab Tab Tab"
                                                                  << "" << insert << 0 << false << none << ten;
    // The wrap backwards lands on the last column of the record before.
    QTest::newRow("Shift+Tab on the first column goes to the previous record")
        << 10 << false << "Down S-Tab"
        << "Nome0" << browse << 2 << false << none << ten;
    QTest::newRow("End, Home") << 10 << false << "End"
                               << "Nome0" << browse << 2 << false << none << ten;
    QTest::newRow("Home") << 10 << false << "End Home"
                          << "Nome0" << browse << 0 << false << none << ten;
    QTest::newRow("Right, Left") << 10 << false << "Right Right Left"
                                 << "Nome0" << browse << 1 << false << none << ten;
    QTest::newRow("Left on the first column stays") << 10 << false << "Left"
                                                    << "Nome0" << browse << 0 << false << none << ten;

    // The cell editor.
    QTest::newRow("typing opens the editor and starts editing") << 10 << false << "'Xy"
                                                                << "Nome0" << edit << 0 << true << "Xy" << ten;
    // The field now holds the text, so the current name is Xy, but the state is still editing and
    // the file still has the old names.
    QTest::newRow("Enter stores the text without posting") << 10 << false << "'Xy Enter"
                                                           << "Xy" << edit << 0 << false << none << ten;
    // Enter works as a switch here: the first press stores and closes the editor, the second opens
    // it on the stored text.
    QTest::newRow("Enter again opens the editor") << 10 << false << "'Xy Enter Enter"
                                                  << "Xy" << edit << 0 << true << "Xy" << ten;
    // Down stores the text, posts the record and moves on in one go, so the file has Anna in first
    // place while the editor already shows Nome1.
    QTest::newRow("leaving the record posts it")
        << 10 << false << "'Anna Down"
        << "Nome1" << browse << 0 << true << "Nome1"
        << QStringList{"Anna", "Nome1", "Nome2", "Nome3", "Nome4", "Nome5", "Nome6", "Nome7", "Nome8", "Nome9"};
    // The editor moves on with the column and shows Cognome0. The record is not left, so nothing
    // is posted.
    QTest::newRow("Tab stores the text in the field") << 10 << false << "'Anna Tab"
                                                      << "Anna" << edit << 1 << true << "Cognome0" << ten;
    // The table stays in the editing state although the text is gone; it takes the next Esc to
    // leave that state.
    QTest::newRow("Esc first discards the typed text") << 10 << false << "'Anna Esc"
                                                       << "Nome0" << edit << 0 << false << none << ten;
    QTest::newRow("Esc then cancels the change") << 10 << false << "'Anna Esc Esc"
                                                 << "Nome0" << browse << 0 << false << none << ten;
    // One Esc is enough, because Enter has closed the editor and there is no typed text left to
    // discard first.
    QTest::newRow("Esc cancels a stored change") << 10 << false << "'Anna Enter Esc"
                                                 << "Nome0" << browse << 0 << false << none << ten;
    QTest::newRow("Esc cancels an empty new record") << 10 << false << "Down Ins Esc"
                                                     << "Nome1" << browse << 0 << false << none << ten;
    // The state stays at browsing until the text is changed, so looking at a value this way does
    // not start an edit.
    QTest::newRow("F2 opens the editor without editing") << 10 << false << "F2"
                                                         << "Nome0" << browse << 0 << true << "Nome0" << ten;
    // The caret starts at the end of Cognome0, after 8 characters. Two Lefts bring it to 6 and the
    // Right to 7, so the x goes in front of the 0; the column stays at 1.
    QTest::newRow("Left and Right stay in the editor") << 10 << false << "Tab F2 Left Left Right 'x"
                                                       << "Nome0" << edit << 1 << true << "Cognomex0" << ten;
    // Home puts the A in front of the text and End puts the Z behind it; neither key changes the
    // column while the editor is open.
    QTest::newRow("Home and End stay in the editor") << 10 << false << "F2 Home 'A End 'Z"
                                                     << "Nome0" << edit << 0 << true << "ANome0Z" << ten;
    // Erases the whole value and not just its last character, and counts as a change, so the table
    // goes into editing.
    QTest::newRow("Backspace opens the editor and erases") << 10 << false << "Bksp"
                                                           << "Nome0" << edit << 0 << true << "" << ten;
    // The End key goes to Eta, which takes no letters. The editor opens with the old value, but
    // the table does not start editing for a character that was dropped.
    QTest::newRow("a character the field refuses is dropped") << 10 << false << "End 'x"
                                                              << "Nome0" << browse << 2 << true << "20" << ten;
    // Typing over a cell replaces its value: the result is 5, not 205.
    QTest::newRow("a character the field takes") << 10 << false << "End '5"
                                                 << "Nome0" << edit << 2 << true << "5" << ten;
    // F2 keeps the old value with the caret behind it. Down then moves to Nome1 in the same
    // column, and the editor shows that record's 21.
    QTest::newRow("Down from the editor posts and moves") << 10 << false << "End F2 '1 Down"
                                                          << "Nome1" << browse << 2 << true << "21" << ten;

    // Tables that cannot take changes, and an empty one.
    QTest::newRow("read-only: typing changes nothing") << 3 << true << "'X"
                                                       << "Nome0" << browse << 0 << true << "Nome0" << namesUpTo(3);
    // Nothing is inserted and no error box appears; keyboard() checks both for the rows in this
    // table.
    QTest::newRow("read-only: Insert does nothing") << 3 << true << "Ins"
                                                    << "Nome0" << browse << 0 << false << none << namesUpTo(3);
    QTest::newRow("read-only: Down on the last record does not append")
        << 3 << true << "C-End Down"
        << "Nome2" << browse << 0 << false << none << namesUpTo(3);
    // The first character starts the record. It is still in the editor only, so the current name
    // is empty while the editor shows A.
    QTest::newRow("empty table: typing starts a new record") << 0 << false << "'A"
                                                             << "" << insert << 0 << true << "A" << QStringList{};
    // Enter stores the name and closes the editor, and Up leaves the new record and so posts it.
    // It is the one record there is, so the cursor ends on it.
    QTest::newRow("empty table: the typed record is posted by Enter and Up")
        << 0 << false << "'Anna Enter Up"
        << "Anna" << browse << 0 << false << none << QStringList{"Anna"};
}

void TestDBGrid::keyboard()
{
    QFETCH(int, records);
    QFETCH(bool, readOnly);
    QFETCH(QString, keys);
    QFETCH(QString, current);
    QFETCH(int, state);
    QFETCH(int, column);
    QFETCH(bool, editor);
    QFETCH(QString, editorText);
    QFETCH(QStringList, names);
    ErrorBoxRecorder recorder;
    TableFixture fixture({.records = records, .readOnly = readOnly});
    GridWindow window(fixture);
    QVERIFY(window.ready());

    press(keys);
    // During an edit this is the name in the edit buffer; text not yet stored from the editor does
    // not show here.
    QCOMPARE(fixture.current(), current);
    QCOMPARE(int(fixture.table->State()), state);
    QCOMPARE(window.grid.SelectedIndex(), column);
    QCOMPARE(window.grid.EditorMode(), editor);
    // A closed editor has no text to compare, and the rows without one leave the expected text
    // empty.
    if (editor)
        QCOMPARE(window.grid.EditorText(), editorText);
    QVERIFY(window.focusInGrid());
    // The view and the table keep a current row of their own, and the two must agree after the
    // last key.
    QCOMPARE(window.grid.currentIndex().row(), fixture.table->ActiveRecord());
    QCOMPARE(window.grid.currentIndex().column(), column);
    // None of these key sequences may end in an error box, including those on read-only and empty
    // tables.
    QCOMPARE(recorder.texts, QStringList{});
    QCOMPARE(fixture.names(), names);
}

void TestDBGrid::ctrlDelete_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("answer");
    // How often the confirmation question appears. The last three rows answer yes and still expect
    // 0, so the file is unchanged because nobody was asked.
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("names");
    // Down makes Nome1 the current record, and that is the one missing afterwards.
    QTest::newRow("OK deletes") << 3 << false << "Down" << true << 1 << QStringList{"Nome0", "Nome2"};
    QTest::newRow("Cancel keeps") << 3 << false << "Down" << false << 1 << namesUpTo(3);
    // With the editor open the key belongs to the text being edited, so no record is at stake.
    QTest::newRow("not while the editor is open") << 3 << false << "F2" << true << 0 << namesUpTo(3);
    QTest::newRow("not on an empty table") << 0 << false << "" << true << 0 << QStringList{};
    QTest::newRow("not on a read-only table") << 3 << true << "" << true << 0 << namesUpTo(3);
}

void TestDBGrid::ctrlDelete()
{
    QFETCH(int, records);
    QFETCH(bool, readOnly);
    QFETCH(QString, before);
    QFETCH(bool, answer);
    QFETCH(int, asked);
    QFETCH(QStringList, names);
    ErrorBoxRecorder recorder;
    // Answers in place of the dialog and counts the questions, so it has to be in scope while the
    // keys are pressed.
    ConfirmAnswer confirm(answer);
    TableFixture fixture({.records = records, .readOnly = readOnly});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    press(before);
    press("C-Del");
    QCOMPARE(confirm.asked, asked);
    QCOMPARE(fixture.names(), names);
    QCOMPARE(recorder.texts, QStringList{});
}

void TestDBGrid::refusedPostKeepsEditing()
{
    ErrorBoxRecorder recorder;
    TableFixture fixture({.records = 3});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // The name is still in the editor here. Down has to store it in the field first and then tries
    // to post, which is the step that fails.
    press("Tab 'Rossi");
    // A program that ignores our record locks changes the record meanwhile: leaving it fails.
    fixture.changeBehind(0, QStringLiteral("Altro"));
    press("Down");
    // The full stop at the end comes from the error box, since the message itself ends in a
    // letter.
    QCOMPARE(recorder.texts, QStringList{"Record was changed by another user.\nTable: ./Contatti.DB."});
    // The table stays in editing with the typed name in its field, so the user's work is not lost
    // with the failed post.
    QCOMPARE(fixture.table->State(), TDataSetState::dsEdit);
    QCOMPARE(fixture.table->FieldByName(QStringLiteral("Cognome"))->AsString(), QStringLiteral("Rossi"));
    // The cursor must not move on from a record that could not be posted.
    QCOMPARE(window.grid.currentIndex().row(), 0);
    QVERIFY(window.focusInGrid());
    // The user can still cancel it.
    press("Esc Esc");
    // The two presses match the two levels: one for the editor's text, one for the edit itself.
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
}

void TestDBGrid::postWritesTheOpenEditor_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Post") << "Post";
    QTest::newRow("CheckBrowseMode") << "CheckBrowseMode";
    QTest::newRow("Refresh") << "Refresh";
}

// A post from elsewhere (the navigator, closing the window) takes the text still in the open editor.
void TestDBGrid::postWritesTheOpenEditor()
{
    QFETCH(QString, how);
    TableFixture fixture({.records = 2});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // No Enter follows, so the name is in the editor and not yet in the field when the table is
    // told to post.
    press("Down 'Bruno");
    if (how == u"Post")
        fixture.table->Post();
    else if (how == u"CheckBrowseMode")
        fixture.table->CheckBrowseMode();
    else
        fixture.table->Refresh();
    // The three calls are made on the table and not on the grid, so the table has to get the text
    // from the grid before it writes the record.
    QCOMPARE(fixture.names(), (QStringList{"Nome0", "Bruno"}));
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
}

void TestDBGrid::wheelMovesTheCursor()
{
    TableFixture fixture({.records = 10});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    QWidget* viewport = window.grid.viewport();
    auto wheel = [viewport](int delta) {
        // The pixel distance is left empty and the angle filled in, as an ordinary mouse wheel
        // reports it. One notch is 120.
        QWheelEvent event(QPointF(20, 20),
                          viewport->mapToGlobal(QPointF(20, 20)),
                          QPoint(),
                          QPoint(0, delta),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        // Sent to the viewport, the widget inside the scroll area that receives the mouse's
        // events.
        QApplication::sendEvent(viewport, &event);
    };
    // Two notches towards the user move two records down, from Nome0 to Nome2; the one notch back
    // ends on Nome1.
    wheel(-240);
    QCOMPARE(fixture.current(), QStringLiteral("Nome2"));
    wheel(120);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
}

void TestDBGrid::leavingTheGrid_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("state");
    // The blank record disappears and the cursor returns to Nome1, the record in front of which it
    // was inserted.
    QTest::newRow("an untouched new record is cancelled") << "Down Ins"
                                                          << "Nome1" << int(TDataSetState::dsBrowse);
    // The edit buffer has the new name while the file keeps the old one, so the user can come back
    // and go on or cancel.
    QTest::newRow("typed text is stored, not posted") << "Down 'Anna"
                                                      << "Anna" << int(TDataSetState::dsEdit);
    QTest::newRow("a new record typed into stays") << "Down Ins 'Anna"
                                                   << "Anna" << int(TDataSetState::dsInsert);
}

// Moving the focus to another control of the window.
void TestDBGrid::leavingTheGrid()
{
    QFETCH(QString, keys);
    QFETCH(QString, current);
    QFETCH(int, state);
    TableFixture fixture({.records = 3});
    fixture.table->Open();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Built by hand and not with GridWindow, because the focus needs a second control in the same
    // window to go to.
    auto* grid = new TDBGrid(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(grid);
    layout->addWidget(other);
    grid->SetDataSource(fixture.source.get());
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    press(keys);
    // Moves the focus as a click on the other control would, with no key that the grid could
    // handle first.
    other->setFocus(Qt::MouseFocusReason);
    QCOMPARE(fixture.current(), current);
    QCOMPARE(int(fixture.table->State()), state);
    // In none of the three cases may leaving the grid write to the file.
    QCOMPARE(fixture.names(), namesUpTo(3));
}

void TestDBGrid::focusControlSelectsTheColumn()
{
    TableFixture fixture({.records = 2});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    QCOMPARE(window.grid.SelectedIndex(), 0);
    // Asked of the field and not of the grid: the request has to find its way to the column that
    // shows the field, here column 2.
    fixture.table->FieldByName(QStringLiteral("Eta"))->FocusControl();
    QCOMPARE(window.grid.SelectedIndex(), 2);
    QCOMPARE(window.grid.currentIndex().column(), 2);
}

void TestDBGrid::scrollBarDrivesTheCursor()
{
    TableFixture fixture({.records = 20});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    QScrollBar* bar = window.grid.verticalScrollBar();
    // The bar counts records from 1, so the first record is 1 and Nome10 is 11.
    QCOMPARE(bar->value(), 1);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(fixture.current(), QStringLiteral("Nome1"));
    // A page on the bar is four records, as with Page Down: from Nome1 to Nome5.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(fixture.current(), QStringLiteral("Nome5"));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(fixture.current(), QStringLiteral("Nome19"));
    // The cursor has moved by the time the action returns, but the bar may settle a little later,
    // so its value is polled.
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 20, 60000);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(fixture.current(), QStringLiteral("Nome0"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 1, 60000);
    // Moving the cursor moves the slider.
    press("PgDn");
    // Page Down goes from Nome0 to Nome4, the fifth record.
    QCOMPARE(bar->value(), 5);
    // Dragging the thumb moves the cursor to that record, also from a record being edited.
    bar->setSliderPosition(11);
    QCOMPARE(fixture.current(), QStringLiteral("Nome10"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 11, 60000);
    press("'Anna");
    // Position 8 is Nome7. Getting there leaves the record being edited, so the text in the editor
    // is stored and posted on the way.
    bar->setSliderPosition(8);
    QCOMPARE(fixture.table->State(), TDataSetState::dsBrowse);
    QCOMPARE(fixture.current(), QStringLiteral("Nome7"));
    // Anna is found in place of Nome10, the record the cursor was on when the name was typed, and
    // not at the place dragged to.
    QCOMPARE(fixture.names().at(10), QStringLiteral("Anna"));
}

// Without a cheap record count the bar has three positions: beginning, middle and end.
void TestDBGrid::scrollBarOfAFilteredTable()
{
    TableFixture fixture({.records = 20});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    // Eta is 20 plus the record number, so Eta > 25 starts at Nome6, with 26, and leaves 14 of the
    // 20 records.
    fixture.table->SetFilter(QStringLiteral("Eta > 25"));
    fixture.table->SetFiltered(true);
    QScrollBar* bar = window.grid.verticalScrollBar();
    QCOMPARE(bar->minimum(), 0);
    // The range is fixed and does not follow the number of records: 0 stands for the beginning, 2
    // for the middle and 4 for the end.
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(fixture.current(), QStringLiteral("Nome6"));
    press("Down");
    // One step from the first record is already the middle, as the bar cannot tell how far along
    // the cursor is.
    QCOMPARE(bar->value(), 2);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(fixture.current(), QStringLiteral("Nome19"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 4, 60000);
}

void TestDBGrid::clickMovesTheCursor()
{
    TableFixture fixture({.records = 5});
    GridWindow window(fixture);
    QVERIFY(window.ready());
    TDBGrid& grid = window.grid;
    // Row 2 and column 1 both differ from the starting cell, so the click has to change the record
    // and the column.
    const QModelIndex target = grid.model()->index(2, 1);
    // The cell's rectangle is given in the viewport's coordinates, so the click has to go to the
    // viewport too.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(target).center());
    QCOMPARE(fixture.current(), QStringLiteral("Nome2"));
    QCOMPARE(grid.SelectedIndex(), 1);
    // The table has moved already; the view's own current cell is given time to follow.
    QTRY_COMPARE_WITH_TIMEOUT(grid.currentIndex(), target, 60000);
    // A click on the current cell opens the editor.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(target).center());
    QVERIFY(grid.EditorMode());
    // The editor opens with the cell's value in it, ready to be changed and not cleared as by
    // typing.
    QCOMPARE(grid.EditorText(), QStringLiteral("Cognome2"));
}

int main(int argc, char** argv)
{
    // Comes before the test object and the widgets it creates, which need a running application
    // object.
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Pennadex"));
    TestDBGrid test;
    // Returns the number of failed tests, so the process ends with 0 only when they passed.
    return QTest::qExec(&test, argc, argv);
}

#include "TestDBGrid.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The data viewer while the table changes under it: whatever makes the grid read the table again, what the user types
// lands on the record the user chose, or on none with the engine's message. The other program's changes are made by
// the engine in a child process, as another copy of Pennadex or pennadex-db would make them.
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/DBNavigator.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/KeyPress.h"
#include "tests/support/ViewerSession.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The contacts a table of COUNT starts with: Mario, Rosa, Luca, Anna, Giulia, then "NomeNN CognomeNN" (NN from 05),
// or, for a search, "BNN" (from B00) with surname "CognomeNN".
QStringList startingNames(int count, bool searchable = false)
{
    const QStringList first = {"Mario", "Rosa", "Luca", "Anna", "Giulia"};
    QStringList names;
    for (int i = 0; i < count; ++i) {
        if (searchable)
            names << QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0'));
        else
            names << (i < first.size() ? first[i] : QStringLiteral("Nome%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    return names;
}

QString surnameOf(const QString& nome)
{
    static const QHash<QString, QString> known
        = {{"Mario", "Rossi"}, {"Rosa", "Bianchi"}, {"Luca", "Verdi"}, {"Anna", "Neri"}, {"Giulia", "Russo"}};
    if (known.contains(nome))
        return known.value(nome);
    return QStringLiteral("Cognome") + nome.right(2);
}

std::vector<paradox::Value> contactValues(const QString& nome, const QString& cognome)
{
    std::vector<paradox::Value> values(7);
    if (!nome.isEmpty())
        values[0] = nome.toStdString();
    if (!cognome.isEmpty())
        values[1] = cognome.toStdString();
    return values;
}

// "Nome Cognome" of every record of the table at PATH, in table order.
QStringList stored(const QString& path)
{
    paradox::OpenOptions options;
    options.readOnly = true;
    auto table = paradox::Table::open(path.toStdString(), options);
    QStringList records;
    for (auto row = table->first(); row; row = table->next(*row)) {
        const auto values = table->values(table->record(*row));
        QStringList parts;
        for (int field : {0, 1})
            parts << (paradox::isBlank(values[field]) ? QString()
                                                      : QString::fromStdString(std::get<std::string>(values[field])));
        records << parts.join(u' ');
    }
    return records;
}

QStringList withSurnames(const QStringList& names)
{
    QStringList records;
    for (const QString& nome : names)
        records << nome + u' ' + surnameOf(nome);
    return records;
}

// The row of the record whose Nome is NOME.
std::optional<paradox::RowId> findNome(paradox::Table& table, const QString& nome)
{
    for (auto row = table.first(); row; row = table.next(*row)) {
        const auto value = table.value(table.record(*row), 0);
        if (!paradox::isBlank(value) && std::get<std::string>(value) == nome.toStdString())
            return row;
    }
    return std::nullopt;
}

// What the other program does to the table.
using Change = std::function<void(paradox::Table&)>;

Change deleting(const QString& nome)
{
    return [nome](paradox::Table& table) {
        const auto row = findNome(table, nome);
        const auto bytes = table.record(*row);
        table.remove(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
}

Change renaming(const QString& nome, const QString& cognome)
{
    return [nome, cognome](paradox::Table& table) {
        const auto row = findNome(table, nome);
        const auto bytes = table.record(*row);
        table.update(*row, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), contactValues(nome, cognome));
    };
}

Change inserting(const QString& nome, const QString& beforeNome = {})
{
    return [nome, beforeNome](paradox::Table& table) {
        std::optional<paradox::RowId> before;
        if (!beforeNome.isEmpty())
            before = findNome(table, beforeNome);
        table.insert(contactValues(nome, surnameOf(nome)), before);
    };
}

// Makes CHANGE in a child process; true when it succeeded there.
bool inAnotherProcess(const QString& path, const Change& change)
{
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            auto table = paradox::Table::open(path.toStdString());
            change(*table);
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const QString deletedMessage = QStringLiteral("Record was deleted by another user.");
const QString changedMessage = QStringLiteral("Record was changed by another user.");

} // namespace

class TestViewerEdits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newRecordsGoWhereAsked_data();
    void newRecordsGoWhereAsked();
    void editOfARecordGoneMeanwhile_data();
    void editOfARecordGoneMeanwhile();
    void moveAfterAnotherProgramWrote_data();
    void moveAfterAnotherProgramWrote();
    void clickOnAStaleGrid_data();
    void clickOnAStaleGrid();
    void editorTakesOnlyWhatTheFieldHolds_data();
    void editorTakesOnlyWhatTheFieldHolds();
    void editThatLeavesTheSearch_data();
    void editThatLeavesTheSearch();
    void twoViewersOnIdenticalContacts_data();
    void twoViewersOnIdenticalContacts();

private:
    QString tablePath() const { return m_root->filePath(QStringLiteral("Pennadex/PennadexParadox.DB")); }
    void createTable(const QStringList& names);
    // Opens a viewer through the search bar's command: the list, or the search for TEXT.
    void openViewer(const QString& searchText = {});
    TDBGrid* grid() const { return FormLista->DBGrid1; }
    TTable* table() const { return FormLista->TableLista; }
    // The grid row that shows the record whose Nome is NOME, -1 when none does.
    int rowOf(const QString& nome) const;
    void clickCell(const QString& nome, int column);
    // A click on the cell of COLUMN in the grid row ROW of VIEWER, made the active window first.
    void clickRow(TFormLista* viewer, int row, int column);
    void clickButton(TDBNavigator::TNavigateBtn button);
    QString currentNome() const { return table()->FieldByName(QStringLiteral("Nome"))->AsString(); }

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_errors;
};

void TestViewerEdits::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(enterViewerFolder(*m_root));
    m_errors.clear();
    ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
    ConfirmDeleteHook() = [] { return true; };
}

void TestViewerEdits::cleanup()
{
    ErrorBoxHook() = nullptr;
    ConfirmDeleteHook() = nullptr;
    closeViewerWindows();
    m_root.reset();
}

void TestViewerEdits::createTable(const QStringList& names)
{
    const paradox::TableSpec design = fixture::contactTableDesign();
    paradox::Table::create(tablePath().toStdString(), design);
    auto table = paradox::Table::open(tablePath().toStdString());
    for (const QString& nome : names)
        table->insert(contactValues(nome, surnameOf(nome)));
}

void TestViewerEdits::openViewer(const QString& searchText)
{
    if (!FormPennadex) {
        Application->CreateForm(FormPennadex);
        FormPennadex->show();
    }
    FormPennadex->EditCerca->setText(searchText);
    if (searchText.isEmpty())
        FormPennadex->ButtonLista->click();
    else
        FormPennadex->ButtonCerca->click();
    QVERIFY(FormLista);
    FormLista->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FormLista));
    grid()->setFocus();
    QVERIFY(m_errors.isEmpty());
}

int TestViewerEdits::rowOf(const QString& nome) const
{
    const QAbstractItemModel* model = grid()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == nome)
            return row;
    }
    return -1;
}

void TestViewerEdits::clickCell(const QString& nome, int column)
{
    const int row = rowOf(nome);
    QVERIFY2(row >= 0, qPrintable(nome));
    const QRect cell = grid()->visualRect(grid()->model()->index(row, column));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestViewerEdits::clickRow(TFormLista* viewer, int row, int column)
{
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    TDBGrid* grid = viewer->DBGrid1;
    grid->setFocus();
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QVERIFY(grid->viewport()->rect().contains(cell.center()));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestViewerEdits::clickButton(TDBNavigator::TNavigateBtn button)
{
    QAbstractButton* b = FormLista->DBNavigator1->Button(button);
    QVERIFY(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton);
}

// New records start where the user asked, whether the cell editor is open or not, on tables shorter and longer than
// the grid: never on top of an existing contact.
void TestViewerEdits::newRecordsGoWhereAsked_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("way");
    for (const int records : {5, 19, 20, 60}) {
        for (const char* way : {"insert after a post",
                                "navigator insert with the editor open",
                                "insert while typing",
                                "down on the last record",
                                "tab past the last cell"}) {
            QTest::addRow("%d contacts, %s", records, way) << records << QString::fromLatin1(way);
        }
    }
}

void TestViewerEdits::newRecordsGoWhereAsked()
{
    QFETCH(int, records);
    QFETCH(QString, way);
    const QStringList names = startingNames(records);
    createTable(names);
    openViewer();
    QStringList expected = withSurnames(names);

    const auto typeAndPost = [this](const QString& text) {
        press(u'\'' + text);
        clickButton(TDBNavigator::nbPost);
    };
    if (way == "insert after a post") {
        clickCell(QStringLiteral("Luca"), 0);
        press(QStringLiteral("Ins"));
        typeAndPost(QStringLiteral("Primo"));
        QVERIFY(grid()->EditorMode()); // the editor stays open after a post from the navigator
        press(QStringLiteral("Ins"));
        typeAndPost(QStringLiteral("Secondo"));
        expected.insert(2, QStringLiteral("Primo "));
        expected.insert(2, QStringLiteral("Secondo "));
    } else if (way == "navigator insert with the editor open") {
        clickCell(QStringLiteral("Luca"), 0);
        press(QStringLiteral("F2"));
        clickButton(TDBNavigator::nbInsert);
        typeAndPost(QStringLiteral("Primo"));
        clickButton(TDBNavigator::nbInsert);
        typeAndPost(QStringLiteral("Secondo"));
        expected.insert(2, QStringLiteral("Primo "));
        expected.insert(2, QStringLiteral("Secondo "));
    } else if (way == "insert while typing") {
        clickCell(QStringLiteral("Luca"), 0);
        press(QStringLiteral("'Lucio Ins 'Primo"));
        clickButton(TDBNavigator::nbPost);
        expected[2] = QStringLiteral("Lucio Verdi");
        expected.insert(2, QStringLiteral("Primo "));
    } else if (way == "down on the last record") {
        press(QStringLiteral("C-End Down"));
        typeAndPost(QStringLiteral("Primo"));
        press(QStringLiteral("Down"));
        typeAndPost(QStringLiteral("Secondo"));
        expected << QStringLiteral("Primo ") << QStringLiteral("Secondo ");
    } else {
        press(QStringLiteral("C-End End Tab"));
        QCOMPARE(grid()->SelectedIndex(), 0);
        typeAndPost(QStringLiteral("Primo"));
        // Tab through every cell of the new record with the editor open, and past its last one.
        press(QStringLiteral("Tab Tab Tab Tab Tab Tab Tab"));
        QVERIFY(grid()->EditorMode());
        QCOMPARE(grid()->SelectedIndex(), 0);
        typeAndPost(QStringLiteral("Secondo"));
        expected << QStringLiteral("Primo ") << QStringLiteral("Secondo ");
    }
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(table()->State(), TDataSetState::dsBrowse);
    QCOMPARE(currentNome(), way == "insert while typing" ? QStringLiteral("Primo") : QStringLiteral("Secondo"));
    QCOMPARE(stored(tablePath()), expected);
}

// Typing into a contact that another program deleted or changed since the grid read it edits nothing: the user is
// told why, the grid shows the table as it is now, and moving on writes nothing anywhere.
void TestViewerEdits::editOfARecordGoneMeanwhile_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("editorOpen");
    QTest::addColumn<bool>("deleted"); // else changed
    for (const int records : {5, 20, 60}) {
        for (const bool editorOpen : {false, true}) {
            for (const bool deleted : {true, false}) {
                QTest::addRow("%d contacts, editor %s, %s",
                              records,
                              editorOpen ? "open" : "closed",
                              deleted ? "deleted" : "changed")
                    << records << editorOpen << deleted;
            }
        }
    }
}

void TestViewerEdits::editOfARecordGoneMeanwhile()
{
    QFETCH(int, records);
    QFETCH(bool, editorOpen);
    QFETCH(bool, deleted);
    const QStringList names = startingNames(records);
    createTable(names);
    openViewer();
    clickCell(QStringLiteral("Rosa"), 1);
    if (editorOpen)
        press(QStringLiteral("F2"));
    QVERIFY(inAnotherProcess(tablePath(),
                             deleted ? deleting(QStringLiteral("Rosa"))
                                     : renaming(QStringLiteral("Rosa"), QStringLiteral("Bianchini"))));
    QStringList expected = withSurnames(names);
    if (deleted)
        expected.removeAt(1);
    else
        expected[1] = QStringLiteral("Rosa Bianchini");

    press(QStringLiteral("'K"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith((deleted ? deletedMessage : changedMessage) + u'\n'), qPrintable(m_errors[0]));
    QVERIFY2(m_errors[0].contains(QStringLiteral("PennadexParadox.DB")), qPrintable(m_errors[0]));
    QCOMPARE(table()->State(), TDataSetState::dsBrowse);
    // The grid shows the table as it is now.
    QCOMPARE(rowOf(QStringLiteral("Rosa")) >= 0, !deleted);
    press(QStringLiteral("Down"));
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(stored(tablePath()), expected);
}

// A move after another program wrote lands on the record it would have reached in the table as it is now, in the
// same column, and an edit in progress is saved on its own record.
void TestViewerEdits::moveAfterAnotherProgramWrote_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("change");
    for (const int records : {5, 20, 60}) {
        for (const char* change : {"append", "insert at the top", "delete the one before", "delete the one after"})
            QTest::addRow("%d contacts, %s", records, change) << records << QString::fromLatin1(change);
    }
}

void TestViewerEdits::moveAfterAnotherProgramWrote()
{
    QFETCH(int, records);
    QFETCH(QString, change);
    const QStringList names = startingNames(records);
    createTable(names);
    openViewer();
    QStringList expected = withSurnames(names);
    clickCell(QStringLiteral("Luca"), 1);
    press(QStringLiteral("'Verdini"));
    QCOMPARE(table()->State(), TDataSetState::dsEdit);
    expected[2] = QStringLiteral("Luca Verdini");
    QString next = QStringLiteral("Anna");
    if (change == "append") {
        QVERIFY(inAnotherProcess(tablePath(), inserting(QStringLiteral("Nuovo"))));
        expected << QStringLiteral("Nuovo ") + surnameOf("Nuovo");
    } else if (change == "insert at the top") {
        QVERIFY(inAnotherProcess(tablePath(), inserting(QStringLiteral("Nuovo"), QStringLiteral("Mario"))));
        expected.prepend(QStringLiteral("Nuovo ") + surnameOf("Nuovo"));
    } else if (change == "delete the one before") {
        QVERIFY(inAnotherProcess(tablePath(), deleting(QStringLiteral("Rosa"))));
        expected.removeAt(1);
    } else {
        QVERIFY(inAnotherProcess(tablePath(), deleting(QStringLiteral("Anna"))));
        expected.removeAt(expected.indexOf(QStringLiteral("Anna Neri")));
        next = QStringLiteral("Giulia");
    }
    press(QStringLiteral("Down"));
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(stored(tablePath()), expected);
    QCOMPARE(currentNome(), next);
    QCOMPARE(grid()->SelectedIndex(), 1);
    QCOMPARE(grid()->model()->index(table()->ActiveRecord(), 0).data().toString(), next);
    // The next keys edit that record.
    press(QStringLiteral("'X Up"));
    expected[expected.indexOf(next + u' ' + surnameOf(next))] = next + QStringLiteral(" X");
    QCOMPARE(stored(tablePath()), expected);
}

// A click on a grid that another program made stale selects the contact that was clicked, wherever it is now; a
// click on a contact that is gone selects nothing else and says so.
void TestViewerEdits::clickOnAStaleGrid_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<bool>("gone");
    for (const int records : {5, 60}) {
        QTest::addRow("%d contacts, the one after the deleted", records) << records << "Anna" << false;
        QTest::addRow("%d contacts, the deleted one", records) << records << "Luca" << true;
        QTest::addRow("%d contacts, one before the deleted", records) << records << "Mario" << false;
    }
}

void TestViewerEdits::clickOnAStaleGrid()
{
    QFETCH(int, records);
    QFETCH(QString, clicked);
    QFETCH(bool, gone);
    const QStringList names = startingNames(records);
    createTable(names);
    openViewer();
    clickCell(QStringLiteral("Rosa"), 0);
    QVERIFY(inAnotherProcess(tablePath(), deleting(QStringLiteral("Luca"))));
    QStringList expected = withSurnames(names);
    expected.removeAt(2);

    clickCell(clicked, 1);
    if (gone) {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].startsWith(deletedMessage + u'\n'), qPrintable(m_errors[0]));
        QCOMPARE(currentNome(), QStringLiteral("Rosa"));
        QCOMPARE(rowOf(QStringLiteral("Luca")), -1);
        QCOMPARE(stored(tablePath()), expected);
        return;
    }
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(currentNome(), clicked);
    QCOMPARE(grid()->SelectedIndex(), 1);
    press(QStringLiteral("'Cliccato Down"));
    expected[expected.indexOf(clicked + u' ' + surnameOf(clicked))] = clicked + QStringLiteral(" Cliccato");
    QCOMPARE(stored(tablePath()), expected);
}

// The cell editor refuses, with a beep, a character the table's code page cannot hold and text past the field's
// width, typed or pasted; what it took is stored as shown.
void TestViewerEdits::editorTakesOnlyWhatTheFieldHolds_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("paste");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("refused");

    const QString fortySix = QStringLiteral("BartolomeoAlessandroMassimilianoGiovanninoLeo");
    QTest::newRow("46 characters typed into 20") << u'\'' + fortySix << QString() << fortySix.left(20) << true;
    QTest::newRow("a letter of no Western code page")
        << QStringLiteral("'Łukasiewicz") << QString() << QStringLiteral("ukasiewicz") << true;
    QTest::newRow("accents the code page has")
        << QStringLiteral("'Nicolò") << QString() << QStringLiteral("Nicolò") << false;
    QTest::newRow("exactly the width") << u'\'' + fortySix.left(20) << QString() << fortySix.left(20) << false;
    QTest::newRow("pasted too long") << QString() << fortySix << QStringLiteral("Mario") << true;
    QTest::newRow("pasted with a foreign letter")
        << QString() << QStringLiteral("Łukasz") << QStringLiteral("Mario") << true;
    QTest::newRow("pasted and fitting") << QString() << QStringLiteral("Maria") << QStringLiteral("Maria") << false;
}

void TestViewerEdits::editorTakesOnlyWhatTheFieldHolds()
{
    QFETCH(QString, keys);
    QFETCH(QString, paste);
    QFETCH(QString, shown);
    QFETCH(bool, refused);
    createTable(startingNames(5));
    openViewer();
    clickCell(QStringLiteral("Mario"), 0);
    auto* editor = grid()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QSignalSpy rejected(editor, &QLineEdit::inputRejected);
    if (!keys.isEmpty()) {
        press(keys); // the first key opens the editor and takes the place of the cell's text
    } else {
        press(QStringLiteral("F2"));
        QCOMPARE(QApplication::focusWidget(), editor);
        editor->selectAll();
        QApplication::clipboard()->setText(paste);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(editor->text(), shown);
    QCOMPARE(!rejected.isEmpty(), refused);
    clickButton(TDBNavigator::nbPost);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(stored(tablePath()).first(), shown + QStringLiteral(" Rossi"));
}

// Changing a contact of a search viewer so that it no longer matches, then moving on, reaches the contact that came
// after it, not the one after that.
void TestViewerEdits::editThatLeavesTheSearch_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("reached");
    for (const int records : {5, 60}) {
        QTest::addRow("%d contacts, down", records) << records << "Down"
                                                    << "B02";
        QTest::addRow("%d contacts, up", records) << records << "Up"
                                                  << "B00";
        QTest::addRow("%d contacts, tab from the last column", records) << records << "Enter End Tab"
                                                                        << "B02";
    }
}

void TestViewerEdits::editThatLeavesTheSearch()
{
    QFETCH(int, records);
    QFETCH(QString, move);
    QFETCH(QString, reached);
    createTable(startingNames(records, true));
    openViewer(QStringLiteral("b"));
    clickCell(QStringLiteral("B01"), 0);
    press(QStringLiteral("'Z01 ") + move);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(currentNome(), reached);
    QCOMPARE(stored(tablePath())[1], QStringLiteral("Z01 Cognome01"));
    QCOMPARE(rowOf(QStringLiteral("Z01")), -1);
}

// Two viewers on a table that holds two identical contacts, Mario Rossi 06 111 / 333 1 as the first and the third.
// Viewer A saves a change; viewer B, not read again since, is clicked on one of the two and typed into. The edit lands
// on the contact clicked, or, when B can no longer tell which of the two that is, on none: the engine's message says
// so and B shows the table as it is now.
void TestViewerEdits::twoViewersOnIdenticalContacts_data()
{
    QTest::addColumn<QString>("change"); // what A does
    QTest::addColumn<int>("clicked"); // the grid row B clicks
    QTest::addColumn<QString>("message"); // empty: B's edit is taken
    QTest::addColumn<QStringList>("stored"); // the TelefonoCell of each record afterwards
    QTest::newRow("first changed, first clicked")
        << "change the first" << 0 << changedMessage << QStringList{"333 2", "", "333 1", ""};
    // Which of the two identical ones changed cannot be told from B's window: neither is edited.
    QTest::newRow("first changed, second clicked")
        << "change the first" << 2 << changedMessage << QStringList{"333 2", "", "333 1", ""};
    QTest::newRow("first deleted, first clicked")
        << "delete the first" << 0 << changedMessage << QStringList{"", "333 1", ""};
    QTest::newRow("first deleted, second clicked")
        << "delete the first" << 2 << changedMessage << QStringList{"", "333 1", ""};
    // A change to another contact leaves the two as they were: each is still told from the other by its place.
    QTest::newRow("other changed, first clicked")
        << "change the one between" << 0 << QString() << QStringList{"7", "340", "333 1", ""};
    QTest::newRow("other changed, second clicked")
        << "change the one between" << 2 << QString() << QStringList{"333 1", "340", "7", ""};
    QTest::newRow("one inserted before them, second clicked")
        << "insert at the top" << 2 << QString() << QStringList{"Nuovo", "333 1", "", "7", ""};
}

void TestViewerEdits::twoViewersOnIdenticalContacts()
{
    QFETCH(QString, change);
    QFETCH(int, clicked);
    QFETCH(QString, message);
    QFETCH(QStringList, stored);
    constexpr int cellField = 3;
    {
        paradox::Table::create(tablePath().toStdString(), fixture::contactTableDesign());
        auto engine = paradox::Table::open(tablePath().toStdString());
        const auto contact = [](const char* nome, const char* cognome, const char* telefono, const char* cell) {
            std::vector<paradox::Value> values(7);
            values[0] = std::string(nome);
            values[1] = std::string(cognome);
            if (*telefono)
                values[2] = std::string(telefono);
            if (*cell)
                values[cellField] = std::string(cell);
            return values;
        };
        engine->insert(contact("Mario", "Rossi", "06 111", "333 1"));
        engine->insert(contact("Luigi", "Verdi", "06 222", ""));
        engine->insert(contact("Mario", "Rossi", "06 111", "333 1"));
        engine->insert(contact("Anna", "Bianchi", "06 333", ""));
    }
    openViewer();
    TFormLista* const a = FormLista;
    openViewer();
    TFormLista* const b = FormLista;
    QVERIFY(a != b);

    // A makes its change through its own grid and saves it by moving on.
    if (change == "change the first") {
        clickRow(a, 0, cellField);
        press(QStringLiteral("'333"));
        QTest::keyClick(QApplication::focusWidget(), ' ');
        press(QStringLiteral("'2 Down"));
    } else if (change == "change the one between") {
        clickRow(a, 1, cellField);
        press(QStringLiteral("'340 Down"));
    } else if (change == "delete the first") {
        clickRow(a, 0, cellField);
        press(QStringLiteral("C-Del"));
    } else {
        clickRow(a, 0, cellField);
        press(QStringLiteral("Ins 'Nuovo Down"));
    }
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(a->TableLista->State(), TDataSetState::dsBrowse);
    const QStringList afterA = fixture::column(tablePath(), cellField);

    // B, whose grid still shows the four contacts as they were, is clicked on one of the two and typed into.
    // (Its first record is its current one, so that a click there only chooses the column.)
    QCOMPARE(b->DBGrid1->model()->index(clicked, cellField).data().toString(), QStringLiteral("333 1"));
    // The refusal comes with the click, or with the first key typed there; the user who reads it types no more.
    clickRow(b, clicked, cellField);
    if (m_errors.isEmpty()) {
        press(QStringLiteral("'7"));
        if (m_errors.isEmpty())
            QTest::mouseClick(b->DBNavigator1->Button(TDBNavigator::nbPost), Qt::LeftButton);
    }
    if (message.isEmpty()) {
        QCOMPARE(m_errors, QStringList());
    } else {
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].startsWith(message + u'\n'), qPrintable(m_errors[0]));
        QVERIFY2(m_errors[0].contains(QStringLiteral("PennadexParadox.DB")), qPrintable(m_errors[0]));
        QCOMPARE(b->TableLista->State(), TDataSetState::dsBrowse);
        QCOMPARE(fixture::column(tablePath(), cellField), afterA);
        // B shows the table as it is now.
        QStringList shown;
        for (int row = 0; row < b->TableLista->RecordCountInBuffer(); ++row)
            shown << b->DBGrid1->model()->index(row, cellField).data().toString();
        QCOMPARE(shown, afterA);
        // Clicked again, now that B shows what is there, the contact takes the edit.
        m_errors.clear();
        const int again = afterA.indexOf(QStringLiteral("333 1"));
        clickRow(b, again == 0 ? 1 : 0, 0);
        clickRow(b, again, cellField);
        press(QStringLiteral("'7"));
        QTest::mouseClick(b->DBNavigator1->Button(TDBNavigator::nbPost), Qt::LeftButton);
        QCOMPARE(m_errors, QStringList());
        stored = afterA;
        stored[again] = QStringLiteral("7");
    }
    QCOMPARE(fixture::column(tablePath(), cellField), stored);
}

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    TestViewerEdits test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestViewerEdits.moc"

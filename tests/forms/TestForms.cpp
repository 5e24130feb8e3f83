// SPDX-License-Identifier: GPL-3.0-or-later
// The program's three windows, driven for real on the offscreen platform over a small contact table.
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/DBNavigator.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "data/QuickSearch.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "forms/About.h"
#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/HeldLockFiles.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>
#include <optional>

namespace {

// The seven text columns in the order createContactTable inserts them. That order also gives the
// field numbers passed to storedColumn: 0 is nome, 1 is cognome and 5 is note, so a member moved
// here must move there too.
struct Contact
{
    std::string nome, cognome, telefono, telefonoCell, email, note, telefonoAltro;
};

// The rows are picked so that a prefix search can be told from looser ones. For "ros", Rossi
// matches by surname and Bianchi by the first name ROSA, whatever the case. Marrosu only has the
// letters inside the surname, and Verdi only has them at the start of the e-mail, so neither may
// turn up. Changing a value here shifts the expected lists of several tests.
const std::vector<Contact> contacts = {
    {"Mario", "Rossi", "0612345", "3331234567", "mario@example.org", "", ""},
    {"ROSA", "Bianchi", "0298765", "", "", "vicina", ""},
    {"Luca", "Marrosu", "070111", "3471112222", "luca@example.org", "", "333999"},
    {"Anna", "Verdi", "333000", "", "ros@example.org", "collega", ""},
};

// An empty string is stored as a blank field, not as a text of length zero. storedColumn does the
// reverse and turns a blank into a null QString.
paradox::Value text(const std::string& value)
{
    if (value.empty())
        return std::monostate{};
    return value;
}

// Creates the file from the shared design, then reopens it to insert the rows. Tests that expect
// Rossi, Bianchi, Marrosu, Verdi rely on the unkeyed table keeping insertion order; the one test
// that asks for a keyed table only checks whether a surname is present, not where.
void createContactTable(const QString& path, bool keyed = false)
{
    paradox::Table::create(path.toStdString(), fixture::contactTableDesign(keyed));
    auto table = paradox::Table::open(path.toStdString());
    for (const Contact& c : contacts) {
        table->insert({text(c.nome),
                       text(c.cognome),
                       text(c.telefono),
                       text(c.telefonoCell),
                       text(c.email),
                       text(c.note),
                       text(c.telefonoAltro)});
    }
}

// One field of every record of the table file, in table order.
QStringList storedColumn(const QString& path, int field)
{
    // Opens the file on its own, apart from any viewer's table. The result is therefore what has
    // been written to the file, and an edit still pending in a window does not show up in it.
    auto table = paradox::Table::open(path.toStdString());
    QStringList values;
    for (auto row = table->first(); row; row = table->next(*row)) {
        // Meant for text fields only: std::get throws if a value that is not blank holds another
        // type.
        const paradox::Value value = table->value(table->record(*row), field);
        values << (paradox::isBlank(value) ? QString() : QString::fromStdString(std::get<std::string>(value)));
    }
    return values;
}

// The surnames the cursor of TABLE reaches from its first record on, filter applied.
QStringList surnames(TTable* table)
{
    QStringList names;
    // This moves the cursor of the table it is given and leaves it at the end, so a caller that
    // needs a particular record has to position the table again afterwards.
    for (table->First(); !table->Eof(); table->Next())
        names << table->FieldByName(QStringLiteral("Cognome"))->AsString();
    return names;
}

// Finds windows by their class among all top-level widgets, hidden ones included. This is needed
// because FormLista and FormAbout point only to the latest window of their kind, while the earlier
// ones stay alive.
template <class Form> QList<Form*> windowsOf()
{
    QList<Form*> forms;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<Form*>(window))
            forms << form;
    }
    return forms;
}

// Closing a viewer hides it without destroying it, so counting the viewers a user can see means
// dropping the hidden ones from windowsOf.
QList<TFormLista*> visibleViewers()
{
    QList<TFormLista*> viewers;
    for (TFormLista* viewer : windowsOf<TFormLista>()) {
        if (viewer->isVisible())
            viewers << viewer;
    }
    return viewers;
}

} // namespace

// Qt Test calls each private slot as a test, feeding it row by row from the slot of the same name
// ending in _data where there is one. init and cleanup run around every row, so each row has its
// own folder, table and windows. Tests share the global form pointers, the hooks and the current
// directory, which is why cleanup has to put these back.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowDefinitions_data();
    void windowDefinitions();
    void searchBarControls();
    void aboutLabels();

    void listCommand();
    void searchCommand_data();
    void searchCommand();
    void enterKey_data();
    void enterKey();
    void focusMovesAndSelection_data();
    void focusMovesAndSelection();
    void threeAboutWindows();
    void closedWindowsStayHidden();
    void missingTable_data();
    void missingTable();
    void protectedTable_data();
    void protectedTable();
    void tableAnotherProgramHoldsOpensReadOnly();

    void closingViewerPostsPendingChange_data();
    void closingViewerPostsPendingChange();
    void failedPostKeepsWindowsOpen();
    void closingSearchBarEndsLoop();

private:
    // Starts the program's main window the way start-up does and makes it the active window.
    void startSearchBar();
    // Usable only between init and cleanup, since m_root is null outside them.
    QString tablePath() const { return m_root->filePath(QStringLiteral("Pennadex/PennadexParadox.DB")); }

    // The test's own folder, removed from disk with everything in it when the object is destroyed.
    std::unique_ptr<QTemporaryDir> m_root;
    // Messages received through the error box hook, in order. Tests compare them exactly, or clear
    // the list midway to look at one step alone.
    QStringList m_errors;
};

// Runs before every row. The folders must exist before the current directory changes, and the
// table must be in place before a window is made, because the viewer opens it by a path relative
// to that directory.
void TestForms::init()
{
    // Each test works in ROOT/work, so "..\Pennadex" is ROOT/Pennadex, which holds a fresh contact table.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("work")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("Pennadex")));
    QVERIFY(QDir::setCurrent(m_root->filePath(QStringLiteral("work"))));
    // The table depends on the name of the running test: none for missingTable, one with a key for
    // failedPostKeepsWindowsOpen, a plain one for the rest. Renaming either of those two tests
    // means changing the string here as well.
    if (QByteArray(QTest::currentTestFunction()) != "missingTable")
        createContactTable(tablePath(), QByteArray(QTest::currentTestFunction()) == "failedPostKeepsWindowsOpen");
    m_errors.clear();
    // The hook captures this object and stays installed globally, so cleanup takes it out again.
    ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
}

// Undoes init in an order that matters: the windows go first, while their table file still exists,
// then the current directory moves away, and the folder is removed last.
void TestForms::cleanup()
{
    ErrorBoxHook() = nullptr;
    // topLevelWidgets returns a list made before the loop starts, so deleting windows does not
    // upset the iteration. The casts limit the deletion to the program's three kinds of window and
    // leave other top-level widgets alone.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TFormPennadex*>(window) || qobject_cast<TFormLista*>(window)
            || qobject_cast<TFormAbout*>(window)) {
            // A viewer left with a pending change would post it while being destroyed.
            if (auto* viewer = qobject_cast<TFormLista*>(window); viewer && viewer->TableLista->Active())
                viewer->TableLista->Cancel();
            delete window;
        }
    }
    // The windows were deleted directly, so the global pointers would dangle into the next test if
    // they were not reset.
    FormPennadex = nullptr;
    FormLista = nullptr;
    FormAbout = nullptr;
    // The process must leave the folder before it is deleted; Windows, for one, refuses to remove
    // a directory that is some process's current one.
    QDir::setCurrent(QDir::tempPath());
    m_root.reset();
}

void TestForms::startSearchBar()
{
    Application->CreateForm(FormPennadex);
    QVERIFY(FormPennadex);
    QVERIFY(!FormPennadex->isVisible()); // the message loop shows it, not its creation
    // The viewer and the About window are visible as soon as they are created, but the bar is not,
    // so without a running message loop the test has to show it itself.
    FormPennadex->show();
    FormPennadex->activateWindow();
    // Activation arrives through the event loop. Until the window is active
    // QApplication::focusWidget() does not report its controls, and the focus checks of the tests
    // would have nothing to look at.
    QVERIFY(QTest::qWaitForWindowActive(FormPennadex));
}

void TestForms::windowDefinitions_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Qt::WindowType>("type");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    // The viewer's size is compared with its frame, while the other two windows are measured
    // without theirs. The same number therefore means different things from row to row.
    QTest::addColumn<bool>("outer"); // SIZE counts the frame
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("role"); // as screen readers are told

    // Taken from the running palette, since the button colour depends on the style and is no fixed
    // value. Only the About window has a colour of its own.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    QTest::newRow("search bar") << "TFormPennadex"
                                << "Pennadex" << Qt::Tool << false << QPoint(129, 646) << QSize(342, 42) << false
                                << buttonFace << int(QAccessible::Dialog);
    // This is the size the viewer has when created alone. The bar's commands give it another one:
    // 699 by 487 for Lista and 699 by 140 for Cerca, as the command tests check.
    QTest::newRow("viewer") << "TFormLista"
                            << "PennaDex Data Viewer" << Qt::Tool << true << QPoint(280, 148) << QSize(551, 479) << true
                            << buttonFace << int(QAccessible::Window);
    QTest::newRow("about") << "TFormAbout"
                           << "About" << Qt::Dialog << false << QPoint(345, 493) << QSize(232, 101) << false
                           << QColor(Qt::blue) << int(QAccessible::Dialog);
}

void TestForms::windowDefinitions()
{
    QFETCH(QString, form);
    QFETCH(QString, caption);
    QFETCH(Qt::WindowType, type);
    QFETCH(bool, resizable);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(bool, outer);
    QFETCH(QColor, colour);
    QFETCH(int, role);

    QWidget* window = nullptr;
    if (form == "TFormPennadex") {
        Application->CreateForm(FormPennadex);
        window = FormPennadex;
        // Only the bar needs an explicit show(); for the other two, the visibility check below
        // also proves that creation shows them.
        window->show();
    } else if (form == "TFormLista") {
        Application->CreateForm(FormLista);
        window = FormLista;
    } else {
        Application->CreateForm(FormAbout);
        window = FormAbout;
    }
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->objectName(), form);
    QCOMPARE(window->windowTitle(), caption);

    // Caption bar with a close button only.
    const Qt::WindowFlags flags = window->windowFlags();
    // The window type shares its bits with the other flags, so it has to be masked out before it
    // can be compared as a whole.
    QCOMPARE(flags & Qt::WindowType_Mask, type);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // A window of fixed size has equal minimum and maximum sizes, so a difference between them
    // means the user can resize it.
    QCOMPARE(window->minimumSize() != window->maximumSize(), resizable);

    QCOMPARE(window->pos(), position);
    QCOMPARE(outer ? window->frameGeometry().size() : window->size(), size);

    QCOMPARE(window->palette().color(window->backgroundRole()), colour);
    // QFont::family() gives the family that was asked for, not the one the system found for it.
    // The check therefore holds on a machine where this font is not installed.
    QCOMPARE(window->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(window->font().pixelSize(), 11);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), caption);
}

void TestForms::searchBarControls()
{
    startSearchBar();
    struct Control
    {
        const char* name;
        QRect geometry;
        const char* caption;
        QAccessible::Role role;
        // What screen readers announce, which can differ from the caption: the button that shows
        // "?" has a name in words.
        const char* accessibleName;
    };
    const Control controls[] = {
        {"EditCerca", QRect(8, 8, 121, 21), "", QAccessible::EditableText, "Testo da cercare"},
        {"ButtonCerca", QRect(144, 8, 75, 25), "Cerca", QAccessible::Button, "Cerca"},
        {"ButtonLista", QRect(224, 8, 75, 25), "Lista", QAccessible::Button, "Lista"},
        {"ButtonAbout", QRect(304, 8, 25, 25), "?", QAccessible::Button, "Informazioni su Pennadex"},
    };
    for (const Control& control : controls) {
        auto* widget = FormPennadex->findChild<QWidget*>(QString::fromLatin1(control.name));
        QVERIFY2(widget, control.name);
        QCOMPARE(widget->geometry(), control.geometry);
        // fontInfo() reports the size really in use on the control, unlike font(), which reports
        // the size requested.
        QCOMPARE(widget->fontInfo().pixelSize(), 11);
        // Only the buttons have a caption to compare. The text box fails this cast, so its empty
        // caption in the table is never looked at; its text is checked after the loop.
        if (auto* button = qobject_cast<QPushButton*>(widget))
            QCOMPARE(button->text(), QString::fromLatin1(control.caption));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QCOMPARE(iface->role(), control.role);
        QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(control.accessibleName));
    }
    QCOMPARE(FormPennadex->EditCerca->text(), QString());
    // A QLineEdit stops at 32767 characters unless told otherwise, so this shows that the limit
    // has been lifted.
    QVERIFY(FormPennadex->EditCerca->maxLength() >= std::numeric_limits<int>::max());
    QVERIFY(FormPennadex->ButtonCerca->isDefault());
    QVERIFY(!FormPennadex->ButtonLista->isDefault());

    // First activation: the text box; then Tab goes round the four controls in order.
    QCOMPARE(QApplication::focusWidget(), FormPennadex->EditCerca);
    const QWidget* order[]
        = {FormPennadex->ButtonCerca, FormPennadex->ButtonLista, FormPennadex->ButtonAbout, FormPennadex->EditCerca};
    // Each Tab goes to whatever has the focus at that moment, so every step starts where the last
    // one ended. The fourth comes from the last button and must wrap round to the text box.
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // A clicked button keeps the focus; the bar gives it back when it is activated again, and Enter then clicks
    // that button rather than Cerca.
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), FormPennadex->ButtonLista);
    QVERIFY(FormLista && FormLista->isVisible());
    // The viewer takes the activation away first; otherwise activating the bar again would change
    // nothing and the return of the focus would go untested.
    FormLista->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FormLista));
    FormPennadex->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FormPennadex));
    QCOMPARE(QApplication::focusWidget(), FormPennadex->ButtonLista);
    QVERIFY(FormPennadex->ButtonLista->isDefault());
    QTest::keyClick(FormPennadex->ButtonLista, Qt::Key_Return);
    // The mouse click opened the first viewer and Enter the second. The height of 487 and the
    // missing filter show that Enter ran Lista, as Cerca would have given a height of 140 and a
    // filtered table.
    QCOMPARE(visibleViewers().size(), 2);
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, 487));
    QVERIFY(!FormLista->TableLista->Filtered());
}

void TestForms::aboutLabels()
{
    Application->CreateForm(FormAbout);
    QVERIFY(FormAbout && FormAbout->isVisible());
    QVERIFY(FormAbout->autoFillBackground());
    QCOMPARE(FormAbout->cursor().shape(), Qt::CrossCursor);

    struct Label
    {
        QLabel* label;
        QPoint position;
        QString text;
        QString family;
        int pixelSize;
        // Stands for italic as well: the loop compares both properties with this one value, so a
        // label has to be both or neither.
        bool bold;
    };
    const Label labels[] = {
        {FormAbout->LabelAbout, QPoint(8, 8), "Pennadex", "Vineta BT", 29, false},
        {FormAbout->LabelBy, QPoint(32, 48), "By the Pennadex authors", "ScriptC", 16, true},
        {FormAbout->LabelVersion, QPoint(88, 72), "Versione 1.0", "MS Sans Serif", 11, false},
    };
    for (const Label& l : labels) {
        QCOMPARE(l.label->text(), l.text);
        QCOMPARE(l.label->pos(), l.position);
        QCOMPARE(l.label->font().family(), l.family);
        QCOMPARE(l.label->font().pixelSize(), l.pixelSize);
        QCOMPARE(l.label->font().bold(), l.bold);
        QCOMPARE(l.label->font().italic(), l.bold);
        // Transparent on the window's blue, with the crosshair over it too.
        QVERIFY(!l.label->autoFillBackground());
        // A widget with no cursor of its own takes its parent's, so the labels show the window's
        // crosshair unless something sets another on them.
        QCOMPARE(l.label->cursor().shape(), Qt::CrossCursor);
        // Sized to its text, which is therefore never cut.
        QVERIFY(l.label->width() >= l.label->fontMetrics().horizontalAdvance(l.text));
        // right() is the last pixel inside the label, x plus width minus 1, so it must be less
        // than the window's width. A label at 88 in a window 232 wide can be 144 wide at most: 88
        // + 144 - 1 = 231.
        QVERIFY(l.label->geometry().right() < FormAbout->width());
        // Screen readers read it as what it says.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(l.label);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), l.text);
    }
}

void TestForms::listCommand()
{
    startSearchBar();
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    QVERIFY(m_errors.isEmpty());
    QVERIFY(FormLista && FormLista->isVisible());
    QCOMPARE(FormLista->pos(), QPoint(280, 148));
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, 487));
    QVERIFY(!FormLista->TableLista->Filtered());
    QCOMPARE(surnames(FormLista->TableLista), QStringList({"Rossi", "Bianchi", "Marrosu", "Verdi"}));
    // The grid shows the table's fields under their own names, and the navigator works on it.
    QCOMPARE(FormLista->DBGrid1->ColumnCount(), 7);
    QCOMPARE(FormLista->DBGrid1->ColumnTitle(4), QStringLiteral("e-mail"));
    QCOMPARE(FormLista->DBGrid1->TitleFont().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(FormLista->DBGrid1->TitleFont().pixelSize(), 11);
    QCOMPARE(FormLista->DBNavigator1->height(), 25);
    // An enabled edit button shows that the navigator is connected to an open table that can be
    // changed; on a closed or read-only table the same button is disabled, as other tests check.
    QVERIFY(FormLista->DBNavigator1->Button(TDBNavigator::nbEdit)->isEnabled());
    // Screen readers find both by name: a table of contacts and a tool bar.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(FormLista->DBGrid1);
    QCOMPARE(grid->role(), QAccessible::Table);
    QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("Contatti"));
    QAccessibleInterface* navigator = QAccessible::queryAccessibleInterface(FormLista->DBNavigator1);
    QCOMPARE(navigator->role(), QAccessible::ToolBar);
    QCOMPARE(navigator->text(QAccessible::Name), QStringLiteral("Navigatore"));

    // A second click: another viewer on top of the first, at the same place.
    TFormLista* first = FormLista;
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    QVERIFY(FormLista != first);
    QCOMPARE(visibleViewers().size(), 2);
    // The second window is not shifted, so it covers the first one exactly.
    QCOMPARE(FormLista->pos(), first->pos());
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, 487));
}

void TestForms::searchCommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("prefix of a name or surname") << "ros" << QStringList{"Rossi", "Bianchi"};
    // Rossi matches by the mobile number 3331234567 and Verdi by the phone 333000. Marrosu has
    // 333999 as the other phone number and is expected to stay out, so that column is not
    // searched.
    QTest::newRow("prefix of a phone") << "333" << QStringList{"Rossi", "Verdi"};
    // The quote character must neither break the filter expression nor raise an error. No such
    // contact exists, so an empty list is the right result.
    QTest::newRow("apostrophe") << "D'Angelo" << QStringList{};
    // Searching for nothing finds nothing: the filter stays on and lets no record through. The
    // whole table is shown by Lista, not by an empty search.
    QTest::newRow("empty") << "" << QStringList{};
}

void TestForms::searchCommand()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);

    startSearchBar();
    QTest::keyClicks(FormPennadex->EditCerca, text);
    QTest::mouseClick(FormPennadex->ButtonCerca, Qt::LeftButton);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QVERIFY(FormLista && FormLista->isVisible());
    QCOMPARE(FormLista->pos(), QPoint(280, 148));
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, 140));
    // The viewer's filter is compared with what QuickSearch builds for the same text, which proves
    // that the text arrives unchanged. Whether that filter selects the right contacts is settled
    // separately by the surnames below.
    QCOMPARE(FormLista->TableLista->Filter(), QuickSearch::buildFilter(text));
    // Checked apart from the filter text, because a table can hold a filter without applying it.
    QVERIFY(FormLista->TableLista->Filtered());
    QCOMPARE(surnames(FormLista->TableLista), found);
    QCOMPARE(FormPennadex->EditCerca->text(), text);
}

void TestForms::enterKey_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Also tells which command ran, since the two open viewers of different heights: 140 is the
    // search and 487 the full list.
    QTest::addColumn<int>("viewerHeight"); // 0: no viewer opens

    QTest::newRow("text box") << "EditCerca" << Qt::KeyboardModifiers() << 140;
    QTest::newRow("keypad Enter in the text box") << "EditCerca" << Qt::KeyboardModifiers(Qt::KeypadModifier) << 140;
    QTest::newRow("Cerca") << "ButtonCerca" << Qt::KeyboardModifiers() << 140;
    QTest::newRow("Lista clicks itself") << "ButtonLista" << Qt::KeyboardModifiers() << 487;
    QTest::newRow("Shift+Enter in the text box") << "EditCerca" << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0;
    QTest::newRow("Ctrl+Enter in the text box") << "EditCerca" << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
}

void TestForms::enterKey()
{
    QFETCH(QString, focus);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, viewerHeight);

    startSearchBar();
    auto* widget = FormPennadex->findChild<QWidget*>(focus);
    QVERIFY(widget);
    widget->setFocus(Qt::TabFocusReason);
    // Key events go straight to the widget named here, wherever the focus is. The text box gets
    // its text while the focus stays on the control under test.
    QTest::keyClicks(FormPennadex->EditCerca, QStringLiteral("ros"));
    // Qt has two codes for this key: Key_Enter with the keypad modifier for the numeric pad,
    // Key_Return for the main keyboard. Both must start the search from the text box.
    const Qt::Key key = modifiers.testFlag(Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
    QTest::keyClick(widget, key, modifiers);

    QVERIFY(m_errors.isEmpty());
    // With Shift or Ctrl held nothing may open. FormLista has no viewer to point to in this case,
    // so the test must stop before the checks that use it.
    if (viewerHeight == 0) {
        QVERIFY(visibleViewers().isEmpty());
        return;
    }
    QCOMPARE(visibleViewers().size(), 1);
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, viewerHeight));
    QCOMPARE(FormLista->TableLista->Filtered(), viewerHeight == 140);
}

void TestForms::focusMovesAndSelection_data()
{
    QTest::addColumn<QString>("from");
    // Zero stands for no key at all; the row then clicks into the text box with the mouse.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");

    QTest::newRow("Right to the next button") << "ButtonCerca" << int(Qt::Key_Right) << "ButtonLista";
    QTest::newRow("Down to the next button") << "ButtonLista" << int(Qt::Key_Down) << "ButtonAbout";
    QTest::newRow("Right wraps round to the text box") << "ButtonAbout" << int(Qt::Key_Right) << "EditCerca";
    QTest::newRow("Left back to the text box") << "ButtonCerca" << int(Qt::Key_Left) << "EditCerca";
    QTest::newRow("Up to the previous button") << "ButtonAbout" << int(Qt::Key_Up) << "ButtonLista";
    QTest::newRow("Tab wraps round") << "ButtonAbout" << int(Qt::Key_Tab) << "EditCerca";
    QTest::newRow("Shift+Tab") << "ButtonCerca" << int(Qt::Key_Backtab) << "EditCerca";
    QTest::newRow("mouse click into the text box") << "ButtonCerca" << 0 << "EditCerca";
}

void TestForms::focusMovesAndSelection()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);

    startSearchBar();
    // Typing leaves the text unselected, so a selection found at the end can only come from the
    // way the focus entered the box.
    QTest::keyClicks(FormPennadex->EditCerca, QStringLiteral("Rossi"));
    auto* start = FormPennadex->findChild<QWidget*>(from);
    // The focus is set directly, so each row begins at its own control without passing through the
    // others.
    start->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    if (key == 0)
        QTest::mouseClick(FormPennadex->EditCerca, Qt::LeftButton);
    else
        QTest::keyClick(start, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget()->objectName(), to);
    // Coming into the text box by the keyboard selects its whole text, so typing replaces it; a click does not.
    if (to == "EditCerca")
        QCOMPARE(FormPennadex->EditCerca->selectedText(), key == 0 ? QString() : QStringLiteral("Rossi"));
}

void TestForms::threeAboutWindows()
{
    startSearchBar();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(FormPennadex->ButtonAbout, Qt::LeftButton);
    // FormAbout knows only the last of the three windows, so all of them are collected from the
    // application. The order of that list is not defined, hence the check with contains() further
    // down.
    const QList<TFormAbout*> windows = windowsOf<TFormAbout>();
    QCOMPARE(windows.size(), 3);
    for (TFormAbout* window : windows) {
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), QPoint(345, 493));
        QCOMPARE(window->size(), QSize(232, 101));
    }
    QVERIFY(windows.contains(FormAbout));
    QVERIFY(m_errors.isEmpty());
}

void TestForms::closedWindowsStayHidden()
{
    startSearchBar();
    QTest::mouseClick(FormPennadex->ButtonAbout, Qt::LeftButton);
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    // A QPointer turns null when its object is destroyed, so the checks below can tell a hidden
    // window from a deleted one without touching freed memory.
    QPointer<TFormAbout> about = FormAbout;
    QPointer<TFormLista> viewer = FormLista;
    QVERIFY(about->close());
    QVERIFY(viewer->close());
    // Gives whatever the two closes have queued the chance to run before the windows are looked
    // at.
    QApplication::processEvents();

    // Closed means hidden: alive, table still open, and not shown again by the next command.
    QVERIFY(about && !about->isVisible());
    QVERIFY(viewer && !viewer->isVisible());
    QVERIFY(viewer->TableLista->Active());
    QVERIFY(FormPennadex->isVisible());
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    // The hidden viewer is not used again: the command makes a new one, although the old one is
    // still there with its table open.
    QVERIFY(FormLista != viewer);
    QVERIFY(!viewer->isVisible());
    QCOMPARE(visibleViewers(), QList<TFormLista*>{FormLista});
}

void TestForms::missingTable_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("errorBoxes");
    QTest::addColumn<int>("height");

    QTest::newRow("Lista") << "ButtonLista" << 1 << 487;
    QTest::newRow("Cerca") << "ButtonCerca" << 2 << 140;
}

void TestForms::missingTable()
{
    QFETCH(QString, button);
    QFETCH(int, errorBoxes);
    QFETCH(int, height);

    // What the table component says when "..\Pennadex" holds no contact table.
    QString expected;
    {
        // Set up with the same component, database and table names as the viewer's table, so that
        // its message can be compared word for word with the one the viewer causes. It lives in a
        // block of its own and is gone before the windows are made.
        TTable probe;
        probe.setObjectName(QStringLiteral("TableLista"));
        probe.SetDatabaseName(QStringLiteral("..\\Pennadex"));
        probe.SetTableName(QStringLiteral("PennadexParadox.DB"));
        try {
            probe.Open();
            QFAIL("the table opened although it does not exist");
        } catch (const std::exception& error) {
            expected = ErrorBoxText(QString::fromUtf8(error.what()));
        }
    }
    QVERIFY(!expected.isEmpty());

    startSearchBar();
    QTest::mouseClick(FormPennadex->findChild<QPushButton*>(button), Qt::LeftButton);
    // Builds a list with the message repeated as often as the row says: two equal entries for
    // Cerca, one for Lista. A missing, extra or different error makes the comparison fail.
    QCOMPARE(m_errors, QStringList(errorBoxes, expected));

    // The viewer is shown all the same, empty, with nothing to navigate.
    QVERIFY(FormLista && FormLista->isVisible());
    QCOMPARE(FormLista->frameGeometry().size(), QSize(699, height));
    QVERIFY(!FormLista->TableLista->Active());
    QCOMPARE(FormLista->DBGrid1->ColumnTitle(0), QStringLiteral("Nome"));
    // Walks the navigator's buttons by their enum values, so it relies on those from nbFirst to
    // nbRefresh being consecutive.
    for (int b = TDBNavigator::nbFirst; b <= TDBNavigator::nbRefresh; ++b)
        QVERIFY(!FormLista->DBNavigator1->Button(TDBNavigator::TNavigateBtn(b))->isEnabled());

    // It has nothing pending: it closes, and so does the bar, with no further error.
    QVERIFY(FormLista->close());
    QVERIFY(FormPennadex->close());
    QCOMPARE(m_errors.size(), errorBoxes);
}

void TestForms::protectedTable_data()
{
    // An empty answer means that the user cancels the password request at once.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");

    // Cancel first: a password once given stays in the session's list for the rest of the process.
    QTest::newRow("cancelled") << QString() << false;
    QTest::newRow("wrong, then cancelled") << QStringLiteral("124") << false;
    QTest::newRow("given") << QStringLiteral("123") << true;
}

void TestForms::protectedTable()
{
    QFETCH(QString, answer);
    QFETCH(bool, opens);

    const QString sample = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/encrypt/encrypted.db");
    // The sample lies outside the project, so where it is absent the test is skipped and does not
    // count as failed.
    if (!QFile::exists(sample))
        QSKIP("the shared sample tables are not beside the project");
    // QFile::copy does not replace an existing file, so the plain table made by init has to go
    // first.
    QVERIFY(QFile::remove(tablePath()));
    QVERIFY(QFile::copy(sample, tablePath()));
    // The copy takes over the sample's permissions, which may be read-only; the table needs write
    // permission whatever the sample has.
    QVERIFY(QFile::setPermissions(tablePath(), QFile::ReadOwner | QFile::WriteOwner));

    QStringList asked;
    // Stands in for the password dialog and counts the requests. With the wrong password it is
    // asked twice, answering first and giving up second; with the right one it is asked once, as
    // checked below. It refers to local variables, so it is removed straight after the click that
    // needs it.
    AskPasswordHook() = [&](const QString& table) -> std::optional<QString> {
        asked << table;
        // The dialog comes back after a wrong password; the second time the user gives up.
        if (answer.isEmpty() || asked.size() > 1)
            return std::nullopt;
        return answer;
    };
    startSearchBar();
    QTest::mouseClick(FormPennadex->findChild<QPushButton*>(QStringLiteral("ButtonLista")), Qt::LeftButton);
    AskPasswordHook() = nullptr;

    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.first(), QStringLiteral("PennadexParadox.DB"));
    QCOMPARE(FormLista->TableLista->Active(), opens);
    if (opens) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(asked.size(), 1);
    } else {
        // Giving up shows the engine's refusal, and the viewer stays up, empty.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(
            m_errors.first().startsWith(QStringLiteral("Insufficient table rights for operation. Password required.")),
            qPrintable(m_errors.first()));
        QVERIFY(FormLista->isVisible());
    }
}

void TestForms::tableAnotherProgramHoldsOpensReadOnly()
{
    // A Paradox program of the classic engine runs on the folder: it holds the folder's lock file.
    const QString lockFile = m_root->filePath(QStringLiteral("Pennadex/PDOXUSRS.LCK"));
    HeldLockFiles program(QStringLiteral("write-lock"), {lockFile});
    QVERIFY2(program.isHeld(), qPrintable(program.errors()));
    QStringList notices;
    HeldByOtherProgramHook() = [&](const QString& text) { notices << text; };
    // The file's full contents before any window opens, to be compared after the lock is released.
    // The lambda runs on the spot only so that the result can be const.
    const QByteArray tableBefore = [&] {
        QFile file(tablePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    startSearchBar();
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QVERIFY(FormLista && FormLista->TableLista->Active());
    QCOMPARE(surnames(FormLista->TableLista), QStringList({"Rossi", "Bianchi", "Marrosu", "Verdi"}));
    QVERIFY(!FormLista->TableLista->CanModify());
    // The navigator follows the table: when the table cannot be modified, its edit and insert
    // buttons are off although records are shown.
    QVERIFY(!FormLista->DBNavigator1->Button(TDBNavigator::nbEdit)->isEnabled());
    QVERIFY(!FormLista->DBNavigator1->Button(TDBNavigator::nbInsert)->isEnabled());
    // Said once, in the windows' language, naming the file and what to do.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QStringLiteral("in sola lettura")), qPrintable(notices.first()));
    QVERIFY2(notices.first().contains(QDir::toNativeSeparators(lockFile)), qPrintable(notices.first()));
    QVERIFY2(notices.first().contains(QStringLiteral("chiudi l'altro programma")), qPrintable(notices.first()));

    // More windows on the table say nothing more.
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    FormPennadex->EditCerca->setText(QStringLiteral("Ro"));
    QTest::mouseClick(FormPennadex->ButtonCerca, Qt::LeftButton);
    QVERIFY(FormLista->TableLista->Active() && !FormLista->TableLista->CanModify());
    QCOMPARE(notices.size(), 1);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));

    // Once the other program has ended, a window opened anew edits again, and nothing was written meanwhile.
    program.release();
    QFile file(tablePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), tableBefore);
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    // FormLista is now the viewer opened after the release. Nothing is claimed here about the
    // earlier ones, which were opened while the lock was held.
    QVERIFY(FormLista->TableLista->CanModify());
    QCOMPARE(notices.size(), 1);
    HeldByOtherProgramHook() = nullptr;
}

void TestForms::closingViewerPostsPendingChange_data()
{
    QTest::addColumn<bool>("typedInGrid"); // false: changed through the field
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");

    QTest::newRow("changed field") << false << "Maria"
                                   << "Maria";
    QTest::newRow("text still in the cell editor") << true << "Giulia"
                                                   << "Giulia";
    // Nothing is typed, so the record is only put into edit state. Closing must still end that
    // state, and the first name on file stays as it was.
    QTest::newRow("edited, nothing changed") << false << ""
                                             << "Mario";
}

void TestForms::closingViewerPostsPendingChange()
{
    QFETCH(bool, typedInGrid);
    QFETCH(QString, typed);
    QFETCH(QString, stored);

    startSearchBar();
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    TFormLista* viewer = FormLista;
    // Still valid after the viewer is closed, because closing only hides the window; the state of
    // the table is read through it at the end.
    TTable* table = viewer->TableLista;
    // Puts the cursor on Mario's record, the one whose first name is read back from the file with
    // first().
    table->First();
    if (typedInGrid) {
        viewer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(viewer));
        viewer->DBGrid1->setFocus();
        viewer->DBGrid1->SetSelectedIndex(0);
        // The first character opens the cell editor, which takes the rest.
        for (const QChar ch : typed)
            QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
        QVERIFY(viewer->DBGrid1->EditorMode());
        // The whole name is still in the editor at this point, so closing has to carry it over
        // into the record before posting.
        QCOMPARE(viewer->DBGrid1->EditorText(), typed);
    } else {
        table->Edit();
        if (!typed.isEmpty())
            table->FieldByName(QStringLiteral("Nome"))->SetAsString(typed);
    }
    // Makes sure there really is something pending; without it the test could pass with nothing to
    // post.
    QVERIFY(table->State() != TDataSetState::dsBrowse);

    QVERIFY(viewer->close());
    QVERIFY(m_errors.isEmpty());
    QVERIFY(!viewer->isVisible());
    QCOMPARE(table->State(), TDataSetState::dsBrowse);
    QCOMPARE(storedColumn(tablePath(), 0).first(), stored);
}

void TestForms::failedPostKeepsWindowsOpen()
{
    // Here the table is keyed on Nome, and the new record repeats a first name. The error box shows what the table
    // component says when that record is posted.
    QString expected;
    {
        // The same names as the viewer's table, so that both give the same message. The record
        // repeats Mario, the first name of the first contact, which the key does not allow twice.
        TTable probe;
        probe.setObjectName(QStringLiteral("TableLista"));
        probe.SetDatabaseName(QStringLiteral("..\\Pennadex"));
        probe.SetTableName(QStringLiteral("PennadexParadox.DB"));
        probe.Open();
        probe.Append();
        probe.FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Mario"));
        try {
            probe.Post();
            QFAIL("a record with a key already in the table was posted");
        } catch (const std::exception& error) {
            expected = ErrorBoxText(QString::fromUtf8(error.what()));
        }
        // Drops the refused record, so the probe leaves the table as init made it.
        probe.Cancel();
    }
    QVERIFY(!expected.isEmpty());

    startSearchBar();
    QTest::mouseClick(FormPennadex->ButtonLista, Qt::LeftButton);
    TFormLista* viewer = FormLista;
    viewer->TableLista->Append();
    viewer->TableLista->FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Mario"));
    // A surname no contact has, so finding it in the file later shows whether this record was
    // stored.
    viewer->TableLista->FieldByName(QStringLiteral("Cognome"))->SetAsString(QStringLiteral("Doppio"));

    // Closing the viewer: the error, and the viewer stays with its new record.
    QVERIFY(!viewer->close());
    QCOMPARE(m_errors, QStringList{expected});
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->TableLista->State(), TDataSetState::dsInsert);

    // Closing the search bar: the same error, the program goes on with the viewer in front.
    m_errors.clear();
    // Opens another window and then activates the bar, so that the viewer is not the active one.
    // When it is found active further down, the refused close must have brought it forward.
    QTest::mouseClick(FormPennadex->ButtonAbout, Qt::LeftButton);
    FormPennadex->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FormPennadex));
    QVERIFY(!FormPennadex->close());
    QCOMPARE(m_errors, QStringList{expected});
    QVERIFY(FormPennadex->isVisible());
    QVERIFY(viewer->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QVERIFY(!storedColumn(tablePath(), 1).contains(QStringLiteral("Doppio")));

    // Once the record is put right, the bar closes and the record is kept.
    viewer->TableLista->FieldByName(QStringLiteral("Nome"))->SetAsString(QStringLiteral("Zeno"));
    QVERIFY(FormPennadex->close());
    // Still the single error from the refused attempt above: the second close has added none.
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(viewer->TableLista->State(), TDataSetState::dsBrowse);
    QVERIFY(storedColumn(tablePath(), 1).contains(QStringLiteral("Doppio")));
}

void TestForms::closingSearchBarEndsLoop()
{
    Application->CreateForm(FormPennadex);
    // The bar is the first form created here and becomes the main form. Run() shows it and ends
    // when it closes, so the test does not call show().
    QCOMPARE(Application->MainForm(), static_cast<QWidget*>(FormPennadex));
    int exitCode = -1;
    // The loop runs the list command, leaves a change pending in the viewer and then closes the bar.
    QTimer::singleShot(0, FormPennadex, [] {
        FormPennadex->ButtonLista->click();
        // The last record is Verdi's, whose note "collega" is replaced; the end of the test reads
        // the last note back from the file.
        FormLista->TableLista->Last();
        FormLista->TableLista->FieldByName(QStringLiteral("Note"))->SetAsString(QStringLiteral("ultima"));
        FormPennadex->close();
    });
    // Only a loop that failed to end reaches this.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 30 seconds the loop is ended with code 99, which the comparison with 0 reports as a
    // failure. Without this a loop that never ended would hang the whole test run.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    exitCode = Application->Run();
    QCOMPARE(exitCode, 0);
    QVERIFY(m_errors.isEmpty());
    QVERIFY(!FormPennadex->isVisible());
    QCOMPARE(FormLista->TableLista->State(), TDataSetState::dsBrowse);
    QCOMPARE(storedColumn(tablePath(), 5).last(), QStringLiteral("ultima"));
}

// The application object must exist before any widget is made. The test object is declared after
// it and so is destroyed before it. The value returned is the number of failed tests, so zero
// tells the caller that all went well.
int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    TestForms test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestForms.moc"

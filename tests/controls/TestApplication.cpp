// SPDX-License-Identifier: GPL-3.0-or-later
// The application object's catch, form creation and message loop; the error box and the dialogs; component settings.
#include "controls/Application.h"
#include "controls/Components.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "paradox/Error.h"
#include "tests/support/DialogHooks.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// How a dialog presents itself to screen readers: "role|name|description".
QString accessibleSummary(QWidget* dialog)
{
    // Without an accessible interface there is nothing to read from, so a fixed text comes back
    // and the caller's comparison fails with a readable message instead of following a null
    // pointer.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dialog);
    if (!iface)
        return QStringLiteral("(not accessible)");
    // Roles other than these two are given as their number, so that a wrong role still shows up in
    // the failed comparison.
    const QString role = iface->role() == QAccessible::AlertMessage ? QStringLiteral("alert")
        : iface->role() == QAccessible::Dialog                      ? QStringLiteral("dialog")
                                                                    : QString::number(iface->role());
    return role + u'|' + iface->text(QAccessible::Name) + u'|' + iface->text(QAccessible::Description);
}

// Runs INSPECT on the next modal dialog once the event loop shows it.
void whenModalShows(std::function<void(QWidget*)> inspect)
{
    // Dialog calls block until the dialog closes, so the inspection has to be armed before the
    // call and run from the nested event loop. Code placed after the call would come too late to
    // press a button.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The function returns long before the timer fires, so INSPECT is captured by value. Ticks
    // that find no visible modal widget do nothing and wait for the next one.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            // Stopped before INSPECT runs, because key and mouse events sent from there may let
            // another tick through and inspect the same dialog twice. The timer is emitting its
            // own signal at this point, hence deleteLater and not delete.
            timer->stop();
            timer->deleteLater();
            inspect(modal);
        }
    });
    timer->start();
}

} // namespace

class Sender : public QObject
{
    Q_OBJECT
signals:
    // Carries a value although Receiver::Click takes none, so connecting the two also covers a
    // handler with fewer parameters than the signal.
    void fired(int value);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    // Shows how far the handler got: each call adds "before", and "after" would appear if the
    // throw did not end it.
    QStringList steps;
    void Click()
    {
        steps << QStringLiteral("before");
        throw EDatabaseError(QStringLiteral("TableLista: Field 'Nome' must have a value"));
        steps << QStringLiteral("after"); // never reached: the exception ends the handler
    }
};

// A widget whose key handler fails, to reach the application's backstop.
class FailingWidget : public QWidget
{
protected:
    // No signal is involved, so this exception does not pass through a handler made with
    // TApplication::Connect; it has to be caught where the application delivers events. It is also
    // a plain std::runtime_error and not a database error.
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Key refused"); }
};

// Forms the classic way: the first one becomes the main form, the viewer shows itself after a failing creation
// handler.
class MainForm : public QWidget
{
public:
    explicit MainForm(QWidget* parent = nullptr)
        : QWidget(parent)
    { }
    // How many more closes to refuse. The check compares first and decrements afterwards: with 1,
    // the first close is ignored and leaves 0; the second finds 0, stays accepted and leaves -1.
    int refusals = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Refuses the first close, as a window with a change that cannot be posted does.
        if (refusals-- > 0)
            event->ignore();
    }
};

class ViewerForm;
// Filled by CreateForm and read by FormCreate, which compares it with its own address. It is
// declared ahead of the class because that handler needs the name.
ViewerForm* Viewer = nullptr;

class ViewerForm : public QWidget
{
public:
    explicit ViewerForm(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        // Set in the constructor, so the wish to be visible is already there when CreateForm goes
        // on to the creation handler and then shows the form.
        setProperty(TApplication::VisibleProperty, true);
    }
    // Both flags start with the value the test does not want, so a creation handler that is not
    // called at all fails the test too.
    bool referenceSetBeforeCreate = false;
    bool visibleDuringCreate = true;
    void FormCreate()
    {
        // What the test reads later is stored before the throw, since nothing after it would run.
        referenceSetBeforeCreate = Viewer == this;
        visibleDuringCreate = isVisible();
        throw EDatabaseError(QStringLiteral("TableLista: Table does not exist"));
    }
};

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxShown();
    void connectCatches();
    void connectPassesArguments();
    void notifyCatches();
    void createFormAndRun();
    void confirmDelete_data();
    void confirmDelete();
    void askPassword();
    void openWithPassword();
    void applyComponentSettings();
    void applyComponentSettingsErrors_data();
    void applyComponentSettingsErrors();
};

void TestApplication::errorBoxText_data()
{
    // The rows pin down one rule: a full stop is added when the last character's code is above
    // that of the full stop, 0x2E. So '/' (0x2F), '1' (0x31), '?' (0x3F) and ']' (0x5D) get one,
    // while '!' (0x21), ')' (0x29), '-' (0x2D) and the full stop itself do not.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Table does not exist"
                            << "Table does not exist.";
    QTest::newRow("accented letter") << QString::fromUtf8("Record già bloccato")
                                     << QString::fromUtf8("Record già bloccato.");
    // The euro sign is U+20AC, which does not fit in eight bits; it still has to count as above
    // the full stop.
    QTest::newRow("beyond one byte") << QString::fromUtf8("Errore €") << QString::fromUtf8("Errore €.");
    QTest::newRow("digit") << "Error 1"
                           << "Error 1.";
    QTest::newRow("question mark") << "Delete record?"
                                   << "Delete record?.";
    QTest::newRow("closing square bracket") << "Key violation [Nome]"
                                            << "Key violation [Nome].";
    QTest::newRow("slash, just above the full stop") << "a/"
                                                     << "a/.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("closing parenthesis") << "Locked (by another user)"
                                         << "Locked (by another user)";
    QTest::newRow("double quote") << "Field \"Nome\""
                                  << "Field \"Nome\"";
    QTest::newRow("single quote") << "Field 'Nome'"
                                  << "Field 'Nome'";
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("space") << "Trailing "
                           << "Trailing ";
    QTest::newRow("line break") << "Two lines\n"
                                << "Two lines\n";
    // There is no last character to look at, and the text must stay empty and not become a lone
    // full stop.
    QTest::newRow("empty") << ""
                           << "";
}

void TestApplication::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
    // The box itself shows the same text.
    ErrorBoxRecorder recorder;
    // The recorder takes the text in place of a dialog; without one in scope this call would wait
    // for somebody to press OK.
    ShowErrorBox(message);
    QCOMPARE(recorder.texts, QStringList{shown});
}

void TestApplication::errorBoxShown()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Owner"));
    window.show();
    window.activateWindow();
    // The last check expects the focus to come back to this window, which means something only if
    // the window was active before the box opened.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QString caption;
    QString text;
    // No icon or button count is -1, so these values survive, and fail the comparisons below, if
    // the inspection does not run.
    int icon = -1;
    int buttons = -1;
    Qt::WindowModality modality = Qt::NonModal;
    QString accessible;
    // Capturing locals by reference works here because ShowErrorBox does not return until the box
    // is closed, and closing it is the last thing the inspection does.
    whenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        accessible = accessibleSummary(box);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        modality = box->windowModality();
        QVERIFY(!window.isEnabled() || QApplication::activeModalWidget() == box);
        // Ends the box's own event loop and so lets ShowErrorBox return. Everything to be checked
        // is read before this.
        box->button(QMessageBox::Ok)->click();
    });
    ShowErrorBox(QStringLiteral("Table does not exist"));
    QCOMPARE(caption, QStringLiteral("Pennadex"));
    QCOMPARE(text, QStringLiteral("Table does not exist."));
    QCOMPARE(icon, int(QMessageBox::Critical));
    QCOMPARE(buttons, 1);
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(accessible, QStringLiteral("alert|Pennadex|Table does not exist."));
    // The window system hands activation back in its own time after the box closes, so this is
    // polled and not compared once.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &window, 60000);
}

void TestApplication::connectCatches()
{
    ErrorBoxRecorder recorder;
    Sender sender;
    Receiver receiver;
    TApplication::Connect(&sender, &Sender::fired, &receiver, &Receiver::Click);
    emit sender.fired(1);
    // The second signal shows that the connection survives an exception: the handler runs again
    // and a second box appears.
    emit sender.fired(2);
    QCOMPARE(receiver.steps, (QStringList{"before", "before"}));
    QCOMPARE(
        recorder.texts,
        (QStringList{"TableLista: Field 'Nome' must have a value.", "TableLista: Field 'Nome' must have a value."}));
}

void TestApplication::connectPassesArguments()
{
    ErrorBoxRecorder recorder;
    Sender sender;
    // A plain object serves as the receiver that a lambda connection needs; it has no slots of its
    // own.
    QObject context;
    QList<int> seen;
    TApplication::Connect(&sender, &Sender::fired, &context, [&seen](int value) {
        seen << value;
        if (value < 0)
            throw std::runtime_error("Negative");
    });
    emit sender.fired(3);
    // The value is stored before the throw, so -1 appears in the list. The 4 that follows proves
    // that a failure does not stop later calls, and there is one error text for the one negative
    // value.
    emit sender.fired(-1);
    emit sender.fired(4);
    QCOMPARE(seen, (QList<int>{3, -1, 4}));
    QCOMPARE(recorder.texts, QStringList{"Negative."});
}

void TestApplication::notifyCatches()
{
    ErrorBoxRecorder recorder;
    FailingWidget widget;
    widget.show();
    QTest::keyClick(&widget, Qt::Key_A);
    // A second key checks that the application still delivers events after the first exception.
    QTest::keyClick(&widget, Qt::Key_B);
    QCOMPARE(recorder.texts, (QStringList{"Key refused.", "Key refused."}));
}

void TestApplication::createFormAndRun()
{
    ErrorBoxRecorder recorder;
    MainForm* main = nullptr;
    // The form's class comes from the pointer's type, and the new form is stored in that pointer.
    Application->CreateForm(main);
    QVERIFY(main);
    QCOMPARE(Application->MainForm(), main);
    QVERIFY(!main->isVisible()); // the message loop shows it

    Application->CreateForm(Viewer);
    QVERIFY(Viewer);
    QVERIFY(Viewer->referenceSetBeforeCreate);
    QVERIFY(!Viewer->visibleDuringCreate);
    QVERIFY(Viewer->isVisible()); // creation went on after the error
    QCOMPARE(recorder.texts, QStringList{"TableLista: Table does not exist."});
    // A form created later does not take over as the main form.
    QCOMPARE(Application->MainForm(), main);

    // Closing the main form ends the loop, even with the viewer still open; a refused close does not.
    main->refusals = 1;
    bool shownByRun = false;
    // Queued before Run, so it fires once the loop turns; finding the form visible then proves
    // that Run showed it.
    QTimer::singleShot(0, main, [main, &shownByRun] {
        shownByRun = main->isVisible();
        main->close();
        // The second close waits for another turn of the loop. Had the refused close ended the
        // loop, this would not run, the form would stay visible and the check after Run would
        // fail.
        QTimer::singleShot(0, main, [main] {
            QVERIFY(main->isVisible());
            main->close();
        });
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // An exit code of 99 makes the comparison with 0 fail, so a loop that hangs ends as a failed
    // test.
    connect(&failsafe, &QTimer::timeout, Application, [] { Application->exit(99); });
    failsafe.start(60000); // only when the loop does not end at all
    QCOMPARE(Application->Run(), 0);
    QVERIFY(shownByRun);
    QVERIFY(!main->isVisible());
    QVERIFY(Viewer->isVisible());
}

void TestApplication::confirmDelete_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Enter takes the default, OK") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << false;
}

void TestApplication::confirmDelete()
{
    QFETCH(int, key);
    QFETCH(bool, answer);
    QString caption;
    QString text;
    int icon = -1;
    QStringList buttons;
    QString accessible;
    whenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        accessible = accessibleSummary(box);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // The order of dialog buttons depends on the platform's style, so they are sorted before
        // being compared.
        buttons.sort();
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("OK"));
        // The answer is given by key and not by clicking a button, since the default and the Esc
        // handling are what the rows are about.
        QTest::keyClick(box, Qt::Key(key));
    });
    QCOMPARE(ConfirmDelete(), answer);
    QCOMPARE(caption, QStringLiteral("Confirm"));
    QCOMPARE(text, QStringLiteral("Delete record?"));
    QCOMPARE(icon, int(QMessageBox::Question));
    QCOMPARE(buttons, (QStringList{"Cancel", "OK"}));
    QCOMPARE(accessible, QStringLiteral("alert|Confirm|Delete record?"));
}

void TestApplication::askPassword()
{
    QString caption;
    QString accessible;
    whenModalShows([&](QWidget* modal) {
        caption = modal->windowTitle();
        accessible = accessibleSummary(modal);
        auto* edit = modal->findChild<QLineEdit*>();
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), QStringLiteral("Password"));
        QTest::keyClicks(edit, QStringLiteral("segreto"));
        // Return inside the field must also accept the dialog; otherwise AskPassword would go on
        // waiting.
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(AskPassword(QStringLiteral("Contatti.DB")), std::optional<QString>(QStringLiteral("segreto")));
    QCOMPARE(caption, QStringLiteral("Enter password"));
    // The caption is the one the data-access layer's dialog has always had; the rest speaks Italian.
    QCOMPARE(accessible, QStringLiteral("dialog|Enter password|Password della tabella Contatti.DB:"));

    whenModalShows([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    // Cancel gives no value at all, which differs from an empty password.
    QCOMPARE(AskPassword(QStringLiteral("Contatti.DB")), std::nullopt);
}

// A protected table asks for its password until one fits; Cancel lets the engine's refusal through.
void TestApplication::openWithPassword()
{
    const QString sample = QStringLiteral(PENNADEX_SHARED_TESTDATA "/paradox/samples/encrypt/encrypted.db");
    if (!QFile::exists(sample))
        QSKIP("shared/testdata is not available: no protected table to open");
    QTemporaryDir dir;
    // The test opens a copy in a temporary directory, so the shared sample stays as it is.
    QVERIFY(QFile::copy(sample, dir.filePath(QStringLiteral("encrypted.db"))));
    const QString previous = QDir::currentPath();
    // The table is named without a directory and the expected message says "./encrypted.db", so
    // both depend on the current directory. It is put back before the last checks.
    QDir::setCurrent(dir.path());
    TTable table;
    table.SetTableName(QStringLiteral("encrypted.db"));

    QStringList asked;
    AskPasswordHook() = [&asked](const QString& tableName) -> std::optional<QString> {
        asked << tableName;
        return std::nullopt;
    };
    QString refusal;
    try {
        OpenWithPassword(table);
    } catch (const paradox::Error& error) {
        refusal = QString::fromUtf8(error.what());
    }
    QCOMPARE(refusal,
             QStringLiteral("Insufficient table rights for operation. Password required.\nFile: ./encrypted.db"));
    // One question in all: a cancelled prompt is not repeated.
    QCOMPARE(asked, QStringList{"encrypted.db"});
    QVERIFY(!table.Active());

    // The first password is wrong and the second fits. An empty list at the end proves that
    // exactly two questions were asked.
    QStringList answers = {"sbagliata", "123"};
    AskPasswordHook() = [&answers](const QString&) -> std::optional<QString> { return answers.takeFirst(); };
    OpenWithPassword(table);
    // The hook refers to the local list of answers, so it must be cleared before this function
    // returns.
    AskPasswordHook() = nullptr;
    QDir::setCurrent(previous);
    QVERIFY(table.Active());
    QVERIFY(answers.isEmpty());
    QCOMPARE(table.Fields(1)->FieldName(), QStringLiteral("Text"));
}

void TestApplication::applyComponentSettings()
{
    QWidget form;
    form.setObjectName(QStringLiteral("FormLista"));
    auto* table = new TTable(&form);
    table->setObjectName(QStringLiteral("TableLista"));
    auto* source = new TDataSource(&form);
    source->setObjectName(QStringLiteral("DataSourceLista"));
    // As a window definition holds them: strings, whatever their property's type.
    form.setProperty("TableLista.DatabaseName", QStringLiteral("..\\Pennadex"));
    form.setProperty("TableLista.TableName", QStringLiteral("PennadexParadox.DB"));
    // The setting takes a set in brackets here and a bare flag name further down. The second value
    // replaces the first, so foNoPartialCompare is gone after the second call.
    form.setProperty("TableLista.FilterOptions", QStringLiteral("[foCaseInsensitive, foNoPartialCompare]"));
    form.setProperty("TableLista.ReadOnly", true);
    // An object property is given by name and resolved to the component of that name on the form.
    form.setProperty("DataSourceLista.DataSet", QStringLiteral("TableLista"));
    form.setProperty("Visible", true); // not a component setting: left alone
    ApplyComponentSettings(&form);
    QCOMPARE(table->DatabaseName(), QStringLiteral("..\\Pennadex"));
    QCOMPARE(table->TableName(), QStringLiteral("PennadexParadox.DB"));
    QCOMPARE(table->FilterOptions(), TTable::foCaseInsensitive | TTable::foNoPartialCompare);
    QVERIFY(table->ReadOnly());
    QCOMPARE(source->DataSet(), table);

    form.setProperty("TableLista.FilterOptions", QStringLiteral("foCaseInsensitive"));
    // The same property was a real bool above and is text here; the text has to be read as a
    // value, not merely found to be non-empty.
    form.setProperty("TableLista.ReadOnly", QStringLiteral("false"));
    ApplyComponentSettings(&form);
    QCOMPARE(table->FilterOptions(), TTable::TFilterOptions(TTable::foCaseInsensitive));
    QVERIFY(!table->ReadOnly());
}

void TestApplication::applyComponentSettingsErrors_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown component") << QByteArray("TableX.TableName") << "a.DB"
                                       << "FormLista: component 'TableX' not found";
    QTest::newRow("unknown property") << QByteArray("TableLista.Tablename2") << "a.DB"
                                      << "FormLista: TableLista has no property Tablename2";
    QTest::newRow("unknown flag") << QByteArray("TableLista.FilterOptions") << "foWhatever"
                                  << "FormLista: 'foWhatever' is not a value of TableLista.FilterOptions";
    QTest::newRow("unknown target") << QByteArray("DataSourceLista.DataSet") << "TableY"
                                    << "FormLista: component 'TableY' not found";
    // The named component exists but is a data source and not a data set, so the lookup succeeds
    // and the assignment is what fails.
    QTest::newRow("target of the wrong kind") << QByteArray("DataSourceLista.DataSet") << "DataSourceLista"
                                              << "FormLista: 'DataSourceLista' cannot be assigned to "
                                                 "DataSourceLista.DataSet";
}

void TestApplication::applyComponentSettingsErrors()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QWidget form;
    form.setObjectName(QStringLiteral("FormLista"));
    (new TTable(&form))->setObjectName(QStringLiteral("TableLista"));
    (new TDataSource(&form))->setObjectName(QStringLiteral("DataSourceLista"));
    form.setProperty(setting.constData(), value);
    try {
        ApplyComponentSettings(&form);
        // Reached when no exception came. QFAIL normally records the failure and returns, so the
        // handler below does not mistake it for the expected error.
        QFAIL("the setting was accepted");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

int main(int argc, char** argv)
{
    // Widgets need an application object, and it has to be this class, whose catching of
    // exceptions the tests rely on.
    TApplication app(argc, argv);
    // The error box uses this title as its caption, which errorBoxShown compares.
    app.SetTitle(QStringLiteral("Pennadex"));
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestApplication.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The windows in Italian and the small courtesies of a desktop program, on the real windows offscreen: Qt's own
// dialogs and menus through the Italian catalogue built into the program, the contacts library's warnings and errors
// and the system's errors in Italian, the export's dialog in the documents folder and then where the last export
// went, the program's icon on every window, About closed from the keyboard, and a closed viewer's cells not showing
// to screen readers.
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "data/ContactTransfer.h"
#include "dataset/Table.h"
#include "forms/About.h"
#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "tests/support/ContactTables.h"
#include "tests/support/ViewerSession.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Runs ACTION on the next modal window that opens (polled, as a modal's own loop keeps the caller waiting).
void whenModalShows(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

QStringList texts(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* action : actions) {
        if (!action->isSeparator())
            names << action->text().remove(u'&').section(u'\t', 0, 0);
    }
    return names;
}

QStringList labelTexts(QWidget* window)
{
    QStringList names;
    for (auto* label : window->findChildren<QLabel*>())
        names << label->text().remove(u'&');
    for (auto* button : window->findChildren<QAbstractButton*>())
        names << button->text().remove(u'&');
    return names;
}

} // namespace

class TestWindowsItalian : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void qtMenusAndDialogs();
    void fileDialogOfTheExport();
    void importMessages_data();
    void importMessages();
    void systemErrorInTheErrorBox();
    void everyWindowHasTheIcon();
    void aboutClosesFromTheKeyboard_data();
    void aboutClosesFromTheKeyboard();
    void closedViewerIsNotShowing();

private:
    void startSearchBar();
    QString tablePath() const { return m_root->filePath(QStringLiteral("Pennadex/PennadexParadox.DB")); }

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_errors;
};

void TestWindowsItalian::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(enterViewerFolder(*m_root));
    if (QByteArray(QTest::currentTestFunction()) != "systemErrorInTheErrorBox")
        fixture::createTable(
            tablePath(), fixture::contactFields(), {{"Mario", "Rossi", "06 111"}, {"Anna", "Bianchi", "06 222"}});
    m_errors.clear();
    ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
}

void TestWindowsItalian::cleanup()
{
    ErrorBoxHook() = nullptr;
    AskSaveFileNameHook() = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TFormAbout*>(window))
            delete window;
    }
    FormAbout = nullptr;
    closeViewerWindows();
    m_root.reset();
}

void TestWindowsItalian::startSearchBar()
{
    Application->CreateForm(FormPennadex);
    QVERIFY(FormPennadex);
    FormPennadex->show();
    FormPennadex->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FormPennadex));
}

// The text boxes' context menu and the message boxes' buttons come from Qt's Italian catalogue.
void TestWindowsItalian::qtMenusAndDialogs()
{
    startSearchBar();
    std::unique_ptr<QMenu> menu(FormPennadex->EditCerca->createStandardContextMenu());
    QCOMPARE(texts(menu->actions()),
             (QStringList{"Annulla", "Rifai", "Taglia", "Copia", "Incolla", "Elimina", "Seleziona tutto"}));

    QStringList buttons;
    whenModalShows([&](QWidget* modal) {
        buttons = labelTexts(modal);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QMessageBox::question(FormPennadex, QStringLiteral("Pennadex"), QStringLiteral("Domanda"));
    QVERIFY2(buttons.contains(QStringLiteral("Sì")) && buttons.contains(QStringLiteral("No")),
             qPrintable(buttons.join(u'|')));
}

// The export's file dialog speaks Italian, opens in the documents folder, asks in Italian before replacing a file,
// and opens next time where the last export went.
void TestWindowsItalian::fileDialogOfTheExport()
{
    const QString home = m_root->filePath(QStringLiteral("casa"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents")));
    qputenv("HOME", home.toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    const QString elsewhere = m_root->filePath(QStringLiteral("altrove"));
    QVERIFY(QDir().mkpath(elsewhere));
    QFile existing(elsewhere + QStringLiteral("/vecchio.vcf"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    startSearchBar();
    FormPennadex->ButtonLista->click();
    QVERIFY(FormLista);
    QStringList shown;
    QString folder;
    QString question;
    QStringList questionButtons;
    whenModalShows([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        shown = labelTexts(dialog);
        folder = dialog->directory().absolutePath();
        modal->grab().save(m_root->filePath(QStringLiteral("dialog.png")));
        // A name that exists: the dialog asks before replacing it.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(elsewhere + QStringLiteral("/vecchio.vcf"));
        whenModalShows([&](QWidget* box) {
            question = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
            questionButtons = labelTexts(box);
            QTest::keyClick(box, Qt::Key_Y, Qt::AltModifier); // "Sì"
            if (QApplication::activeModalWidget() == box)
                qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        QMetaObject::invokeMethod(dialog, "accept");
    });
    FormLista->ActionEsportaVCard3Triggered();
    QVERIFY2(shown.contains(QStringLiteral("Cerca in:")) && shown.contains(QStringLiteral("Nome del file:"))
                 && shown.contains(QStringLiteral("Salva")) && shown.contains(QStringLiteral("Annulla")),
             qPrintable(shown.join(u'|')));
    QCOMPARE(folder, home + QStringLiteral("/Documents"));
    QVERIFY2(question.contains(QStringLiteral("esiste già")), qPrintable(question));
    QVERIFY2(questionButtons.contains(QStringLiteral("Sì")), qPrintable(questionButtons.join(u'|')));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(elsewhere + QStringLiteral("/vecchio.vcf")).size() > 0, 60000);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));

    // The next export of the session starts where the last one went.
    QString suggested;
    AskSaveFileNameHook() = [&](const QString&, const QString& name, const QString&) {
        suggested = name;
        return QString();
    };
    FormLista->ActionEsportaCsvTriggered();
    QCOMPARE(suggested, elsewhere + QStringLiteral("/Contatti.csv"));
}

void TestWindowsItalian::importMessages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("error");
    QTest::newRow("vCard with a fax number and a second address")
        << "amici.vcf"
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carla Gialli\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neri;Gino;;;\r\nFN:Gino Neri\r\nTEL;TYPE=FAX:06 999\r\n"
                      "EMAIL:gino@example.org\r\nEMAIL:altro@example.org\r\nEND:VCARD\r\n")
        << QStringList{"scheda 2 (riga 5): il numero di fax 06 999 non è importato: la tabella non ha un campo dove "
                       "metterlo",
                       "scheda 2 (riga 5): l'indirizzo e-mail altro@example.org non è importato: e-mail contiene già "
                       "gino@example.org"}
        << QString();
    QTest::newRow("address book's CSV with a value too many and a pager")
        << "lista.csv"
        << QByteArray("First Name,Last Name,Pager Number\r\n"
                      "Gino,Neri,06 5,in più\r\n")
        << QStringList{"riga 2: il valore 4 \"in più\" non è importato: l'intestazione non ha una colonna dove "
                       "metterlo",
                       "riga 2: il numero di cercapersone 06 5 non è importato: la tabella non ha un campo dove "
                       "metterlo"}
        << QString();
    QTest::newRow("CSV named after the fields with a value too many")
        << "campi.csv"
        << QByteArray("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\nGino,Neri,,,,,,in più\r\n")
        << QStringList{} << "campi.csv, riga 2: 8 valori, ma l'intestazione nomina 7 campi";
    QTest::newRow("CSV with a quoted value not closed")
        << "rotto.csv" << QByteArray("Nome,Cognome\r\nGino,Neri\r\n\"Lia,Bo\r\n") << QStringList{}
        << "rotto.csv, riga 3: un valore tra virgolette non è chiuso";
    QTest::newRow("vCard of an unknown version")
        << "strana.vcf" << QByteArray("BEGIN:VCARD\r\nVERSION:9.9\r\nFN:X\r\nEND:VCARD\r\n") << QStringList{}
        << "strana.vcf, scheda 1 (riga 1): la versione vCard \"9.9\" non è tra quelle che Pennadex legge (2.1, 3.0, "
           "4.0)";
}

// What the contacts library says of a file reaches the windows in Italian, an error naming the file.
void TestWindowsItalian::importMessages()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, warnings);
    QFETCH(QString, error);
    const QString path = m_root->filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    TImportJob job(tablePath(), {path});
    QSignalSpy finished(&job, &TImportJob::Finished);
    job.StartPreview();
    QVERIFY(finished.wait(20'000));
    QCOMPARE(job.Error(), error);
    if (error.isEmpty()) {
        QStringList shown;
        for (qsizetype row = 0; row < job.Result().warnings.rows(); ++row)
            shown << job.Result().warnings.cell(row, 0);
        QCOMPARE(shown, warnings);
    }
}

// An operating-system error in the engine's message is described in Italian; the engine's own lines stay as the
// engine gives them.
void TestWindowsItalian::systemErrorInTheErrorBox()
{
    QVERIFY(QDir().mkpath(tablePath())); // a folder where the table should be
    startSearchBar();
    FormPennadex->ButtonLista->click();
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors.front(),
             QStringLiteral("Permission denied.\nÈ una directory\nFile: ../Pennadex/PennadexParadox.DB."));
}

// The search bar, a viewer, About and the dialogs carry the program's icon.
void TestWindowsItalian::everyWindowHasTheIcon()
{
    startSearchBar();
    FormPennadex->ButtonLista->click();
    FormPennadex->ButtonAbout->click();
    QVERIFY(FormLista && FormAbout);
    QList<QWidget*> windows{FormPennadex, FormLista, FormAbout};
    std::optional<qint64> dialogIcon;
    whenModalShows([&](QWidget* modal) {
        dialogIcon = modal->windowIcon().isNull() ? 0 : modal->windowIcon().cacheKey();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    AskPassword(QStringLiteral("PennadexParadox.DB"));
    QVERIFY(dialogIcon);
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(48, 48)));
    QCOMPARE(*dialogIcon, QApplication::windowIcon().cacheKey());
    for (QWidget* window : windows)
        QCOMPARE(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

void TestWindowsItalian::aboutClosesFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestWindowsItalian::aboutClosesFromTheKeyboard()
{
    QFETCH(int, key);
    startSearchBar();
    FormPennadex->ButtonAbout->click();
    QPointer<TFormAbout> about = FormAbout;
    QVERIFY(about);
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!about->isVisible(), 60000);
    QVERIFY(about); // closed means hidden
    QVERIFY(FormPennadex->isVisible());
}

// Screen readers find the cells of a viewer showing while it is open, and no longer once it is closed (it stays
// alive, hidden).
void TestWindowsItalian::closedViewerIsNotShowing()
{
    startSearchBar();
    FormPennadex->ButtonLista->click();
    TFormLista* viewer = FormLista;
    QVERIFY(viewer && QTest::qWaitForWindowExposed(viewer));
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(viewer->DBGrid1);
    QVERIFY(grid && grid->tableInterface());
    const auto cellShowing = [grid] {
        QAccessibleInterface* cell = grid->tableInterface()->cellAt(0, 0);
        return cell && !cell->state().invisible;
    };
    QVERIFY(cellShowing());
    QVERIFY(viewer->close());
    QVERIFY(!viewer->isVisible());
    QVERIFY(grid->state().invisible);
    QVERIFY(!cellShowing());
}

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TestWindowsItalian test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestWindowsItalian.moc"

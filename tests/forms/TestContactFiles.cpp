// SPDX-License-Identifier: GPL-3.0-or-later
// Contact files in and out of the windows, driven for real on the offscreen platform: files dropped on the search bar
// or a viewer open the import window, whose three choices end in the table; a long import shows its progress and
// stops; the grid's context menu writes the viewer's records to a file.
#include "contacts/Import.h"
#include "contacts/sync/State.h"
#include "controls/Application.h"
#include "controls/DBGrid.h"
#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"
#include "data/ContactTransfer.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "forms/ImportaContatti.h"
#include "forms/Pennadex.h"
#include "forms/PennadexPrincipale.h"
#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"
#include "tests/support/ViewerSession.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(TImportJob::Point)

namespace {

// Nome, Cognome, Telefono, TelefonoCell, e-mail, Note, TelefonoAltro: the table's order.
const QList<QStringList> fixtureContacts = {
    {"Mario", "Rossi", "0612345", "3331234567", "mario@example.org", "", ""},
    {"ROSA", "Bianchi", "0298765", "", "", "vicina; \"di casa\"", ""},
    {"Luca", "Marrosu", "070111", "3471112222", "luca@example.org", "", "333999"},
    {"Anna", "Verdi", "333000", "", "ros@example.org", "collega", ""},
};

const QString header = QStringLiteral("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n");

// Every record of the table at PATH, each value as text, in table order.
QList<QStringList> records(const QString& path, const std::vector<std::string>& passwords = {})
{
    paradox::OpenOptions open;
    open.passwords = passwords;
    auto table = paradox::Table::open(path.toStdString(), open);
    QList<QStringList> rows;
    for (auto row = table->first(); row; row = table->next(*row)) {
        QStringList cells;
        for (const paradox::Value& value : table->values(table->record(*row)))
            cells << (paradox::isBlank(value) ? QString() : QString::fromStdString(std::get<std::string>(value)));
        rows << cells;
    }
    return rows;
}

// Sends the drag of FILES (as file URLs) onto TARGET: enter, move, and, when the drag is accepted, the drop. True
// when the drag was accepted.
bool dropFiles(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QList<QUrl> fileUrls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

// Every row of the model VIEW shows, each as its cells' texts; the rows a view fetches as it is scrolled fetched
// first.
QList<QStringList> rows(const QAbstractItemView* view)
{
    QAbstractItemModel* model = view->model();
    while (model->canFetchMore({}))
        model->fetchMore({});
    QList<QStringList> texts;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        texts << cells;
    }
    return texts;
}

// The first cell of each row.
QStringList lines(const QAbstractItemView* view)
{
    QStringList texts;
    for (const QStringList& row : rows(view))
        texts << row.value(0);
    return texts;
}

QStringList columnTitles(const QAbstractItemView* view)
{
    QStringList titles;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        titles << view->model()->headerData(column, Qt::Horizontal).toString();
    return titles;
}

// The page WINDOW ends on, saying how the import ended; nullptr while it is on another.
QWidget* endPage(TFormImporta* window)
{
    QWidget* page = window->StackImporta->currentWidget();
    return page->objectName() == QLatin1String("PageEsito") ? page : nullptr;
}

// Waits until the import in WINDOW has ended: the window on its last page, or closed. Its last word then, or
// nothing.
QString waitForTheEnd(const QPointer<TFormImporta>& window)
{
    if (!QTest::qWaitFor([&] { return !window || (window->isVisible() && endPage(window)); }, 60000) || !window)
        return {};
    auto* word = window->findChild<QLabel*>(QStringLiteral("LabelEsito"));
    return word ? word->text() : QString();
}

// Presses Enter in WINDOW as the keyboard does: the key goes to the control that has the focus.
void pressEnter(QWidget* window)
{
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_Return);
}

// Holds the import job at each of POINTS in turn (at the first on its COUNT-th arrival there), so that the test acts
// at that moment; it lets the job go on to the next when told to. Once destroyed it never holds the job, and a held
// job goes on by itself after a minute, so that a test that fails while holding leaves nothing stuck.
class JobHold
{
public:
    explicit JobHold(QList<TImportJob::Point> points, int count = 1)
        : m_gate(std::make_shared<Gate>())
    {
        m_gate->points = std::move(points);
        TImportJob::PauseHook() = [gate = m_gate, count](TImportJob::Point at) {
            // Called on the job's thread only.
            if (gate->open || gate->next >= gate->points.size() || at != gate->points[gate->next]
                || (gate->next == 0 && ++gate->arrivals < count))
                return;
            ++gate->next;
            gate->reached.release();
            gate->go.tryAcquire(1, 60000);
        };
    }
    ~JobHold()
    {
        m_gate->open = true;
        m_gate->go.release(int(m_gate->points.size()));
    }
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;

    // True while the job waits at a point.
    bool reached() const { return m_gate->reached.available() > 0; }
    // Waits, without handling any event, until the job waits at a point; false after a minute.
    bool waitReached()
    {
        if (!m_gate->reached.tryAcquire(1, 60000))
            return false;
        m_gate->reached.release();
        return true;
    }
    // Lets the job waiting at a point go on.
    void letGo()
    {
        m_gate->reached.acquire();
        m_gate->go.release();
    }

private:
    struct Gate
    {
        QList<TImportJob::Point> points;
        qsizetype next = 0;
        int arrivals = 0;
        std::atomic<bool> open{false};
        QSemaphore reached;
        QSemaphore go;
    };
    std::shared_ptr<Gate> m_gate;
};

// The contact number I of those numberedContacts writes, field by field.
QStringList numberedContact(int i)
{
    return {QStringLiteral("Nome%1").arg(i),
            QStringLiteral("Cognome%1").arg(i),
            QStringLiteral("06%1").arg(i),
            "",
            "",
            "una nota",
            ""};
}

// A CSV file's text of COUNT contacts of the table's fields, "Nome1,Cognome1,..." on, each REPEATS times in a row.
QByteArray numberedContacts(int count, int repeats = 1)
{
    QByteArray bytes = header.toUtf8();
    for (int i = 1; i <= count; ++i) {
        for (int copy = 0; copy < repeats; ++copy)
            bytes += numberedContact(i).join(u',').toUtf8() + "\r\n";
    }
    return bytes;
}

// The texts the grid of VIEWER shows in its column COLUMN, top to bottom.
QStringList shownColumn(TFormLista* viewer, int column)
{
    QStringList texts;
    for (int row = 0; row < viewer->TableLista->RecordCountInBuffer(); ++row)
        texts << viewer->TableLista->DisplayText(row, column);
    return texts;
}

} // namespace

class TestContactFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropTargets_data();
    void dropTargets();
    void refusedDrags_data();
    void refusedDrags();
    void preview_data();
    void preview();
    void duplicatesScrolledToTheEnd();
    void choices_data();
    void choices();
    void choiceTakenOnce_data();
    void choiceTakenOnce();
    void jobStartsOnce();
    void severalFilesInOne();
    void viewerBeingEdited();
    void stop_data();
    void stop();
    void whileCommitting_data();
    void whileCommitting();
    void closedWhileRunning_data();
    void closedWhileRunning();
    void importError();
    void protectedTable();

    void contextMenu_data();
    void contextMenu();
    void exportFiles_data();
    void exportFiles();
    void exportError();

private:
    QString tablePath() const { return m_root->filePath(QStringLiteral("Pennadex/PennadexParadox.DB")); }
    QString writeFile(const QString& name, const QByteArray& bytes);
    void startSearchBar();
    // Drops FILES on the list viewer and waits for the import window to offer its choice.
    void dropAndWaitForChoice(const QStringList& files);

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_errors;
};

void TestContactFiles::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("work")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("Pennadex")));
    QVERIFY(QDir::setCurrent(m_root->filePath(QStringLiteral("work"))));
    paradox::Table::create(tablePath().toStdString(), fixture::contactTableDesign());
    {
        auto table = paradox::Table::open(tablePath().toStdString());
        for (const QStringList& contact : fixtureContacts) {
            std::vector<paradox::Value> values;
            for (const QString& cell : contact)
                values.push_back(cell.isEmpty() ? paradox::Value{} : paradox::Value{cell.toStdString()});
            table->insert(values);
        }
    }
    m_errors.clear();
    ErrorBoxHook() = [this](const QString& message) { m_errors << message; };
}

void TestContactFiles::cleanup()
{
    ErrorBoxHook() = nullptr;
    AskSaveFileNameHook() = nullptr;
    // Every import window, on screen or hidden and waiting for its job to end: deleting it ends its job.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TFormImporta*>(window))
            delete window;
    }
    TImportJob::PauseHook() = nullptr; // once no job runs
    closeViewerWindows();
    m_root.reset();
}

QString TestContactFiles::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(m_root->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

void TestContactFiles::startSearchBar()
{
    Application->CreateForm(FormPennadex);
    QVERIFY(FormPennadex);
    FormPennadex->show();
}

void TestContactFiles::dropAndWaitForChoice(const QStringList& files)
{
    startSearchBar();
    FormPennadex->ButtonLista->click();
    QVERIFY(FormLista);
    QVERIFY(dropFiles(FormLista, fileUrls(files)));
    QVERIFY(FormImporta);
    QTRY_VERIFY2_WITH_TIMEOUT(FormImporta && FormImporta->isVisible()
                                  && FormImporta->StackImporta->currentWidget() == FormImporta->PageScelta,
                              qPrintable(m_errors.join(u'\n')),
                              60000);
}

void TestContactFiles::dropTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("search bar") << "bar";
    QTest::newRow("search bar's text box") << "text box";
    QTest::newRow("list viewer") << "list";
    QTest::newRow("search viewer") << "search";
}

// Wherever the file is dropped, the import window reads it and offers its choice.
void TestContactFiles::dropTargets()
{
    QFETCH(QString, target);
    const QString file
        = writeFile(QStringLiteral("nuovi.csv"), (header + QStringLiteral("Gino,Neri,,,,,\r\n")).toUtf8());
    startSearchBar();
    QWidget* on = FormPennadex;
    if (target == QLatin1String("text box")) {
        on = FormPennadex->EditCerca;
    } else if (target == QLatin1String("list")) {
        FormPennadex->ButtonLista->click();
        on = FormLista;
    } else if (target == QLatin1String("search")) {
        FormPennadex->EditCerca->setText(QStringLiteral("ros"));
        FormPennadex->ButtonCerca->click();
        on = FormLista->DBGrid1;
    }
    // A drop on the grid reaches the viewer, the nearest window that takes drops.
    while (!on->acceptDrops())
        on = on->parentWidget();
    QVERIFY(dropFiles(on, fileUrls({file})));
    QVERIFY(FormImporta);
    QTRY_VERIFY_WITH_TIMEOUT(
        FormImporta->isVisible() && FormImporta->StackImporta->currentWidget() == FormImporta->PageScelta, 60000);
    QCOMPARE(FormImporta->LabelRiepilogo->text(), QStringLiteral("Sarà aggiunto 1 contatto."));
    QVERIFY(m_errors.isEmpty());
}

void TestContactFiles::refusedDrags_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("remote");
    QTest::newRow("text file") << QStringList{"note.txt"} << false;
    QTest::newRow("no extension") << QStringList{"contatti"} << false;
    QTest::newRow("a contact file and another") << QStringList{"a.vcf", "b.pdf"} << false;
    QTest::newRow("not a local file") << QStringList{"a.vcf"} << true;
}

// A drag of anything but local contact files is refused, on the bar, its text box and a viewer alike.
void TestContactFiles::refusedDrags()
{
    QFETCH(QStringList, names);
    QFETCH(bool, remote);
    QList<QUrl> urls;
    for (const QString& name : names) {
        const QString path = writeFile(name, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\nEND:VCARD\r\n");
        urls << (remote ? QUrl(QStringLiteral("https://example.org/") + name) : QUrl::fromLocalFile(path));
    }
    startSearchBar();
    FormPennadex->ButtonLista->click();
    for (QWidget* target : {static_cast<QWidget*>(FormPennadex),
                            static_cast<QWidget*>(FormPennadex->EditCerca),
                            static_cast<QWidget*>(FormLista)}) {
        QVERIFY2(!dropFiles(target, urls), qPrintable(target->objectName()));
        QVERIFY(!FormImporta);
    }
    QCOMPARE(FormPennadex->EditCerca->text(), QString());
}

void TestContactFiles::preview_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("warnings"); // each the start of one warning, in order
    QTest::addColumn<QList<QStringList>>("duplicates"); // every field of each
    QTest::addColumn<QString>("defaultButton"); // the choice Enter takes

    const QByteArray longNote = QByteArray(120, 'n');
    QTest::newRow("vCards: one already there, one with an address, one cut")
        << QStringList{"amici.vcf"}
        << QList<QByteArray>{"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nFN:Mario Rossi\r\n"
                             "TEL;TYPE=HOME:0612345\r\nTEL;TYPE=CELL:3331234567\r\nEMAIL:mario@example.org\r\n"
                             "END:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gialli;Carla;;;\r\nFN:Carla Gialli\r\n"
                             "ADR;TYPE=HOME:;;Via Roma 1;Milano;;20100;Italia\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Blu;Piero;;;\r\nFN:Piero Blu\r\nNOTE:"
                             + longNote + "\r\nEND:VCARD\r\n"}
        << QStringLiteral("Saranno aggiunti 3 contatti. Di questi, 1 è già presente nella rubrica.")
        << QStringList{"scheda 2 (riga 9): ADR ",
                       "scheda 3 (riga 15): Note è lungo 120 caratteri e il campo ne contiene 100"}
        << QList<QStringList>{fixtureContacts[0]} << "ButtonAggiungiNuovi";
    QTest::newRow("CSV named after the fields, nothing there yet")
        << QStringList{"nuovi.csv"} << QList<QByteArray>{(header + "Gino,Neri,,,,,\r\nLia,Bo,1,,,,\r\n").toUtf8()}
        << QStringLiteral("Saranno aggiunti 2 contatti.") << QStringList{} << QList<QStringList>{}
        << "ButtonAggiungiTutti";
    QTest::newRow("TSV repeating a contact of its own and one of the table")
        << QStringList{"doppi.tsv"}
        << QList<QByteArray>{"Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n"
                             "Gino\tNeri\t\t\t\t\t\nGino\tNeri\t\t\t\t\t\n"
                             "Anna\tVerdi\t333000\t\tros@example.org\tcollega\t\n"}
        << QStringLiteral("Saranno aggiunti 3 contatti. Di questi, 2 sono già presenti nella rubrica.") << QStringList{}
        << QList<QStringList>{{"Gino", "Neri", "", "", "", "", ""}, fixtureContacts[3]} << "ButtonAggiungiNuovi";
    QTest::newRow("two files, the second repeating the first")
        << QStringList{"uno.vcf", "due.csv"}
        << QList<QByteArray>{"BEGIN:VCARD\r\nVERSION:4.0\r\nN:Neri;Gino;;;\r\nFN:Gino Neri\r\n"
                             "ADR:;;Via Po 2;Torino;;;\r\nEND:VCARD\r\n",
                             (header + "Gino,Neri,,,,,\r\nLia,Bo,1,,,,\r\n").toUtf8()}
        << QStringLiteral("Saranno aggiunti 3 contatti. Di questi, 1 è già presente nella rubrica.")
        << QStringList{"uno.vcf, scheda 1 (riga 1): "} << QList<QStringList>{{"Gino", "Neri", "", "", "", "", ""}}
        << "ButtonAggiungiNuovi";
    // Each field in a column of its own: a note with commas is one cell, and a blank field keeps its place.
    QTest::newRow("a note with commas, twice")
        << QStringList{"virgole.csv"}
        << QList<QByteArray>{(header
                              + "Gino,,,,,\"vicina, di casa, al 3\",0611\r\nGino,,,,,\"vicina, di casa, al 3\","
                                "0611\r\n")
                                 .toUtf8()}
        << QStringLiteral("Saranno aggiunti 2 contatti. Di questi, 1 è già presente nella rubrica.") << QStringList{}
        << QList<QStringList>{{"Gino", "", "", "", "", "vicina, di casa, al 3", "0611"}} << "ButtonAggiungiNuovi";
    // Nothing new: "Aggiungi solo i nuovi" would add nothing, and adding them all again is not what Enter should do.
    QTest::newRow("every contact already there")
        << QStringList{"vecchi.csv"}
        << QList<QByteArray>{(header + "Anna,Verdi,333000,,ros@example.org,collega,\r\n").toUtf8()}
        << QStringLiteral("Sarà aggiunto 1 contatto. Di questi, 1 è già presente nella rubrica.") << QStringList{}
        << QList<QStringList>{fixtureContacts[3]} << "ButtonAnnulla";
    QTest::newRow("a file without contacts") << QStringList{"vuoto.csv"} << QList<QByteArray>{header.toUtf8()}
                                             << QStringLiteral("Non c'è alcun contatto da aggiungere.") << QStringList{}
                                             << QList<QStringList>{} << "ButtonAnnulla";
    // Counts as Italian writes them.
    QList<QStringList> repeated;
    for (int i = 1; i <= 1500; ++i)
        repeated << numberedContact(i);
    QTest::newRow("thousands") << QStringList{"migliaia.csv"} << QList<QByteArray>{numberedContacts(1500, 2)}
                               << QStringLiteral("Saranno aggiunti 3.000 contatti. Di questi, 1.500 sono già "
                                                 "presenti nella rubrica.")
                               << QStringList{} << repeated << "ButtonAggiungiNuovi";
}

// The window tells how many contacts the import adds, what it warns of and which are there already, every field of
// those in its column; Enter takes the choice that adds no contact twice.
void TestContactFiles::preview()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, summary);
    QFETCH(QStringList, warnings);
    QFETCH(QList<QStringList>, duplicates);
    QFETCH(QString, defaultButton);
    QStringList paths;
    for (int i = 0; i < names.size(); ++i)
        paths << writeFile(names[i], files[i]);
    dropAndWaitForChoice(paths);
    QCOMPARE(FormImporta->LabelRiepilogo->text(), summary);
    const QStringList shown = lines(FormImporta->ListAvvisi);
    QCOMPARE(shown.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(shown[i].startsWith(warnings[i]), qPrintable(shown[i]));
    QCOMPARE(FormImporta->ListAvvisi->isVisibleTo(FormImporta), !warnings.isEmpty());
    QCOMPARE(FormImporta->ListDoppioni->isVisibleTo(FormImporta), !duplicates.isEmpty());
    QCOMPARE(columnTitles(FormImporta->ListDoppioni),
             (QStringList{"Nome", "Cognome", "Telefono", "TelefonoCell", "e-mail", "Note", "TelefonoAltro"}));
    QCOMPARE(rows(FormImporta->ListDoppioni), duplicates);
    QCOMPARE(FormImporta->ButtonAggiungiTutti->isEnabled(), !summary.startsWith(QLatin1String("Non")));
    QCOMPARE(FormImporta->ButtonAggiungiNuovi->isEnabled(), defaultButton == QLatin1String("ButtonAggiungiNuovi"));
    for (QPushButton* button :
         {FormImporta->ButtonAggiungiTutti, FormImporta->ButtonAggiungiNuovi, FormImporta->ButtonAnnulla})
        QCOMPARE(button->isDefault(), button->objectName() == defaultButton);
    QCOMPARE(FormImporta->focusWidget()->objectName(), defaultButton);
    // Nothing is written before the user chooses.
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size());
    QVERIFY(m_errors.isEmpty());
}

// A long list of duplicates is there to its end: scrolled down, the view shows the last one.
void TestContactFiles::duplicatesScrolledToTheEnd()
{
    constexpr int count = 4000;
    dropAndWaitForChoice({writeFile(QStringLiteral("doppi.csv"), numberedContacts(count, 2))});
    QAbstractItemView* view = FormImporta->ListDoppioni;
    const QStringList last = numberedContact(count);
    QVERIFY(QTest::qWaitFor(
        [&] {
            view->scrollToBottom();
            const QAbstractItemModel* model = view->model();
            const QModelIndex bottom = view->indexAt(view->viewport()->rect().bottomLeft() - QPoint(0, 2));
            return !model->canFetchMore({}) && bottom.row() == count - 1;
        },
        60000));
    QStringList cells;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        cells << view->model()->index(count - 1, column).data().toString();
    QCOMPARE(cells, last);
}

void TestContactFiles::choices_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("added"); // surnames
    QTest::addColumn<QString>("word"); // what the window says at the end; none for Annulla, which closes it
    QTest::newRow("add all") << "ButtonAggiungiTutti" << QStringList{"Neri", "Neri", "Verdi", "Bo"}
                             << "Aggiunti 4 contatti";
    QTest::newRow("add the new ones") << "ButtonAggiungiNuovi" << QStringList{"Neri", "Bo"}
                                      << "Aggiunti 2 contatti, 2 già presenti lasciati fuori";
    QTest::newRow("cancel") << "ButtonAnnulla" << QStringList{} << "";
}

// Each choice ends in the table, and the open viewers show it; the window says what was done before it closes.
void TestContactFiles::choices()
{
    QFETCH(QString, button);
    QFETCH(QStringList, added);
    QFETCH(QString, word);
    const QString file = writeFile(QStringLiteral("misti.csv"),
                                   (header
                                    + "Gino,Neri,,,,,\r\nGino,Neri,,,,,\r\n"
                                      "Anna,Verdi,333000,,ros@example.org,collega,\r\nLia,Bo,1,,,,\r\n")
                                       .toUtf8());
    dropAndWaitForChoice({file});
    QPointer<TFormImporta> window = FormImporta;
    window->findChild<QPushButton*>(button)->click();
    QCOMPARE(waitForTheEnd(window), word);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    if (window) {
        QCOMPARE(window->windowTitle(), QStringLiteral("Importazione conclusa"));
        QCOMPARE(window->accessibleName(), QStringLiteral("Importa contatti"));
        QCOMPARE(window->accessibleDescription(), word);
        // Its one button closes it, with Enter too.
        auto* close = window->findChild<QPushButton*>(QStringLiteral("ButtonChiudi"));
        QVERIFY(close && close->isDefault() && window->focusWidget() == close);
        pressEnter(window);
        QTRY_VERIFY_WITH_TIMEOUT(!window, 60000);
    }

    QStringList surnames;
    for (const QStringList& record : records(tablePath()))
        surnames << record[1];
    QCOMPARE(surnames, (QStringList{"Rossi", "Bianchi", "Marrosu", "Verdi"} + added));
    // The list viewer, tall enough for every record, shows the new ones without being touched.
    QCOMPARE(shownColumn(FormLista, 1), surnames);
}

void TestContactFiles::choiceTakenOnce_data()
{
    QTest::addColumn<QString>("button"); // double clicked with the mouse; empty: Enter pressed twice
    QTest::addColumn<bool>("oneThere"); // the file's second contact is in the table already
    QTest::addColumn<QStringList>("added"); // surnames
    QTest::newRow("double click on Aggiungi tutti") << "ButtonAggiungiTutti" << true << QStringList{"Neri", "Verdi"};
    QTest::newRow("double click on Aggiungi solo i nuovi") << "ButtonAggiungiNuovi" << true << QStringList{"Neri"};
    QTest::newRow("Enter twice, all new: Aggiungi tutti") << "" << false << QStringList{"Neri", "Bo"};
    QTest::newRow("Enter twice, one there: Aggiungi solo i nuovi") << "" << true << QStringList{"Neri"};
}

// The choice is taken once: a double click, or Enter pressed twice, adds the contacts once.
void TestContactFiles::choiceTakenOnce()
{
    QFETCH(QString, button);
    QFETCH(bool, oneThere);
    QFETCH(QStringList, added);
    const QByteArray second = oneThere ? "Anna,Verdi,333000,,ros@example.org,collega,\r\n" : "Lia,Bo,1,,,,\r\n";
    dropAndWaitForChoice({writeFile(QStringLiteral("due.csv"), header.toUtf8() + "Gino,Neri,,,,,\r\n" + second)});
    QPointer<TFormImporta> window = FormImporta;
    if (button.isEmpty()) {
        pressEnter(window);
        pressEnter(window);
    } else {
        // Through the window, as the platform's clicks come in: the second press is a double click.
        auto* pressed = window->findChild<QPushButton*>(button);
        QTest::mouseDClick(
            window->windowHandle(), Qt::LeftButton, {}, pressed->mapTo(window, pressed->rect().center()));
    }
    // Taken at the first press, by the window as well as by its job.
    for (QPushButton* choice : {window->ButtonAggiungiTutti, window->ButtonAggiungiNuovi, window->ButtonAnnulla})
        QVERIFY2(!choice->isEnabled(), qPrintable(choice->objectName()));
    const QString word = waitForTheEnd(window);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QStringList surnames;
    for (const QStringList& record : records(tablePath()))
        surnames << record[1];
    QCOMPARE(surnames, (QStringList{"Rossi", "Bianchi", "Marrosu", "Verdi"} + added));
    QVERIFY2(word.startsWith(added.size() == 1 ? QLatin1String("Aggiunto 1 contatto") : QLatin1String("Aggiunti 2")),
             qPrintable(word));
}

// The job itself adds its contacts once: a second start, while the first runs or after it ended, is refused, and so
// is an import before a preview that succeeded.
void TestContactFiles::jobStartsOnce()
{
    const QString file = writeFile(QStringLiteral("due.csv"), (header + "Gino,Neri,,,,,\r\nLia,Bo,1,,,,\r\n").toUtf8());
    TImportJob job(tablePath(), {file});
    QVERIFY(!job.StartImport(false));
    QSignalSpy finished(&job, &TImportJob::Finished);
    QVERIFY(job.StartPreview());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(job.Result().records, std::size_t(2));
    QVERIFY(job.StartImport(false));
    QVERIFY(!job.StartImport(false));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    QVERIFY(!job.StartImport(true));
    QVERIFY(!job.StartPreview());
    QVERIFY(!job.Running());
    QVERIFY(job.Error().isEmpty());
    QCOMPARE(job.Added(), std::size_t(2));
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size() + 2);
}

// Several files dropped together go in as one: the new contacts of all of them, a duplicate between them left out.
void TestContactFiles::severalFilesInOne()
{
    const QString cards = writeFile(QStringLiteral("uno.vcf"),
                                    "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Neri;Gino;;;\r\nFN:Gino Neri\r\nEND:VCARD\r\n");
    const QString table = writeFile(QStringLiteral("due.tsv"),
                                    "Nome\tCognome\tTelefono\tTelefonoCell\te-mail\tNote\tTelefonoAltro\n"
                                    "Gino\tNeri\t\t\t\t\t\nLia\tBo\t1\t\t\t\t\n");
    dropAndWaitForChoice({cards, table});
    QCOMPARE(rows(FormImporta->ListDoppioni), (QList<QStringList>{{"Gino", "Neri", "", "", "", "", ""}}));
    QPointer<TFormImporta> window = FormImporta;
    window->ButtonAggiungiNuovi->click();
    QCOMPARE(waitForTheEnd(window), QStringLiteral("Aggiunti 2 contatti, 1 già presente lasciato fuori"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    const QList<QStringList> stored = records(tablePath());
    QCOMPARE(stored.size(), fixtureContacts.size() + 2);
    QCOMPARE(stored[4], (QStringList{"Gino", "Neri", "", "", "", "", ""}));
    QCOMPARE(stored[5], (QStringList{"Lia", "Bo", "1", "", "", "", ""}));
}

// A viewer where a record is being edited keeps the change pending: the import does not post it for the user.
void TestContactFiles::viewerBeingEdited()
{
    const QString file = writeFile(QStringLiteral("uno.csv"), (header + "Gino,Neri,,,,,\r\n").toUtf8());
    dropAndWaitForChoice({file});
    FormLista->TableLista->FieldByName(QStringLiteral("Note"))->SetAsString(QStringLiteral("a metà"));
    QCOMPARE(FormLista->TableLista->State(), TDataSetState::dsEdit);
    QPointer<TFormImporta> window = FormImporta;
    window->ButtonAggiungiTutti->click();
    QCOMPARE(waitForTheEnd(window), QStringLiteral("Aggiunto 1 contatto"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size() + 1);
    QCOMPARE(FormLista->TableLista->State(), TDataSetState::dsEdit);
    QCOMPARE(FormLista->TableLista->FieldByName(QStringLiteral("Note"))->AsString(), QStringLiteral("a metà"));
    QCOMPARE(records(tablePath()).first()[5], QString());
    // Leaving the record posts the change, and the viewer then shows the new contact.
    FormLista->TableLista->CheckBrowseMode();
    FormLista->TableLista->Refresh();
    QCOMPARE(records(tablePath()).first()[5], QStringLiteral("a metà"));
    QCOMPARE(shownColumn(FormLista, 1).last(), QStringLiteral("Neri"));
}

void TestContactFiles::stop_data()
{
    QTest::addColumn<bool>("adding"); // stopped after "Aggiungi tutti", else while the file is read for the choice
    QTest::addColumn<TImportJob::Point>("point"); // where the job is held when Interrompi is pressed
    QTest::addColumn<int>("arrival"); // its arrival there, counted from the drop
    // The preview reads the file twice, and so does the adding.
    constexpr int rows = 3000;
    QTest::newRow("while reading") << false << TImportJob::Point::Record << 1000;
    QTest::newRow("the file read, the choice not yet shown") << false << TImportJob::Point::PreviewRead << 1;
    QTest::newRow("while adding, the contacts being written") << true << TImportJob::Point::Record << 3 * rows + 1000;
    QTest::newRow("every contact written, the commit to come") << true << TImportJob::Point::BeforeCommit << 1;
}

// A long import shows its progress, and Interrompi stops it at every moment until the commit, with nothing added,
// the windows answering meanwhile; the window then says so.
void TestContactFiles::stop()
{
    QFETCH(bool, adding);
    QFETCH(TImportJob::Point, point);
    QFETCH(int, arrival);
    constexpr int rows = 3000;
    const QString file = writeFile(QStringLiteral("grande.csv"), numberedContacts(rows));
    startSearchBar();
    FormPennadex->ButtonLista->click();
    JobHold hold({point}, arrival);
    QVERIFY(dropFiles(FormLista, fileUrls({file})));
    QPointer<TFormImporta> window = FormImporta;
    QVERIFY(window);
    if (adding) {
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->StackImporta->currentWidget() == window->PageScelta,
                                 60000);
        window->ButtonAggiungiTutti->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached(), 60000);
    // The progress shows once the step has run for 0.4 s.
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->StackImporta->currentWidget() == window->PageAvanzamento,
                             60000);
    QVERIFY(window->Job->Running());
    QCOMPARE(window->ProgressImporta->accessibleName(), QStringLiteral("Avanzamento dell'importazione"));
    if (adding)
        QCOMPARE(window->ProgressImporta->maximum(), 2 * rows);
    QVERIFY(window->ButtonInterrompi->isEnabled());
    // Enter does not stop it (a second Enter after a choice must not undo it): Interrompi, focused, takes a click,
    // the space bar or Esc.
    QCOMPARE(window->focusWidget(), window->ButtonInterrompi);
    pressEnter(window);
    QVERIFY(window->ButtonInterrompi->isEnabled());
    // The windows answer while it runs.
    QCOMPARE(shownColumn(FormLista, 1), (QStringList{"Rossi", "Bianchi", "Marrosu", "Verdi"}));
    window->ButtonInterrompi->click();
    QCOMPARE(window->LabelAvanzamento->text(), QStringLiteral("Interruzione in corso…"));
    hold.letGo();
    QVERIFY(QTest::qWaitFor(
        [&] { return !window || endPage(window) || window->StackImporta->currentWidget() == window->PageScelta; },
        60000));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size());
    QVERIFY2(!window || window->StackImporta->currentWidget() != window->PageScelta, "the choice after the stop");
    QCOMPARE(waitForTheEnd(window), QStringLiteral("Importazione interrotta: nessun contatto aggiunto"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Importazione interrotta"));
    // Stopped at the next record, not at the end of the file.
    if (point == TImportJob::Point::Record)
        QCOMPARE(window->Job->Done(), std::size_t(arrival - (adding ? 2 * rows : 0)));
    pressEnter(window);
    QTRY_VERIFY_WITH_TIMEOUT(!window, 60000);
    QCOMPARE(shownColumn(FormLista, 1), (QStringList{"Rossi", "Bianchi", "Marrosu", "Verdi"}));
}

void TestContactFiles::whileCommitting_data()
{
    QTest::addColumn<bool>("pressedAsItBegins"); // Interrompi pressed before the window learns that the commit began
    QTest::newRow("Interrompi pressed as the commit begins") << true;
    QTest::newRow("the commit under way") << false;
}

// Once the commit has begun the import cannot be stopped, and the window says so: Interrompi disabled, neither Esc
// nor closing the window ends it, and the contacts are added. A stop that comes just as the commit begins is refused
// in the same way.
void TestContactFiles::whileCommitting()
{
    QFETCH(bool, pressedAsItBegins);
    dropAndWaitForChoice({writeFile(QStringLiteral("nuovi.csv"), numberedContacts(2))});
    QPointer<TFormImporta> window = FormImporta;
    JobHold hold({TImportJob::Point::BeforeCommit, TImportJob::Point::Committing});
    window->ButtonAggiungiTutti->click();
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window->StackImporta->currentWidget() == window->PageAvanzamento, 60000);
    QVERIFY(window->ButtonInterrompi->isEnabled());
    hold.letGo();
    if (pressedAsItBegins) {
        // The job is past its last check; the window has not heard of it yet.
        QVERIFY(hold.waitReached());
        QVERIFY(window->ButtonInterrompi->isEnabled());
        window->ButtonInterrompi->click();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(hold.reached() && !window->ButtonInterrompi->isEnabled(), 60000);
    }
    QVERIFY(!window->ButtonInterrompi->isEnabled());
    QCOMPARE(window->LabelAvanzamento->text(),
             QStringLiteral("Scrittura dei contatti nella rubrica: l'importazione non può più essere interrotta."));
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    hold.letGo();
    QCOMPARE(waitForTheEnd(window), QStringLiteral("Aggiunti 2 contatti"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size() + 2);
}

void TestContactFiles::closedWhileRunning_data()
{
    QTest::addColumn<bool>("adding");
    QTest::addColumn<bool>("escape"); // Esc, else the window's close button
    QTest::newRow("Esc while reading") << false << true;
    QTest::newRow("closed while adding") << true << false;
}

// Esc, or closing the window, while a step runs stops it with nothing added: the window goes at once, without
// waiting for the job's thread, and is deleted once the job has ended.
void TestContactFiles::closedWhileRunning()
{
    QFETCH(bool, adding);
    QFETCH(bool, escape);
    constexpr int rows = 3000;
    startSearchBar();
    FormPennadex->ButtonLista->click();
    JobHold hold({TImportJob::Point::Record}, adding ? 3 * rows : 1000);
    QVERIFY(dropFiles(FormLista, fileUrls({writeFile(QStringLiteral("grande.csv"), numberedContacts(rows))})));
    QPointer<TFormImporta> window = FormImporta;
    if (adding) {
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->StackImporta->currentWidget() == window->PageScelta,
                                 60000);
        window->ButtonAggiungiTutti->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached() && window->isVisible()
                                 && window->StackImporta->currentWidget() == window->PageAvanzamento,
                             60000);
    if (escape)
        QTest::keyClick(window, Qt::Key_Escape);
    else
        QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(!FormImporta);
    // Whatever the window left to be done later is done now, while its job is still held.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window);
    hold.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(!window, 60000);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size());
}

// What the import throws is shown in Italian, naming the file where the file is at fault, and nothing is added: a
// file whose header names no field, a file broken at a line, and a file that is gone by the time it is read.
void TestContactFiles::importError()
{
    startSearchBar();
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* shown;
    } cases[] = {
        {"strano.csv",
         "Colonna,Altra\r\nuno,due\r\n",
         "strano.csv, riga 1: la tabella non ha campi di nome 'Colonna', 'Altra'; i suoi campi sono Nome, Cognome, "
         "Telefono, TelefonoCell, e-mail, Note, TelefonoAltro."},
        {"rotto.csv",
         "Nome,Cognome\r\nGino,Neri\r\n\"Lia,Bo\r\n",
         "rotto.csv, riga 3: un valore tra virgolette non è chiuso."},
        {"doppio.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nBEGIN:VCARD\r\nEND:VCARD\r\n",
         "doppio.vcf, scheda 1 (riga 1), riga 4: una scheda dentro un'altra scheda non è ammessa."},
    };
    for (const auto& broken : cases) {
        m_errors.clear();
        QVERIFY(dropFiles(FormPennadex, fileUrls({writeFile(QString::fromLatin1(broken.name), broken.bytes)})));
        QTRY_VERIFY_WITH_TIMEOUT(!FormImporta, 60000);
        QCOMPARE(m_errors, QStringList{QString::fromUtf8(broken.shown)});
    }

    m_errors.clear();
    const QString gone = m_root->filePath(QStringLiteral("sparito.vcf"));
    QVERIFY(dropFiles(FormPennadex, fileUrls({gone})));
    QTRY_VERIFY_WITH_TIMEOUT(!FormImporta, 60000);
    QCOMPARE(m_errors, QStringList{QStringLiteral("Impossibile aprire %1 in lettura.").arg(gone)});
    QCOMPARE(records(tablePath()).size(), fixtureContacts.size());
}

// A protected table takes the import with the password the user gave when the list opened it.
void TestContactFiles::protectedTable()
{
    const std::string password = "segreta";
    fixture::protectTable(tablePath(), password);
    QVERIFY_THROWS_EXCEPTION(paradox::Error, records(tablePath()));

    int asked = 0;
    AskPasswordHook() = [&](const QString&) -> std::optional<QString> {
        ++asked;
        return QString::fromStdString(password);
    };
    const QString file
        = writeFile(QStringLiteral("nuovi.csv"), (header + QStringLiteral("Gino,Neri,,,,,\r\n")).toUtf8());
    dropAndWaitForChoice({file});
    AskPasswordHook() = nullptr;
    if (QTest::currentTestFailed())
        return;
    QPointer<TFormImporta> window = FormImporta;
    window->ButtonAggiungiTutti->click();
    QCOMPARE(waitForTheEnd(window), QStringLiteral("Aggiunto 1 contatto"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(asked, 1);

    const QList<QStringList> expected = fixtureContacts + QList<QStringList>{{"Gino", "Neri", "", "", "", "", ""}};
    QCOMPARE(records(tablePath(), {password}), expected);
}

void TestContactFiles::contextMenu_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("right mouse button") << "mouse";
    QTest::newRow("Menu key") << "menu";
    QTest::newRow("Shift+F10") << "shift+f10";
}

// The grid's context menu offers the three exports, however it is opened.
void TestContactFiles::contextMenu()
{
    QFETCH(QString, how);
    startSearchBar();
    FormPennadex->ButtonLista->click();
    TDBGrid* grid = FormLista->DBGrid1;
    grid->setFocus();
    QStringList offered;
    QTimer::singleShot(0, this, [&offered] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), 60000);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* action : menu->actions())
            offered << action->text();
        menu->close();
    });
    if (how == QLatin1String("mouse")) // through the window, where the platform's clicks come in
        QTest::mouseClick(FormLista->windowHandle(),
                          Qt::RightButton,
                          {},
                          grid->viewport()->mapTo(FormLista, grid->viewport()->rect().center()));
    else if (how == QLatin1String("menu"))
        QTest::keyClick(grid, Qt::Key_Menu);
    else
        QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(
        offered, (QStringList{"Esporta come vCard 3.0…", "Esporta come vCard 4.0…", "Esporta come CSV…"}), 60000);
    // The keys opened the menu and did nothing else: no cell editor, no change.
    QVERIFY(!grid->EditorMode());
    QCOMPARE(FormLista->TableLista->State(), TDataSetState::dsBrowse);
}

void TestContactFiles::exportFiles_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("search"); // empty: the list viewer
    QTest::addColumn<QStringList>("surnames");
    const QStringList all{"Rossi", "Bianchi", "Marrosu", "Verdi"};
    QTest::newRow("vCard 3.0 of the list") << "ActionEsportaVCard3"
                                           << "" << all;
    QTest::newRow("vCard 4.0 of the list") << "ActionEsportaVCard4"
                                           << "" << all;
    QTest::newRow("vCard 3.0 of a search") << "ActionEsportaVCard3"
                                           << "ros" << QStringList{"Rossi", "Bianchi"};
    QTest::newRow("vCard 4.0 of a search") << "ActionEsportaVCard4"
                                           << "ros" << QStringList{"Rossi", "Bianchi"};
    QTest::newRow("CSV of the list") << "ActionEsportaCsv"
                                     << "" << all;
    QTest::newRow("CSV of a search") << "ActionEsportaCsv"
                                     << "ros" << QStringList{"Rossi", "Bianchi"};
}

// Each export writes the records the viewer shows; the contacts' own import reads the vCards back to the same
// records, and the CSV is the spreadsheet's (byte order mark, ";", CR LF, quotes where a cell needs them) and reads
// back to the same records too.
void TestContactFiles::exportFiles()
{
    QFETCH(QString, action);
    QFETCH(QString, search);
    QFETCH(QStringList, surnames);
    startSearchBar();
    if (search.isEmpty()) {
        FormPennadex->ButtonLista->click();
    } else {
        FormPennadex->EditCerca->setText(search);
        FormPennadex->ButtonCerca->click();
    }
    FormLista->TableLista->Last(); // the export does not depend on, nor move, the viewer's cursor
    const int recNo = FormLista->TableLista->RecNo();
    // Mario Rossi is synchronised with a server, which knows his card by its own UID.
    contactsync::State synced;
    synced.accountUrl = synced.bookUrl = "http://127.0.0.1:1/rubrica/";
    synced.user = "mario";
    synced.entries.push_back({"/rubrica/rossi.vcf",
                              "\"1\"",
                              "uid-del-server",
                              {"Mario", "Rossi", "0612345", "3331234567", "", "mario@example.org", ""},
                              {}});
    contactsync::saveState(tablePath().toStdString(), synced);
    const QString path = m_root->filePath(QStringLiteral("export.out"));
    QString caption;
    AskSaveFileNameHook() = [&](const QString& asked, const QString&, const QString&) {
        caption = asked;
        return path;
    };
    FormLista->findChild<QAction*>(action)->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(caption, FormLista->findChild<QAction*>(action)->text().chopped(1));
    QCOMPARE(FormLista->TableLista->RecNo(), recNo);
    if (action != QLatin1String("ActionEsportaCsv")) {
        // Every card has a UID of its own: the server's for a synchronised contact, else one made from the contact,
        // the same in the next export.
        QFile cards(path);
        QVERIFY(cards.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(cards.readAll());
        QStringList uids;
        bool rossi = false;
        for (const QString& card : text.split(QStringLiteral("END:VCARD"), Qt::SkipEmptyParts)) {
            if (card.trimmed().isEmpty())
                continue;
            const QStringList lines
                = card.split(QStringLiteral("\r\n")).filter(QRegularExpression(QStringLiteral("^UID:")));
            QCOMPARE(lines.size(), 1);
            uids << lines.front().mid(4);
            if (card.contains(QLatin1String("N:Rossi;Mario"))) {
                rossi = true;
                QCOMPARE(uids.back(), QStringLiteral("uid-del-server"));
            }
        }
        QVERIFY(rossi);
        QCOMPARE(uids.size(), surnames.size());
        QCOMPARE(QSet<QString>(uids.begin(), uids.end()).size(), uids.size());
        const QString again = m_root->filePath(QStringLiteral("again.out"));
        AskSaveFileNameHook() = [&](const QString&, const QString&, const QString&) { return again; };
        FormLista->findChild<QAction*>(action)->trigger();
        QFile second(again);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(second.readAll()), text);
    }

    QList<QStringList> expected;
    for (const QStringList& contact : fixtureContacts) {
        if (surnames.contains(contact[1]))
            expected << contact;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (action == QLatin1String("ActionEsportaCsv")) {
        QByteArray csv = "\xEF\xBB\xBFNome;Cognome;Telefono;TelefonoCell;e-mail;Note;TelefonoAltro\r\n";
        for (const QStringList& contact : expected) {
            QStringList cells = contact;
            for (QString& cell : cells) {
                if (cell.contains(u';') || cell.contains(u'"'))
                    cell = u'"' + QString(cell).replace(u'"', QLatin1String("\"\"")) + u'"';
            }
            csv += cells.join(u';').toUtf8() + "\r\n";
        }
        QCOMPARE(bytes, csv);
    }
    // Read back through the contacts' import into an empty table of the same design.
    const QString copy = m_root->filePath(QStringLiteral("copia.DB"));
    paradox::Table::create(copy.toStdString(), fixture::contactTableDesign());
    const QString suffix
        = action == QLatin1String("ActionEsportaCsv") ? QStringLiteral(".csv") : QStringLiteral(".vcf");
    QVERIFY(QFile::rename(path, path + suffix));
    {
        auto table = paradox::Table::open(copy.toStdString());
        struct Report : contacts::ImportReport
        {
            QStringList warnings;
            void warning(const contacts::Text& place, const contacts::Text& text) override
            {
                warnings << QString::fromStdString(place.english() + ": " + text.english());
            }
            void wouldAdd(const std::vector<std::string>&) override { }
        } report;
        contacts::importContacts(*table, contacts::ImportFile((path + suffix).toStdString(), std::nullopt), {}, report);
        QCOMPARE(report.warnings, QStringList{});
    }
    QCOMPARE(records(copy), expected);
}

// A file that cannot be written is an error with the exact message, and nothing is left behind.
void TestContactFiles::exportError()
{
    startSearchBar();
    FormPennadex->ButtonLista->click();
    const QString path = m_root->filePath(QStringLiteral("manca/rubrica.vcf"));
    AskSaveFileNameHook() = [&](const QString&, const QString&, const QString&) { return path; };
    FormLista->ActionEsportaVCard3->trigger();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("Impossibile scrivere %1: ").arg(path)), qPrintable(m_errors[0]));
    QVERIFY(!QDir(m_root->filePath(QStringLiteral("manca"))).exists());

    // Cancel in the file dialog writes nothing and says nothing.
    m_errors.clear();
    AskSaveFileNameHook() = [](const QString&, const QString&, const QString&) { return QString(); };
    FormLista->ActionEsportaCsv->trigger();
    QVERIFY(m_errors.isEmpty());
}

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Pennadex"));
    TestContactFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestContactFiles.moc"

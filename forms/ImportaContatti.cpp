// SPDX-License-Identifier: GPL-3.0-or-later
// TFormImporta: importing the contact files dropped on a window.
#include "forms/ImportaContatti.h"

#include "controls/Application.h"
#include "controls/ErrorBox.h"
#include "data/BackgroundSync.h"
#include "data/ContactTable.h"
#include "data/ContactTransfer.h"
#include "data/TextRows.h"
#include "dataset/Table.h"
#include "forms/FormDefinition.h"
#include "forms/Pennadex.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

// Runs an import in two steps on one job: a preview that reads the files and counts contacts and
// duplicates, then, once the user picks a button, the actual adding. HandleContactDrop creates the
// window and calls Importa; start launches either step, a timer shows progress if it is slow, and
// JobFinished decides what follows. FormImporta points to the import under way and doubles as the
// lock that refuses a second drop. Cancelling, closing, failure and success all leave through
// finish, which releases that lock.
TFormImporta* FormImporta = nullptr;

namespace {

// How long a step runs before the window shows its progress. The timer ticks every 50 ms, so the progress is on
// screen by half a second.
constexpr int progressDelay = 400;

// A count as Italian writes it: "300.000".
QString number(std::size_t count)
{
    static const QLocale italian(QLocale::Italian, QLocale::Italy);
    return italian.toString(qulonglong(count));
}

QString contatti(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 contatto") : QStringLiteral("%1 contatti").arg(number(count));
}

QString summary(const ContactTransfer::Preview& preview)
{
    if (preview.records == 0)
        return QStringLiteral("Non c'è alcun contatto da aggiungere.");
    QString text = preview.records == 1 ? QStringLiteral("Sarà aggiunto 1 contatto.")
                                        : QStringLiteral("Saranno aggiunti %1.").arg(contatti(preview.records));
    const auto duplicates = std::size_t(preview.duplicates.rows());
    if (duplicates == 1)
        text += QStringLiteral(" Di questi, 1 è già presente nella rubrica.");
    else if (duplicates > 1)
        text += QStringLiteral(" Di questi, %1 sono già presenti nella rubrica.").arg(number(duplicates));
    return text;
}

// What the window says once the contacts are in.
QString added(std::size_t count, std::size_t skipped)
{
    QString text = count == 0 ? QStringLiteral("Nessun contatto aggiunto")
        : count == 1          ? QStringLiteral("Aggiunto 1 contatto")
                              : QStringLiteral("Aggiunti %1").arg(contatti(count));
    if (skipped == 1)
        text += QStringLiteral(", 1 già presente lasciato fuori");
    else if (skipped > 1)
        text += QStringLiteral(", %1 già presenti lasciati fuori").arg(number(skipped));
    return text;
}

} // namespace

TFormImporta::TFormImporta(QWidget* owner)
    : QDialog(owner)
    , TimerAvanzamento(new QTimer(this))
{
    setupUi(this);
    ApplyFormDefinition(this);
    TimerAvanzamento->setObjectName(QStringLiteral("TimerAvanzamento"));
    TimerAvanzamento->setInterval(50);
    TApplication::Connect(ButtonInterrompi, &QPushButton::clicked, this, &TFormImporta::ButtonInterrompiClick);
    TApplication::Connect(ButtonAggiungiTutti, &QPushButton::clicked, this, &TFormImporta::ButtonAggiungiTuttiClick);
    TApplication::Connect(ButtonAggiungiNuovi, &QPushButton::clicked, this, &TFormImporta::ButtonAggiungiNuoviClick);
    TApplication::Connect(ButtonAnnulla, &QPushButton::clicked, this, &TFormImporta::ButtonAnnullaClick);
    TApplication::Connect(ButtonChiudi, &QPushButton::clicked, this, &TFormImporta::ButtonChiudiClick);
    TApplication::Connect(TimerAvanzamento, &QTimer::timeout, this, &TFormImporta::TimerAvanzamentoTimer);
    FormImporta = this;
}

TFormImporta::~TFormImporta()
{
    // finish has usually cleared the pointer already, and since deletion is deferred a newer
    // import may own it by now; only this window's own registration is removed.
    if (FormImporta == this)
        FormImporta = nullptr;
}

void TFormImporta::Importa(const QStringList& files)
{
    delete Job;
    Job = new TImportJob(ContactTable::filePath(), files, this);
    TApplication::Connect(Job, &TImportJob::Finished, this, &TFormImporta::JobFinished);
    TApplication::Connect(Job, &TImportJob::CommitStarted, this, &TFormImporta::JobCommitStarted);
    start(false);
}

void TFormImporta::start(bool adding, bool skipDuplicates)
{
    // The choice is taken once: the buttons go at the first press, before a second one (a double click, Enter
    // twice) can reach them; the job itself refuses a second start as well.
    for (QPushButton* choice : {ButtonAggiungiTutti, ButtonAggiungiNuovi, ButtonAnnulla})
        choice->setEnabled(false);
    if (!(adding ? Job->StartImport(skipDuplicates) : Job->StartPreview()))
        return;
    m_adding = adding;
    LabelAvanzamento->setText(adding ? QStringLiteral("Aggiunta dei contatti in corso…")
                                     : QStringLiteral("Lettura dei contatti in corso…"));
    ProgressImporta->setRange(0, 0);
    ButtonInterrompi->setEnabled(true);
    m_started.start();
    TimerAvanzamento->start();
}

void TFormImporta::TimerAvanzamentoTimer()
{
    if (!Job || !Job->Running() || m_started.elapsed() < progressDelay)
        return;
    if (Job->ToDo() > 0 && !Job->Committing()) {
        ProgressImporta->setRange(0, int(Job->ToDo()));
        ProgressImporta->setValue(int(std::min(Job->Done(), Job->ToDo())));
    }
    if (StackImporta->currentWidget() != PageAvanzamento || !isVisible()) {
        StackImporta->setCurrentWidget(PageAvanzamento);
        show();
        raise();
        activateWindow();
        ButtonInterrompi->setFocus();
    }
}

void TFormImporta::ButtonInterrompiClick()
{
    if (!Job || !Job->Running())
        return;
    if (!Job->Stop()) {
        showCommitting();
        return;
    }
    ButtonInterrompi->setEnabled(false);
    LabelAvanzamento->setText(QStringLiteral("Interruzione in corso…"));
}

void TFormImporta::JobCommitStarted()
{
    if (Job && Job->Running())
        showCommitting();
}

void TFormImporta::showCommitting()
{
    ButtonInterrompi->setEnabled(false);
    LabelAvanzamento->setText(
        QStringLiteral("Scrittura dei contatti nella rubrica: l'importazione non può più essere interrotta."));
    ProgressImporta->setRange(0, 0);
}

void TFormImporta::ButtonAggiungiTuttiClick()
{
    start(true, false);
}

void TFormImporta::ButtonAggiungiNuoviClick()
{
    start(true, true);
}

void TFormImporta::ButtonAnnullaClick()
{
    finish();
}

void TFormImporta::ButtonChiudiClick()
{
    finish();
}

void TFormImporta::JobFinished()
{
    TimerAvanzamento->stop();
    if (m_closing) {
        deleteLater();
        return;
    }
    if (!Job->Error().isEmpty()) {
        hide();
        ShowErrorBox(Job->Error());
        finish();
        return;
    }
    if (Job->Stopped()) {
        end(QStringLiteral("Importazione interrotta"),
            QStringLiteral("Importazione interrotta: nessun contatto aggiunto"));
        return;
    }
    if (m_adding) {
        // The viewers show the new contacts. One where a record is being edited or added is left as it is (a
        // refresh would post the change the user is typing); it shows them once the user leaves the record.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* viewer = qobject_cast<TFormLista*>(window);
            if (viewer && viewer->TableLista->State() == TDataSetState::dsBrowse)
                TApplication::Guard([viewer] { viewer->TableLista->Refresh(); });
        }
        // The server gets them too, when the table is synchronised.
        if (BackgroundSync* sync = BackgroundSync::instance())
            sync->tablePosted();
        end(QStringLiteral("Importazione conclusa"), added(Job->Added(), Job->Skipped()));
        return;
    }
    // The lists take the preview's rows as they are and show them a batch at a time, however many there are.
    const ContactTransfer::Preview& preview = Job->Result();
    LabelRiepilogo->setText(summary(preview));
    ListAvvisi->setModel(new TTextRows({LabelAvvisi->text()}, preview.warnings, this));
    LabelAvvisi->setVisible(!preview.warnings.isEmpty());
    ListAvvisi->setVisible(!preview.warnings.isEmpty());
    ListDoppioni->setModel(new TTextRows(preview.fields, preview.duplicates, this));
    ListDoppioni->resizeColumnsToContents();
    LabelDoppioni->setVisible(!preview.duplicates.isEmpty());
    ListDoppioni->setVisible(!preview.duplicates.isEmpty());
    // Enter takes the choice that adds no contact twice: only the new ones when some are there already, none when
    // every one is.
    const auto duplicates = std::size_t(preview.duplicates.rows());
    ButtonAggiungiTutti->setEnabled(preview.records > 0);
    ButtonAggiungiNuovi->setEnabled(duplicates > 0 && duplicates < preview.records);
    ButtonAnnulla->setEnabled(true);
    QPushButton* const choice = ButtonAggiungiNuovi->isEnabled() ? ButtonAggiungiNuovi
        : ButtonAggiungiTutti->isEnabled() && duplicates == 0    ? ButtonAggiungiTutti
                                                                 : ButtonAnnulla;
    for (QPushButton* button : {ButtonAggiungiTutti, ButtonAggiungiNuovi, ButtonAnnulla})
        button->setDefault(button == choice);
    StackImporta->setCurrentWidget(PageScelta);
    setAccessibleDescription(LabelRiepilogo->text());
    // As tall as what it has to say: without warnings or duplicates, the summary and the buttons.
    adjustSize();
    show();
    raise();
    activateWindow();
    choice->setFocus();
}

void TFormImporta::end(const QString& title, const QString& word)
{
    // The title tells the import is over, in the task bar too; the name screen readers know the window by stays.
    setWindowTitle(title);
    LabelEsito->setText(word);
    ButtonChiudi->setDefault(true);
    StackImporta->setCurrentWidget(PageEsito);
    setAccessibleDescription(word);
    // As large as the word needs, where the window was: the lists of the choice have served.
    for (QWidget* list : std::initializer_list<QWidget*>{LabelAvvisi, ListAvvisi, LabelDoppioni, ListDoppioni})
        list->hide();
    const QPoint centre = geometry().center();
    const bool shown = isVisible();
    adjustSize();
    if (shown)
        move(pos() + centre - geometry().center());
    show();
    raise();
    activateWindow();
    ButtonChiudi->setFocus();
}

void TFormImporta::finish()
{
    TimerAvanzamento->stop();
    hide();
    if (FormImporta == this)
        FormImporta = nullptr;
    // A step still running is asked to stop, and the window goes when it has: its thread is never waited for here.
    if (Job && Job->Running()) {
        Job->Stop();
        m_closing = true;
        return;
    }
    deleteLater();
}

void TFormImporta::closeEvent(QCloseEvent* event)
{
    if (Job && Job->Running() && Job->Committing()) {
        event->ignore();
        return;
    }
    finish();
    event->accept();
}

void TFormImporta::reject()
{
    if (Job && Job->Running() && Job->Committing())
        return;
    finish();
}

// All or nothing: a single remote URL or file of another type gives an empty list, which the
// caller takes as a refusal.
QStringList ImportableFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || !ContactTransfer::isImportFile(url.toLocalFile()))
            return {};
        files << url.toLocalFile();
    }
    return files;
}

// Returns true when the event has been dealt with, whether accepted or refused, and false when the
// window should treat it as usual, as for dragged text without URLs.
bool HandleContactDrop(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // Drag enter and drag move events derive from QDropEvent, so the cast holds for the three
    // types let through above.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!drop->mimeData()->hasUrls())
        return false;
    const QStringList files = ImportableFiles(drop->mimeData());
    if (files.isEmpty() || FormImporta) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    // Enter and move only signal that the files would be taken; the import starts on the drop
    // itself.
    if (type == QEvent::Drop) {
        Application->CreateForm(FormImporta);
        if (FormImporta)
            FormImporta->Importa(files);
    }
    return true;
}

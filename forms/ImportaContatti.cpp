// SPDX-License-Identifier: GPL-3.0-or-later
// TFormImporta: importing the contact files dropped on a window.
#include "forms/ImportaContatti.h"

#include "controls/Application.h"
#include "controls/ErrorBox.h"
#include "data/BackgroundSync.h"
#include "data/ContactTable.h"
#include "data/ContactTransfer.h"
#include "dataset/Table.h"
#include "forms/FormDefinition.h"
#include "forms/Pennadex.h"

#include <QCloseEvent>
#include <QDropEvent>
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

QString contatti(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 contatto") : QStringLiteral("%1 contatti").arg(count);
}

// Duplicates are part of the records, not in addition to them: 5 records with 2 duplicates read
// "Saranno aggiunti 5 contatti. Di questi, 2 sono già presenti nella rubrica."
QString summary(const ContactTransfer::Preview& preview)
{
    if (preview.records == 0)
        return QStringLiteral("Non c'è alcun contatto da aggiungere.");
    QString text = preview.records == 1 ? QStringLiteral("Sarà aggiunto 1 contatto.")
                                        : QStringLiteral("Saranno aggiunti %1.").arg(contatti(preview.records));
    const auto duplicates = std::size_t(preview.duplicates.size());
    if (duplicates == 1)
        text += QStringLiteral(" Di questi, 1 è già presente nella rubrica.");
    else if (duplicates > 1)
        text += QStringLiteral(" Di questi, %1 sono già presenti nella rubrica.").arg(duplicates);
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
    start(false);
}

// Starts the preview or the adding on the job that Importa made; skipDuplicates matters only when
// adding.
void TFormImporta::start(bool adding, bool skipDuplicates)
{
    m_adding = adding;
    LabelAvanzamento->setText(adding ? QStringLiteral("Aggiunta dei contatti in corso…")
                                     : QStringLiteral("Lettura dei contatti in corso…"));
    ProgressImporta->setRange(0, 0);
    ButtonInterrompi->setEnabled(true);
    if (adding)
        Job->StartImport(skipDuplicates);
    else
        Job->StartPreview();
    // The delay counts from here for each step, so a quick adding step shows no progress page even
    // after a slow preview.
    m_started.start();
    TimerAvanzamento->start();
}

void TFormImporta::TimerAvanzamentoTimer()
{
    if (!Job || !Job->Running() || m_started.elapsed() < progressDelay)
        return;
    if (Job->ToDo() > 0) {
        ProgressImporta->setRange(0, int(Job->ToDo()));
        ProgressImporta->setValue(int(std::min(Job->Done(), Job->ToDo())));
    }
    // Done only when the page changes or the window is hidden; otherwise every tick would raise
    // the window and take the focus back.
    if (StackImporta->currentWidget() != PageAvanzamento || !isVisible()) {
        StackImporta->setCurrentWidget(PageAvanzamento);
        show();
        raise();
        activateWindow();
        ButtonInterrompi->setFocus();
    }
}

// Asks the job to stop but leaves the window open; JobFinished closes it when it finds the job
// stopped.
void TFormImporta::ButtonInterrompiClick()
{
    if (Job)
        Job->Stop();
    ButtonInterrompi->setEnabled(false);
    LabelAvanzamento->setText(QStringLiteral("Interruzione in corso…"));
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

// Ends either step. An error is reported even if the job was also stopped; after a stop nothing
// more is shown; after adding, the viewers and the synchronisation are told; after a preview, the
// choice page appears.
void TFormImporta::JobFinished()
{
    TimerAvanzamento->stop();
    if (!Job->Error().isEmpty()) {
        hide();
        ShowErrorBox(Job->Error());
        finish();
        return;
    }
    if (Job->Stopped()) {
        finish();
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
        finish();
        return;
    }
    const ContactTransfer::Preview& preview = Job->Result();
    LabelRiepilogo->setText(summary(preview));
    ListAvvisi->clear();
    ListAvvisi->addItems(preview.warnings);
    LabelAvvisi->setVisible(!preview.warnings.isEmpty());
    ListAvvisi->setVisible(!preview.warnings.isEmpty());
    ListDoppioni->clear();
    // Each duplicate becomes one line without its empty cells: "A", "", "B" gives "A, B".
    for (const QStringList& contact : preview.duplicates) {
        QStringList shown;
        for (const QString& cell : contact) {
            if (!cell.isEmpty())
                shown << cell;
        }
        ListDoppioni->addItem(shown.join(QStringLiteral(", ")));
    }
    LabelDoppioni->setVisible(!preview.duplicates.isEmpty());
    ListDoppioni->setVisible(!preview.duplicates.isEmpty());
    ButtonAggiungiTutti->setEnabled(preview.records > 0);
    // Adding only the new contacts needs both kinds: with 5 records and 2 duplicates it is
    // offered, with none it would equal adding all, with 5 it would add nothing.
    ButtonAggiungiNuovi->setEnabled(std::size_t(preview.duplicates.size()) < preview.records
                                    && !preview.duplicates.isEmpty());
    StackImporta->setCurrentWidget(PageScelta);
    setAccessibleDescription(LabelRiepilogo->text());
    // As tall as what it has to say: without warnings or duplicates, the summary and the buttons.
    adjustSize();
    show();
    raise();
    activateWindow();
    if (ButtonAggiungiTutti->isEnabled())
        ButtonAggiungiTutti->setFocus();
    else
        ButtonAnnulla->setFocus();
}

// Deletion is deferred because this runs inside signals of the window's own buttons and job. The
// pointer is cleared at once, so a new drop is accepted before the old window is gone.
void TFormImporta::finish()
{
    TimerAvanzamento->stop();
    if (Job)
        Job->Stop();
    hide();
    if (FormImporta == this)
        FormImporta = nullptr;
    deleteLater();
}

void TFormImporta::closeEvent(QCloseEvent* event)
{
    finish();
    event->accept();
}

// Escape in a QDialog arrives here, not in closeEvent, so it needs the same ending.
void TFormImporta::reject()
{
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

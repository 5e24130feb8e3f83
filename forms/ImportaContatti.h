// SPDX-License-Identifier: GPL-3.0-or-later
// TFormImporta: importing the contact files dropped on a window. It reads the files first and tells what the import
// would add, what has no place or is cut, and which contacts are already in the table (every field in a column); the
// user then adds them all, only the new ones, or none, once. A step that takes longer than 0.4 s shows its progress,
// by half a second, and can be stopped until the contacts are being written. The window ends saying what was done.
#ifndef PENNADEX_FORMS_IMPORTACONTATTI_H
#define PENNADEX_FORMS_IMPORTACONTATTI_H

#include "ui_ImportaContatti.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>

class QEvent;
class QMimeData;
class QTimer;
class TImportJob;

class TFormImporta : public QDialog, public Ui::TFormImporta
{
    Q_OBJECT

public:
    explicit TFormImporta(QWidget* owner = nullptr);
    ~TFormImporta() override;

    // Starts reading FILES; the window shows when that takes longer than 0.4 s, or when it is done.
    void Importa(const QStringList& files);

    void ButtonInterrompiClick();
    void ButtonAggiungiTuttiClick();
    void ButtonAggiungiNuoviClick();
    void ButtonAnnullaClick();
    void ButtonChiudiClick();
    // A step of the import has ended: the choice after the reading; after the adding the viewers refreshed and how
    // many contacts were added; after a stop, that nothing was added; an error in the error box.
    void JobFinished();
    // The import is writing its contacts for good: Interrompi can no longer stop it, and the window says so.
    void JobCommitStarted();
    // Shows the window with its progress once a step has run for 0.4 s, and keeps the bar up to date.
    void TimerAvanzamentoTimer();

    TImportJob* Job = nullptr; // the import of the files, from Importa on
    QTimer* const TimerAvanzamento;

protected:
    // Closing the window, or Esc, stops what is running; nothing is added. Once the contacts are being written, the
    // window stays until they are in.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void start(bool adding, bool skipDuplicates = false);
    void showCommitting();
    void end(const QString& title, const QString& word);
    void finish();

    QElapsedTimer m_started;
    bool m_adding = false;
    bool m_closing = false; // hidden, and deleted once its job has ended
};

// The import window while it is open; nullptr otherwise.
extern TFormImporta* FormImporta;

// The files of a drag that the import takes: every URL a local file that is .vcf, .csv or .tsv. Empty otherwise.
QStringList ImportableFiles(const QMimeData* data);

// The drag events of a window that takes contact files: a drag of importable files is accepted and its drop opens
// the import window; any other drag of URLs is refused, and so is every drag while an import is open. True when
// EVENT was a drag event of URLs, handled here.
bool HandleContactDrop(QEvent* event);

#endif

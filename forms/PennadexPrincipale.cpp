// SPDX-License-Identifier: GPL-3.0-or-later
// TFormPennadex: the search bar, the program's main window, with its three commands.
#include "forms/PennadexPrincipale.h"

#include "controls/Application.h"
#include "data/QuickSearch.h"
#include "forms/About.h"
#include "forms/FormDefinition.h"
#include "forms/ImportaContatti.h"
#include "forms/Pennadex.h"
#include "forms/WindowSync.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QKeyEvent>

// Turns the search bar's buttons into new windows and the bar's closing into the end of the
// program. Both viewer commands create a form in FormLista and then size it; only the search also
// installs a filter on its table. Constructing the bar starts the background synchronisation, so
// viewers created later find it running if the table has an account.
TFormPennadex* FormPennadex = nullptr;

TFormPennadex::TFormPennadex(QWidget* owner)
    : QDialog(owner)
{
    setupUi(this);
    ApplyFormDefinition(this);
    TApplication::Connect(ButtonCerca, &QPushButton::clicked, this, &TFormPennadex::ButtonCercaClick);
    TApplication::Connect(ButtonLista, &QPushButton::clicked, this, &TFormPennadex::ButtonListaClick);
    TApplication::Connect(ButtonAbout, &QPushButton::clicked, this, &TFormPennadex::ButtonAboutClick);
    // The text box takes dropped text for itself; dropped files are the bar's.
    EditCerca->installEventFilter(this);
    WindowSync::Start();
}

void TFormPennadex::ButtonCercaClick()
{
    Application->CreateForm(FormLista);
    SetOuterHeight(FormLista, 140);
    SetOuterWidth(FormLista, 699);
    // Hands over a function rather than the text, so EditCerca is read each time the search calls
    // it, not once at the click.
    QuickSearch::install(*FormLista->TableLista, [] { return FormPennadex->EditCerca->text(); });
}

void TFormPennadex::ButtonListaClick()
{
    Application->CreateForm(FormLista);
    SetOuterHeight(FormLista, 487);
    SetOuterWidth(FormLista, 699);
}

void TFormPennadex::ButtonAboutClick()
{
    Application->CreateForm(FormAbout);
}

void TFormPennadex::keyPressEvent(QKeyEvent* event)
{
    // QDialog would take a plain Esc as a rejection and hide the bar. Esc with a modifier still
    // goes on to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormPennadex::closeEvent(QCloseEvent* event)
{
    // Goes through the top-level windows because FormLista points to one viewer only. The first
    // refusal stops the loop; viewers asked before it have already ended their changes.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* viewer = qobject_cast<TFormLista*>(window);
        if (viewer && !viewer->EndPendingChange()) {
            event->ignore();
            return;
        }
    }
    event->accept();
    QCoreApplication::quit();
}

void TFormPennadex::dragEnterEvent(QDragEnterEvent* event)
{
    if (!HandleContactDrop(event))
        QDialog::dragEnterEvent(event);
}

void TFormPennadex::dragMoveEvent(QDragMoveEvent* event)
{
    if (!HandleContactDrop(event))
        QDialog::dragMoveEvent(event);
}

void TFormPennadex::dropEvent(QDropEvent* event)
{
    if (!HandleContactDrop(event))
        QDialog::dropEvent(event);
}

bool TFormPennadex::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EditCerca && HandleContactDrop(event))
        return true;
    return QDialog::eventFilter(watched, event);
}

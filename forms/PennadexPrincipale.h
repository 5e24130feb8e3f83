// SPDX-License-Identifier: GPL-3.0-or-later
// TFormPennadex: the search bar, the program's main window, with its three commands.
#ifndef PENNADEX_FORMS_PENNADEXPRINCIPALE_H
#define PENNADEX_FORMS_PENNADEXPRINCIPALE_H

#include "ui_PennadexPrincipale.h"

#include <QDialog>

// A dialog underneath, for its default-button handling: Enter in the text box or on "Cerca" runs the search, Enter
// on another button clicks that button, which then shows the heavy border. The window is a form all the same: it is
// never run modally, and Esc does not close it. The text box selects its whole text when the focus comes into it by
// the keyboard (Tab, or an arrow key from a button), not when it is clicked into.
class TFormPennadex : public QDialog, public Ui::TFormPennadex
{
    Q_OBJECT

public:
    explicit TFormPennadex(QWidget* owner = nullptr);

    // "Cerca": a short viewer showing only the contacts the quick search selects for the text in EditCerca.
    void ButtonCercaClick();
    // "Lista": a tall viewer over every contact.
    void ButtonListaClick();
    // "?": a new About window.
    void ButtonAboutClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Closing the bar ends the program, once every viewer has ended its pending change.
    void closeEvent(QCloseEvent* event) override;
    // Contact files dropped on the bar, its text box included, are imported into the table.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TFormPennadex* FormPennadex;

#endif

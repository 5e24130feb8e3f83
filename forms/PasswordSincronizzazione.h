// SPDX-License-Identifier: GPL-3.0-or-later
// TFormPasswordSincronizzazione: asks for the address book's password when the keyring has none, and whether to
// keep it there.
#ifndef PENNADEX_FORMS_PASSWORDSINCRONIZZAZIONE_H
#define PENNADEX_FORMS_PASSWORDSINCRONIZZAZIONE_H

#include "ui_PasswordSincronizzazione.h"

#include <QDialog>

class TFormPasswordSincronizzazione : public QDialog, public Ui::TFormPasswordSincronizzazione
{
    Q_OBJECT

public:
    // USER at URL is named in the dialog; without KEYRING the choice to remember is not offered.
    TFormPasswordSincronizzazione(const QString& url, const QString& user, bool keyring, QWidget* owner = nullptr);
};

#endif

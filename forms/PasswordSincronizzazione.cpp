// SPDX-License-Identifier: GPL-3.0-or-later
// TFormPasswordSincronizzazione: the address book's password.
#include "forms/PasswordSincronizzazione.h"

// Words one account's password prompt and hides the choice to remember it when there is no
// keyring.
TFormPasswordSincronizzazione::TFormPasswordSincronizzazione(const QString& url,
                                                             const QString& user,
                                                             bool keyring,
                                                             QWidget* owner)
    : QDialog(owner)
{
    setupUi(this);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the user name stays
    // as typed.
    LabelAccount->setText(tr("Password di %1 per sincronizzare i contatti con %2:").arg(user, url));
    setAccessibleDescription(LabelAccount->text());
    CheckRicorda->setVisible(keyring);
}

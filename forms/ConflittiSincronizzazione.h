// SPDX-License-Identifier: GPL-3.0-or-later
// TFormConflitti: the conflicts the last synchronisation left, one at a time, the contact as this computer has it
// beside the server's, the fields that differ marked; for each, which version to keep, or to decide later.
#ifndef PENNADEX_FORMS_CONFLITTISINCRONIZZAZIONE_H
#define PENNADEX_FORMS_CONFLITTISINCRONIZZAZIONE_H

#include "ui_ConflittiSincronizzazione.h"

#include "contacts/sync/Sync.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class TFormConflitti : public QDialog, public Ui::TFormConflitti
{
    Q_OBJECT

public:
    explicit TFormConflitti(std::vector<contactsync::Conflict> conflicts, QWidget* owner = nullptr);

    // The choices made so far, by the card's URL; conflicts left for later are not in it.
    const std::map<std::string, contactsync::Prefer>& Choices() const { return m_choices; }
    // The conflict shown, counted from 0.
    std::size_t Current() const { return m_current; }

    void ButtonTieniQuiClick();
    void ButtonTieniServerClick();
    void ButtonDecidiDopoClick();

private:
    void ShowConflict(); // the conflict at m_current; past the last one the dialog is accepted
    void Decide(contactsync::Prefer choice);

    std::vector<contactsync::Conflict> m_conflicts;
    std::size_t m_current = 0;
    std::map<std::string, contactsync::Prefer> m_choices;
};

#endif

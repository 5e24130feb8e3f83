// SPDX-License-Identifier: GPL-3.0-or-later
// TFormConflitti: the conflicts of the last synchronisation.
#include "forms/ConflittiSincronizzazione.h"

#include "contacts/Schema.h"

#include <QTableWidgetItem>

#include <array>
#include <utility>

namespace {

// The contact fields in the rows' order, the grid's column order.
constexpr std::array<int, contacts::ContactFieldCount> rowFields = {contacts::Nome,
                                                                    contacts::Cognome,
                                                                    contacts::Telefono,
                                                                    contacts::TelefonoCell,
                                                                    contacts::Email,
                                                                    contacts::Note,
                                                                    contacts::TelefonoAltro};

// Makes a new item without an owner; the caller must hand it to a table, which then deletes it.
QTableWidgetItem* cell(const std::string& value, bool differs)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(value));
    if (differs) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        item->setBackground(QColor(255, 236, 160));
        // Tells assistive tools what the bold face and the colour tell the eye.
        item->setData(Qt::AccessibleDescriptionRole, QObject::tr("diverso"));
    }
    return item;
}

} // namespace

TFormConflitti::TFormConflitti(std::vector<contactsync::Conflict> conflicts, QWidget* owner)
    : QDialog(owner)
    , m_conflicts(std::move(conflicts))
{
    setupUi(this);
    connect(ButtonTieniQui, &QPushButton::clicked, this, &TFormConflitti::ButtonTieniQuiClick);
    connect(ButtonTieniServer, &QPushButton::clicked, this, &TFormConflitti::ButtonTieniServerClick);
    connect(ButtonDecidiDopo, &QPushButton::clicked, this, &TFormConflitti::ButtonDecidiDopoClick);
    // Comes after setupUi, since it fills the label and the table created there.
    ShowConflict();
}

void TFormConflitti::ButtonTieniQuiClick()
{
    Decide(contactsync::Prefer::Local);
}

void TFormConflitti::ButtonTieniServerClick()
{
    Decide(contactsync::Prefer::Server);
}

void TFormConflitti::ButtonDecidiDopoClick()
{
    Decide(contactsync::Prefer::Neither);
}

// All three buttons end here. The choice is stored before m_current moves on, and there is no step
// back.
void TFormConflitti::Decide(contactsync::Prefer choice)
{
    // Once the last conflict is decided, m_current equals the size and a further click must not
    // index the vector.
    if (m_current >= m_conflicts.size())
        return;
    // Choices are keyed by card, so a later choice for the same card replaces the earlier one.
    // Neither adds no entry.
    if (choice != contactsync::Prefer::Neither)
        m_choices[m_conflicts[m_current].card] = choice;
    ++m_current;
    ShowConflict();
}

void TFormConflitti::ShowConflict()
{
    // With two conflicts, the second decision raises m_current to 2 and closes the dialog as
    // accepted.
    if (m_current >= m_conflicts.size()) {
        accept();
        return;
    }
    const contactsync::Conflict& conflict = m_conflicts[m_current];
    // The name is this computer's version. Trimming removes the space left over when one half is
    // empty: "" and "Rossi" give "Rossi".
    const QString name
        = QString::fromStdString(conflict.here[contacts::Nome] + " " + conflict.here[contacts::Cognome]).trimmed();
    // The name goes in last, so that a "%1" inside it is not taken for a place by a later arg().
    LabelConflitto->setText(tr("Conflitto %L1 di %L2: %3 è cambiato sia su questo computer sia sul server.")
                                .arg(m_current + 1)
                                .arg(m_conflicts.size())
                                .arg(name));
    for (int row = 0; row < int(rowFields.size()); ++row) {
        const auto field = std::size_t(rowFields[std::size_t(row)]);
        // The comparison is exact: a different letter case or a trailing space marks the row.
        const bool differs = conflict.here[field] != conflict.server[field];
        // Column 0 is this computer, column 1 the server. setItem deletes the item it replaces, so
        // no marking remains from the previous conflict.
        TableVersioni->setItem(row, 0, cell(conflict.here[field], differs));
        TableVersioni->setItem(row, 1, cell(conflict.server[field], differs));
    }
}

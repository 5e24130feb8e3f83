// SPDX-License-Identifier: GPL-3.0-or-later
// TFormLista: the data viewer, a grid and a navigator over its own cursor on the contact table, and below them the
// status of the background synchronisation when the table has an account.
#ifndef PENNADEX_FORMS_PENNADEX_H
#define PENNADEX_FORMS_PENNADEX_H

#include "ui_Pennadex.h"

#include <QWidget>

class TDataSource;
class TTable;

class TFormLista : public QWidget, public Ui::TFormLista
{
    Q_OBJECT

public:
    explicit TFormLista(QWidget* owner = nullptr);

    // Creation handler: opens the table, so the viewer shows its first records when it appears.
    void FormCreate();

    // Ends the change pending in the table as leaving the record would: posted when something was changed,
    // cancelled otherwise. When the post fails the error box says why, the viewer is shown in front and the result
    // is false.
    bool EndPendingChange();

    // The grid's context menu: the records the viewer shows (its filter applied) into a file the user names.
    void ActionEsportaVCard3Triggered();
    void ActionEsportaVCard4Triggered();
    void ActionEsportaCsvTriggered();

    TTable* const TableLista;
    TDataSource* const DataSourceLista;

protected:
    // Closing only hides the viewer, its table stays open; a change being typed is posted first, and a viewer whose
    // change cannot be posted stays open.
    void closeEvent(QCloseEvent* event) override;
    // Contact files dropped on the viewer are imported into the table.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

extern TFormLista* FormLista;

#endif

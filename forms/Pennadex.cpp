// SPDX-License-Identifier: GPL-3.0-or-later
// TFormLista: the data viewer, a grid and a navigator over its own cursor on the contact table.
#include "forms/Pennadex.h"

#include "controls/Application.h"
#include "controls/Dialogs.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "forms/FormDefinition.h"
#include "forms/WindowSync.h"

#include <QCloseEvent>

TFormLista* FormLista = nullptr;

namespace {

template <class Component> Component* createComponent(QObject* owner, const char* name)
{
    auto* component = new Component(owner);
    component->setObjectName(QString::fromLatin1(name));
    return component;
}

} // namespace

TFormLista::TFormLista(QWidget* owner)
    : QWidget(owner)
    , TableLista(createComponent<TTable>(this, "TableLista"))
    , DataSourceLista(createComponent<TDataSource>(this, "DataSourceLista"))
{
    setupUi(this);
    ApplyFormDefinition(this);
    WindowSync::AttachViewer(this);
}

void TFormLista::FormCreate()
{
    // A protected table asks for its password, as the database session does.
    OpenWithPassword(*TableLista);
}

bool TFormLista::EndPendingChange()
{
    // A viewer whose table did not open has nothing pending.
    if (!TableLista->Active())
        return true;
    if (TApplication::Guard([this] { TableLista->CheckBrowseMode(); }))
        return true;
    show();
    raise();
    activateWindow();
    return false;
}

void TFormLista::closeEvent(QCloseEvent* event)
{
    if (EndPendingChange())
        event->accept();
    else
        event->ignore();
}

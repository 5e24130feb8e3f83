// SPDX-License-Identifier: GPL-3.0-or-later
// TFormLista: the data viewer, a grid and a navigator over its own cursor on the contact table.
#include "forms/Pennadex.h"

#include "contacts/sync/Sync.h"
#include "controls/Application.h"
#include "controls/Dialogs.h"
#include "data/ContactTable.h"
#include "data/ContactTransfer.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"
#include "forms/FormDefinition.h"
#include "forms/ImportaContatti.h"
#include "forms/WindowSync.h"

#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QStandardPaths>

// Wires a data viewer to its table, the exports, the contact import and the background
// synchronisation. The constructor makes the table and its data source but leaves the table
// closed; FormCreate opens it afterwards. An export and a close both begin by ending the change
// being typed: the export calls CheckBrowseMode directly, while the close goes through
// EndPendingChange, which turns a failure into a false result that keeps the window open.
TFormLista* FormLista = nullptr;

namespace {

template <class Component> Component* createComponent(QObject* owner, const char* name)
{
    auto* component = new Component(owner);
    component->setObjectName(QString::fromLatin1(name));
    return component;
}

} // namespace

// The two components are made in the initialiser list, so they already exist under their object
// names when ApplyFormDefinition runs. AttachViewer comes last because it writes to the status
// label and the conflicts button, which setupUi creates.
TFormLista::TFormLista(QWidget* owner)
    : QWidget(owner)
    , TableLista(createComponent<TTable>(this, "TableLista"))
    , DataSourceLista(createComponent<TDataSource>(this, "DataSourceLista"))
{
    setupUi(this);
    ApplyFormDefinition(this);
    TApplication::Connect(ActionEsportaVCard3, &QAction::triggered, this, &TFormLista::ActionEsportaVCard3Triggered);
    TApplication::Connect(ActionEsportaVCard4, &QAction::triggered, this, &TFormLista::ActionEsportaVCard4Triggered);
    TApplication::Connect(ActionEsportaCsv, &QAction::triggered, this, &TFormLista::ActionEsportaCsvTriggered);
    WindowSync::AttachViewer(this);
}

namespace {

// Where the export's dialog opens: the folder of the last export of this session, at first the user's documents (their
// home when there is no such folder).
QString& exportFolder()
{
    static QString folder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    return folder;
}

// Asks for the file and writes the viewer's records into it; a change being typed is posted first.
void exportShown(TFormLista* viewer, ContactTransfer::ExportKind kind)
{
    viewer->TableLista->CheckBrowseMode();
    const bool csv = kind == ContactTransfer::ExportKind::Csv;
    const QString path = AskSaveFileName(
        viewer,
        csv                                                ? QStringLiteral("Esporta come CSV")
            : kind == ContactTransfer::ExportKind::VCard30 ? QStringLiteral("Esporta come vCard 3.0")
                                                           : QStringLiteral("Esporta come vCard 4.0"),
        QDir(exportFolder()).filePath(csv ? QStringLiteral("Contatti.csv") : QStringLiteral("Contatti.vcf")),
        csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("vCard (*.vcf)"));
    if (path.isEmpty())
        return;
    exportFolder() = QFileInfo(path).absolutePath();
    ContactTransfer::exportContacts(
        *viewer->TableLista, kind, path, contactsync::exportUids(ContactTable::filePath().toStdString()));
}

} // namespace

void TFormLista::ActionEsportaVCard3Triggered()
{
    exportShown(this, ContactTransfer::ExportKind::VCard30);
}

void TFormLista::ActionEsportaVCard4Triggered()
{
    exportShown(this, ContactTransfer::ExportKind::VCard40);
}

void TFormLista::ActionEsportaCsvTriggered()
{
    exportShown(this, ContactTransfer::ExportKind::Csv);
}

void TFormLista::dragEnterEvent(QDragEnterEvent* event)
{
    if (!HandleContactDrop(event))
        QWidget::dragEnterEvent(event);
}

void TFormLista::dragMoveEvent(QDragMoveEvent* event)
{
    if (!HandleContactDrop(event))
        QWidget::dragMoveEvent(event);
}

void TFormLista::dropEvent(QDropEvent* event)
{
    if (!HandleContactDrop(event))
        QWidget::dropEvent(event);
}

void TFormLista::FormCreate()
{
    // A protected table asks for its password, as the database session does; one that another Paradox program holds
    // opens read-only, and the user hears why once.
    OpenWithPassword(*TableLista);
    TellHeldByOtherProgram(*TableLista);
}

// False is a veto: closeEvent below then ignores the close, and the main window's closeEvent gives
// up ending the program.
bool TFormLista::EndPendingChange()
{
    // A viewer whose table did not open has nothing pending.
    if (!TableLista->Active())
        return true;
    if (TApplication::Guard([this] { TableLista->CheckBrowseMode(); }))
        return true;
    // The main window also asks viewers that are hidden or behind others, so the viewer is made
    // visible before it is raised and activated.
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

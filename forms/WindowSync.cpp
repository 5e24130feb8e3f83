// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' side of the background synchronisation.
#include "forms/WindowSync.h"

#include "data/ContactTable.h"
#include "data/Keyring.h"
#include "dataset/Table.h"
#include "forms/ConflittiSincronizzazione.h"
#include "forms/PasswordSincronizzazione.h"
#include "forms/Pennadex.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// Connects the one synchronisation object with the viewers, in whichever order they appear: Start
// attaches the viewers already open, and a viewer created later attaches itself. From then on
// signals carry the work: a written record goes from the table to the synchronisation, and its
// status and table changes come back to each viewer. The count below tells one synchronisation
// object from the next, and each viewer keeps the count it was attached under in a property.
int started = 0; // synchronisation objects made so far

// "Ricorda la password nel portachiavi" was ticked but the keyring did not take the password: said in the status
// line once, with the end of the synchronisation that asked for it, and no more after the next one starts.
enum class KeyringNotice { None, Pending, Said };
KeyringNotice keyringNotice = KeyringNotice::None;

// The database name is written with backslashes, which QDir takes as separators on Windows only:
// "..\Pennadex" becomes "../Pennadex" first.
std::filesystem::path contactTablePath()
{
    const QString folder = QString(ContactTable::databaseName()).replace(u'\\', u'/');
    return QDir(folder).absoluteFilePath(ContactTable::tableName()).toStdString();
}

std::optional<std::string> askPassword(const BackgroundSync::Account& account, bool refused)
{
    const QString url = QString::fromStdString(account.url);
    const QString user = QString::fromStdString(account.user);
    if (!refused) {
        if (std::optional<std::string> stored = Keyring::lookup(account.url, account.user))
            return stored;
    }
    const bool keyring = Keyring::available();
    TFormPasswordSincronizzazione dialog(url, user, keyring, QApplication::activeWindow());
    if (refused)
        dialog.LabelAccount->setText(
            QObject::tr("Il server non ha accettato la password. %1").arg(dialog.LabelAccount->text()));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const std::string password = dialog.EditPassword->text().toStdString();
    if (keyring && dialog.CheckRicorda->isChecked() && !Keyring::store(account.url, account.user, password))
        keyringNotice = KeyringNotice::Pending;
    return password;
}

QString statusText(const BackgroundSync& sync)
{
    QString text = sync.statusText();
    if (keyringNotice != KeyringNotice::None && sync.phase() != BackgroundSync::Phase::Running && !text.isEmpty())
        text += QObject::tr("; la password non è stata salvata nel portachiavi");
    return text;
}

void showStatus(TFormLista* viewer, const BackgroundSync& sync)
{
    const QString text = statusText(sync);
    // The line wraps, so that its end (when the next try comes) is never cut off; the whole of it is also its
    // tooltip. Its accessible name says what it is; a screen reader reads what it says from its description.
    viewer->LabelSincronizzazione->setText(text);
    viewer->LabelSincronizzazione->setToolTip(text);
    viewer->LabelSincronizzazione->setAccessibleDescription(text);
    viewer->LabelSincronizzazione->setVisible(!text.isEmpty());
    viewer->ButtonConflitti->setVisible(!sync.conflicts().empty());
}

} // namespace

namespace WindowSync {

BackgroundSync::Timing& Timing()
{
    static BackgroundSync::Timing timing;
    return timing;
}

void Start()
{
    if (BackgroundSync::instance())
        return;
    const std::filesystem::path table = contactTablePath();
    if (!BackgroundSync::accountOf(table))
        return;
    auto* sync = new BackgroundSync(table, Timing(), qApp);
    ++started;
    BackgroundSync::setInstance(sync);
    keyringNotice = KeyringNotice::None;
    // Connected before any viewer's, so that the viewers show the notice as it stands after this status.
    QObject::connect(sync, &BackgroundSync::statusChanged, sync, [sync] {
        if (keyringNotice == KeyringNotice::Said && sync->phase() == BackgroundSync::Phase::Running)
            keyringNotice = KeyringNotice::None;
        else if (keyringNotice == KeyringNotice::Pending && sync->phase() != BackgroundSync::Phase::Running)
            keyringNotice = KeyringNotice::Said;
    });
    sync->setPasswordSource(askPassword);
    sync->setTablePasswordSource(&TTable::Passwords);
    QTimer::singleShot(0, sync, &BackgroundSync::start);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<TFormLista*>(window))
            AttachViewer(viewer);
    }
}

void Stop()
{
    delete BackgroundSync::instance();
}

void AttachViewer(TFormLista* viewer)
{
    BackgroundSync* sync = BackgroundSync::instance();
    // Once for each synchronisation object: a new one (after Stop and Start, maybe at the old one's address) is
    // followed anew.
    if (!sync || viewer->property("WindowSync.attached").toInt() == started)
        return;
    viewer->setProperty("WindowSync.attached", started);
    showStatus(viewer, *sync);
    QObject::connect(sync, &BackgroundSync::statusChanged, viewer, [viewer, sync] { showStatus(viewer, *sync); });
    QObject::connect(viewer->ButtonConflitti, &QPushButton::clicked, viewer, [viewer] { SettleConflicts(viewer); });

    // A record posted or deleted asks for a synchronisation; changes the synchronisation brought are read once no
    // change is being typed.
    struct Watch
    {
        bool refreshPending = false;
    };
    // Shared by the copies of the lambdas below, so the flag lives as long as a connection holds
    // it.
    auto watch = std::make_shared<Watch>();
    TTable* table = viewer->TableLista;
    const auto refresh = [table, watch] {
        if (!table->Active())
            return;
        // Refreshing now would disturb the edit, so it is only noted; several changes arriving
        // during one edit lead to a single flag.
        if (table->State() != TDataSetState::dsBrowse) {
            watch->refreshPending = true;
            return;
        }
        watch->refreshPending = false;
        table->Refresh();
    };
    QObject::connect(table, &TTable::StateChanged, viewer, [table, watch, refresh] {
        // Waits for the event loop so that the table is not refreshed from inside its own state
        // change. By then the state may have changed again, which is why refresh checks it anew.
        if (table->State() == TDataSetState::dsBrowse && watch->refreshPending)
            QTimer::singleShot(0, table, refresh);
    });
    QObject::connect(table, &TTable::Written, sync, &BackgroundSync::tablePosted);
    QObject::connect(sync, &BackgroundSync::tableChanged, viewer, refresh);
}

void SettleConflicts(QWidget* owner)
{
    BackgroundSync* sync = BackgroundSync::instance();
    if (!sync || sync->conflicts().empty())
        return;
    TFormConflitti dialog(sync->conflicts(), owner);
    dialog.exec();
    // What counts is the choices made, not how the dialog was closed.
    if (!dialog.Choices().empty())
        sync->settle(dialog.Choices());
}

} // namespace WindowSync

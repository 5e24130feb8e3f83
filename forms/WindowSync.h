// SPDX-License-Identifier: GPL-3.0-or-later
// How the windows follow the background synchronisation of the contact table: the search bar starts it, each data
// viewer shows its status in a line below the navigator (hidden while the table has no account), tells it about
// the changes the user posts, reads the table again after a synchronisation brought changes (once the user has
// finished the change being typed), and opens the conflicts' dialog. The password comes from the desktop's keyring,
// or from the password dialog, asked once and kept in memory for the session.
#ifndef PENNADEX_FORMS_WINDOWSYNC_H
#define PENNADEX_FORMS_WINDOWSYNC_H

#include "data/BackgroundSync.h"

class QWidget;
class TFormLista;

namespace WindowSync {

// The pauses of the program's synchronisations; tests shorten them before starting.
BackgroundSync::Timing& Timing();

// Starts the background synchronisation of the contact table ("..\Pennadex" from the current directory) when it
// has an account and none runs yet; the first one runs once the event loop runs.
void Start();
// Stops it, waiting for a synchronisation still running. The next Start begins again.
void Stop();

// Called by each data viewer as it is created.
void AttachViewer(TFormLista* viewer);

// The dialog of the conflicts left (modal); the choices made are synchronised at once.
void SettleConflicts(QWidget* owner);

} // namespace WindowSync

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The failures of a synchronisation: what() is the message as the command-line tool says it, text() the same message
// for the windows to say in their language.
#ifndef PENNADEX_CONTACTS_SYNC_ERROR_H
#define PENNADEX_CONTACTS_SYNC_ERROR_H

#include "contacts/Error.h"

namespace contactsync {

class SyncError : public contacts::TextError
{
public:
    using contacts::TextError::TextError;
};

// The command line asks for something the state or the server refuses (another URL than the stored one, a missing
// --url on the first run, an address book to choose): the user has to say more.
class SyncSetupError : public SyncError
{
public:
    using SyncError::SyncError;
};

// Another synchronisation of the same table holds its lock.
class SyncBusy : public SyncError
{
public:
    using SyncError::SyncError;
};

} // namespace contactsync

#endif

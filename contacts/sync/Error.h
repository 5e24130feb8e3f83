// SPDX-License-Identifier: GPL-3.0-or-later
// The failures of a synchronisation; what() is the message as the user sees it.
#ifndef PENNADEX_CONTACTS_SYNC_ERROR_H
#define PENNADEX_CONTACTS_SYNC_ERROR_H

#include <stdexcept>

namespace contactsync {

class SyncError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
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

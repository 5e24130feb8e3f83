// SPDX-License-Identifier: GPL-3.0-or-later
// What the last synchronisation of a contact table with an address book left beside the table (NAME.sync for the
// table NAME.DB): the account, the address book, its sync token, and for every card on the server the contact as
// both sides last agreed on it. It is the common ancestor the next synchronisation compares both sides with. It
// never holds a password.
#ifndef PENNADEX_CONTACTS_SYNC_STATE_H
#define PENNADEX_CONTACTS_SYNC_STATE_H

#include "contacts/Contact.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace contactsync {

struct Entry
{
    std::string href; // the card's URL on the server
    std::string etag;
    std::string uid;
    contacts::ContactFields fields; // the contact fields as last synchronised (as the table holds them)
    std::string card; // the card's text as last read from or written to the server
};

struct State
{
    std::string accountUrl; // as first given with --url
    std::string user;
    std::string bookUrl;
    std::string token; // empty: the server gave none (or lists without sync-collection)
    std::vector<Entry> entries;
};

// NAME.sync beside the table NAME.DB.
std::filesystem::path statePath(const std::filesystem::path& table);

// The state beside TABLE, or nullopt when there is none. Throws SyncError when it cannot be read or is not one.
std::optional<State> loadState(const std::filesystem::path& table);

// Writes the state beside TABLE atomically: a temporary file in the same folder, synced, renamed over the old one,
// and the folder synced. Throws SyncError; the old state is then untouched.
void saveState(const std::filesystem::path& table, const State& state);

} // namespace contactsync

#endif

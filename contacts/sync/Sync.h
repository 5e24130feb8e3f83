// SPDX-License-Identifier: GPL-3.0-or-later
// Two-way synchronisation of the contact table with a CardDAV address book. The state of the last synchronisation
// (see State.h) is the common ancestor: a contact changed on one side since then is changed on the other, one
// changed differently on both sides is a conflict that changes neither, and contacts new on both sides with equal
// fields are paired rather than duplicated. The server is written first, then the table in one transaction, then the
// state; a synchronisation stopped between any two steps and run again ends as one that was not stopped.
//
// It runs in the calling thread (a QCoreApplication must exist) and prints nothing: what it has to say goes to the
// options' log callback and into the result; failures are SyncError, carddav::Error, paradox::Error or
// contacts::ContactsError with the message as the user sees it.
#ifndef PENNADEX_CONTACTS_SYNC_SYNC_H
#define PENNADEX_CONTACTS_SYNC_SYNC_H

#include "contacts/Contact.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace contactsync {

enum class Prefer { Neither, Local, Server };

struct Options
{
    // The account: needed on the first synchronisation, taken from the state later (a different one is refused).
    std::string url;
    std::string user;
    std::string password; // never stored
    std::string caFile;
    // The address book to use when the account has several: its display name or its last path segment.
    std::string addressBook;
    Prefer prefer = Prefer::Neither; // who wins a conflict; Neither leaves it to the user
    // Who wins the conflict on a card, by the card's URL as Conflict::card gives it; cards not named here follow
    // PREFER.
    std::map<std::string, Prefer> settle;
    bool dryRun = false; // work out and report everything, write nothing anywhere
    bool force = false; // go on even when most contacts of one side would be deleted
    std::vector<std::string> tablePasswords; // for a protected table
    int timeoutMs = 60'000;
    // Warnings and, with VERBOSE, the requests made. May be empty.
    std::function<void(const std::string&)> log;
    bool verbose = false;
    // Called after each step that writes ("server-write" after each request that changes the server, then
    // "server", "table", "state"); tests stop the synchronisation there by throwing.
    std::function<void(std::string_view step)> afterStep;
};

struct Conflict
{
    std::string card; // the card's URL
    contacts::ContactFields base; // as last synchronised
    contacts::ContactFields here;
    contacts::ContactFields server;
};

// One change a synchronisation makes (or, in a dry run, would make).
struct Change
{
    enum Kind { SentNew, SentChanged, DeletedOnServer, AddedHere, ChangedHere, DeletedHere } kind;
    std::string card; // the card's URL; empty for a card not made yet
    contacts::ContactFields fields; // the contact as it is after the change (before it, for a deletion)
};

struct Result
{
    std::size_t sentNew = 0;
    std::size_t sentChanged = 0;
    std::size_t receivedNew = 0;
    std::size_t receivedChanged = 0;
    std::size_t deletedHere = 0;
    std::size_t deletedOnServer = 0;
    std::vector<Conflict> conflicts; // left as they were on both sides
    std::vector<Change> changes; // what the counts above count, one by one
    // Changes the server refused because the card changed meanwhile, and changes of cards that cannot be read now:
    // left for the next synchronisation.
    std::size_t leftForNextRun = 0;
    std::vector<std::string> warnings;
    std::size_t requests = 0; // requests made to the server
    double serverSeconds = 0; // spent waiting on the server
    double totalSeconds = 0;
};

// Synchronises the contact table at TABLE with the address book. Throws SyncBusy when another synchronisation of the
// table is running, SyncSetupError when the options do not fit the state or the account, and the errors above.
Result synchronize(const std::filesystem::path& table, const Options& options);

// The UID export gives each contact of TABLE, asked for in table order: the UID of its card on the server when it is
// in the synchronisation state (matched by equal fields, each card once), otherwise a name-based UUID of its fields
// and its occurrence among identical contacts, which stays the same while the contact does. No UID is given twice:
// of two cards on the server with one UID, the second contact gets one of its own.
std::function<std::string(const contacts::ContactFields&)> exportUids(const std::filesystem::path& table);

} // namespace contactsync

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// What the last synchronisation of a contact table with an address book left beside the table (NAME.sync for the
// table NAME.DB): the account, the address book, its sync token, and for every card on the server the contact as
// both sides last agreed on it. It is the common ancestor the next synchronisation compares both sides with. It
// never holds a password.
#ifndef PENNADEX_CONTACTS_SYNC_STATE_H
#define PENNADEX_CONTACTS_SYNC_STATE_H

#include "contacts/Contact.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contactsync {

class CardTexts;

// A card's text. The texts of a loaded state stay in its file until the first one is asked for, and are then read
// all at once and shared by every entry and its copies: an unchanged synchronisation reads none, and copying an
// entry copies no text.
class CardText
{
public:
    CardText() = default;
    explicit CardText(std::string text);
    CardText(std::shared_ptr<CardTexts> texts, std::size_t offset, std::size_t size);

    // Throws SyncError when the texts have to be read from the state and cannot be.
    std::string_view view() const;
    bool empty() const { return m_size == 0; }
    bool operator==(const CardText& other) const
    {
        return (m_texts == other.m_texts && m_offset == other.m_offset && m_size == other.m_size)
            || (m_size == other.m_size && view() == other.view());
    }

private:
    std::shared_ptr<CardTexts> m_texts;
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

struct Entry
{
    std::string href; // the card's URL on the server
    std::string etag;
    std::string uid;
    contacts::ContactFields fields; // the contact fields as last synchronised (as the table holds them)
    CardText card; // the card's text as last read from or written to the server
};

// A card the synchronisation leaves alone (a group of contacts, one too large or that cannot be read): not read
// again while it keeps this entity tag.
struct LeftAlone
{
    std::string href;
    std::string etag;
};

struct State
{
    std::string accountUrl; // as first given with --url
    std::string user;
    std::string bookUrl;
    std::string token; // empty: the server gave none (or lists without sync-collection)
    // A digest of the table's records when this state was written, if the table then held exactly the entries'
    // contacts (no conflict waiting, nothing left for the next run); empty otherwise. A table with the same digest
    // has no change of its own to synchronise.
    std::string tableDigest;
    // The server refused sync-collection, or never ended a list of changes: the address book is listed with PROPFIND.
    bool withoutSyncCollection = false;
    std::vector<LeftAlone> leftAlone;
    std::vector<Entry> entries;
};

// NAME.sync beside the table NAME.DB.
std::filesystem::path statePath(const std::filesystem::path& table);

enum class StateParts { Whole, Head };

// The state beside TABLE, or nullopt when there is none. With StateParts::Head, its entries are not read (the
// account, the address book, the token, the table's digest and the cards left alone are). Throws SyncError when it
// cannot be read or is not one.
std::optional<State> loadState(const std::filesystem::path& table, StateParts parts = StateParts::Whole);

// Writes the state beside TABLE atomically: a temporary file in the same folder, synced, renamed over the old one,
// and the folder synced. Throws SyncError; the old state is then untouched.
void saveState(const std::filesystem::path& table, const State& state);

} // namespace contactsync

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// What a synchronisation does, worked out from the state of the last one (the common ancestor), the table's contacts
// and the server's cards, without reading or writing anything: the cards to put, change and delete on the server,
// the contacts to change, delete and add in the table, the conflicts, and the state that follows once the writes
// are made. The run (Sync.cpp) reads both sides, asks for the plan, and carries it out; the rules live here alone.
//
// The rules, contact by contact, against the state's entry:
// - changed on one side only: changed on the other; changed alike on both: nothing to do;
// - changed differently on both: a conflict, left as it is on both sides (or settled by the preference);
// - deleted on one side and unchanged on the other: deleted on the other; deleted on one side and changed on the
//   other: the change is kept, on both sides; deleted on both: gone;
// - new on one side: added on the other; new on both with equal fields: paired, each pair once;
// - a card the synchronisation leaves alone (a group of contacts, one it cannot read) is never a contact of the
//   table, and nothing here changes or deletes it.
// The table against the state: equal contacts pair first, then an edited contact with the entry it resembles most.
#ifndef PENNADEX_CONTACTS_SYNC_PLAN_H
#define PENNADEX_CONTACTS_SYNC_PLAN_H

#include "contacts/sync/State.h"
#include "contacts/sync/Sync.h"

#include "contacts/Contact.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace paradox {
class CodePage;
}

namespace contactsync {

// What the table can hold: each contact field's width in bytes (0: the table has no such field) and its code page.
struct TableShape
{
    std::array<int, contacts::ContactFieldCount> widths{};
    std::shared_ptr<const paradox::CodePage> codePage;
};

// The contact table's own shape, as contacts::tableSpec() makes it.
TableShape contactTableShape();

// FIELDS as the table holds them: a field it lacks is blank, a character its code page lacks becomes '?', a value
// longer than its field is cut. Each change is named in WARNINGS, when given.
contacts::ContactFields
fitFields(const TableShape& shape, const contacts::ContactFields& fields, std::vector<std::string>* warnings = nullptr);

// The key a card's URL is compared by: its path, percent-encoded one canonical way.
std::string cardKey(const std::string& href);

// A card the server holds that is new or changed since the state.
struct ServerCard
{
    std::string href;
    std::string etag;
    std::string text;
    std::string uid;
    contacts::ContactFields fields; // as the table holds them
};

// One card as the server gave it, read: the card, or why it is left alone; and what the table cannot hold of it.
struct CardReading
{
    std::optional<ServerCard> card;
    std::string leftAlone; // empty when CARD is set
    bool group = false; // left alone as a group of contacts
    std::vector<std::string> cuts;
};
CardReading readServerCard(std::string href, std::string etag, std::string text, const TableShape& shape);

// What the server holds against the state's entries.
struct ServerChanges
{
    std::map<std::string, ServerCard> changed; // by key: the cards new or changed since the state
    std::set<std::string> removed; // keys of entries whose card is gone
    std::set<std::string> groups; // keys of entries whose card is now a group of contacts
    std::map<std::string, std::string> unreadable; // keys of entries whose card cannot be read now, and why
};

struct PlanOptions
{
    Prefer prefer = Prefer::Neither;
    std::map<std::string, Prefer> settle; // by the card's URL, as Conflict::card gives it
    bool force = false; // past the guard against deleting most of one side
    std::function<std::string()> newUid; // a UID for a new card
    std::string tableName; // for messages
};

struct ServerWrite
{
    enum Kind { Create, Update, Remove } kind = Create;
    std::optional<std::size_t> entry; // the state's entry it replaces or removes
    std::string href; // empty for a new card (its URL follows from the UID)
    std::string etag; // the entity tag the write is conditional on
    std::string uid;
    std::string text; // the card to put
    std::string baseText; // the card as the plan saw it: the one TEXT changes, or the one deleted; empty for a new card
    contacts::ContactFields baseFields; // what BASETEXT holds, as the table holds it
    contacts::ContactFields fields; // the contact as it is after the write
    bool refused = false; // see Plan::refused()
    std::optional<std::size_t> record = std::nullopt; // the table's contact it writes, for Create and Update
};

struct TableWrite
{
    enum Kind { Update, Remove, Insert } kind = Insert;
    std::size_t record = 0; // for Update and Remove: the record's place in the table's contacts the plan was given
    contacts::ContactFields fields; // for Update and Insert
    std::string card = {}; // for Update and Insert: the URL of the card the contact comes from
};

class Plan
{
public:
    std::vector<ServerWrite> server; // in the order they are made
    std::vector<TableWrite> table; // updates, then removals, then insertions
    std::vector<Conflict> conflicts;
    std::vector<std::string> warnings;
    std::vector<LeftAlone> leftAlone; // entries the state held whose cards are now left alone (groups)
    std::size_t leftForNextRun = 0;
    // Something is left for the next run: the server should report again what it reported.
    bool keepToken = false;
    std::size_t sentNew = 0;
    std::size_t sentChanged = 0;
    std::size_t deletedOnServer = 0;
    std::size_t receivedNew = 0;
    std::size_t receivedChanged = 0;
    std::size_t deletedHere = 0;

    // The outcome of server[WRITE]: made, with the card's URL, entity tag and text as the server now holds them;
    // or refused (the card changed meanwhile, or cannot be changed as it is here), with why.
    void written(std::size_t write, std::string href, std::string etag, std::string text);
    void refused(std::size_t write, const std::string& warning);
    // Entity tags learnt after the writes, by key, for the entries written without one.
    void learnEtags(const std::map<std::string, std::string>& etags);

    // The new state's entries: the state's as they are now, then the new ones.
    std::vector<const Entry*> entries() const;
    // The new state's entries are the old ones, unchanged.
    bool entriesUnchanged() const;

private:
    friend Plan plan(const std::vector<Entry>&,
                     const std::vector<contacts::ContactFields>&,
                     const ServerChanges&,
                     const TableShape&,
                     const PlanOptions&);
    friend class Planner;
    std::size_t& count(const ServerWrite& write);

    const std::vector<Entry>* m_base = nullptr;
    // Each entry as the new state holds it (null: gone), unless it stays as it was. Pointers rather than entries:
    // for an unchanged synchronisation of many contacts this holds nothing.
    std::vector<std::unique_ptr<Entry>> m_next;
    std::vector<bool> m_asBefore;
    std::vector<Entry> m_added;
};

// The plan for ENTRIES (the state's), TABLE (the contact fields of the table's records, in table order) and SERVER.
// Throws SyncError when it would delete most of one side's contacts and OPTIONS.force is not set.
Plan plan(const std::vector<Entry>& entries,
          const std::vector<contacts::ContactFields>& table,
          const ServerChanges& server,
          const TableShape& shape,
          const PlanOptions& options);

} // namespace contactsync

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of a synchronisation (see Plan.h), as a plan of writes.
#include "contacts/sync/Plan.h"
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"

#include "contacts/Schema.h"
#include "contacts/carddav/Paths.h"

#include "paradox/CodePage.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <unordered_map>

namespace contactsync {

namespace {

using contacts::ContactFieldCount;
using contacts::ContactFields;

// A card larger than this is no contact the table could hold; it is left alone.
constexpr std::size_t maxCardBytes = 256 * 1024;
// The guard against mass deletion: more than half of one side's contacts, and at least this many.
constexpr std::size_t massDeletion = 5;

std::size_t fieldsHash(const ContactFields& fields)
{
    std::size_t hash = 0;
    for (const std::string& field : fields)
        hash = hash * 1'000'003 ^ std::hash<std::string>()(field);
    return hash;
}

// Pairs the items of A and B whose fields are equal, each item once (two identical contacts pair with two identical
// cards, the first with the first). FIELDSA and FIELDSB give an item's fields by reference. Returns the pairs;
// UNPAIREDA and UNPAIREDB get the rest, in their order.
template <typename A, typename B, typename FieldsA, typename FieldsB>
std::vector<std::pair<std::size_t, std::size_t>> pairEqual(const std::vector<A>& a,
                                                           const std::vector<B>& b,
                                                           FieldsA fieldsA,
                                                           FieldsB fieldsB,
                                                           std::vector<std::size_t>& unpairedA,
                                                           std::vector<std::size_t>& unpairedB)
{
    // B's items by the hash of their fields, in their order within one hash; RESUME[i] is where the items of WAITING
    // from i on may still be unpaired, so that many identical items are not walked again for each pairing.
    std::vector<std::pair<std::size_t, std::size_t>> waiting(b.size());
    for (std::size_t j = 0; j < b.size(); ++j)
        waiting[j] = {fieldsHash(fieldsB(b[j])), j};
    std::sort(waiting.begin(), waiting.end());
    std::vector<std::size_t> resume(waiting.size());
    for (std::size_t i = 0; i < resume.size(); ++i)
        resume[i] = i;
    std::vector<bool> pairedB(b.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    pairs.reserve(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const ContactFields& fields = fieldsA(a[i]);
        const std::size_t hash = fieldsHash(fields);
        const auto first
            = std::lower_bound(waiting.begin(), waiting.end(), std::pair<std::size_t, std::size_t>(hash, 0));
        const std::size_t start = std::size_t(first - waiting.begin());
        std::size_t k = start < resume.size() ? resume[start] : start;
        std::optional<std::size_t> found;
        bool leading = true; // every item from START to K is paired
        for (; k < waiting.size() && waiting[k].first == hash; ++k) {
            const std::size_t j = waiting[k].second;
            if (pairedB[j])
                continue;
            if (fieldsB(b[j]) == fields) {
                found = j;
                break;
            }
            leading = false;
        }
        if (!found) {
            unpairedA.push_back(i);
            continue;
        }
        pairs.emplace_back(i, *found);
        pairedB[*found] = true;
        if (leading && start < resume.size())
            resume[start] = k + 1;
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (!pairedB[j])
            unpairedB.push_back(j);
    }
    return pairs;
}

// How much two versions of a contact agree: the number of non-blank fields that are equal, when that is at least
// half of the fields non-blank in either; 0 otherwise.
int likeness(const ContactFields& a, const ContactFields& b)
{
    int same = 0;
    int filled = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].empty() && b[i].empty())
            continue;
        ++filled;
        if (a[i] == b[i])
            ++same;
    }
    return same > 0 && same * 2 >= filled ? same : 0;
}

enum class LocalChange { Unchanged, Edited, Deleted };

struct LocalView
{
    LocalChange change = LocalChange::Deleted;
    std::size_t record = 0;
};

// The table against the state: equal contacts first (identical ones each once), then an edited contact with the
// entry it resembles most, so that an edit stays an edit; what is left was deleted here or is new here (LONE).
std::vector<LocalView>
matchTable(const std::vector<Entry>& entries, const std::vector<ContactFields>& table, std::vector<std::size_t>& lone)
{
    std::vector<LocalView> local(entries.size());
    std::vector<std::size_t> loneEntries;
    for (const auto& [e, r] : pairEqual(
             entries,
             table,
             [](const Entry& x) -> const ContactFields& { return x.fields; },
             [](const ContactFields& x) -> const ContactFields& { return x; },
             loneEntries,
             lone))
        local[e] = {LocalChange::Unchanged, r};
    struct Candidate
    {
        int score;
        std::size_t entry;
        std::size_t record;
    };
    std::vector<Candidate> candidates;
    for (std::size_t e : loneEntries) {
        for (std::size_t r : lone) {
            if (const int score = likeness(entries[e].fields, table[r]))
                candidates.push_back({score, e, r});
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::set<std::size_t> usedEntries;
    std::set<std::size_t> usedRecords;
    for (const Candidate& c : candidates) {
        if (usedEntries.count(c.entry) || usedRecords.count(c.record))
            continue;
        usedEntries.insert(c.entry);
        usedRecords.insert(c.record);
        local[c.entry] = {LocalChange::Edited, c.record};
    }
    std::erase_if(lone, [&](std::size_t r) { return usedRecords.count(r) > 0; });
    return local;
}

bool isGroup(std::string_view text)
{
    try {
        return parseCard(text).kind == CardKind::Group;
    } catch (const SyncError&) {
        return false;
    }
}

} // namespace

TableShape contactTableShape()
{
    const paradox::TableSpec design = contacts::tableSpec();
    TableShape shape;
    for (int part = 0; part < ContactFieldCount; ++part) {
        for (const paradox::FieldSpec& field : design.fields) {
            if (field.name == contacts::contactFieldName(part))
                shape.widths[std::size_t(part)] = field.size;
        }
    }
    shape.codePage = paradox::CodePage::forTable(design.codePage, design.sortOrder);
    return shape;
}

ContactFields fitFields(const TableShape& shape, const ContactFields& fields, std::vector<std::string>* warnings)
{
    ContactFields out;
    std::string encoded;
    std::string scratch;
    for (int part = 0; part < ContactFieldCount; ++part) {
        const std::string& value = fields[std::size_t(part)];
        const int width = shape.widths[std::size_t(part)];
        if (value.empty())
            continue;
        if (width <= 0) {
            if (warnings)
                warnings->push_back(std::string("the table has no field ") + contacts::contactFieldName(part));
            continue;
        }
        std::string kept;
        encoded.clear();
        bool replaced = false;
        bool cut = false;
        for (std::size_t i = 0; i < value.size();) {
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(value[i]);
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            std::string character = value.substr(i, length);
            i += length;
            scratch.clear();
            if (!shape.codePage->encode(character, scratch)) {
                character = "?";
                scratch = "?";
                replaced = true;
            }
            if (int(encoded.size() + scratch.size()) > width) {
                cut = true;
                break;
            }
            encoded += scratch;
            kept += character;
        }
        while (!kept.empty() && kept.back() == ' ')
            kept.pop_back();
        if (warnings && replaced)
            warnings->push_back(std::string(contacts::contactFieldName(part))
                                + " has characters the table cannot hold; they are '?' here");
        if (warnings && cut)
            warnings->push_back(std::string(contacts::contactFieldName(part)) + " is cut to " + std::to_string(width)
                                + " characters here");
        out[std::size_t(part)] = kept;
    }
    return out;
}

std::string cardKey(const std::string& href)
{
    return carddav::paths::canonicalPath(QUrl(QString::fromStdString(href))).toStdString();
}

CardReading readServerCard(std::string href, std::string etag, std::string text, const TableShape& shape)
{
    CardReading reading;
    if (text.size() > maxCardBytes) {
        reading.leftAlone
            = "it is " + std::to_string(text.size() / 1024) + " KB, more than a contact of the table can be";
        return reading;
    }
    if (!isUtf8(text)) {
        reading.leftAlone = "the server does not give it as UTF-8 text";
        return reading;
    }
    ParsedCard parsed;
    try {
        parsed = parseCard(text);
    } catch (const SyncError& e) {
        reading.leftAlone = e.what();
        return reading;
    }
    if (parsed.kind == CardKind::Group) {
        reading.leftAlone = "it is a group of contacts, not a contact";
        reading.group = true;
        return reading;
    }
    if (!isSafeUid(parsed.uid)) {
        reading.leftAlone = "its UID " + parsed.uid + " holds path characters";
        return reading;
    }
    ContactFields fields = fitFields(shape, parsed.fields, &reading.cuts);
    reading.card = ServerCard{std::move(href), std::move(etag), std::move(text), parsed.uid, std::move(fields)};
    return reading;
}

// Works out one plan: the merge entry by entry, then the contacts new on either side, then the guard.
class Planner
{
public:
    Planner(const std::vector<Entry>& entries,
            const std::vector<ContactFields>& table,
            const ServerChanges& server,
            const TableShape& shape,
            const PlanOptions& options)
        : m_entries(entries)
        , m_table(table)
        , m_server(server)
        , m_shape(shape)
        , m_options(options)
    {
        m_plan.m_base = &entries;
        m_plan.m_next.resize(entries.size());
        m_plan.m_asBefore.assign(entries.size(), false);
    }

    Plan run();

private:
    // An item new on one side, or kept by one side while the other deleted it: paired by equal fields.
    struct LocalCandidate
    {
        std::size_t record;
        std::optional<std::size_t> entry; // an edit the server deleted: recreated with the entry's UID and card
    };

    void mergeEntry(std::size_t e, const LocalView& view);
    void mergeChanged(std::size_t e, const LocalView& view, const ServerCard& card);
    void leaveAlone(std::size_t e, const LocalView& view, bool remember);
    void addNew();
    void checkMassDeletion() const;
    void addWrite(ServerWrite write, std::optional<std::size_t> record = std::nullopt);
    Entry* keep(std::size_t e, Entry entry)
    {
        m_plan.m_next[e] = std::make_unique<Entry>(std::move(entry));
        return m_plan.m_next[e].get();
    }
    const std::string& key(std::size_t e)
    {
        if (m_keys.empty() && !m_entries.empty()) {
            m_keys.reserve(m_entries.size());
            for (const Entry& entry : m_entries)
                m_keys.push_back(cardKey(entry.href));
        }
        return m_keys[e];
    }
    std::string uidFor(const Entry& base);

    const std::vector<Entry>& m_entries;
    const std::vector<ContactFields>& m_table;
    const ServerChanges& m_server;
    const TableShape& m_shape;
    const PlanOptions& m_options;
    Plan m_plan;
    std::vector<std::string> m_keys; // cardKey() of each entry, made on first use
    std::vector<LocalCandidate> m_localNew;
    std::vector<ServerCard> m_serverNew;
    std::vector<std::size_t> m_removes; // records
};

Plan Planner::run()
{
    std::vector<std::size_t> lone;
    const std::vector<LocalView> local = matchTable(m_entries, m_table, lone);
    for (std::size_t r : lone)
        m_localNew.push_back({r, std::nullopt});
    const bool serverChanged = !m_server.changed.empty() || !m_server.removed.empty() || !m_server.groups.empty()
        || !m_server.unreadable.empty();
    if (!m_server.changed.empty()) {
        std::set<std::string> inState;
        for (std::size_t e = 0; e < m_entries.size(); ++e)
            inState.insert(key(e));
        for (const auto& [href, card] : m_server.changed) {
            if (!inState.count(href))
                m_serverNew.push_back(card);
        }
    }
    for (std::size_t e = 0; e < m_entries.size(); ++e) {
        if (!serverChanged && local[e].change == LocalChange::Unchanged)
            m_plan.m_asBefore[e] = true;
        else
            mergeEntry(e, local[e]);
    }
    addNew();
    checkMassDeletion();
    std::stable_sort(m_plan.table.begin(), m_plan.table.end(), [](const TableWrite& a, const TableWrite& b) {
        return a.kind < b.kind;
    });
    return std::move(m_plan);
}

void Planner::mergeEntry(std::size_t e, const LocalView& view)
{
    const Entry& base = m_entries[e];
    const auto changed = m_server.changed.find(key(e));
    if (changed != m_server.changed.end()) {
        mergeChanged(e, view, changed->second);
        return;
    }
    if (m_server.groups.count(key(e))) {
        leaveAlone(e, view, false);
        return;
    }
    if (const auto unreadable = m_server.unreadable.find(key(e)); unreadable != m_server.unreadable.end()) {
        // The entry stays as it is until the card can be read again; so does a change here.
        if (view.change != LocalChange::Unchanged) {
            m_plan.warnings.push_back("the card " + base.href + " is not changed: " + unreadable->second);
            ++m_plan.leftForNextRun;
            m_plan.keepToken = true;
        }
        m_plan.m_asBefore[e] = true;
        return;
    }
    const bool serverRemoved = m_server.removed.count(key(e)) > 0;
    if (!serverRemoved && view.change == LocalChange::Unchanged) {
        m_plan.m_asBefore[e] = true;
        return;
    }
    if (view.change == LocalChange::Deleted) {
        if (serverRemoved)
            return; // deleted on both sides
        if (isGroup(base.card.view())) {
            leaveAlone(e, view, true);
            return;
        }
        addWrite({ServerWrite::Remove,
                  e,
                  base.href,
                  base.etag,
                  base.uid,
                  {},
                  std::string(base.card.view()),
                  {},
                  base.fields});
        return;
    }
    if (serverRemoved) {
        if (view.change == LocalChange::Edited)
            m_localNew.push_back({view.record, e}); // edited here, deleted there: the edit is kept
        else
            m_removes.push_back(view.record);
        return;
    }
    // Edited here only.
    if (isGroup(base.card.view())) {
        leaveAlone(e, view, true);
        return;
    }
    addWrite({ServerWrite::Update,
              e,
              base.href,
              base.etag,
              base.uid,
              {},
              std::string(base.card.view()),
              base.fields,
              m_table[view.record]},
             view.record);
}

// A card changed on the server: its fields decide whether it was edited there (a card whose fields are unchanged
// counts as unchanged, and its new text is the base of an edit here).
void Planner::mergeChanged(std::size_t e, const LocalView& view, const ServerCard& card)
{
    const Entry& base = m_entries[e];
    const bool serverEdited = card.fields != base.fields;
    Entry current{card.href, card.etag, card.uid, serverEdited ? card.fields : base.fields, CardText(card.text)};
    if (view.change == LocalChange::Deleted) {
        if (serverEdited)
            m_serverNew.push_back(card); // deleted here, edited there: the edit is kept
        else
            addWrite(
                {ServerWrite::Remove, e, current.href, current.etag, current.uid, {}, card.text, {}, current.fields});
        return;
    }
    const ContactFields& here = m_table[view.record];
    if (view.change == LocalChange::Unchanged || here == card.fields) {
        if (serverEdited && here != card.fields) {
            m_plan.table.push_back({TableWrite::Update, view.record, card.fields, card.href});
            ++m_plan.receivedChanged;
        }
        keep(e, std::move(current)); // changed on the server only, or edited alike on both sides
        return;
    }
    if (!serverEdited) {
        addWrite({ServerWrite::Update, e, current.href, current.etag, current.uid, {}, card.text, base.fields, here},
                 view.record);
        return;
    }
    const auto settled = m_options.settle.find(base.href);
    const Prefer prefer = settled != m_options.settle.end() ? settled->second : m_options.prefer;
    if (prefer == Prefer::Local) {
        addWrite({ServerWrite::Update, e, card.href, card.etag, card.uid, {}, card.text, card.fields, here},
                 view.record);
    } else if (prefer == Prefer::Server) {
        m_plan.table.push_back({TableWrite::Update, view.record, card.fields, card.href});
        ++m_plan.receivedChanged;
        keep(e, std::move(current));
    } else {
        m_plan.conflicts.push_back({base.href, base.fields, here, card.fields});
        keep(e, base);
        m_plan.keepToken = true;
    }
}

// The entry's card is not a contact (a group, as the first releases took for one): nothing on the server changes.
// The row it gave the table goes, unless it was edited here: then it stays, a contact of its own that is sent as a
// new card. REMEMBER: the card is one the server did not report, to be kept in the state as left alone.
void Planner::leaveAlone(std::size_t e, const LocalView& view, bool remember)
{
    const Entry& base = m_entries[e];
    if (remember)
        m_plan.leftAlone.push_back({base.href, base.etag});
    if (view.change == LocalChange::Unchanged)
        m_removes.push_back(view.record);
    else if (view.change == LocalChange::Edited)
        m_localNew.push_back({view.record, std::nullopt});
}

// The UID a card recreated from an entry gets: the entry's own, unless another entry has it too (two cards with one
// UID on the server) or it has none.
std::string Planner::uidFor(const Entry& base)
{
    const auto shared
        = std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& other) { return other.uid == base.uid; });
    return base.uid.empty() || shared > 1 ? m_options.newUid() : base.uid;
}

void Planner::addNew()
{
    std::vector<std::size_t> loneLocal;
    std::vector<std::size_t> loneServer;
    const auto entryOf = [](const ServerCard& card) {
        return Entry{card.href, card.etag, card.uid, card.fields, CardText(card.text)};
    };
    for (const auto& [l, c] : pairEqual(
             m_localNew,
             m_serverNew,
             [&](const LocalCandidate& x) -> const ContactFields& { return m_table[x.record]; },
             [](const ServerCard& x) -> const ContactFields& { return x.fields; },
             loneLocal,
             loneServer))
        m_plan.m_added.push_back(entryOf(m_serverNew[c]));
    for (std::size_t l : loneLocal) {
        const LocalCandidate& candidate = m_localNew[l];
        const ContactFields& fields = m_table[candidate.record];
        if (candidate.entry) {
            // The card as it was, with the fields as they are here, under its own UID again.
            const Entry& base = m_entries[*candidate.entry];
            addWrite({ServerWrite::Create,
                      candidate.entry,
                      base.href,
                      {},
                      uidFor(base),
                      {},
                      std::string(base.card.view()),
                      base.fields,
                      fields},
                     candidate.record);
        } else {
            addWrite({ServerWrite::Create, std::nullopt, {}, {}, m_options.newUid(), {}, {}, {}, fields},
                     candidate.record);
        }
    }
    for (std::size_t c : loneServer) {
        m_plan.table.push_back({TableWrite::Insert, 0, m_serverNew[c].fields, m_serverNew[c].href});
        m_plan.m_added.push_back(entryOf(m_serverNew[c]));
        ++m_plan.receivedNew;
    }
    for (std::size_t r : m_removes)
        m_plan.table.push_back({TableWrite::Remove, r, {}, {}});
    m_plan.deletedHere = m_removes.size();
}

// A wiped table or an emptied address book is more likely a mistake than a wish.
void Planner::checkMassDeletion() const
{
    if (m_options.force)
        return;
    if (m_removes.size() >= massDeletion && m_removes.size() * 2 > m_table.size())
        throw SyncError("The synchronisation would delete " + std::to_string(m_removes.size()) + " of the "
                        + std::to_string(m_table.size()) + " contacts in " + m_options.tableName
                        + "; nothing was changed. Run it again with --force if that is what you want.");
    if (m_plan.deletedOnServer >= massDeletion && m_plan.deletedOnServer * 2 > m_entries.size())
        throw SyncError("The synchronisation would delete " + std::to_string(m_plan.deletedOnServer) + " of the "
                        + std::to_string(m_entries.size()) + " cards on the server; nothing was changed. Run it "
                        + "again with --force if that is what you want.");
}

// A write, with the card it puts: a new card, or the card as it was with what changed here changed. One that would
// not read back as the contact is here (a card arranged oddly) is not made: it is left for the next run.
void Planner::addWrite(ServerWrite write, std::optional<std::size_t> record)
{
    write.record = record;
    if (write.kind != ServerWrite::Remove) {
        try {
            write.text = write.baseText.empty() ? newCard(write.fields, write.uid)
                                                : patchCard(write.baseText, write.baseFields, write.fields);
            if (write.kind == ServerWrite::Create && !write.baseText.empty())
                write.text = withUid(write.text, write.uid);
            if (fitFields(m_shape, parseCard(write.text).fields) != write.fields)
                throw SyncError("its properties are arranged so that changing them would not give the contact "
                                "as it is here");
        } catch (const SyncError& e) {
            m_plan.warnings.push_back("the card " + (write.href.empty() ? write.uid : write.href)
                                      + " is not changed: " + e.what());
            ++m_plan.leftForNextRun;
            m_plan.keepToken = true;
            if (write.entry)
                keep(*write.entry, m_entries[*write.entry]);
            return;
        }
    }
    ++m_plan.count(write);
    m_plan.server.push_back(std::move(write));
}

std::size_t& Plan::count(const ServerWrite& write)
{
    if (write.kind == ServerWrite::Create)
        return write.entry ? sentChanged : sentNew;
    if (write.kind == ServerWrite::Update)
        return sentChanged;
    return deletedOnServer;
}

void Plan::written(std::size_t write, std::string href, std::string etag, std::string text)
{
    const ServerWrite& w = server[write];
    if (w.kind == ServerWrite::Remove)
        return;
    Entry entry{href.empty() ? w.href : std::move(href), std::move(etag), w.uid, w.fields, CardText(std::move(text))};
    if (w.kind == ServerWrite::Update && w.entry)
        m_next[*w.entry] = std::make_unique<Entry>(std::move(entry));
    else
        m_added.push_back(std::move(entry));
}

void Plan::refused(std::size_t write, const std::string& warning)
{
    ServerWrite& w = server[write];
    w.refused = true;
    warnings.push_back(warning);
    --count(w);
    ++leftForNextRun;
    keepToken = true;
    if (w.entry)
        m_next[*w.entry] = std::make_unique<Entry>((*m_base)[*w.entry]);
}

void Plan::learnEtags(const std::map<std::string, std::string>& etags)
{
    const auto learn = [&](Entry& entry) {
        if (!entry.etag.empty())
            return;
        if (const auto found = etags.find(cardKey(entry.href)); found != etags.end())
            entry.etag = found->second;
    };
    for (std::unique_ptr<Entry>& entry : m_next) {
        if (entry)
            learn(*entry);
    }
    for (Entry& entry : m_added)
        learn(entry);
}

std::vector<const Entry*> Plan::entries() const
{
    std::vector<const Entry*> kept;
    kept.reserve(m_next.size() + m_added.size());
    for (std::size_t e = 0; e < m_next.size(); ++e) {
        if (m_asBefore[e])
            kept.push_back(&(*m_base)[e]);
        else if (m_next[e])
            kept.push_back(m_next[e].get());
    }
    for (const Entry& entry : m_added)
        kept.push_back(&entry);
    return kept;
}

bool Plan::entriesUnchanged() const
{
    const auto same = [](const Entry& a, const Entry& b) {
        return a.href == b.href && a.etag == b.etag && a.uid == b.uid && a.fields == b.fields && a.card == b.card;
    };
    if (!m_added.empty())
        return false;
    for (std::size_t e = 0; e < m_next.size(); ++e) {
        if (!m_asBefore[e] && !(m_next[e] && same(*m_next[e], (*m_base)[e])))
            return false;
    }
    return true;
}

Plan plan(const std::vector<Entry>& entries,
          const std::vector<ContactFields>& table,
          const ServerChanges& server,
          const TableShape& shape,
          const PlanOptions& options)
{
    return Planner(entries, table, server, shape, options).run();
}

} // namespace contactsync

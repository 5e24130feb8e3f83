// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation: both sides' changes since the state, merged, then written server first, table second, state
// last.
#include "contacts/sync/Sync.h"
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"

#include "contacts/carddav/Client.h"
#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"

#include "paradox/Table.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLockFile>
#include <QUuid>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace contactsync {

namespace {

using contacts::ContactFieldCount;
using contacts::ContactFields;

// A card larger than this is no contact the table could hold; it is left alone.
constexpr qsizetype maxCardBytes = 256 * 1024;
// The mass-deletion guard: more than half of one side's contacts, and at least this many.
constexpr std::size_t massDeletion = 5;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

std::string key(const QUrl& url)
{
    return s(carddav::paths::canonicalPath(url));
}

std::string key(const std::string& href)
{
    return key(QUrl(q(href)));
}

struct Record
{
    paradox::RowId row;
    std::vector<std::uint8_t> bytes;
    ContactFields fields;
};

// A card the server has changed or added since the state.
struct ServerCard
{
    std::string href;
    std::string etag;
    std::string text;
    std::string uid;
    ContactFields fields; // as the table can hold them
};

enum class LocalChange { Unchanged, Edited, Deleted };

struct LocalView
{
    LocalChange change = LocalChange::Deleted;
    std::size_t record = 0;
};

// The contact fields of the table, and the table's way of holding text.
class ContactTable
{
public:
    explicit ContactTable(paradox::Table& table)
        : m_table(table)
    {
        bool any = false;
        for (int part = 0; part < ContactFieldCount; ++part) {
            m_fieldOf[std::size_t(part)] = table.findField(contacts::contactFieldName(part));
            any = any || m_fieldOf[std::size_t(part)] >= 0;
        }
        if (!any)
            throw SyncError(table.path().string() + " has none of the contact fields, so it cannot be synchronised.");
    }

    // A digest of every record's bytes, in the order the table keeps them: equal digests, equal records. Reads the
    // records' bytes and decodes none.
    std::string digest()
    {
        std::string out;
        scan(nullptr, &out);
        return out;
    }

    // Every record with its contact fields, decoding only the fields that hold them; and the records' digest, when
    // DIGEST is given, from the same reading.
    std::vector<Record> records(std::string* digest = nullptr)
    {
        std::vector<Record> records;
        scan(&records, digest);
        return records;
    }

private:
    void scan(std::vector<Record>* records, std::string* digest)
    {
        const auto& fields = m_table.fields();
        const std::size_t size = std::size_t(m_table.recordSize());
        QCryptographicHash hash(QCryptographicHash::Blake2b_256);
        if (digest) {
            const std::string layout = std::to_string(fields.size()) + " " + std::to_string(size) + " "
                + std::to_string(m_table.recordCount()) + "\n";
            hash.addData(QByteArrayView(layout.data(), qsizetype(layout.size())));
        }
        if (records)
            records->reserve(std::size_t(m_table.recordCount()));
        m_table.scanRuns(
            std::nullopt, false, [&](const paradox::Table::RecordRun& run) -> std::optional<std::uint32_t> {
                if (digest)
                    hash.addData(QByteArrayView(run.records, qsizetype(std::size_t(run.count) * size)));
                if (!records)
                    return std::nullopt;
                for (std::uint32_t i = 0; i < run.count; ++i) {
                    const std::span<const std::uint8_t> bytes(run.records + std::size_t(i) * size, size);
                    Record record{{run.block, run.firstSlot + i}, {bytes.begin(), bytes.end()}, {}};
                    for (int part = 0; part < ContactFieldCount; ++part) {
                        const int field = m_fieldOf[std::size_t(part)];
                        if (field < 0)
                            continue;
                        paradox::Value value = m_table.value(bytes, field);
                        if (auto* text = std::get_if<std::string>(&value))
                            record.fields[std::size_t(part)] = std::move(*text);
                        else
                            record.fields[std::size_t(part)] = paradox::formatValue(value, fields[std::size_t(field)]);
                    }
                    records->push_back(std::move(record));
                }
                return std::nullopt;
            });
        if (digest)
            *digest = hash.result().toHex().toStdString();
    }

public:
    // FIELDS cut to what the table holds: a field it lacks is blank, a character its code page lacks becomes '?', a
    // value longer than its field is cut. Each change is named in WARNINGS.
    ContactFields fit(const ContactFields& fields, std::vector<std::string>& warnings) const
    {
        ContactFields out;
        for (int part = 0; part < ContactFieldCount; ++part) {
            const std::string& value = fields[std::size_t(part)];
            const int field = m_fieldOf[std::size_t(part)];
            if (value.empty())
                continue;
            if (field < 0) {
                warnings.push_back(std::string("the table has no field ") + contacts::contactFieldName(part));
                continue;
            }
            const int width = m_table.fields()[std::size_t(field)].size;
            std::string kept;
            std::string encoded;
            std::string scratch;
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
                if (!m_table.tryEncode(character, scratch)) {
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
            if (replaced)
                warnings.push_back(std::string(contacts::contactFieldName(part))
                                   + " has characters the table cannot hold; they are '?' here");
            if (cut)
                warnings.push_back(std::string(contacts::contactFieldName(part)) + " is cut to " + std::to_string(width)
                                   + " characters here");
            out[std::size_t(part)] = kept;
        }
        return out;
    }

    std::vector<paradox::Value> values(const ContactFields& fields, std::vector<paradox::Value> values) const
    {
        const auto& all = m_table.fields();
        values.resize(all.size());
        for (int part = 0; part < ContactFieldCount; ++part) {
            const int field = m_fieldOf[std::size_t(part)];
            if (field >= 0)
                values[std::size_t(field)] = paradox::parseValue(fields[std::size_t(part)], all[std::size_t(field)]);
        }
        return values;
    }

private:
    paradox::Table& m_table;
    std::array<int, ContactFieldCount> m_fieldOf{};
};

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

// Counts and times the requests made to the server and, when asked to, logs each call with its time.
class Meter
{
public:
    Meter(Result& result, const Options& options)
        : m_result(result)
        , m_options(options)
    { }
    template <typename F> auto operator()(carddav::Client& client, const char* what, F&& call)
    {
        QElapsedTimer timer;
        timer.start();
        const qint64 before = client.requestsSent();
        struct Stop
        {
            QElapsedTimer& timer;
            carddav::Client& client;
            qint64 before;
            const char* what;
            Result& result;
            const Options& options;
            ~Stop()
            {
                const qint64 requests = client.requestsSent() - before;
                const double seconds = double(timer.nsecsElapsed()) / 1e9;
                result.requests += std::size_t(requests);
                result.serverSeconds += seconds;
                if (options.verbose && options.log)
                    options.log(std::string(what) + ": " + std::to_string(requests)
                                + (requests == 1 ? " request, " : " requests, ") + std::to_string(int(seconds * 1000))
                                + " ms");
            }
        } stop{timer, client, before, what, m_result, m_options};
        return call();
    }

private:
    Result& m_result;
    const Options& m_options;
};

class Synchronization
{
public:
    Synchronization(const std::filesystem::path& path, const Options& options, Result& result)
        : m_path(path)
        , m_options(options)
        , m_result(result)
        , m_meter(result, options)
    { }

    void run();

private:
    void log(const std::string& text)
    {
        if (m_options.log)
            m_options.log(text);
    }
    void warn(const std::string& text)
    {
        m_result.warnings.push_back(text);
        log("warning: " + text);
    }
    void step(std::string_view name)
    {
        if (m_options.afterStep)
            m_options.afterStep(name);
    }

    // key(href) of each entry of the state, worked out on first use: an unchanged synchronisation needs none.
    const std::string& entryKey(std::size_t entry)
    {
        if (m_keys.size() != m_state.entries.size()) {
            m_keys.clear();
            m_keys.reserve(m_state.entries.size());
            for (const Entry& e : m_state.entries)
                m_keys.push_back(key(e.href));
        }
        return m_keys[entry];
    }

    // Reads the state's entries, when only its head has been read so far.
    void readEntries()
    {
        if (m_entriesRead)
            return;
        std::optional<State> whole = loadState(m_path);
        if (!whole)
            throw SyncError("The synchronisation state " + statePath(m_path).string() + " has disappeared.");
        m_state.entries = std::move(whole->entries);
        m_entriesRead = true;
    }

    carddav::AddressBook chooseAddressBook(carddav::Client& client);
    void readServer(carddav::Client& client);
    std::optional<ServerCard> readCard(const carddav::Card& card);
    std::string tokenAfterWrites(carddav::Client& client,
                                 const std::map<std::string, std::string>& puts,
                                 const std::set<std::string>& deletes,
                                 std::vector<std::unique_ptr<Entry>>& next,
                                 std::vector<Entry>& added);

    std::filesystem::path m_path;
    const Options& m_options;
    Result& m_result;
    Meter m_meter;
    State m_state;
    std::vector<std::string> m_keys; // see entryKey()
    bool m_stateLoaded = false; // m_state was read from the file, not made for a first synchronisation
    bool m_entriesRead = true; // false while only the state's head has been read: see readEntries()
    std::unique_ptr<paradox::Table> m_table;
    std::optional<ContactTable> m_contacts;
    QUrl m_book;

    // What the server says has changed since the state.
    std::map<std::string, ServerCard> m_changed; // by key(href)
    std::set<std::string> m_removed; // keys of hrefs in the state
    std::string m_newToken;
    bool m_keepToken = false; // something is left for the next run: ask the server again for what it reported
};

carddav::AddressBook Synchronization::chooseAddressBook(carddav::Client& client)
{
    const carddav::Discovery found = m_meter(client, "discovery", [&] { return client.discover(); });
    const QList<carddav::AddressBook>& books = found.addressBooks;
    const auto lastSegment = [](const QUrl& url) {
        QString path = url.path();
        while (path.endsWith('/'))
            path.chop(1);
        return QUrl::fromPercentEncoding(path.section('/', -1).toUtf8());
    };
    if (!m_options.addressBook.empty()) {
        const QString wanted = q(m_options.addressBook);
        for (const carddav::AddressBook& book : books) {
            if (book.displayName == wanted || lastSegment(book.url) == wanted)
                return book;
        }
    } else if (books.size() == 1) {
        return books.front();
    } else if (books.size() > 1) {
        std::string names;
        for (const carddav::AddressBook& book : books)
            names += "\n  " + s(lastSegment(book.url))
                + (book.displayName.isEmpty() ? "" : " (" + s(book.displayName) + ")");
        throw SyncSetupError("The account has several address books; choose one with --addressbook NAME:" + names);
    }
    if (found.home.isEmpty()) {
        if (m_options.addressBook.empty())
            throw SyncSetupError("There is no address book at " + s(carddav::paths::display(found.principal))
                                 + ", and the server names no place to create one.");
        throw SyncSetupError("The account has no address book named " + m_options.addressBook + ".");
    }
    const QString name = m_options.addressBook.empty() ? QStringLiteral("contacts") : q(m_options.addressBook);
    if (m_options.dryRun) {
        log("would create the address book " + s(name));
        return {carddav::paths::member(carddav::paths::asCollection(found.home), name), name, true};
    }
    log("creating the address book " + s(name));
    return m_meter(client, "MKCOL", [&] { return client.createAddressBook(found.home, name, name); });
}

std::optional<ServerCard> Synchronization::readCard(const carddav::Card& card)
{
    const std::string href = s(card.url.toString(QUrl::FullyEncoded));
    const std::string name = s(carddav::paths::display(card.url));
    if (card.data.size() > maxCardBytes) {
        warn("the card " + name + " is left alone: it is " + std::to_string(card.data.size() / 1024)
             + " KB, more than a contact of the table can be");
        return std::nullopt;
    }
    ParsedCard parsed;
    try {
        parsed = parseCard(std::string_view(card.data.constData(), std::size_t(card.data.size())));
    } catch (const SyncError& e) {
        warn("the card " + name + " is left alone: " + e.what());
        return std::nullopt;
    }
    if (!isSafeUid(parsed.uid)) {
        warn("the card " + name + " is left alone: its UID " + parsed.uid + " holds path characters");
        return std::nullopt;
    }
    std::vector<std::string> cuts;
    ServerCard out{href, s(card.etag), card.data.toStdString(), parsed.uid, m_contacts->fit(parsed.fields, cuts)};
    for (const std::string& cut : cuts)
        warn("the card " + name + ": " + cut + " (the server keeps it whole)");
    return out;
}

void Synchronization::readServer(carddav::Client& client)
{
    // The state's entries by key(href), made when the server reports anything at all.
    std::unordered_map<std::string, const Entry*> knownEntries;
    const auto known = [&]() -> const std::unordered_map<std::string, const Entry*>& {
        readEntries();
        if (knownEntries.empty() && !m_state.entries.empty()) {
            knownEntries.reserve(m_state.entries.size());
            for (std::size_t e = 0; e < m_state.entries.size(); ++e)
                knownEntries.emplace(entryKey(e), &m_state.entries[e]);
        }
        return knownEntries;
    };

    std::vector<carddav::Resource> changed;
    bool full = true;
    if (!m_state.token.empty()) {
        // Incremental: only what changed since the token. Any failure (a forgotten token, a server that answers an
        // unknown one with an error) falls back to the full listing.
        try {
            QString token = q(m_state.token);
            QList<carddav::Resource> reported;
            QList<QUrl> gone;
            for (;;) {
                const carddav::SyncResult answer
                    = m_meter(client, "REPORT sync-collection", [&] { return client.syncCollection(m_book, token); });
                if (answer.status != carddav::SyncResult::Status::Ok)
                    throw carddav::Error(QStringLiteral("the server no longer knows the sync token"));
                reported += answer.changed;
                gone += answer.removed;
                token = answer.token;
                if (!answer.truncated)
                    break;
            }
            for (const carddav::Resource& resource : reported) {
                const auto entry = known().find(key(resource.url));
                if (entry == known().end() || resource.etag.isEmpty() || s(resource.etag) != entry->second->etag)
                    changed.push_back(resource);
            }
            for (const QUrl& url : gone) {
                if (known().count(key(url)))
                    m_removed.insert(key(url));
            }
            m_newToken = s(token);
            full = false;
        } catch (const carddav::Error& e) {
            log("the changes since the last synchronisation cannot be asked for (" + std::string(e.what())
                + "); comparing every card instead");
        }
    }
    if (full) {
        QList<carddav::Resource> listing;
        try {
            QString token;
            for (;;) {
                const carddav::SyncResult answer
                    = m_meter(client, "REPORT sync-collection", [&] { return client.syncCollection(m_book, token); });
                if (answer.status != carddav::SyncResult::Status::Ok)
                    throw carddav::Error(QStringLiteral("no initial sync token"));
                listing += answer.changed;
                token = answer.token;
                if (!answer.truncated)
                    break;
            }
            m_newToken = s(token);
        } catch (const carddav::Error& e) {
            log("the address book cannot be listed with sync-collection (" + std::string(e.what())
                + "); listing it with PROPFIND");
            listing = m_meter(client, "PROPFIND", [&] { return client.listResources(m_book); });
            m_newToken.clear();
        }
        std::set<std::string> present;
        for (const carddav::Resource& resource : listing) {
            present.insert(key(resource.url));
            const auto entry = known().find(key(resource.url));
            if (entry == known().end() || resource.etag.isEmpty() || s(resource.etag) != entry->second->etag)
                changed.push_back(resource);
        }
        for (const auto& [href, entry] : known()) {
            if (!present.count(href))
                m_removed.insert(href);
        }
    }
    if (changed.empty())
        return;
    QList<QUrl> urls;
    for (const carddav::Resource& resource : changed)
        urls.push_back(resource.url);
    const carddav::MultigetResult got
        = m_meter(client, "REPORT addressbook-multiget", [&] { return client.multiget(m_book, urls); });
    for (const carddav::Card& card : got.cards) {
        if (std::optional<ServerCard> read = readCard(card))
            m_changed.emplace(key(card.url), std::move(*read));
        else
            m_keepToken = true;
    }
    for (const QUrl& url : got.missing) {
        if (known().count(key(url)))
            m_removed.insert(key(url));
    }
}

// The sync token the new state keeps. The token of the listing at the start was taken before this run's own
// writes, and a server that reports only the difference between two versions of the book (Xandikos) never reports a
// card created after a token and deleted before the next one: a card written here and later deleted by another
// client would stay in the state for ever. So after writing, the changes since that token are asked for once more:
// when they are exactly the writes made here (the same cards, the same entity tags), their token covers them, and
// an entity tag the write did not answer with is learnt from them. Anything else means another client changed the
// book meanwhile; its change is in no entry, so the state keeps no token and the next run compares every card.
// Something left for the next run keeps the old token when nothing was written, as the server then reports it
// again; when something was written the old token would not cover the writes, so no token is kept either.
std::string Synchronization::tokenAfterWrites(carddav::Client& client,
                                              const std::map<std::string, std::string>& puts,
                                              const std::set<std::string>& deletes,
                                              std::vector<std::unique_ptr<Entry>>& next,
                                              std::vector<Entry>& added)
{
    if (puts.empty() && deletes.empty())
        return m_keepToken ? m_state.token : m_newToken;
    if (m_keepToken || m_newToken.empty())
        return {};
    QList<carddav::Resource> reported;
    QList<QUrl> gone;
    try {
        QString token = q(m_newToken);
        for (;;) {
            const carddav::SyncResult answer = m_meter(
                client, "REPORT sync-collection (after writing)", [&] { return client.syncCollection(m_book, token); });
            if (answer.status != carddav::SyncResult::Status::Ok)
                return {};
            reported += answer.changed;
            gone += answer.removed;
            token = answer.token;
            if (!answer.truncated)
                break;
        }
        std::map<std::string, std::string> learnt;
        std::set<std::string> seen;
        for (const carddav::Resource& resource : reported) {
            seen.insert(key(resource.url));
            const auto put = puts.find(key(resource.url));
            if (put == puts.end() || resource.etag.isEmpty()
                || (!put->second.empty() && s(resource.etag) != put->second))
                return {};
            if (put->second.empty())
                learnt.emplace(put->first, s(resource.etag));
        }
        for (const QUrl& url : gone) {
            if (!deletes.count(key(url)))
                return {};
        }
        // A card written here that is not reported was deleted meanwhile by a server that does not say so.
        for (const auto& [href, etag] : puts) {
            if (!seen.count(href))
                return {};
        }
        const auto learn = [&](Entry& entry) {
            if (const auto found = learnt.find(key(entry.href)); found != learnt.end())
                entry.etag = found->second;
        };
        for (std::unique_ptr<Entry>& entry : next) {
            if (entry)
                learn(*entry);
        }
        for (Entry& entry : added)
            learn(entry);
        return s(token);
    } catch (const carddav::Error& e) {
        log("the changes after writing cannot be asked for (" + std::string(e.what())
            + "); the next synchronisation compares every card");
        return {};
    }
}

void Synchronization::run()
{
    QElapsedTimer total;
    total.start();
    const std::string tableName = m_path.string();

    // One synchronisation of a table at a time: the lock file beside it. A lock left by a process that died is taken
    // over (QLockFile checks whether its process still runs).
    std::filesystem::path lockPath = statePath(m_path);
    lockPath += ".lock";
    QLockFile lock(q(lockPath.string()));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            throw SyncBusy("Another synchronisation of " + tableName
                           + " is running; nothing was changed. Try again when it has finished.");
        throw SyncError("Cannot create the lock file " + lockPath.string() + ".");
    }

    if (std::optional<State> state = loadState(m_path, StateParts::Head)) {
        m_state = std::move(*state);
        m_stateLoaded = true;
        m_entriesRead = false;
        if (!m_options.url.empty() && m_options.url != m_state.accountUrl)
            throw SyncSetupError(tableName + " is synchronised with " + m_state.accountUrl + ", not with "
                                 + m_options.url + ". To synchronise it with another account, move "
                                 + statePath(m_path).string() + " away first.");
        if (!m_options.user.empty() && m_options.user != m_state.user)
            throw SyncSetupError(tableName + " is synchronised as the user " + m_state.user + ", not as "
                                 + m_options.user + ". To synchronise it as another user, move "
                                 + statePath(m_path).string() + " away first.");
    } else {
        if (m_options.url.empty() || m_options.user.empty())
            throw SyncSetupError("The first synchronisation of " + tableName + " needs --url and --user.");
        m_state.accountUrl = m_options.url;
        m_state.user = m_options.user;
    }

    paradox::OpenOptions openOptions;
    openOptions.readOnly = m_options.dryRun;
    openOptions.passwords = m_options.tablePasswords;
    m_table = paradox::Table::open(m_path, openOptions);
    if (!m_options.dryRun && m_table->isReadOnly())
        throw SyncError("Table is read only.\n" + tableName);
    m_contacts.emplace(*m_table);
    // A table just as the last synchronisation left it has no change of its own; then its records and the state's
    // entries are read only when the server has changes.
    const bool tableAsLeft
        = m_stateLoaded && !m_state.tableDigest.empty() && m_contacts->digest() == m_state.tableDigest;

    carddav::Account account;
    account.url = QUrl(q(m_state.accountUrl));
    account.user = q(m_state.user);
    account.password = q(m_options.password);
    account.caFile = q(m_options.caFile);
    account.timeoutMs = m_options.timeoutMs;
    carddav::Client client(account);
    account.password.fill(QChar(0));
    bool bookIsNew = false;
    if (m_state.bookUrl.empty()) {
        m_book = chooseAddressBook(client).url;
        m_state.bookUrl = s(m_book.toString(QUrl::FullyEncoded));
        bookIsNew = m_options.dryRun;
    } else {
        m_book = QUrl(q(m_state.bookUrl));
    }
    if (!bookIsNew)
        readServer(client);
    if (tableAsLeft && m_changed.empty() && m_removed.empty() && !m_keepToken && m_newToken == m_state.token) {
        log("the table is as the last synchronisation left it, and the server has no changes");
        step("server");
        step("table");
        step("state");
        m_result.totalSeconds = double(total.nsecsElapsed()) / 1e9;
        return;
    }
    readEntries();
    const std::vector<Record> records = m_contacts->records();
    if (m_options.verbose)
        log("the table holds " + std::to_string(records.size()) + " contacts, the state "
            + std::to_string(m_state.entries.size()) + " cards; the server has " + std::to_string(m_changed.size())
            + " new or changed cards and " + std::to_string(m_removed.size()) + " deleted ones");

    // The table against the state: equal contacts first (identical ones each once), then an edited contact with the
    // entry it resembles most, so that an edit stays an edit; what is left was deleted here or is new here.
    std::vector<Entry>& entries = m_state.entries;
    std::vector<LocalView> local(entries.size());
    std::vector<std::size_t> loneEntries;
    std::vector<std::size_t> loneRecords;
    for (const auto& [e, r] : pairEqual(
             entries,
             records,
             [](const Entry& x) -> const ContactFields& { return x.fields; },
             [](const Record& x) -> const ContactFields& { return x.fields; },
             loneEntries,
             loneRecords))
        local[e] = {LocalChange::Unchanged, r};
    {
        struct Candidate
        {
            int score;
            std::size_t entry;
            std::size_t record;
        };
        std::vector<Candidate> candidates;
        for (std::size_t e : loneEntries) {
            for (std::size_t r : loneRecords) {
                if (const int score = likeness(entries[e].fields, records[r].fields))
                    candidates.push_back({score, e, r});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.score > b.score;
        });
        std::set<std::size_t> usedEntries;
        std::set<std::size_t> usedRecords;
        for (const Candidate& c : candidates) {
            if (usedEntries.count(c.entry) || usedRecords.count(c.record))
                continue;
            usedEntries.insert(c.entry);
            usedRecords.insert(c.record);
            local[c.entry] = {LocalChange::Edited, c.record};
        }
        std::erase_if(loneRecords, [&](std::size_t r) { return usedRecords.count(r) > 0; });
    }

    // The merge, contact by contact.
    struct ServerWrite
    {
        enum Kind { Create, Update, Remove } kind;
        std::optional<std::size_t> entry; // the state's entry it replaces or removes
        std::string href;
        std::string etag;
        std::string uid;
        std::string text; // the card to change, empty for a new one
        ContactFields fields; // the fields to send
        ContactFields textFields = {}; // the fields TEXT holds
    };
    struct TableUpdate
    {
        std::size_t record;
        ContactFields fields;
    };
    std::vector<ServerWrite> serverWrites;
    std::vector<TableUpdate> tableUpdates;
    std::vector<std::size_t> tableRemoves;
    std::vector<ContactFields> tableInserts;
    // Each entry as the new state holds it (null: gone). Pointers rather than the entries: for an unchanged
    // synchronisation of many contacts this holds nothing, and a slot for a whole entry each is megabytes of memory
    // that would have to be cleared.
    std::vector<std::unique_ptr<Entry>> next(entries.size());
    // Entries the new state keeps exactly as they are, changed on neither side; NEXT holds no copy of them.
    std::vector<bool> asBefore(entries.size(), false);
    std::vector<Entry> added; // new entries

    // New on one side, or kept by one side while the other deleted it: paired by equal fields below.
    struct LocalCandidate
    {
        std::size_t record;
        std::optional<std::size_t> entry; // an edit the server deleted: recreated with the entry's UID and card
    };
    std::vector<LocalCandidate> localNew;
    std::vector<ServerCard> serverNew;
    for (std::size_t r : loneRecords)
        localNew.push_back({r, std::nullopt});
    {
        std::set<std::string> inState;
        for (std::size_t e = 0; !m_changed.empty() && e < entries.size(); ++e)
            inState.insert(entryKey(e));
        for (const auto& [href, card] : m_changed) {
            if (!inState.count(href))
                serverNew.push_back(card);
        }
    }

    const auto entryFrom = [](const ServerCard& card) {
        return Entry{card.href, card.etag, card.uid, card.fields, CardText(card.text)};
    };
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& base = entries[e];
        const LocalView view = local[e];
        const ServerCard* card = nullptr;
        bool serverRemoved = false;
        if (!m_changed.empty() || !m_removed.empty()) {
            const std::string& href = entryKey(e);
            const auto changedCard = m_changed.find(href);
            card = changedCard == m_changed.end() ? nullptr : &changedCard->second;
            serverRemoved = m_removed.count(href) > 0 && !card;
        }
        if (!card && !serverRemoved && view.change == LocalChange::Unchanged) {
            asBefore[e] = true;
            continue;
        }
        // A card whose mapped fields are unchanged counts as unchanged; its new text is the base of an edit here.
        const bool serverEdited = card && card->fields != base.fields;
        Entry current = card ? entryFrom(*card) : base;
        if (card && !serverEdited)
            current.fields = base.fields;
        const ContactFields* here = view.change == LocalChange::Deleted ? nullptr : &records[view.record].fields;
        const bool localEdited = view.change == LocalChange::Edited;

        if (view.change == LocalChange::Deleted) {
            if (serverRemoved)
                continue; // deleted on both sides
            if (serverEdited) {
                serverNew.push_back(*card); // deleted here, edited there: the edit is kept
                continue;
            }
            serverWrites.push_back({ServerWrite::Remove, e, current.href, current.etag, current.uid, {}, {}});
            continue;
        }
        if (serverRemoved) {
            if (localEdited)
                localNew.push_back({view.record, e}); // edited here, deleted there: the edit is kept
            else
                tableRemoves.push_back(view.record);
            continue;
        }
        if (!localEdited && !serverEdited) {
            next[e] = std::make_unique<Entry>(std::move(current));
            continue;
        }
        if (localEdited && !serverEdited) {
            serverWrites.push_back({ServerWrite::Update,
                                    e,
                                    current.href,
                                    current.etag,
                                    current.uid,
                                    std::string(current.card.view()),
                                    *here,
                                    current.fields});
            continue;
        }
        if (!localEdited) {
            tableUpdates.push_back({view.record, card->fields});
            next[e] = std::make_unique<Entry>(std::move(current));
            ++m_result.receivedChanged;
            continue;
        }
        if (*here == card->fields) {
            next[e] = std::make_unique<Entry>(std::move(current)); // edited alike on both sides
            continue;
        }
        const auto settled = m_options.settle.find(base.href);
        const Prefer prefer = settled != m_options.settle.end() ? settled->second : m_options.prefer;
        if (prefer == Prefer::Local) {
            serverWrites.push_back(
                {ServerWrite::Update, e, card->href, card->etag, card->uid, card->text, *here, card->fields});
        } else if (prefer == Prefer::Server) {
            tableUpdates.push_back({view.record, card->fields});
            next[e] = std::make_unique<Entry>(std::move(current));
            ++m_result.receivedChanged;
        } else {
            m_result.conflicts.push_back({base.href, base.fields, *here, card->fields});
            next[e] = std::make_unique<Entry>(base);
            m_keepToken = true;
        }
    }

    std::vector<std::size_t> loneLocal;
    std::vector<std::size_t> loneServer;
    for (const auto& [l, c] : pairEqual(
             localNew,
             serverNew,
             [&](const LocalCandidate& x) -> const ContactFields& { return records[x.record].fields; },
             [](const ServerCard& x) -> const ContactFields& { return x.fields; },
             loneLocal,
             loneServer))
        added.push_back(entryFrom(serverNew[c]));
    for (std::size_t l : loneLocal) {
        const LocalCandidate& candidate = localNew[l];
        const ContactFields& fields = records[candidate.record].fields;
        if (candidate.entry) {
            const Entry& base = entries[*candidate.entry];
            // The card as it was, with the fields as they are here, under its own UID again.
            serverWrites.push_back({ServerWrite::Create,
                                    candidate.entry,
                                    base.href,
                                    {},
                                    base.uid.empty() ? s(QUuid::createUuid().toString(QUuid::WithoutBraces)) : base.uid,
                                    std::string(base.card.view()),
                                    fields,
                                    base.fields});
        } else {
            serverWrites.push_back({ServerWrite::Create,
                                    std::nullopt,
                                    {},
                                    {},
                                    s(QUuid::createUuid().toString(QUuid::WithoutBraces)),
                                    {},
                                    fields});
        }
    }
    for (std::size_t c : loneServer) {
        tableInserts.push_back(serverNew[c].fields);
        added.push_back(entryFrom(serverNew[c]));
        ++m_result.receivedNew;
    }

    // The guard against mass deletion: a wiped table or an emptied address book is more likely a mistake than a wish.
    std::size_t serverDeletes = 0;
    for (const ServerWrite& write : serverWrites)
        serverDeletes += write.kind == ServerWrite::Remove;
    if (!m_options.force) {
        if (tableRemoves.size() >= massDeletion && tableRemoves.size() * 2 > records.size())
            throw SyncError("The synchronisation would delete " + std::to_string(tableRemoves.size()) + " of the "
                            + std::to_string(records.size()) + " contacts in " + tableName
                            + "; nothing was changed. Run it again with --force if that is what you want.");
        if (serverDeletes >= massDeletion && serverDeletes * 2 > entries.size())
            throw SyncError("The synchronisation would delete " + std::to_string(serverDeletes) + " of the "
                            + std::to_string(entries.size()) + " cards on the server; nothing was changed. Run it "
                            + "again with --force if that is what you want.");
    }

    // What the summary counts for each write; a write left for the next run is taken off again.
    const auto counter = [&](const ServerWrite& write) -> std::size_t& {
        if (write.kind == ServerWrite::Create)
            return write.entry ? m_result.sentChanged : m_result.sentNew;
        if (write.kind == ServerWrite::Update)
            return m_result.sentChanged;
        return m_result.deletedOnServer;
    };
    const auto uncount = [&](const ServerWrite& write) { --counter(write); };
    for (const ServerWrite& write : serverWrites)
        ++counter(write);
    m_result.deletedHere = tableRemoves.size();
    if (m_options.dryRun) {
        m_result.totalSeconds = double(total.nsecsElapsed()) / 1e9;
        return;
    }

    // 1. The server. A write the server refuses because the card changed meanwhile is left for the next run, which
    // merges it again; the state keeps the card as it was.
    std::map<std::string, std::string> ownPuts; // key(href) -> the entity tag the server gave (empty: none)
    std::set<std::string> ownDeletes;
    for (const ServerWrite& write : serverWrites) {
        const QUrl url(q(write.href));
        carddav::WriteResult answer;
        std::string text;
        if (write.kind == ServerWrite::Remove) {
            answer = m_meter(client, "DELETE", [&] { return client.remove(url, q(write.etag)); });
        } else {
            try {
                text = write.text.empty() ? newCard(write.fields, write.uid)
                                          : patchCard(write.text, write.textFields, write.fields);
                // The card must read back as the contact is here (as far as the table holds it).
                std::vector<std::string> ignored;
                if (m_contacts->fit(parseCard(text).fields, ignored) != write.fields)
                    throw SyncError("its properties are arranged so that changing them would not give the contact "
                                    "as it is here");
            } catch (const SyncError& e) {
                warn("the card " + write.href + " is not changed: " + e.what());
                uncount(write);
                ++m_result.leftForNextRun;
                m_keepToken = true;
                if (write.entry)
                    next[*write.entry] = std::make_unique<Entry>(entries[*write.entry]);
                continue;
            }
            const QByteArray data = QByteArray::fromStdString(text);
            if (write.kind == ServerWrite::Create)
                answer = m_meter(client, "PUT (new)", [&] { return client.create(m_book, q(write.uid), data); });
            else
                answer = m_meter(client, "PUT", [&] { return client.update(url, q(write.etag), data); });
        }
        const bool goneAlready
            = write.kind == ServerWrite::Remove && answer.status == carddav::WriteResult::Status::NotFound;
        if (answer.status != carddav::WriteResult::Status::Done && !goneAlready) {
            warn("the card " + (write.href.empty() ? write.uid : write.href)
                 + (answer.status == carddav::WriteResult::Status::NotFound ? " was deleted" : " changed")
                 + " on the server meanwhile; it is left for the next synchronisation");
            uncount(write);
            ++m_result.leftForNextRun;
            m_keepToken = true;
            if (write.entry)
                next[*write.entry] = std::make_unique<Entry>(entries[*write.entry]);
            continue;
        }
        step("server-write");
        if (write.kind == ServerWrite::Remove) {
            ownDeletes.insert(key(write.href));
            continue;
        }
        Entry entry{
            s(answer.url.toString(QUrl::FullyEncoded)), s(answer.etag), write.uid, write.fields, CardText(text)};
        if (entry.href.empty())
            entry.href = write.href;
        if (entry.etag.empty()) {
            // The server did not say the new entity tag: read the card back for it.
            if (const auto card = m_meter(client, "GET", [&] { return client.get(answer.url); })) {
                entry.etag = s(card->etag);
                entry.card = CardText(card->data.toStdString());
            }
        }
        ownPuts[key(entry.href)] = entry.etag;
        if (write.kind == ServerWrite::Update && write.entry)
            next[*write.entry] = std::make_unique<Entry>(std::move(entry));
        else
            added.push_back(std::move(entry));
    }
    const std::string token = tokenAfterWrites(client, ownPuts, ownDeletes, next, added);
    step("server");

    // 2. The table, in one transaction: updates first, then removals from the last (a removal moves the records
    // after it in its block, never those before), then the new contacts at the end.
    if (!tableUpdates.empty() || !tableRemoves.empty() || !tableInserts.empty()) {
        paradox::Table::Transaction transaction = m_table->begin();
        for (const TableUpdate& update : tableUpdates) {
            const Record& record = records[update.record];
            transaction.update(
                record.row, record.bytes, m_contacts->values(update.fields, m_table->values(record.bytes)));
        }
        std::sort(tableRemoves.begin(), tableRemoves.end(), [&](std::size_t a, std::size_t b) {
            return records[a].row > records[b].row;
        });
        for (std::size_t r : tableRemoves)
            transaction.remove(records[r].row, records[r].bytes);
        for (const ContactFields& fields : tableInserts)
            transaction.insert(m_contacts->values(fields, {}));
        transaction.commit();
    }
    step("table");

    // 3. The state, unless it would be the one already there: an unchanged synchronisation writes nothing. It keeps
    // the table's digest when the table now holds exactly its entries' contacts, which the next run then need not
    // read; a conflict left as it is, or a change left for the next run, keeps none.
    std::vector<const Entry*> kept;
    kept.reserve(next.size() + added.size());
    for (std::size_t e = 0; e < next.size(); ++e) {
        if (asBefore[e])
            kept.push_back(&entries[e]);
        else if (next[e])
            kept.push_back(next[e].get());
    }
    for (const Entry& entry : added)
        kept.push_back(&entry);
    std::string digest;
    {
        const std::vector<Record> now = m_contacts->records(&digest);
        std::vector<std::size_t> loneKept;
        std::vector<std::size_t> loneNow;
        pairEqual(
            kept,
            now,
            [](const Entry* x) -> const ContactFields& { return x->fields; },
            [](const Record& x) -> const ContactFields& { return x.fields; },
            loneKept,
            loneNow);
        if (!loneKept.empty() || !loneNow.empty())
            digest.clear();
    }
    const auto same = [](const Entry& a, const Entry& b) {
        return a.href == b.href && a.etag == b.etag && a.uid == b.uid && a.fields == b.fields && a.card == b.card;
    };
    bool unchanged = m_stateLoaded && token == m_state.token && digest == m_state.tableDigest && added.empty();
    for (std::size_t e = 0; unchanged && e < next.size(); ++e)
        unchanged = asBefore[e] || (next[e] && same(*next[e], entries[e]));
    if (unchanged) {
        step("state");
        m_result.totalSeconds = double(total.nsecsElapsed()) / 1e9;
        return;
    }
    State state;
    state.accountUrl = m_state.accountUrl;
    state.user = m_state.user;
    state.bookUrl = m_state.bookUrl;
    state.token = token;
    state.tableDigest = digest;
    state.entries.reserve(kept.size());
    for (const Entry* entry : kept)
        state.entries.push_back(*entry);
    saveState(m_path, state);
    step("state");
    m_result.totalSeconds = double(total.nsecsElapsed()) / 1e9;
}

} // namespace

Result synchronize(const std::filesystem::path& table, const Options& options)
{
    Result result;
    Synchronization(table, options, result).run();
    return result;
}

std::function<std::string(const ContactFields&)> exportUids(const std::filesystem::path& table)
{
    auto known = std::make_shared<std::map<ContactFields, std::vector<std::string>>>();
    if (const std::optional<State> state = loadState(table)) {
        for (auto entry = state->entries.rbegin(); entry != state->entries.rend(); ++entry) {
            if (!entry->uid.empty())
                (*known)[entry->fields].push_back(entry->uid);
        }
    }
    auto seen = std::make_shared<std::map<ContactFields, int>>();
    return [known, seen](const ContactFields& fields) {
        if (const auto found = known->find(fields); found != known->end() && !found->second.empty()) {
            std::string uid = found->second.back();
            found->second.pop_back();
            return uid;
        }
        // A name-based UUID (version 5) of the fields and of how many identical contacts came before this one.
        static const QUuid space = QUuid::fromString(QStringLiteral("{6f1d4c36-2a47-5d1e-9b0c-7f3e8a9d2c15}"));
        QByteArray name;
        for (const std::string& value : fields) {
            name += QByteArray::fromStdString(value);
            name += '\x1f';
        }
        name += QByteArray::number((*seen)[fields]++);
        return s(QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces));
    };
}

} // namespace contactsync

// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation run: both sides read, the plan worked out (Plan.h), then carried out server first, table
// second, state last.
#include "contacts/sync/Sync.h"
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/Plan.h"
#include "contacts/sync/State.h"

#include "contacts/carddav/Client.h"
#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"

#include "paradox/CodePage.h"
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

// A list of changes the server cuts short is asked for again at most this many times, and in all it may name at
// most this many cards: far more than any address book holds, and a bound on what a server can make a run hold.
constexpr int maxListRounds = 1000;
constexpr qsizetype maxListed = 1'000'000;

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

std::string newUid()
{
    return s(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

struct Record
{
    paradox::RowId row;
    std::vector<std::uint8_t> bytes;
    ContactFields fields;
};

// The contact fields of the table, and what it can hold.
class ContactTable
{
public:
    explicit ContactTable(paradox::Table& table)
        : m_table(table)
    {
        bool any = false;
        for (int part = 0; part < ContactFieldCount; ++part) {
            const int field = table.findField(contacts::contactFieldName(part));
            m_fieldOf[std::size_t(part)] = field;
            m_shape.widths[std::size_t(part)] = field >= 0 ? table.fields()[std::size_t(field)].size : 0;
            any = any || field >= 0;
        }
        if (!any)
            throw SyncError(table.path().string() + " has none of the contact fields, so it cannot be synchronised.");
        m_shape.codePage = paradox::CodePage::forTable(table.info().codePage, table.info().sortOrderName);
    }

    const TableShape& shape() const { return m_shape; }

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

    paradox::Table& m_table;
    std::array<int, ContactFieldCount> m_fieldOf{};
    TableShape m_shape;
};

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

// The server answers sync-collection, but never ends its list of changes.
class EndlessList : public carddav::Error
{
public:
    using carddav::Error::Error;
};

// The server refuses sync-collection itself (rather than failing now and then): it is not asked again.
class NoSyncCollection : public carddav::Error
{
public:
    using carddav::Error::Error;
};

// What sync-collection reports from a token on, all of it.
struct Listing
{
    QList<carddav::Resource> changed;
    QList<QUrl> removed;
    QString token;
};

class Synchronization
{
public:
    Synchronization(const std::filesystem::path& path, const Options& options, Result& result)
        : m_path(path)
        , m_options(options)
        , m_result(result)
        , m_meter(result, options)
    {
        m_total.start();
    }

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
    void finish() { m_result.totalSeconds = double(m_total.nsecsElapsed()) / 1e9; }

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
    // The state's entries by key(href), made when the server reports anything at all.
    const std::unordered_map<std::string, const Entry*>& known();

    void takeAccount();
    void openTable();
    std::unique_ptr<carddav::Client> connect();
    carddav::AddressBook chooseAddressBook(carddav::Client& client);
    Listing listChanges(carddav::Client& client, const QString& from, const char* what);
    void readServer(carddav::Client& client);
    bool listIncrementally(carddav::Client& client, std::vector<carddav::Resource>& changed);
    void listInFull(carddav::Client& client, std::vector<carddav::Resource>& changed);
    void fetch(carddav::Client& client, const std::vector<carddav::Resource>& changed);
    void leaveAlone(const QUrl& url, const std::string& etag, const std::string& why);
    bool nothingToDo() const;
    void report();
    void writeServer(carddav::Client& client);
    carddav::WriteResult write(carddav::Client& client, std::size_t index);
    std::optional<std::string> sameVersion(carddav::Client& client, const ServerWrite& write);
    std::string tokenAfterWrites(carddav::Client& client);
    void writeTable();
    void writeState(const std::string& token);

    std::filesystem::path m_path;
    const Options& m_options;
    Result& m_result;
    Meter m_meter;
    QElapsedTimer m_total;
    State m_state;
    bool m_stateLoaded = false; // m_state was read from the file, not made for a first synchronisation
    bool m_entriesRead = true; // false while only the state's head has been read: see readEntries()
    std::unordered_map<std::string, const Entry*> m_known; // see known()
    std::unique_ptr<paradox::Table> m_table;
    std::optional<ContactTable> m_contacts;
    bool m_tableAsLeft = false; // the table's digest is the state's: nothing changed here
    QUrl m_book;

    // What the server holds against the state.
    ServerChanges m_changes;
    std::map<std::string, std::string> m_listedEtags; // by key, as the listing gave them
    std::map<std::string, LeftAlone> m_leftAlone; // by key: the cards left alone, as the new state keeps them
    bool m_withoutSyncCollection = false; // as the new state keeps it
    std::string m_newToken;
    bool m_keepToken = false; // something is left for the next run: ask the server again for what it reported

    std::vector<Record> m_records;
    std::vector<ContactFields> m_fields; // of m_records
    std::optional<Plan> m_plan;
    std::size_t m_warned = 0; // the plan's warnings reported so far
    std::map<std::string, std::string> m_ownPuts; // key(href) -> the entity tag the server gave (empty: none)
    std::set<std::string> m_ownDeletes;
};

const std::unordered_map<std::string, const Entry*>& Synchronization::known()
{
    readEntries();
    if (m_known.empty() && !m_state.entries.empty()) {
        m_known.reserve(m_state.entries.size());
        for (const Entry& entry : m_state.entries)
            m_known.emplace(cardKey(entry.href), &entry);
    }
    return m_known;
}

// The account from the state, or for a first synchronisation from the options.
void Synchronization::takeAccount()
{
    const std::string tableName = m_path.string();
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
    m_withoutSyncCollection = m_state.withoutSyncCollection;
    for (const LeftAlone& card : m_state.leftAlone)
        m_leftAlone.emplace(cardKey(card.href), card);
}

void Synchronization::openTable()
{
    paradox::OpenOptions openOptions;
    openOptions.readOnly = m_options.dryRun;
    openOptions.passwords = m_options.tablePasswords;
    m_table = paradox::Table::open(m_path, openOptions);
    if (!m_options.dryRun && m_table->isReadOnly())
        throw SyncError("Table is read only.\n" + m_path.string());
    m_contacts.emplace(*m_table);
    // A table just as the last synchronisation left it has no change of its own; then its records and the state's
    // entries are read only when the server has changes.
    m_tableAsLeft = m_stateLoaded && !m_state.tableDigest.empty() && m_contacts->digest() == m_state.tableDigest;
}

std::unique_ptr<carddav::Client> Synchronization::connect()
{
    carddav::Account account;
    account.url = QUrl(q(m_state.accountUrl));
    account.user = q(m_state.user);
    account.password = q(m_options.password);
    account.caFile = q(m_options.caFile);
    account.timeoutMs = m_options.timeoutMs;
    auto client = std::make_unique<carddav::Client>(account);
    account.password.fill(QChar(0));
    return client;
}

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

// Every answer of sync-collection from the token FROM on: a list the server cuts short is asked for again with the
// token it gave, as long as each answer brings a card not named before, within maxListRounds and maxListed.
Listing Synchronization::listChanges(carddav::Client& client, const QString& from, const char* what)
{
    const QString server = carddav::paths::display(m_book);
    Listing listing;
    listing.token = from;
    std::set<std::string> named;
    for (int round = 0;; ++round) {
        carddav::SyncResult answer;
        try {
            answer = m_meter(client, what, [&] { return client.syncCollection(m_book, listing.token); });
        } catch (const carddav::Error& e) {
            const int status = e.status();
            if (from.isEmpty() && ((status >= 400 && status < 500) || status == 501))
                throw NoSyncCollection(e.message(), status);
            throw;
        }
        if (answer.status != carddav::SyncResult::Status::Ok)
            throw carddav::Error(QStringLiteral("the server no longer knows the sync token"));
        std::size_t fresh = 0;
        for (const carddav::Resource& resource : answer.changed)
            fresh += named.insert(key(resource.url)).second;
        for (const QUrl& url : answer.removed)
            fresh += named.insert(key(url)).second;
        listing.changed += answer.changed;
        listing.removed += answer.removed;
        listing.token = answer.token;
        if (!answer.truncated)
            return listing;
        if (fresh == 0)
            throw EndlessList(QStringLiteral("the server at %1 keeps saying that its list of changes is cut short "
                                             "without giving more of it")
                                  .arg(server));
        if (round + 1 == maxListRounds || listing.changed.size() + listing.removed.size() > maxListed)
            throw EndlessList(
                QStringLiteral("the server at %1 cut its list of changes short %2 times without ending it")
                    .arg(server)
                    .arg(round + 1));
    }
}

// Only what changed since the state's token; false when that cannot be asked for (a forgotten token, a server that
// answers an unknown one with an error), and the address book is then listed in full.
bool Synchronization::listIncrementally(carddav::Client& client, std::vector<carddav::Resource>& changed)
{
    Listing listing;
    try {
        listing = listChanges(client, q(m_state.token), "REPORT sync-collection");
    } catch (const EndlessList& e) {
        warn(std::string(e.what()) + "; the address book is listed in full instead");
        m_withoutSyncCollection = true;
        return false;
    } catch (const carddav::Error& e) {
        log("the changes since the last synchronisation cannot be asked for (" + std::string(e.what())
            + "); comparing every card instead");
        return false;
    }
    for (const carddav::Resource& resource : listing.changed) {
        const std::string k = key(resource.url);
        const auto entry = known().find(k);
        const auto alone = m_leftAlone.find(k);
        if (alone != m_leftAlone.end() && !resource.etag.isEmpty() && alone->second.etag == s(resource.etag))
            continue;
        if (entry == known().end() || resource.etag.isEmpty() || s(resource.etag) != entry->second->etag)
            changed.push_back(resource);
    }
    for (const QUrl& url : listing.removed) {
        m_leftAlone.erase(key(url));
        if (known().count(key(url)))
            m_changes.removed.insert(key(url));
    }
    m_newToken = s(listing.token);
    return true;
}

// Every card of the address book, with sync-collection or, where the server has none, PROPFIND.
void Synchronization::listInFull(carddav::Client& client, std::vector<carddav::Resource>& changed)
{
    QList<carddav::Resource> listing;
    m_newToken.clear();
    bool propfind = m_withoutSyncCollection;
    if (!propfind) {
        try {
            const Listing all = listChanges(client, QString(), "REPORT sync-collection");
            listing = all.changed;
            m_newToken = s(all.token);
        } catch (const EndlessList& e) {
            warn(std::string(e.what()) + "; the address book is listed in full instead");
            m_withoutSyncCollection = propfind = true;
        } catch (const NoSyncCollection& e) {
            log("the address book cannot be listed with sync-collection (" + std::string(e.what())
                + "); it is listed with PROPFIND from now on");
            m_withoutSyncCollection = propfind = true;
        } catch (const carddav::Error& e) {
            log("the address book cannot be listed with sync-collection now (" + std::string(e.what())
                + "); listing it with PROPFIND");
            propfind = true;
        }
    }
    if (propfind)
        listing = m_meter(client, "PROPFIND", [&] { return client.listResources(m_book); });
    std::set<std::string> present;
    for (const carddav::Resource& resource : listing) {
        const std::string k = key(resource.url);
        present.insert(k);
        const auto alone = m_leftAlone.find(k);
        if (alone != m_leftAlone.end() && !resource.etag.isEmpty() && alone->second.etag == s(resource.etag))
            continue;
        const auto entry = known().find(k);
        if (entry == known().end() || resource.etag.isEmpty() || s(resource.etag) != entry->second->etag)
            changed.push_back(resource);
    }
    std::erase_if(m_leftAlone, [&](const auto& card) { return !present.count(card.first); });
    for (const auto& [href, entry] : known()) {
        if (!present.count(href))
            m_changes.removed.insert(href);
    }
}

void Synchronization::readServer(carddav::Client& client)
{
    std::vector<carddav::Resource> changed;
    if (m_withoutSyncCollection || m_state.token.empty() || !listIncrementally(client, changed)) {
        changed.clear();
        listInFull(client, changed);
    }
    if (!changed.empty())
        fetch(client, changed);
}

// A card the run does not take: named in a warning, and kept in the state by its URL and entity tag so that it is
// not read again until it changes.
void Synchronization::leaveAlone(const QUrl& url, const std::string& etag, const std::string& why)
{
    const std::string href = s(url.toString(QUrl::FullyEncoded));
    warn("the card " + s(carddav::paths::display(url)) + " is left alone: " + why);
    m_leftAlone[key(url)] = {href, etag};
}

// The cards the listing found new or changed, read and sorted: contacts into the changes, the rest left alone.
void Synchronization::fetch(carddav::Client& client, const std::vector<carddav::Resource>& changed)
{
    QList<QUrl> urls;
    for (const carddav::Resource& resource : changed) {
        urls.push_back(resource.url);
        m_listedEtags[key(resource.url)] = s(resource.etag);
        m_leftAlone.erase(key(resource.url));
    }
    const carddav::MultigetResult got
        = m_meter(client, "REPORT addressbook-multiget", [&] { return client.multiget(m_book, urls); });
    for (const carddav::Card& card : got.cards) {
        const std::string k = key(card.url);
        const std::string listed = m_listedEtags[k].empty() ? s(card.etag) : m_listedEtags[k];
        CardReading reading = readServerCard(
            s(card.url.toString(QUrl::FullyEncoded)), s(card.etag), card.data.toStdString(), m_contacts->shape());
        for (const std::string& cut : reading.cuts)
            warn("the card " + s(carddav::paths::display(card.url)) + ": " + cut + " (the server keeps it whole)");
        if (reading.card) {
            m_changes.changed.emplace(k, std::move(*reading.card));
            continue;
        }
        leaveAlone(card.url, listed, reading.leftAlone);
        if (known().count(k) && reading.group)
            m_changes.groups.insert(k);
        else if (known().count(k))
            m_changes.unreadable.emplace(k, reading.leftAlone);
    }
    for (const auto& [url, why] : got.unreadable) {
        leaveAlone(url, m_listedEtags[key(url)], "the server cannot give it (" + s(why) + ")");
        if (known().count(key(url)))
            m_changes.unreadable.emplace(key(url), "the server cannot give it");
    }
    for (const QUrl& url : got.missing) {
        if (known().count(key(url)))
            m_changes.removed.insert(key(url));
    }
}

bool Synchronization::nothingToDo() const
{
    const bool sameLeftAlone = m_leftAlone.size() == m_state.leftAlone.size()
        && std::all_of(m_state.leftAlone.begin(), m_state.leftAlone.end(), [&](const LeftAlone& card) {
                                   const auto found = m_leftAlone.find(cardKey(card.href));
                                   return found != m_leftAlone.end() && found->second.etag == card.etag;
                               });
    return m_tableAsLeft && m_changes.changed.empty() && m_changes.removed.empty() && m_changes.groups.empty()
        && m_changes.unreadable.empty() && !m_keepToken && m_newToken == m_state.token && sameLeftAlone
        && m_withoutSyncCollection == m_state.withoutSyncCollection;
}

// The plan's counts, changes and warnings into the result.
void Synchronization::report()
{
    const Plan& plan = *m_plan;
    m_result.sentNew = plan.sentNew;
    m_result.sentChanged = plan.sentChanged;
    m_result.deletedOnServer = plan.deletedOnServer;
    m_result.receivedNew = plan.receivedNew;
    m_result.receivedChanged = plan.receivedChanged;
    m_result.deletedHere = plan.deletedHere;
    m_result.conflicts = plan.conflicts;
    m_result.leftForNextRun = plan.leftForNextRun;
    for (; m_warned < plan.warnings.size(); ++m_warned)
        warn(plan.warnings[m_warned]);
    m_result.changes.clear();
    for (const ServerWrite& write : plan.server) {
        if (write.refused)
            continue;
        const Change::Kind kind = write.kind == ServerWrite::Remove ? Change::DeletedOnServer
            : write.kind == ServerWrite::Create && !write.entry     ? Change::SentNew
                                                                    : Change::SentChanged;
        m_result.changes.push_back(
            {kind, write.kind == ServerWrite::Create ? std::string() : write.href, write.fields});
    }
    for (const TableWrite& write : plan.table) {
        const Change::Kind kind = write.kind == TableWrite::Insert ? Change::AddedHere
            : write.kind == TableWrite::Update                     ? Change::ChangedHere
                                                                   : Change::DeletedHere;
        m_result.changes.push_back(
            {kind, write.card, write.kind == TableWrite::Remove ? m_fields[write.record] : write.fields});
    }
}

// A server that converts cards between vCard 3.0 and 4.0 hands out the same card in either version: a 4.0 card is
// written back as 4.0 only when it was stored as 4.0. Returns the card to put (WRITE.text, or the stored 3.0 card
// with the same change), or nullopt with a warning when the stored version cannot be told or the card is gone.
std::optional<std::string> Synchronization::sameVersion(carddav::Client& client, const ServerWrite& write)
{
    ParsedCard base;
    try {
        base = parseCard(write.baseText);
    } catch (const SyncError&) {
        return write.text;
    }
    if (base.version != "4.0")
        return write.text;
    const QUrl url(q(write.href));
    const std::optional<carddav::Card> other
        = m_meter(client, "GET", [&] { return client.get(url, carddav::VCardVersion::V30); });
    if (!other)
        return write.text; // gone: the write says so
    const std::string text = other->data.toStdString();
    switch (storedForm(write.baseText, text)) {
    case StoredForm::Asked:
        return write.text;
    case StoredForm::Other:
        try {
            const std::string patched
                = patchCard(text, fitFields(m_contacts->shape(), parseCard(text).fields), write.fields);
            if (fitFields(m_contacts->shape(), parseCard(patched).fields) == write.fields)
                return patched;
        } catch (const SyncError&) { }
        [[fallthrough]];
    case StoredForm::Unknown:
        break;
    }
    return std::nullopt;
}

// One write of the plan; a change refused because the card's entity tag changed while its text did not (a server
// whose tags change on every listing) is made once more with the tag the card has now.
carddav::WriteResult Synchronization::write(carddav::Client& client, std::size_t index)
{
    const ServerWrite& write = m_plan->server[index];
    const QUrl url(q(write.href));
    const QByteArray text = QByteArray::fromStdString(write.text);
    if (write.kind == ServerWrite::Create)
        return m_meter(client, "PUT (new)", [&] { return client.create(m_book, q(write.uid), text); });
    const auto attempt = [&](const std::string& etag) {
        if (write.kind == ServerWrite::Remove)
            return m_meter(client, "DELETE", [&] { return client.remove(url, q(etag)); });
        return m_meter(client, "PUT", [&] { return client.update(url, q(etag), text); });
    };
    carddav::WriteResult answer = attempt(write.etag);
    if (answer.status != carddav::WriteResult::Status::PreconditionFailed)
        return answer;
    const std::optional<carddav::Card> now = m_meter(client, "GET", [&] { return client.get(url); });
    if (now && !now->etag.isEmpty() && s(now->etag) != write.etag && now->data.toStdString() == write.baseText)
        answer = attempt(s(now->etag));
    return answer;
}

// 1. The server. A write the server refuses because the card changed meanwhile is left for the next run, which
// merges it again; the state keeps the card as it was.
void Synchronization::writeServer(carddav::Client& client)
{
    Plan& plan = *m_plan;
    for (std::size_t i = 0; i < plan.server.size(); ++i) {
        ServerWrite& write = plan.server[i];
        if (write.kind == ServerWrite::Update) {
            std::optional<std::string> text = sameVersion(client, write);
            if (!text) {
                plan.refused(i,
                             "the card " + write.href
                                 + " is not changed: the server hands it out in vCard 3.0 and 4.0 alike and does not "
                                   "show which of them it keeps, and the card's own version is kept");
                continue;
            }
            write.text = std::move(*text);
        }
        const carddav::WriteResult answer = this->write(client, i);
        const bool goneAlready
            = write.kind == ServerWrite::Remove && answer.status == carddav::WriteResult::Status::NotFound;
        if (answer.status != carddav::WriteResult::Status::Done && !goneAlready) {
            plan.refused(i,
                         "the card " + (write.href.empty() ? write.uid : write.href)
                             + (answer.status == carddav::WriteResult::Status::NotFound ? " was deleted" : " changed")
                             + " on the server meanwhile; it is left for the next synchronisation");
            continue;
        }
        step("server-write");
        if (write.kind == ServerWrite::Remove) {
            m_ownDeletes.insert(key(QUrl(q(write.href))));
            continue;
        }
        std::string href = answer.url.isEmpty() ? write.href : s(answer.url.toString(QUrl::FullyEncoded));
        std::string etag = s(answer.etag);
        std::string text = write.text;
        if (etag.empty()) {
            // The server did not say the new entity tag: read the card back for it.
            if (const auto card = m_meter(client, "GET", [&] { return client.get(answer.url); })) {
                etag = s(card->etag);
                text = card->data.toStdString();
            }
        }
        m_ownPuts[cardKey(href)] = etag;
        plan.written(i, std::move(href), std::move(etag), std::move(text));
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
std::string Synchronization::tokenAfterWrites(carddav::Client& client)
{
    const bool keep = m_keepToken || m_plan->keepToken;
    if (m_ownPuts.empty() && m_ownDeletes.empty())
        return keep ? m_state.token : m_newToken;
    if (keep || m_newToken.empty())
        return {};
    Listing listing;
    try {
        listing = listChanges(client, q(m_newToken), "REPORT sync-collection (after writing)");
    } catch (const carddav::Error& e) {
        log("the changes after writing cannot be asked for (" + std::string(e.what())
            + "); the next synchronisation compares every card");
        return {};
    }
    std::map<std::string, std::string> learnt;
    std::set<std::string> seen;
    for (const carddav::Resource& resource : listing.changed) {
        seen.insert(key(resource.url));
        const auto put = m_ownPuts.find(key(resource.url));
        if (put == m_ownPuts.end() || resource.etag.isEmpty()
            || (!put->second.empty() && s(resource.etag) != put->second))
            return {};
        if (put->second.empty())
            learnt.emplace(put->first, s(resource.etag));
    }
    for (const QUrl& url : listing.removed) {
        if (!m_ownDeletes.count(key(url)))
            return {};
    }
    // A card written here that is not reported was deleted meanwhile by a server that does not say so.
    for (const auto& [href, etag] : m_ownPuts) {
        if (!seen.count(href))
            return {};
    }
    m_plan->learnEtags(learnt);
    return s(listing.token);
}

// 2. The table, in one transaction: updates first, then removals from the last (a removal moves the records after
// it in its block, never those before), then the new contacts at the end.
void Synchronization::writeTable()
{
    const std::vector<TableWrite>& writes = m_plan->table;
    if (writes.empty())
        return;
    paradox::Table::Transaction transaction = m_table->begin();
    std::vector<std::size_t> removes;
    for (const TableWrite& write : writes) {
        if (write.kind == TableWrite::Update) {
            const Record& record = m_records[write.record];
            transaction.update(
                record.row, record.bytes, m_contacts->values(write.fields, m_table->values(record.bytes)));
        } else if (write.kind == TableWrite::Remove) {
            removes.push_back(write.record);
        }
    }
    std::sort(removes.begin(), removes.end(), [&](std::size_t a, std::size_t b) {
        return m_records[a].row > m_records[b].row;
    });
    for (std::size_t r : removes)
        transaction.remove(m_records[r].row, m_records[r].bytes);
    for (const TableWrite& write : writes) {
        if (write.kind == TableWrite::Insert)
            transaction.insert(m_contacts->values(write.fields, {}));
    }
    transaction.commit();
}

// 3. The state, unless it would be the one already there: an unchanged synchronisation writes nothing. It keeps the
// table's digest when the table now holds exactly its entries' contacts, which the next run then need not read; a
// conflict left as it is, or a change left for the next run, keeps none.
void Synchronization::writeState(const std::string& token)
{
    const std::vector<const Entry*> kept = m_plan->entries();
    std::string digest;
    {
        const std::vector<Record> now = m_contacts->records(&digest);
        std::vector<ContactFields> held;
        held.reserve(now.size());
        for (const Record& record : now)
            held.push_back(record.fields);
        std::vector<ContactFields> keptFields;
        keptFields.reserve(kept.size());
        for (const Entry* entry : kept)
            keptFields.push_back(entry->fields);
        std::sort(held.begin(), held.end());
        std::sort(keptFields.begin(), keptFields.end());
        if (held != keptFields)
            digest.clear();
    }
    std::vector<LeftAlone> leftAlone;
    for (const auto& [k, card] : m_leftAlone)
        leftAlone.push_back(card);
    for (const LeftAlone& card : m_plan->leftAlone)
        leftAlone.push_back(card);
    const bool sameLeftAlone = leftAlone.size() == m_state.leftAlone.size()
        && std::is_permutation(leftAlone.begin(),
                               leftAlone.end(),
                               m_state.leftAlone.begin(),
                               [](const auto& a, const auto& b) { return a.href == b.href && a.etag == b.etag; });
    if (m_stateLoaded && token == m_state.token && digest == m_state.tableDigest && m_plan->entriesUnchanged()
        && sameLeftAlone && m_withoutSyncCollection == m_state.withoutSyncCollection)
        return;
    State state;
    state.accountUrl = m_state.accountUrl;
    state.user = m_state.user;
    state.bookUrl = m_state.bookUrl;
    state.token = token;
    state.tableDigest = digest;
    state.withoutSyncCollection = m_withoutSyncCollection;
    state.leftAlone = std::move(leftAlone);
    state.entries.reserve(kept.size());
    for (const Entry* entry : kept)
        state.entries.push_back(*entry);
    saveState(m_path, state);
}

void Synchronization::run()
{
    // One synchronisation of a table at a time: the lock file beside it. A lock left by a process that died is taken
    // over (QLockFile checks whether its process still runs).
    std::filesystem::path lockPath = statePath(m_path);
    lockPath += ".lock";
    QLockFile lock(q(lockPath.string()));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            throw SyncBusy("Another synchronisation of " + m_path.string()
                           + " is running; nothing was changed. Try again when it has finished.");
        throw SyncError("Cannot create the lock file " + lockPath.string() + ".");
    }
    takeAccount();
    openTable();
    const std::unique_ptr<carddav::Client> client = connect();
    bool bookIsNew = false;
    if (m_state.bookUrl.empty()) {
        m_book = chooseAddressBook(*client).url;
        m_state.bookUrl = s(m_book.toString(QUrl::FullyEncoded));
        bookIsNew = m_options.dryRun;
    } else {
        m_book = QUrl(q(m_state.bookUrl));
    }
    if (!bookIsNew)
        readServer(*client);
    if (nothingToDo()) {
        log("the table is as the last synchronisation left it, and the server has no changes");
        step("server");
        step("table");
        step("state");
        finish();
        return;
    }
    readEntries();
    m_records = m_contacts->records();
    m_fields.reserve(m_records.size());
    for (const Record& record : m_records)
        m_fields.push_back(record.fields);
    if (m_options.verbose)
        log("the table holds " + std::to_string(m_records.size()) + " contacts, the state "
            + std::to_string(m_state.entries.size()) + " cards; the server has "
            + std::to_string(m_changes.changed.size()) + " new or changed cards and "
            + std::to_string(m_changes.removed.size()) + " deleted ones");
    PlanOptions planOptions{m_options.prefer, m_options.settle, m_options.force, newUid, m_path.string()};
    m_plan.emplace(plan(m_state.entries, m_fields, m_changes, m_contacts->shape(), planOptions));
    report();
    if (m_options.dryRun) {
        finish();
        return;
    }
    writeServer(*client);
    report();
    const std::string token = tokenAfterWrites(*client);
    step("server");
    writeTable();
    step("table");
    writeState(token);
    step("state");
    finish();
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
    auto given = std::make_shared<std::set<std::string>>();
    return [known, seen, given](const ContactFields& fields) {
        if (const auto found = known->find(fields); found != known->end()) {
            while (!found->second.empty()) {
                std::string uid = found->second.back();
                found->second.pop_back();
                if (given->insert(uid).second)
                    return uid;
            }
        }
        // A name-based UUID (version 5) of the fields and of how many identical contacts came before this one.
        static const QUuid space = QUuid::fromString(QStringLiteral("{6f1d4c36-2a47-5d1e-9b0c-7f3e8a9d2c15}"));
        for (;;) {
            QByteArray name;
            for (const std::string& value : fields) {
                name += QByteArray::fromStdString(value);
                name += '\x1f';
            }
            name += QByteArray::number((*seen)[fields]++);
            std::string uid = s(QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces));
            if (given->insert(uid).second)
                return uid;
        }
    };
}

} // namespace contactsync

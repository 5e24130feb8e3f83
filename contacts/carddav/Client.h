// SPDX-License-Identifier: GPL-3.0-or-later
// A synchronous CardDAV client (RFC 6352 over WebDAV) for a command-line tool: every call sends its requests, runs an
// event loop until the answer is complete or the time is up, and returns the result or throws carddav::Error.
// A QCoreApplication must exist. The client follows no links to hosts other than the account's own, and holds no
// answer larger than the account's limit (see Http.h).
#ifndef PENNADEX_CONTACTS_CARDDAV_CLIENT_H
#define PENNADEX_CONTACTS_CARDDAV_CLIENT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace carddav {

struct Account
{
    // The server's root, a principal or an address book. User and password may also be given in it.
    QUrl url;
    QString user;
    // Kept in memory only; it goes out in a Basic Authorization header over HTTPS, or over plain HTTP only to a
    // loopback address.
    QString password;
    // PEM file with certificates to trust besides the system's (for a server with its own certificate authority).
    QString caFile;
    // Time allowed for one request, from sending it to the end of the answer.
    int timeoutMs = 60'000;
    // The largest answer accepted; a longer one is cut off with an error.
    qint64 maxResponseBytes = qint64(64) << 20;
};

struct AddressBook
{
    QUrl url;
    QString displayName;
    // The collection lists the DAV:sync-collection report among its supported reports.
    bool supportsSync = false;
};

struct Discovery
{
    QUrl principal; // empty when the URL was an address book that does not name one
    QUrl home; // the first addressbook-home-set, empty when the URL was an address book
    QList<AddressBook> addressBooks;
};

// A member of an address book and its entity tag. An empty etag means the server did not say.
struct Resource
{
    QUrl url;
    QString etag;
};

struct Card
{
    QUrl url;
    QString etag;
    QByteArray data;
};

struct SyncResult
{
    enum class Status {
        Ok,
        // The server no longer knows the token (DAV:valid-sync-token): list the collection in full instead.
        TokenInvalid,
    };
    Status status = Status::Ok;
    QString token;
    QList<Resource> changed;
    QList<QUrl> removed;
    // The server cut the list short (507 on the collection): ask again with the new token for the rest.
    bool truncated = false;
};

struct MultigetResult
{
    QList<Card> cards;
    QList<QUrl> missing;
    // Cards of a batch whose answer was not valid XML (a card in it that is not UTF-8, say), which could not be read
    // alone either, with the reason.
    QList<std::pair<QUrl, QString>> unreadable;
};

// The vCard version to ask a server for, where it can convert between them.
enum class VCardVersion { V30, V40 };

struct WriteResult
{
    enum class Status {
        Done,
        // 412: the resource exists (create) or has another entity tag (update, delete). Nothing was written.
        PreconditionFailed,
        // 404: the resource is not there (update, delete).
        NotFound,
    };
    Status status = Status::Done;
    QUrl url;
    // The new entity tag when the server sent one, empty otherwise (read it back to learn it).
    QString etag;
};

class Client
{
public:
    // Checks the account (URL, CA file, whether the password may be sent) and throws Error when it cannot be used.
    explicit Client(Account account);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // From the account's URL: the address book itself, or through the principal and its addressbook-home-set the
    // books in it. A URL with no path starts at /.well-known/carddav.
    Discovery discover();
    QUrl currentUserPrincipal(const QUrl& url);
    QList<QUrl> addressBookHomeSet(const QUrl& principal);
    QList<AddressBook> addressBooks(const QUrl& home);
    // Extended MKCOL of home + name. The name is one path segment.
    AddressBook createAddressBook(const QUrl& home, const QString& name, const QString& displayName);

    // sync-collection with an empty token for the initial list, then with the token of the previous result.
    SyncResult syncCollection(const QUrl& book, const QString& token);
    // PROPFIND Depth 1: every member and its entity tag, for servers without sync-collection.
    QList<Resource> listResources(const QUrl& book);
    // addressbook-multiget in batches of batchSize hrefs, asking for vCard 4.0 (a server that keeps cards as they
    // came gives each as it is; one that converts gives 4.0 cards unconverted). The cards of a batch whose answer is
    // not valid XML are read one by one with GET instead.
    MultigetResult multiget(const QUrl& book, const QList<QUrl>& urls, int batchSize = 100);
    // GET of one card, asking for VERSION; nullopt when it is not there.
    std::optional<Card> get(const QUrl& url, VCardVersion version = VCardVersion::V40);

    // PUT with If-None-Match: * of the card named after the UID (paths::memberName) in the book.
    WriteResult create(const QUrl& book, const QString& uid, const QByteArray& vcard);
    // PUT with If-Match: the given entity tag.
    WriteResult update(const QUrl& url, const QString& etag, const QByteArray& vcard);
    // DELETE with If-Match: the given entity tag.
    WriteResult remove(const QUrl& url, const QString& etag);

    // The HTTP requests this client has sent (a redirect followed counts as one more).
    qint64 requestsSent() const;

private:
    class Transport;
    std::unique_ptr<Transport> transport_;
    Account account_;
};

} // namespace carddav

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/carddav/Client.h"

#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"
#include "contacts/carddav/Xml.h"

#include "contacts/carddav/Http.h"

#include <QFile>
#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <optional>

namespace carddav {

using xml::cardNs;
using xml::davNs;

namespace {

// With a limit of 5, send() makes at most six exchanges: hops 0 to 5, where a redirect answered at
// hop 5 ends in an error.
constexpr int maxRedirects = 5;

using http::Header;
using http::Reply;

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// An entity tag as If-Match needs it: quoted, with W/ kept. Some servers send it bare.
QString quotedEtag(QString etag)
{
    // Trimming comes first, so that a blank tag counts as empty. Empty stays empty and is not
    // turned into a pair of quotes, because callers read an empty tag as "the server did not say".
    // A bare abc becomes "abc", while "abc" and W/"abc" pass unchanged.
    etag = etag.trimmed();
    if (etag.isEmpty() || etag.startsWith(u'"') || etag.startsWith(QStringLiteral("W/\"")))
        return etag;
    return u'"' + etag + u'"';
}

// The precondition or postcondition a DAV:error body names, e.g. "valid-sync-token", with its namespace in braces
// when it is neither WebDAV's nor CardDAV's; empty if none.
QString davCondition(const Reply& reply)
{
    if (!reply.header("content-type").contains("xml") || reply.body.isEmpty())
        return {};
    // The condition only adds detail to a status the caller already holds, so a body that does not
    // parse counts as naming none and does not replace the HTTP error with an XML one.
    try {
        const xml::Node root = xml::parse(reply.body, QString());
        if (root.is(davNs, QStringLiteral("error")) && !root.children.empty()) {
            const xml::Node& condition = root.children.front();
            if (condition.ns == davNs || condition.ns == cardNs)
                return condition.name;
            return u'{' + condition.ns + u'}' + condition.name;
        }
    } catch (const Error&) { }
    return {};
}

// The properties are pasted in as they are: they must be well-formed XML and use the prefixes d:
// and c: declared here.
QByteArray propfindBody(const QByteArray& props)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>")
        + props + QByteArrayLiteral("</d:prop></d:propfind>");
}

// Everything discover() decides on comes back in one answer: whether the URL is a book, the book's
// name and sync support, and otherwise the principal or home that leads further.
const QByteArray collectionProps = QByteArrayLiteral("<d:resourcetype/><d:displayname/><d:supported-report-set/>"
                                                     "<d:current-user-principal/><c:addressbook-home-set/>");

bool supportsSyncCollection(const xml::Response& response)
{
    const xml::Node* set = response.prop(davNs, QStringLiteral("supported-report-set"));
    if (set == nullptr)
        return false;
    // RFC 3253 wraps each report in DAV:report; Xandikos names it directly inside DAV:supported-report.
    for (const xml::Node& supported : set->children) {
        const xml::Node* report = supported.child(davNs, QStringLiteral("report"));
        if ((report ? report : &supported)->has(davNs, QStringLiteral("sync-collection")))
            return true;
    }
    return false;
}

bool isAddressBook(const xml::Response& response)
{
    const xml::Node* type = response.prop(davNs, QStringLiteral("resourcetype"));
    return type != nullptr && type->has(cardNs, QStringLiteral("addressbook"));
}

bool isCollection(const xml::Response& response)
{
    const xml::Node* type = response.prop(davNs, QStringLiteral("resourcetype"));
    return type != nullptr && type->has(davNs, QStringLiteral("collection"));
}

// The first DAV:href inside a property such as current-user-principal, resolved; empty if there is none.
QList<QUrl> hrefsIn(const xml::Node* property, const QUrl& base)
{
    // Each non-blank href child is kept, in document order. A null property gives an empty list,
    // so callers can pass the result of prop() unchecked, but must test for empty before they take
    // front().
    QList<QUrl> urls;
    if (property != nullptr)
        for (const xml::Node& child : property->children)
            if (child.is(davNs, QStringLiteral("href")) && !child.text.trimmed().isEmpty())
                urls.append(paths::resolve(base, child.text));
    return urls;
}

// The URL is passed in separately from the response because an href may be relative: the caller
// resolves it first. A missing displayname leaves the name empty.
AddressBook bookFrom(const xml::Response& response, const QUrl& url)
{
    AddressBook book;
    book.url = paths::asCollection(url);
    if (const xml::Node* name = response.prop(davNs, QStringLiteral("displayname")))
        book.displayName = name->text.trimmed();
    book.supportsSync = supportsSyncCollection(response);
    return book;
}

} // namespace

// One HTTP exchange at a time over a QNetworkAccessManager, with the account's credentials, trust, time and size
// limits, and the checks on where requests may go.
class Client::Transport
{
public:
    explicit Transport(const Account& account)
        : account_(account)
    {
        if (!account.user.isEmpty() || !account.password.isEmpty())
            authorization_ = "Basic " + (account.user + u':' + account.password).toUtf8().toBase64();
        // The certificates are read here, although ssl() uses them later, so that an unreadable or
        // empty file is reported when the client is made and not at some later request.
        if (!account.caFile.isEmpty()) {
            QFile file(account.caFile);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(
                    QStringLiteral("Cannot read the certificate file %1: %2").arg(account.caFile, file.errorString()));
            caCertificates_ = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
            if (caCertificates_.isEmpty())
                throw Error(QStringLiteral("The file %1 holds no PEM certificate").arg(account.caFile));
        }
    }

    // Sends one request and returns the server's answer whatever its status; throws only when there is no complete
    // answer. Redirects are followed when asked, within the account's host.
    // Requests sent so far, each redirect's too.
    qint64 requests = 0;

    // Every hop goes through exchange(), so each target is checked against the account and counted
    // in requests. Verb, body and headers are repeated unchanged at each hop, which keeps a
    // PROPFIND a PROPFIND with its properties.
    Reply
    send(const QByteArray& verb, QUrl url, const QByteArray& body, const QList<Header>& headers, bool followRedirects)
    {
        for (int hop = 0;; ++hop) {
            Reply reply = exchange(verb, url, body, headers);
            const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303
                || reply.status == 307 || reply.status == 308;
            // A redirect without a Location cannot be followed and is returned like any other
            // answer. The callers then meet a 3xx status where they expect success, and raise the
            // error themselves.
            if (!followRedirects || !redirect || reply.header("location").isEmpty())
                return reply;
            if (hop == maxRedirects)
                throw Error(QStringLiteral("The server redirected %1 %2 more than %3 times")
                                .arg(QString::fromLatin1(verb), paths::display(url))
                                .arg(maxRedirects));
            // Location may be relative. It is resolved against the URL of this hop, not the first
            // one, so a chain of relative redirects ends up in the right place.
            const QUrl next = paths::resolve(url, QString::fromUtf8(reply.header("location")));
            const bool upgrade = next.scheme() == u"https" && next.host().compare(url.host(), Qt::CaseInsensitive) == 0;
            if (!paths::sameOrigin(next, url) && !upgrade)
                throw Error(QStringLiteral("The server redirected %1 to %2, another address; it is not followed")
                                .arg(paths::display(url), paths::display(next)));
            url = next;
        }
    }

    const Account& account() const { return account_; }

private:
    // The target must be on the account's host (its own origin, or HTTPS on the same host), and the password goes
    // in clear only to a loopback address.
    void checkTarget(const QUrl& url) const
    {
        // The comparison is with the account's URL, not with the previous hop. It also covers
        // addresses that arrive as hrefs in XML, such as a principal or home, which the redirect
        // check in send() does not see.
        const bool sameHost = url.host().compare(account_.url.host(), Qt::CaseInsensitive) == 0;
        if (!paths::sameOrigin(url, account_.url) && !(sameHost && url.scheme() == u"https"))
            throw Error(QStringLiteral("The server pointed to %1, which is not on %2; it is not followed")
                            .arg(paths::display(url), account_.url.host()));
        // The Client constructor makes a similar test for the account's own URL; this one holds
        // for each request's target. It looks at authorization_, which is also set when there is a
        // user name without a password.
        if (!authorization_.isEmpty() && url.scheme() == u"http" && !paths::isLoopback(url))
            throw Error(
                QStringLiteral("The password is not sent unencrypted to %1: use an https:// address").arg(url.host()));
    }

    Reply exchange(const QByteArray& verb, const QUrl& url, const QByteArray& body, const QList<Header>& headers)
    {
        // This must stay ahead of the counter and of any network use: a refused target is neither
        // counted nor contacted.
        checkTarget(url);
        ++requests;
        QList<Header> all{{"User-Agent", "Pennadex"}};
        if (!authorization_.isEmpty())
            all.append({"Authorization", authorization_});
        all += headers;
        // The limits are handed over anew for each exchange, so a redirected request gets the full
        // time allowance again at every hop.
        http::Limits limits;
        limits.maxBodyBytes = account_.maxResponseBytes;
        limits.timeoutMs = account_.timeoutMs;
        return connection_.exchange(verb, url, all, body, limits);
    }

    // Copied after the Client constructor has taken user and password out of the URL, so the
    // credentials are found in their own fields here.
    Account account_;
    QByteArray authorization_;
    // The trust for https:// requests: the system's, and the account's certificate file. Made on the first such
    // request, as it loads the TLS library, which plain http:// to the local machine does without.
    const QSslConfiguration& ssl()
    {
        // Built once and then left alone, so the reference handed out stays valid as long as this
        // object lives.
        if (!ssl_) {
            ssl_ = QSslConfiguration::defaultConfiguration();
            ssl_->addCaCertificates(caCertificates_);
        }
        return *ssl_;
    }

    QList<QSslCertificate> caCertificates_;
    std::optional<QSslConfiguration> ssl_;
    // The callback captures this and reads ssl_ and caCertificates_. Declared after them, the
    // connection is destroyed before them. The object must also keep its address, which it does
    // behind the client's unique_ptr.
    http::Connection connection_{[this]() -> const QSslConfiguration& { return ssl(); }};
};

namespace {

// The error for an answer the caller did not expect, with the status and the server's reason.
[[noreturn]] void fail(const Reply& reply, const QByteArray& verb)
{
    const QString status = QStringLiteral("HTTP %1 %2").arg(reply.status).arg(reply.reason).trimmed();
    if (reply.status == 401) {
        const QByteArray challenge = reply.header("www-authenticate");
        // Only a challenge that names some other scheme is reported as unsupported. With no
        // challenge, or one offering Basic, the credentials themselves were turned down. For
        // "Digest realm=..." the message shows just the part before the first space, Digest.
        if (!challenge.isEmpty() && !challenge.contains("Basic") && !challenge.contains("basic"))
            throw Error(QStringLiteral("The server at %1 asks for an authentication other than Basic (%2), which "
                                       "is not supported (%3)")
                            .arg(paths::display(reply.url), QString::fromLatin1(challenge.split(' ').front()), status),
                        reply.status);
        throw Error(QStringLiteral("The server at %1 refused the user name or password (%2)")
                        .arg(paths::display(reply.url), status),
                    reply.status);
    }
    QString message = QStringLiteral("The server answered %1 %2 with %3")
                          .arg(QString::fromLatin1(verb), paths::display(reply.url), status);
    // For a body that names valid-sync-token, the message ends in "(valid-sync-token)", which
    // often says more than the bare status.
    const QString condition = davCondition(reply);
    if (!condition.isEmpty())
        message += QStringLiteral(" (%1)").arg(condition);
    throw Error(message, reply.status);
}

const Header xmlBody{"Content-Type", "application/xml; charset=utf-8"};
// Depth 0 asks about the resource alone, Depth 1 also about its direct members.
const Header depth0{"Depth", "0"};
const Header depth1{"Depth", "1"};

} // namespace

Client::Client(Account account)
    : account_(std::move(account))
{
    // A reference into account_, so the clean-up below changes the very account that Transport is
    // given at the end.
    QUrl& url = account_.url;
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        throw Error(QStringLiteral("%1 is not an http:// or https:// address").arg(paths::display(url)));
    if (account_.user.isEmpty())
        account_.user = url.userName();
    if (account_.password.isEmpty())
        account_.password = url.password();
    // This has to follow the two lookups above, which read the user info it removes. From here on
    // the password is no longer part of the URL that requests and messages are built from.
    url = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (url.scheme() == u"https" && !QSslSocket::supportsSsl())
        throw Error(QStringLiteral("This system offers no TLS support for https:// addresses"));
    if (!account_.password.isEmpty() && url.scheme() == u"http" && !paths::isLoopback(url))
        throw Error(
            QStringLiteral("The password is not sent unencrypted to %1: use an https:// address").arg(url.host()));
    // Made last and not in the initializer list, because it needs the account with its credentials
    // sorted out and its URL checked.
    transport_ = std::make_unique<Transport>(account_);
}

// Defined here, where Transport is a complete type; the unique_ptr could not delete it from the
// header, which only declares the class.
Client::~Client() = default;

namespace {

xml::Multistatus multistatus(const Reply& reply, const QByteArray& verb)
{
    // Only 207 carries a multistatus body, so other success codes such as 200 are errors here too.
    if (reply.status != 207)
        fail(reply, verb);
    return xml::parseMultistatus(reply.body, QString::fromLatin1(verb) + u' ' + paths::display(reply.url));
}

// The response about url itself in a multistatus, or nullptr.
const xml::Response* responseFor(const xml::Multistatus& ms, const QUrl& base, const QUrl& url)
{
    // The hrefs are resolved before the comparison, as a server may write them as bare paths. The
    // pointer returned leads into ms, which must outlive it.
    for (const xml::Response& response : ms.responses)
        for (const QString& href : response.hrefs)
            if (paths::sameResource(paths::resolve(base, href), url))
                return &response;
    // A Depth 0 answer is about the request URL whatever href the server wrote.
    return ms.responses.size() == 1 ? &ms.responses.front() : nullptr;
}

} // namespace

qint64 Client::requestsSent() const
{
    return transport_->requests;
}

// Each step uses what the last answer gave and asks again only for what is still unknown. If the
// first answer names the home, two requests are enough: that one and the listing of the home. If
// it names just the principal, there are three. A well-known address that does not answer with 207
// adds one more, and so does each redirect.
Discovery Client::discover()
{
    Discovery result;
    std::optional<Reply> answer;
    QUrl start = account_.url;
    if (start.path().isEmpty() || start.path() == u"/") {
        // RFC 6764: the well-known address leads to the context path; a server without it is asked at its root.
        QUrl wellKnown = start;
        wellKnown.setPath(QStringLiteral("/.well-known/carddav"));
        Reply reply = transport_->send("PROPFIND", wellKnown, propfindBody(collectionProps), {xmlBody, depth0}, true);
        // A 401 ends the search here, since asking the root would only repeat the same
        // credentials. Other statuses just mean that the well-known address leads nowhere.
        if (reply.status == 401)
            fail(reply, "PROPFIND");
        if (reply.status == 207)
            answer = std::move(reply);
        else
            start.setPath(QStringLiteral("/"));
    }
    // A 207 from the well-known address is used as it stands, without asking again. What follows
    // works with reply.url, the place that answered after redirects, and not with start.
    const Reply reply = answer
        ? std::move(*answer)
        : transport_->send("PROPFIND", start, propfindBody(collectionProps), {xmlBody, depth0}, true);
    const xml::Multistatus ms = multistatus(reply, "PROPFIND");
    const xml::Response* self = responseFor(ms, reply.url, reply.url);
    if (self == nullptr)
        throw Error(
            QStringLiteral("The server's answer to PROPFIND %1 does not describe it").arg(paths::display(reply.url)));
    // Read before the test for an address book, so that the principal is reported for a book's URL
    // as well if the server names it.
    const QList<QUrl> principals = hrefsIn(self->prop(davNs, QStringLiteral("current-user-principal")), reply.url);
    if (!principals.isEmpty())
        result.principal = principals.front();
    if (isAddressBook(*self)) {
        result.addressBooks.append(bookFrom(*self, reply.url));
        return result;
    }
    // When the account's URL is itself the principal, the home is already in this answer and the
    // extra request below is not made.
    QList<QUrl> homes = hrefsIn(self->prop(cardNs, QStringLiteral("addressbook-home-set")), reply.url);
    if (homes.isEmpty() && !result.principal.isEmpty())
        homes = addressBookHomeSet(result.principal);
    if (homes.isEmpty())
        throw Error(QStringLiteral("%1 is neither an address book nor leads to one: the server names no principal "
                                   "or address book home there")
                        .arg(paths::display(reply.url)));
    // Only the first home is searched for books, even if the server names several.
    result.home = homes.front();
    result.addressBooks = addressBooks(result.home);
    return result;
}

// An answer without a principal gives an empty URL, not an error; a status other than 207 throws.
// The href is resolved against the URL that answered, so it may be relative.
QUrl Client::currentUserPrincipal(const QUrl& url)
{
    const Reply reply
        = transport_->send("PROPFIND", url, propfindBody("<d:current-user-principal/>"), {xmlBody, depth0}, true);
    const xml::Multistatus ms = multistatus(reply, "PROPFIND");
    const xml::Response* self = responseFor(ms, reply.url, reply.url);
    const QList<QUrl> found
        = self ? hrefsIn(self->prop(davNs, QStringLiteral("current-user-principal")), reply.url) : QList<QUrl>();
    return found.isEmpty() ? QUrl() : found.front();
}

// An empty list means that the principal names no home. discover() turns that into its own error,
// so this method does not throw for it.
QList<QUrl> Client::addressBookHomeSet(const QUrl& principal)
{
    const Reply reply
        = transport_->send("PROPFIND", principal, propfindBody("<c:addressbook-home-set/>"), {xmlBody, depth0}, true);
    const xml::Multistatus ms = multistatus(reply, "PROPFIND");
    const xml::Response* self = responseFor(ms, reply.url, reply.url);
    return self ? hrefsIn(self->prop(cardNs, QStringLiteral("addressbook-home-set")), reply.url) : QList<QUrl>();
}

QList<AddressBook> Client::addressBooks(const QUrl& home)
{
    const QUrl url = paths::asCollection(home);
    const Reply reply = transport_->send("PROPFIND",
                                         url,
                                         propfindBody("<d:resourcetype/><d:displayname/><d:supported-report-set/>"),
                                         {xmlBody, depth1},
                                         true);
    const xml::Multistatus ms = multistatus(reply, "PROPFIND");
    QList<AddressBook> books;
    for (const xml::Response& response : ms.responses) {
        const QUrl href = paths::resolve(reply.url, response.hrefs.front());
        // A Depth 1 answer also describes the home itself and may list plain collections or
        // calendars. The resource type sorts those out, and membership is judged against the URL
        // that answered after redirects.
        if (isAddressBook(response) && paths::isMember(href, reply.url))
            books.append(bookFrom(response, href));
    }
    return books;
}

AddressBook Client::createAddressBook(const QUrl& home, const QString& name, const QString& displayName)
{
    // Any of these would move the new collection out of its place: ".." points to the parent of
    // the home, and "a/b" to a member of a collection a.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        throw Error(QStringLiteral("\"%1\" cannot name an address book: it must be one path segment").arg(name));
    const QUrl url = paths::asCollection(paths::member(home, name));
    // Type and name are set in the same request that creates the collection. The display name is
    // free text and must be escaped, or a name like "Friends & Family" would make the body invalid
    // XML.
    const QByteArray body
        = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                            "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>")
        + xml::escaped(displayName).toUtf8() + QByteArrayLiteral("</d:displayname></d:prop></d:set></d:mkcol>");
    // Redirects are not followed for requests that change something; a 3xx answer fails the
    // success test below.
    const Reply reply = transport_->send("MKCOL", url, body, {xmlBody}, false);
    // For MKCOL, 405 means that the URL is already taken, which deserves a clearer message than
    // the general one from fail().
    if (reply.status == 405)
        throw Error(QStringLiteral("Something already exists at %1 (HTTP %2 %3)")
                        .arg(paths::display(url))
                        .arg(reply.status)
                        .arg(reply.reason),
                    reply.status);
    if (!isSuccess(reply.status))
        fail(reply, "MKCOL");
    // Success of the MKCOL does not prove that the server honoured the requested type, so the
    // result is read back. This also yields the sync support for the returned book. If the type is
    // wrong, the error is raised but the collection stays on the server.
    const Reply check = transport_->send("PROPFIND",
                                         url,
                                         propfindBody("<d:resourcetype/><d:displayname/><d:supported-report-set/>"),
                                         {xmlBody, depth0},
                                         true);
    const xml::Multistatus ms = multistatus(check, "PROPFIND");
    const xml::Response* self = responseFor(ms, check.url, check.url);
    if (self == nullptr || !isAddressBook(*self))
        throw Error(QStringLiteral("The server created %1 but not as an address book").arg(paths::display(url)));
    return bookFrom(*self, url);
}

SyncResult Client::syncCollection(const QUrl& book, const QString& token)
{
    const QUrl url = paths::asCollection(book);
    // The token is the server's own opaque text, hence the escaping. An empty one leaves the
    // element empty, which asks for the full initial list. Level 1 limits the report to direct
    // members.
    const QByteArray body = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                              "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>")
        + xml::escaped(token).toUtf8()
        + QByteArrayLiteral("</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
                            "</d:sync-collection>");
    const Reply reply = transport_->send("REPORT", url, body, {xmlBody, depth0}, true);
    SyncResult result;
    // Any 4xx naming this condition counts, and it is returned as a status because the caller can
    // recover by listing the book. Without the condition, the same 4xx goes on to multistatus()
    // and throws.
    if (reply.status >= 400 && reply.status < 500 && davCondition(reply) == u"valid-sync-token") {
        result.status = SyncResult::Status::TokenInvalid;
        return result;
    }
    const xml::Multistatus ms = multistatus(reply, "REPORT");
    // An empty token must not be returned: passed to the next call, it would silently ask for the
    // initial list again.
    if (ms.syncToken.isEmpty())
        throw Error(QStringLiteral("The server's answer to the sync-collection REPORT %1 holds no sync token")
                        .arg(paths::display(url)));
    result.token = ms.syncToken;
    for (const xml::Response& response : ms.responses) {
        for (const QString& href : response.hrefs) {
            const QUrl member = paths::resolve(reply.url, href);
            // The collection's own entry is no card and carries only the sign of truncation, so it
            // is handled before the membership test. For a book at /b/, an entry /b/ with 507 sets
            // truncated, /b/x.vcf with 404 goes to removed, and /b/y.vcf with the tag 7 goes to
            // changed as "7" in quotes.
            if (paths::sameResource(member, reply.url)) {
                result.truncated = result.truncated || response.status == 507;
                continue;
            }
            if (!paths::isMember(member, reply.url))
                continue;
            if (response.status == 404) {
                result.removed.append(member);
                continue;
            }
            const xml::Node* etag = response.prop(davNs, QStringLiteral("getetag"));
            // A member without a tag is still reported as changed, with an empty etag, so that the
            // change is not lost.
            result.changed.append({member, etag ? quotedEtag(etag->text) : QString()});
        }
    }
    return result;
}

QList<Resource> Client::listResources(const QUrl& book)
{
    const QUrl url = paths::asCollection(book);
    const Reply reply
        = transport_->send("PROPFIND", url, propfindBody("<d:resourcetype/><d:getetag/>"), {xmlBody, depth1}, true);
    const xml::Multistatus ms = multistatus(reply, "PROPFIND");
    QList<Resource> resources;
    for (const xml::Response& response : ms.responses) {
        const QUrl member = paths::resolve(reply.url, response.hrefs.front());
        // The book describes itself in this answer too, and may hold subcollections; neither is a
        // card. This is why resourcetype is requested along with the tag.
        if (!paths::isMember(member, reply.url) || isCollection(response) || response.status == 404)
            continue;
        const xml::Node* etag = response.prop(davNs, QStringLiteral("getetag"));
        resources.append({member, etag ? quotedEtag(etag->text) : QString()});
    }
    return resources;
}

namespace {

// The cards of a multiget answer that were asked for; each found one is taken off WANTED.
void takeCards(const xml::Multistatus& ms, const QUrl& base, QHash<QString, QUrl>& wanted, MultigetResult& result)
{
    for (const xml::Response& response : ms.responses) {
        for (const QString& href : response.hrefs) {
            const QUrl resolved = paths::resolve(base, href);
            // Both sides are compared by canonicalPath(), the same function that made the keys of
            // wanted in multiget(); the two must stay in step or nothing would be found.
            const auto it = wanted.find(paths::canonicalPath(resolved));
            // The key holds only a path, so an href with the same path on another origin has to be
            // ruled out separately.
            if (it == wanted.end() || !paths::sameOrigin(resolved, it.value()))
                continue;
            const xml::Node* data = response.prop(cardNs, QStringLiteral("address-data"));
            if (data != nullptr && response.status != 404) {
                const xml::Node* etag = response.prop(davNs, QStringLiteral("getetag"));
                // The URL stored is the one the caller asked with, not the server's spelling, so
                // results can be matched to the request.
                result.cards.append({it.value(), etag ? quotedEtag(etag->text) : QString(), data->text.toUtf8()});
            } else {
                result.missing.append(it.value());
            }
            // Erasing comes after the last use of it. It also makes a repeated href in the answer
            // go unnoticed, so no card is taken twice, and leaves in wanted exactly what the
            // server did not mention.
            wanted.erase(it);
        }
    }
}

} // namespace

MultigetResult Client::multiget(const QUrl& book, const QList<QUrl>& urls, int batchSize)
{
    const QUrl collection = paths::asCollection(book);
    // All URLs are checked before the first request goes out: a single one from outside the book
    // refuses the whole call, with nothing fetched.
    for (const QUrl& url : urls)
        if (!paths::isMember(url, collection))
            throw Error(QStringLiteral("%1 is not in the address book %2")
                            .arg(paths::display(url), paths::display(collection)));
    MultigetResult result;
    // A size of zero or less would keep the loop from advancing, so at least one URL goes in each
    // batch. 250 URLs with a size of 100 make batches of 100, 100 and 50.
    const int step = std::max(1, batchSize);
    for (qsizetype first = 0; first < urls.size(); first += step) {
        const QList<QUrl> batch = urls.mid(first, step);
        QHash<QString, QUrl> wanted;
        QByteArray body
            = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                                "<d:prop><d:getetag/><c:address-data content-type=\"text/vcard\" version=\"4.0\"/>"
                                "</d:prop>");
        for (const QUrl& url : batch) {
            // A URL given twice in one batch is requested twice but held once, so a card found for
            // it is returned once.
            wanted.insert(paths::canonicalPath(url), url);
            // Two encodings are needed: the path is percent-encoded as a URL, and then escaped for
            // XML, because a path may contain a plain &.
            body += "<d:href>" + xml::escaped(url.path(QUrl::FullyEncoded)).toUtf8() + "</d:href>";
        }
        body += "</c:addressbook-multiget>";
        const Reply reply = transport_->send("REPORT", collection, body, {xmlBody}, true);
        // This stands outside the try block on purpose of effect: an HTTP error ends the whole
        // call, whereas inside it would set off a separate GET for every card.
        if (reply.status != 207)
            fail(reply, "REPORT");
        try {
            // The body is parsed completely before takeCards() begins, so an answer that does not
            // parse has added nothing to result, and the fallback cannot produce a card twice.
            takeCards(
                xml::parseMultistatus(reply.body, "REPORT " + paths::display(reply.url)), reply.url, wanted, result);
        } catch (const Error&) {
            // One card the answer cannot carry spoils the whole of it: each card of the batch is read alone.
            for (const QUrl& url : batch) {
                try {
                    if (const std::optional<Card> card = get(url))
                        result.cards.append(*card);
                    else
                        result.missing.append(url);
                } catch (const Error& e) {
                    // An error for one card is recorded with its reason, and the loop goes on with
                    // the others.
                    result.unreadable.append({url, e.message()});
                }
            }
            // The check for passed-over cards must be skipped: wanted is still full at this point,
            // and every card just read would be listed as missing too.
            continue;
        }
        // What the server passed over in silence is missing as well, in the order asked.
        for (const QUrl& url : batch)
            if (wanted.contains(paths::canonicalPath(url)))
                result.missing.append(url);
    }
    return result;
}

std::optional<Card> Client::get(const QUrl& url, VCardVersion version)
{
    // The lower weight for plain text/vcard lets a server that cannot convert send what it has, so
    // the card returned may be of another version than the one asked for.
    const QByteArray accept = version == VCardVersion::V40 ? "text/vcard; version=4.0, text/vcard;q=0.9"
                                                           : "text/vcard; version=3.0, text/vcard;q=0.9";
    const Reply reply = transport_->send("GET", url, {}, {{"Accept", accept}}, true);
    if (reply.status == 404 || reply.status == 410)
        return std::nullopt;
    if (reply.status != 200)
        fail(reply, "GET");
    // A vCard shows where it ends: an answer that ends before is cut short, whatever its framing said.
    if (!reply.body.trimmed().toUpper().endsWith("END:VCARD"))
        throw Error(QStringLiteral("GET %1 failed: the card ends before END:VCARD").arg(paths::display(url)));
    // The card keeps the URL that was asked for, even after a redirect. Without an ETag header its
    // etag is empty.
    return Card{url, quotedEtag(QString::fromLatin1(reply.header("etag"))), reply.body};
}

namespace {

// Outcomes a caller is expected to handle come back as a status, with the URL set in each case;
// everything else that is not a success throws. create() passes through here too, so a PUT
// answered with 404 gives NotFound.
WriteResult writeResult(const Reply& reply, const QByteArray& verb, const QUrl& url)
{
    WriteResult result;
    result.url = url;
    if (reply.status == 412) {
        result.status = WriteResult::Status::PreconditionFailed;
        return result;
    }
    if (reply.status == 404 || reply.status == 410) {
        result.status = WriteResult::Status::NotFound;
        return result;
    }
    if (!isSuccess(reply.status))
        fail(reply, verb);
    result.etag = quotedEtag(QString::fromLatin1(reply.header("etag")));
    return result;
}

const Header vcardBody{"Content-Type", "text/vcard; charset=utf-8"};

void requireEtag(const QString& etag, const QUrl& url)
{
    // Blanks count as no tag, because quotedEtag() would trim them to nothing and the If-Match
    // header would go out empty.
    if (etag.trimmed().isEmpty())
        throw Error(QStringLiteral("No entity tag for %1: a change without one could overwrite someone else's")
                        .arg(paths::display(url)));
}

} // namespace

WriteResult Client::create(const QUrl& book, const QString& uid, const QByteArray& vcard)
{
    // The address is derived from the UID. If-None-Match: * makes the server refuse when something
    // is already there, which arrives as PreconditionFailed instead of an overwritten card.
    const QUrl url = paths::member(book, paths::memberName(uid));
    const Reply reply = transport_->send("PUT", url, vcard, {vcardBody, {"If-None-Match", "*"}}, false);
    return writeResult(reply, "PUT", url);
}

WriteResult Client::update(const QUrl& url, const QString& etag, const QByteArray& vcard)
{
    requireEtag(etag, url);
    // The tag may be given bare or quoted: quotedEtag() turns 7 into "7" before it is sent. If the
    // card has changed on the server since the tag was read, the answer is 412 and the caller must
    // fetch it again.
    const Reply reply
        = transport_->send("PUT", url, vcard, {vcardBody, {"If-Match", quotedEtag(etag).toUtf8()}}, false);
    return writeResult(reply, "PUT", url);
}

WriteResult Client::remove(const QUrl& url, const QString& etag)
{
    requireEtag(etag, url);
    // A card that is already gone comes back as NotFound and not as an exception, so the caller
    // can decide whether that counts as done.
    const Reply reply = transport_->send("DELETE", url, {}, {{"If-Match", quotedEtag(etag).toUtf8()}}, false);
    return writeResult(reply, "DELETE", url);
}

} // namespace carddav

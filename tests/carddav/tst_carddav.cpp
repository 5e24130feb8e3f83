// SPDX-License-Identifier: GPL-3.0-or-later
// The CardDAV client against Radicale (plain HTTP and HTTPS with a test certificate authority) and Xandikos, each
// changed behind the client's back by curl; and against an in-process server for answers no real server gives:
// oversized, silent, pointing at other hosts, hrefs written differently from the request.
#include "contacts/carddav/Client.h"
#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"
#include "tests/carddav/DavServer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <map>

using namespace carddav;

// Checks the CardDAV client from two sides: against real server programs, started once and shared
// by the tests, and against FakeServer, which answers with prepared bytes in the same thread. A
// data-driven test is a pair, a _data function that fills rows and a slot of the same name that
// fetches them. Tests on real servers pass SERVER_OR_SKIP first and then run inside guarded, so
// that a carddav::Error fails one test; those on FakeServer mostly compare the exact text that
// errorOf catches. The servers outlive each test and keep their books, so new books take their
// number from the counter books_.
Q_DECLARE_METATYPE(DavServer::Kind)

namespace {

// UID and name go in through the two-argument arg(), which fills the markers in one pass. With
// chained calls the UID "..%2F..%2Fx", used further down, would bring its own %2 and have the name
// put into it. FN and N both take the name.
QByteArray vcard(const QString& uid, const QString& name)
{
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// The message of the Error fn throws, or a note that it threw none.
QString errorOf(const std::function<void()>& fn)
{
    // Only carddav::Error is turned into text; another exception passes through to the caller. The
    // text returned at the end stands for success and is compared literally by rows that expect no
    // error.
    try {
        fn();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Compares with paths::sameResource and not with ==, because a server may write the same address
// in another form. The first match wins, and a URL that is not in the list gives an empty string.
QString etagOf(const QList<Resource>& resources, const QUrl& url)
{
    for (const Resource& r : resources)
        if (paths::sameResource(r.url, url))
            return r.etag;
    return {};
}

// Qt Test ends the whole run when an exception leaves a test function; this fails the one test with the message.
template <typename Fn> void guarded(Fn&& fn)
{
    // A failed QCOMPARE or QVERIFY inside fn returns from the lambda alone, so code placed after
    // the guarded call still runs.
    try {
        fn();
    } catch (const Error& e) {
        // The file and line reported are those of this helper, not of the call that threw, so the
        // message has to identify the cause.
        QTest::qFail(qPrintable(e.message()), __FILE__, __LINE__);
    }
}

// An HTTP server in this process that gives every request the same answer: the client's event loop serves it.
class FakeServer
{
public:
    // Except in Silent, the handler's bytes are written first; the mode then decides whether the
    // connection stays open, closes or goes on with filler.
    enum class Mode {
        Answer, // the answer, then keep the connection
        AnswerAndClose, // the answer, then close (for bodies without a length)
        Silent, // read the request and never answer
        Endless, // the answer, then spaces for as long as the client reads
        EndlessChunks, // the answer, then chunks of spaces for as long as the client reads
    };

    using Handler = std::function<QByteArray(const QByteArray& request)>;

    // A fixed answer is a handler that ignores its request. The bytes are captured by value, so
    // the caller's array need not outlive the server.
    FakeServer(QByteArray answer, Mode mode = Mode::Answer)
        : FakeServer([answer](const QByteArray&) { return answer; }, mode)
    { }

    // An answer that depends on the request.
    explicit FakeServer(Handler handler, Mode mode = Mode::Answer)
        : handler_(std::move(handler))
        , mode_(mode)
    {
        // Port 0 lets the system choose a free port, which url() reads back. The server listens
        // once the constructor returns, so a client may connect at once.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop runs
            // until nextPendingConnection() returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // One buffer for each connection, since a request can arrive in several pieces. It
                // is on the heap because it must outlast this lambda; the destroyed signal frees
                // it together with its socket.
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
                // deleteLater() puts the deletion off until control is back in the event loop, so
                // the socket is not destroyed in the middle of its own signal.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // The head ends at the first blank line. Until that has arrived nothing is
                    // answered, and the bytes stay in the buffer for the next readyRead.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The body length comes from Content-Length and is 0 without one. The header
                    // name is matched in any case, mid(15) skips its 15 characters including the
                    // colon, and trimmed() drops the space and the CR that splitting at the line
                    // feed leaves.
                    qsizetype length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the length of the blank line's CRLF CRLF. With the blank line found
                    // at 100 and a Content-Length of 20, the request is complete at 124 bytes;
                    // with fewer it waits for more.
                    if (buffer->size() < end + 4 + length)
                        return;
                    // The request is recorded before the mode is looked at, so one that gets no
                    // answer is listed too. Removing it leaves only the bytes that follow it, the
                    // start of the next request on a kept connection.
                    requests.append(buffer->left(end + 4 + length));
                    buffer->remove(0, end + 4 + length);
                    if (mode_ == Mode::Silent)
                        return;
                    socket->write(handler_(requests.back()));
                    // disconnectFromHost() waits for pending bytes to be written, so the answer
                    // goes out whole before the connection ends.
                    if (mode_ == Mode::AnswerAndClose)
                        socket->disconnectFromHost();
                    if (mode_ == Mode::Endless || mode_ == Mode::EndlessChunks) {
                        // In chunked mode each piece is a complete chunk: hexadecimal 10000 is
                        // 65536, the number of spaces that follow. The closing chunk of size 0 is
                        // not sent, so the body has no end.
                        const QByteArray piece = mode_ == Mode::Endless ? QByteArray(65536, ' ')
                                                                        : "10000\r\n" + QByteArray(65536, ' ') + "\r\n";
                        // A refill waits for bytesWritten and for fewer than 65536 bytes in the
                        // queue, so the server's memory stays bounded however long the stream
                        // lasts. Writing the answer above triggers the first refill.
                        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, piece] {
                            if (socket->bytesToWrite() < 65536)
                                socket->write(piece);
                        });
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/")) const
    {
        // The path goes in last, so a percent sign in it, as in "/dav/alice/Rubrica%20casa/", is
        // not taken for a marker. An empty path gives the origin without a trailing slash.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    // Complete requests, head and body, in the order they were completed over all connections.
    // Tests look at the contents and at the count.
    QList<QByteArray> requests;

private:
    QTcpServer server_;
    Handler handler_;
    Mode mode_;
};

QByteArray multistatusAnswer(const QByteArray& body)
{
    // The length counts the bytes of the body, so the client can tell where the answer ends while
    // the connection stays open.
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// One object serves the entire run: Qt Test calls initTestCase, then the test slots with their
// rows, then cleanupTestCase. Its members therefore carry over from test to test, and a test may
// assume that the book it has just made is empty, but not that the server is.
class TestCardDav : public QObject
{
    Q_OBJECT

private:
    // Keyed by the names that rows carry in their server column; a name without an entry makes
    // at() throw.
    std::map<QString, std::unique_ptr<DavServer>> servers_;
    // Counts up over the run, so that a new book does not meet one that an earlier test or row
    // left on the server.
    int books_ = 0;

    // The server of the row if it runs; SERVER_OR_SKIP skips when its program is not installed and fails otherwise.
    DavServer* serverFor(const QString& name)
    {
        DavServer* s = servers_.at(name).get();
        return s->running() ? s : nullptr;
    }

    // Xandikos gets no user name or password, as it has no authentication of its own, and the CA
    // file is set for HTTPS alone. The limit of 30 seconds gives a real server room, in contrast
    // to the half second used in responseLimits.
    Account account(const DavServer& s, const QUrl& url) const
    {
        Account a;
        a.url = url;
        if (s.kind() == DavServer::Kind::Radicale) {
            a.user = s.user();
            a.password = s.password();
        }
        if (s.root().scheme() == u"https")
            a.caFile = s.caFile();
        a.timeoutMs = 30'000;
        return a;
    }

    // A new, empty address book on the server.
    QUrl newBook(Client& client)
    {
        // The home is asked of the server and not built from its name, as the two kinds lay out
        // their paths differently. A missing home is thrown as a carddav::Error, so this belongs
        // inside guarded.
        const Discovery found = client.discover();
        if (found.home.isEmpty())
            throw Error(QStringLiteral("the server named no address book home"));
        return client.createAddressBook(found.home, QStringLiteral("book%1").arg(++books_), QStringLiteral("Test")).url;
    }

    static void addServerColumn() { QTest::addColumn<QString>("server"); }

    // The self-signed server is left out; the certificate test names it directly.
    static QStringList serverNames() { return {"radicale", "radicale-https", "xandikos"}; }

// A macro because QFAIL and QSKIP return from the function they stand in, which a helper could not
// do for its caller. For the same reason it goes before guarded: within that lambda it would leave
// only the lambda. It defines srv for the rest of the test. When unavailable() gives no reason the
// program is installed, so not running is a failure and not a skip.
#define SERVER_OR_SKIP(name)                                                                                           \
    DavServer* srv = serverFor(name);                                                                                  \
    if (srv == nullptr) {                                                                                              \
        const QString why = DavServer::unavailable(servers_.at(name)->kind());                                         \
        if (why.isEmpty())                                                                                             \
            QFAIL(qPrintable(servers_.at(name)->error()));                                                             \
        QSKIP(qPrintable(why));                                                                                        \
    }

private slots:
    void initTestCase()
    {
        using Tls = DavServer::Tls;
        // The constructor waits until the server answers, so after these lines each server either
        // runs or holds its error.
        servers_["radicale"] = std::make_unique<DavServer>(DavServer::Kind::Radicale, Tls::None);
        servers_["radicale-https"] = std::make_unique<DavServer>(DavServer::Kind::Radicale, Tls::Authority);
        servers_["radicale-self-signed"] = std::make_unique<DavServer>(DavServer::Kind::Radicale, Tls::SelfSigned);
        servers_["xandikos"] = std::make_unique<DavServer>(DavServer::Kind::Xandikos, Tls::None);
        // A server that did not start is only logged. A failure here would stop the entire run,
        // including the tests that need no real server; SERVER_OR_SKIP decides later, row by row.
        for (const auto& [name, s] : servers_)
            if (!s->running())
                qInfo("%s: %s", qPrintable(name), qPrintable(s->error()));
    }

    void cleanupTestCase()
    {
        // Destroying the DavServer objects stops their processes and removes their temporary
        // folders.
        servers_.clear();
    }

    // From the root (through /.well-known/carddav), the principal and the book itself, the same book is found.
    void discovery_data()
    {
        addServerColumn();
        QTest::addColumn<QString>("start");
        // Three servers times three starting points give nine rows, with names such as
        // "radicale/root".
        for (const QString& name : serverNames())
            for (const char* start : {"root", "principal", "book"})
                QTest::newRow(qPrintable(name + u'/' + QLatin1String(start))) << name << QString::fromLatin1(start);
    }
    void discovery()
    {
        QFETCH(QString, server);
        QFETCH(QString, start);
        SERVER_OR_SKIP(server);
        guarded([&] {
            // This first client makes the book. The client under test is a new one that knows only
            // the start address, so nothing learned during the setup can help it.
            Client setup(account(*srv, srv->root()));
            const QUrl book = newBook(setup);
            const QUrl url = start == u"root" ? srv->root() : start == u"principal" ? setup.discover().principal : book;
            // Checked before the second client is built, so that a server without a principal is
            // named as the cause.
            QVERIFY2(!url.isEmpty(), "the server named no principal");

            Client client(account(*srv, url));
            const Discovery found = client.discover();
            // Started at a book, discovery must list that book alone. From the root or the
            // principal the list may also hold books of earlier rows, so there the new one is only
            // searched for.
            if (start == u"book")
                QCOMPARE(found.addressBooks.size(), 1);
            const auto it = std::find_if(found.addressBooks.begin(),
                                         found.addressBooks.end(),
                                         [&](const AddressBook& b) { return paths::sameResource(b.url, book); });
            QVERIFY2(it != found.addressBooks.end(), qPrintable(book.toString()));
            QCOMPARE(it->displayName, QStringLiteral("Test"));
            QVERIFY(it->supportsSync);
        });
    }

    // A created book is listed with its display name as given, and a second one of the same name is refused.
    void createAddressBook_data()
    {
        addServerColumn();
        // One row for each server. Several later tests call this function for their own rows, so a
        // column added here would reach them too.
        for (const QString& name : serverNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void createAddressBook()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const QUrl home = client.discover().home;
            const QString name = QStringLiteral("created%1").arg(++books_);
            // The accent, the angle brackets, the ampersand and the quotes come back intact only
            // if the title is escaped when sent and decoded when read.
            const QString title = QStringLiteral("Rubrica <è & \"co\">");
            const AddressBook book = client.createAddressBook(home, name, title);
            QVERIFY(paths::isMember(book.url, home));

            const QList<AddressBook> books = client.addressBooks(home);
            const auto it = std::find_if(
                books.begin(), books.end(), [&](const AddressBook& b) { return paths::sameResource(b.url, book.url); });
            QVERIFY(it != books.end());
            QCOMPARE(it->displayName, title);
            // A server's listing can include the collection itself, which must not be taken for a
            // card.
            QVERIFY(client.listResources(book.url).isEmpty());

            // RFC 4918: MKCOL on an existing resource is 405 Method Not Allowed; both servers keep to it.
            QCOMPARE(errorOf([&] { client.createAddressBook(home, name, title); }),
                     QStringLiteral("Something already exists at %1 (HTTP 405 Method Not Allowed)")
                         .arg(paths::display(book.url)));
            // The client's own check refuses this name: as a path segment ".." would be resolved
            // away and point above the home.
            QCOMPARE(errorOf([&] { client.createAddressBook(home, QStringLiteral(".."), title); }),
                     QStringLiteral("\"..\" cannot name an address book: it must be one path segment"));
        });
    }

    // Create, read one, read many in batches (one of them absent), change, delete.
    void cards_data()
    {
        createAddressBook_data();
    }
    void cards()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const QUrl book = newBook(client);

            QList<QUrl> urls;
            QMap<QString, QString> etags;
            for (int i = 0; i < 3; ++i) {
                const QString uid = QStringLiteral("card-%1").arg(i);
                // The client derives the file name from the UID, so the URL it returns is used
                // from here on and not one built by the test.
                const WriteResult created = client.create(book, uid, vcard(uid, QStringLiteral("Nome %1").arg(i)));
                QCOMPARE(created.status, WriteResult::Status::Done);
                QVERIFY(paths::isMember(created.url, book));
                urls.append(created.url);
                // The tag may be empty, as a server need not send one in answer to a PUT; the
                // comparison below is skipped in that case.
                etags[created.url.toString()] = created.etag;
            }

            const std::optional<Card> one = client.get(urls[1]);
            QVERIFY(one.has_value());
            QVERIFY2(one->data.contains("UID:card-1"), one->data.constData());
            QVERIFY(!one->etag.isEmpty());
            if (!etags[urls[1].toString()].isEmpty())
                QCOMPARE(one->etag, etags[urls[1].toString()]);

            const QUrl absent = paths::member(book, QStringLiteral("absent.vcf"));
            // Four URLs with a batch size of 2 take more than one request, and the absent one
            // shares a pair with a card that exists. It must end up in missing without costing its
            // neighbour.
            const MultigetResult many = client.multiget(book, {urls[0], absent, urls[1], urls[2]}, 2);
            QCOMPARE(many.cards.size(), 3);
            QCOMPARE(many.missing.size(), 1);
            QCOMPARE(many.missing.front(), absent);
            for (const Card& card : many.cards) {
                // The order of the cards is not relied on. The index in urls is also the number in
                // the name, so the card at urls[2] must say "Nome 2". An index of -1 means a URL
                // that differs from the ones asked for.
                const int i = int(urls.indexOf(card.url));
                QVERIFY2(i >= 0, qPrintable(card.url.toString()));
                QVERIFY(card.data.contains(QStringLiteral("FN:Nome %1").arg(i).toUtf8()));
                // The tag from the multiget must equal that of a single read, since either may
                // serve as the condition of a later write.
                QCOMPARE(card.etag, client.get(card.url)->etag);
            }

            // The update is conditional on the card's current tag, which is therefore read just
            // before.
            const WriteResult updated = client.update(
                urls[0], client.get(urls[0])->etag, vcard(QStringLiteral("card-0"), QStringLiteral("Cambiato")));
            QCOMPARE(updated.status, WriteResult::Status::Done);
            const std::optional<Card> changed = client.get(urls[0]);
            QVERIFY(changed->data.contains("FN:Cambiato"));
            if (!updated.etag.isEmpty())
                QCOMPARE(updated.etag, changed->etag);

            // The tag has to be the one read after the update. The earlier one is stale by now,
            // and the server would refuse the deletion.
            QCOMPARE(client.remove(urls[0], changed->etag).status, WriteResult::Status::Done);
            QVERIFY(!client.get(urls[0]).has_value());
            // Three cards were created and one was removed; asking for the absent one has not
            // created it.
            QCOMPARE(client.listResources(book).size(), 2);
        });
    }

    // Writes whose condition does not hold are refused by the server and reported as such; nothing changes.
    void conditionalWrites_data()
    {
        createAddressBook_data();
    }
    void conditionalWrites()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const QUrl book = newBook(client);
            const WriteResult first = client.create(book, QStringLiteral("same"), vcard("same", "Primo"));
            QCOMPARE(first.status, WriteResult::Status::Done);
            // Read with a GET because the answer to a PUT may lack the tag. It is held on purpose
            // while the card changes below.
            const QString etag = client.get(first.url)->etag;

            // The same UID gives the same file name, so the second create meets the first card,
            // and its condition that nothing exists there fails.
            QCOMPARE(client.create(book, QStringLiteral("same"), vcard("same", "Secondo")).status,
                     WriteResult::Status::PreconditionFailed);
            // Someone else changes the card: the etag held is stale now.
            QCOMPARE(srv->curl("PUT", first.url, vcard("same", "Altro"), {QStringLiteral("Content-Type: text/vcard")})
                         / 100,
                     2);
            // The change made through curl gave the card a new tag, so the update and the removal
            // with the old one must both be refused.
            QCOMPARE(client.update(first.url, etag, vcard("same", "Mio")).status,
                     WriteResult::Status::PreconditionFailed);
            QCOMPARE(client.remove(first.url, etag).status, WriteResult::Status::PreconditionFailed);
            // Reading the card again shows that the refusals had effect: it holds curl's text, not
            // that of the second create or of the update.
            const std::optional<Card> kept = client.get(first.url);
            QVERIFY(kept.has_value());
            QVERIFY(kept->data.contains("FN:Altro"));

            const QUrl gone = paths::member(book, QStringLiteral("gone.vcf"));
            // For a card that does not exist the exact status is left open. What counts is that
            // the update is not Done and that no card appears.
            QVERIFY(client.update(gone, etag, vcard("gone", "X")).status != WriteResult::Status::Done);
            QVERIFY(!client.get(gone).has_value());
            // An empty tag is refused with the client's own message and not with an HTTP status.
            QCOMPARE(errorOf([&] { client.remove(first.url, QString()); }),
                     QStringLiteral("No entity tag for %1: a change without one could overwrite someone else's")
                         .arg(paths::display(first.url)));
        });
    }

    // The initial list, then only what a second client added, changed and deleted since, then nothing.
    void syncCollection_data()
    {
        createAddressBook_data();
    }
    void syncCollection()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const QUrl book = newBook(client);
            QList<QUrl> urls;
            for (const char* uid : {"a", "b", "c"})
                urls.append(client.create(book, QString::fromLatin1(uid), vcard(uid, uid)).url);

            // An empty token asks for the full state, so all three cards count as changed and none
            // as removed. The returned token marks this state for the next call.
            const SyncResult initial = client.syncCollection(book, QString());
            QCOMPARE(initial.status, SyncResult::Status::Ok);
            QVERIFY(!initial.token.isEmpty());
            QCOMPARE(initial.changed.size(), 3);
            for (const QUrl& url : urls)
                QCOMPARE(etagOf(initial.changed, url), client.get(url)->etag);
            QVERIFY(initial.removed.isEmpty());

            const QUrl added = paths::member(book, QStringLiteral("d.vcf"));
            const QStringList vcardType{QStringLiteral("Content-Type: text/vcard")};
            // Dividing by 100 accepts any success status, be it 201 or 204. curl() returns 0 when
            // it fails, which does not pass.
            QVERIFY(srv->curl("PUT", added, vcard("d", "d"), vcardType) / 100 == 2);
            QVERIFY(srv->curl("PUT", urls[0], vcard("a", "changed"), vcardType) / 100 == 2);
            QVERIFY(srv->curl("DELETE", urls[1]) / 100 == 2);

            // Since the first token d.vcf was added, a was changed and b deleted, which makes two
            // changed and one removed. The untouched c must not be listed.
            const SyncResult next = client.syncCollection(book, initial.token);
            QCOMPARE(next.status, SyncResult::Status::Ok);
            QVERIFY(next.token != initial.token);
            QCOMPARE(next.changed.size(), 2);
            QCOMPARE(etagOf(next.changed, added), client.get(added)->etag);
            QCOMPARE(etagOf(next.changed, urls[0]), client.get(urls[0])->etag);
            QCOMPARE(next.removed.size(), 1);
            QVERIFY(paths::sameResource(next.removed.front(), urls[1]));

            // Nothing has happened since this token, so an empty result shows that it covers the
            // changes just delivered.
            const SyncResult quiet = client.syncCollection(book, next.token);
            QVERIFY(quiet.changed.isEmpty());
            QVERIFY(quiet.removed.isEmpty());
        });
    }

    // A token the server does not know is reported as such, and the full listing stands in for it.
    void forgottenSyncToken_data()
    {
        createAddressBook_data();
    }
    void forgottenSyncToken()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const QUrl book = newBook(client);
            const QUrl url = client.create(book, QStringLiteral("x"), vcard("x", "x")).url;
            const QString token = client.syncCollection(book, QString()).token;

            // The same form as the server's own tokens, with a state it never had.
            QString forgotten = token;
            // Replacing the last eight characters keeps the length and the beginning: a token
            // ending in "1a2b3c4d" would end in "00000000".
            forgotten.chop(8);
            forgotten += QStringLiteral("00000000");
            if (srv->kind() == DavServer::Kind::Xandikos) {
                // Xandikos fails on a token it does not know instead of naming the precondition, so the client cannot
                // tell this from any other failure of the server and reports it as one.
                QCOMPARE(errorOf([&] { client.syncCollection(book, forgotten); }),
                         QStringLiteral("The server answered REPORT %1 with HTTP 500 Internal Server Error")
                             .arg(paths::display(paths::asCollection(book))));
            } else {
                // An unknown token is a status and not an exception, so a caller can fall back on
                // a full listing without reading messages.
                const SyncResult result = client.syncCollection(book, forgotten);
                QCOMPARE(result.status, SyncResult::Status::TokenInvalid);
                QVERIFY(result.changed.isEmpty());
            }

            // The listing needs no token and gives the card with the same tag as a single read,
            // which is enough to start over.
            const QList<Resource> listed = client.listResources(book);
            QCOMPARE(listed.size(), 1);
            QVERIFY(paths::sameResource(listed.front().url, url));
            QCOMPARE(listed.front().etag, client.get(url)->etag);
        });
    }

    // A contact's UID names its card; whatever the UID holds, the card lands directly inside the book.
    void uidStaysInside_data()
    {
        addServerColumn();
        QTest::addColumn<QString>("uid");
        for (const QString& name : serverNames()) {
            // Seven UIDs on each of three servers make 21 rows. "..%2F..%2Fx" checks that an
            // encoded slash does not turn into a real one on the way, and "a b?c#d" that nothing
            // is lost as a query or fragment.
            const std::pair<const char*, QString> uids[] = {
                {"plain", QStringLiteral("4f1c-uid@example.org")},
                {"slash", QStringLiteral("a/b")},
                {"dot-dot", QStringLiteral("../../escaped")},
                {"only dots", QStringLiteral("..")},
                {"encoded slash", QStringLiteral("..%2F..%2Fx")},
                {"space, query and fragment", QStringLiteral("a b?c#d")},
                {"accented", QStringLiteral("perché")},
            };
            for (const auto& [label, uid] : uids)
                QTest::newRow(qPrintable(name + u'/' + QLatin1String(label))) << name << uid;
        }
    }
    void uidStaysInside()
    {
        QFETCH(QString, server);
        QFETCH(QString, uid);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Client client(account(*srv, srv->root()));
            const Discovery found = client.discover();
            const QUrl book = newBook(client);
            // Counted after newBook(), so this test's book is included. The same number at the end
            // shows that the card has not added a collection to the home or taken one away.
            const int booksBefore = int(client.addressBooks(found.home).size());

            const WriteResult created = client.create(book, uid, vcard(uid, QStringLiteral("X")));
            QCOMPARE(created.status, WriteResult::Status::Done);
            QVERIFY2(paths::isMember(created.url, book), qPrintable(created.url.toString()));
            // Exactly one entry, at the URL that create() returned, shows that the card is where
            // the client says it is.
            const QList<Resource> listed = client.listResources(book);
            QCOMPARE(listed.size(), 1);
            QVERIFY(paths::sameResource(listed.front().url, created.url));
            // The UID inside the card stays as it was, even where the file name had to differ from
            // it.
            QVERIFY(client.get(created.url)->data.contains(("UID:" + uid).toUtf8()));
            QCOMPARE(int(client.addressBooks(found.home).size()), booksBefore);
        });
    }

    void wrongPassword_data()
    {
        addServerColumn();
        // Radicale alone, because Xandikos has no authentication that could refuse a password.
        QTest::newRow("http") << QStringLiteral("radicale");
        QTest::newRow("https") << QStringLiteral("radicale-https");
    }
    void wrongPassword()
    {
        QFETCH(QString, server);
        SERVER_OR_SKIP(server);
        guarded([&] {
            // The account points straight at the principal, the address that the message must then
            // name.
            Account wrong = account(*srv, srv->principal());
            wrong.password = QStringLiteral("not the password");
            const QString message = errorOf([&] { Client(wrong).discover(); });
            QCOMPARE(message,
                     QStringLiteral("The server at %1 refused the user name or password (HTTP 401 Unauthorized)")
                         .arg(srv->principal().toString()));
        });
    }

    // The test authority's certificate, or the server's own self-signed one, makes the server trusted; without it
    // the handshake fails and says why.
    void certificate_data()
    {
        addServerColumn();
        QTest::addColumn<QString>("reason");
        // The reasons are the texts of QSslError. When there are several they are joined with a
        // semicolon, as in this row.
        QTest::newRow("issued by an authority")
            << QStringLiteral("radicale-https")
            << QStringLiteral("The issuer certificate of a locally looked up "
                              "certificate could not be found; No certificates could be verified");
        QTest::newRow("self-signed") << QStringLiteral("radicale-self-signed")
                                     << QStringLiteral("The certificate is self-signed, and untrusted");
    }
    void certificate()
    {
        QFETCH(QString, server);
        QFETCH(QString, reason);
        SERVER_OR_SKIP(server);
        guarded([&] {
            Account trusted = account(*srv, srv->root());
            // The trusted case comes first, so that a later refusal can be put down to the
            // certificate and not to the server.
            QVERIFY(!Client(trusted).discover().principal.isEmpty());

            Account untrusted = trusted;
            // Only the CA file differs from the account that worked, which leaves the system's own
            // certificates to decide, and they do not know the ones made for the test.
            untrusted.caFile.clear();
            const QString message = errorOf([&] { Client(untrusted).discover(); });
            QCOMPARE(message, QStringLiteral("The certificate of 127.0.0.1 is not trusted: ") + reason);

            Account missing = trusted;
            missing.caFile = trusted.caFile + QStringLiteral(".none");
            // The constructor alone has to throw, without a request. The braces matter:
            // Client(missing); would declare a variable called missing instead of building a
            // client from it.
            QVERIFY(errorOf([&] { Client{missing}; }).startsWith(QStringLiteral("Cannot read the certificate file ")));
        });
    }

    // The password goes out in clear only to this machine; HTTPS or no password goes anywhere.
    void passwordInClear_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        // The marker takes the host alone, without scheme, port or path.
        const QString refused = QStringLiteral("The password is not sent unencrypted to %1: use an https:// address");
        QTest::newRow("http, remote") << "http://dav.example.org/"
                                      << "pw" << refused.arg("dav.example.org");
        // The password column is empty in this row; the password written into the URL must count
        // just the same.
        QTest::newRow("http, password in the URL") << "http://u:pw@dav.example.org/"
                                                   << "" << refused.arg("dav.example.org");
        // A private address is still another machine, and the network in between could read the
        // password.
        QTest::newRow("http, address in a private network") << "http://192.168.1.2:5232/"
                                                            << "pw" << refused.arg("192.168.1.2");
        QTest::newRow("https, remote") << "https://dav.example.org/"
                                       << "pw"
                                       << "";
        // The test sets the user name u in each row; a user name without a password does not rule
        // out plain HTTP.
        QTest::newRow("http, no password") << "http://dav.example.org/"
                                           << ""
                                           << "";
        // This row and the next two spell the same machine in three ways: IPv4 loopback, IPv6
        // loopback and localhost. Such traffic does not leave the computer.
        QTest::newRow("http, 127.0.0.1") << "http://127.0.0.1:5232/"
                                         << "pw"
                                         << "";
        QTest::newRow("http, ::1") << "http://[::1]:5232/"
                                   << "pw"
                                   << "";
        QTest::newRow("http, localhost") << "http://localhost:5232/"
                                         << "pw"
                                         << "";
        // The scheme is refused even though there is no password to protect.
        QTest::newRow("not http") << "ftp://dav.example.org/"
                                  << ""
                                  << "ftp://dav.example.org/ is not an http:// or "
                                     "https:// address";
    }
    void passwordInClear()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(QString, error);
        Account a;
        a.url = QUrl(url);
        a.user = QStringLiteral("u");
        a.password = password;
        // Building the client is the entire test, so none of the hosts has to exist.
        const QString message = errorOf([&] { Client{a}; });
        // An empty error column means that the account must be accepted, which errorOf reports as
        // "(no error)".
        QCOMPARE(message, error.isEmpty() ? QStringLiteral("(no error)") : error);
    }

    // A server cannot send the client, and the password with it, to another host.
    void otherHosts_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        // The marker is filled with the fake server's root, which ends in a slash, so
        // "%1.well-known/carddav" becomes the full address that was asked for.
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 301 Moved\r\nLocation: http://other.example/dav/\r\n"
                                                "Content-Length: 0\r\n\r\n")
                                  << "The server redirected %1.well-known/carddav to http://other.example/dav/, "
                                     "another address; it is not followed";
        // Here the answer is a success and the foreign address stands in the principal's href.
        // That it uses HTTPS does not make it acceptable.
        QTest::newRow("principal elsewhere")
            << multistatusAnswer("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/</d:href><d:propstat><d:prop>"
                                 "<d:current-user-principal><d:href>https://other.example/p/</d:href>"
                                 "</d:current-user-principal></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                 "</d:propstat></d:response></d:multistatus>")
            << "The server pointed to https://other.example/p/, which is not on 127.0.0.1; it is not followed";
    }
    void otherHosts()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        FakeServer fake(answer);
        Account a;
        a.url = fake.url();
        a.user = QStringLiteral("u");
        a.password = QStringLiteral("pw");
        // The text of one row has no marker. arg() would only log a warning on it, so it is
        // compared as it is.
        QCOMPARE(errorOf([&] { Client(a).discover(); }),
                 error.contains(u"%1") ? error.arg(fake.url().toString()) : error);
        // Requests to the configured address do carry the credentials, so the refusals above
        // concern the other host and not the sending as such.
        for (const QByteArray& request : fake.requests)
            QVERIFY(request.contains("Authorization: Basic dTpwdw=="));
    }

    // A server laid out differently from Radicale and Xandikos: no /.well-known/carddav, the principal and the home
    // in separate places named by relative and absolute hrefs, the home holding an address book, a calendar and a
    // collection whose resourcetype names "addressbook" in another namespace.
    void discoveryElsewhere()
    {
        // ok() builds one response whose properties have status 200, and ms() wraps responses into
        // a multistatus. The prefixes d and c used in the bodies below are declared there.
        const auto ok = [](const QByteArray& href, const QByteArray& props) {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        const auto ms = [](const QByteArray& responses) {
            return multistatusAnswer("<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                                     + responses + "</d:multistatus>");
        };
        // The handler needs the server's own address for an absolute href, but the port is known
        // only once the server listens. It therefore captures origin by reference, and the value
        // is set after the construction and before the first request.
        QByteArray origin;
        FakeServer fake([&](const QByteArray& request) -> QByteArray {
            // The branches match the request line up to the space after the path, so "PROPFIND / "
            // does not also catch longer paths.
            const QByteArray line = request.left(request.indexOf("\r\n"));
            if (line.startsWith("PROPFIND /.well-known/carddav "))
                return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            // The href is relative to the root and encodes a letter needlessly:
            // "principals/al%69ce/" must be requested as /principals/alice/, or the next branch
            // does not match.
            if (line.startsWith("PROPFIND / "))
                return ms(ok("/",
                             "<d:current-user-principal><d:href>principals/al%69ce/</d:href>"
                             "</d:current-user-principal>"));
            // The home is an absolute URL on this same server. It has to be followed, unlike an
            // address on another host.
            if (line.startsWith("PROPFIND /principals/alice/ "))
                return ms(
                    ok("/principals/alice/",
                       "<c:addressbook-home-set><d:href>" + origin + "/dav/alice/</d:href></c:addressbook-home-set>"));
            // Only a request with depth 1 is answered. Of the four entries the home itself, the
            // calendar and the addressbook of the other namespace must be dropped, which leaves
            // "Rubrica%20casa".
            if (line.startsWith("PROPFIND /dav/alice/ ") && request.contains("Depth: 1"))
                return ms(ok("/dav/alice/", "<d:resourcetype><d:collection/></d:resourcetype>")
                          + ok("/dav/alice/Rubrica%20casa/",
                               "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                               "<d:displayname>Casa</d:displayname><d:supported-report-set><d:supported-report>"
                               "<d:report><d:sync-collection/></d:report></d:supported-report>"
                               "</d:supported-report-set>")
                          + ok("/dav/alice/cal/",
                               "<d:resourcetype><d:collection/><x:calendar "
                               "xmlns:x=\"urn:ietf:params:xml:ns:caldav\"/></d:resourcetype>")
                          + ok("/dav/alice/fake/",
                               "<d:resourcetype><d:collection/><x:addressbook "
                               "xmlns:x=\"urn:example:other\"/></d:resourcetype>"));
            // An unexpected request gets a 400, so a wrong path or depth shows up as a failed
            // discovery.
            return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        });
        // With an empty path the address ends after the port, and the handler appends
        // "/dav/alice/" without doubling the slash.
        origin = fake.url(QString()).toString().toUtf8();
        Account a;
        a.url = fake.url();
        const Discovery found = Client(a).discover();
        QCOMPARE(found.principal, fake.url(QStringLiteral("/principals/alice/")));
        QCOMPARE(found.home, fake.url(QStringLiteral("/dav/alice/")));
        QCOMPARE(found.addressBooks.size(), 1);
        QCOMPARE(found.addressBooks.front().url, fake.url(QStringLiteral("/dav/alice/Rubrica%20casa/")));
        QCOMPARE(found.addressBooks.front().displayName, QStringLiteral("Casa"));
        QVERIFY(found.addressBooks.front().supportsSync);
        // One request each for the well-known address, the root, the principal and the home; a
        // repeated or needless one would raise the count.
        QCOMPARE(fake.requests.size(), 4);
    }

    // An answer too long, or one that never ends, stops the request with an error instead of eating memory or time.
    void responseLimits_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // The mode travels as an int, which the data table takes without registering a type, and
        // is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        // The two texts depend on the limits set in the test: maxResponseBytes is 100,000, and
        // timeoutMs is 500, shown as 0.5 seconds.
        const QString tooLarge
            = QStringLiteral("The answer to PROPFIND %1 is larger than 100000 bytes and was cut off");
        const QString tooSlow = QStringLiteral("No complete answer to PROPFIND %1 within 0.5 seconds");
        // The declared length is one byte over the limit, while the connection stays open with
        // hardly any body sent. The error has to come from the header, or the time limit would
        // strike first.
        QTest::newRow("declared length") << QByteArray(
            "HTTP/1.1 207 Multi-Status\r\nContent-Length: 100001\r\n\r\n<d:multistatus")
                                         << int(FakeServer::Mode::Answer) << tooLarge;
        // Without a length the size can be found only by counting; 200,000 bytes are twice the
        // limit.
        QTest::newRow("no length, closed after the limit")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n") + QByteArray(200'000, ' ')
            << int(FakeServer::Mode::AnswerAndClose) << tooLarge;
        // Cut off as it grows: waiting for the end would run into the time limit instead.
        QTest::newRow("no length, endless") << QByteArray("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n")
                                            << int(FakeServer::Mode::Endless) << tooLarge;
        // Hexadecimal 30d40 is 200,000, so a single chunk already exceeds the limit.
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n30d40\r\n")
                + QByteArray(200'000, ' ') + QByteArray("\r\n0\r\n\r\n")
                                 << int(FakeServer::Mode::Answer) << tooLarge;
        // No chunk is too large by itself: each holds 65536 bytes, and the second brings the total
        // to 131,072. The limit must therefore apply to the sum.
        QTest::newRow("chunked, endless")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")
            << int(FakeServer::Mode::EndlessChunks) << tooLarge;
        // The endless spaces continue the X-Padding line, so the body does not begin and its limit
        // cannot act. The header has a limit of its own.
        QTest::newRow("a header line without end")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nX-Padding: ") << int(FakeServer::Mode::Endless)
            << "The answer to PROPFIND %1 has a header longer than 65536 bytes";
        QTest::newRow("compressed, not asked for")
            << QByteArray(
                   "HTTP/1.1 207 Multi-Status\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00")
            << int(FakeServer::Mode::Answer)
            << "The server answered PROPFIND %1 in an encoding that was not asked for (gzip)";
        // The size line says 2 but three bytes follow, so the letter c stands where the line end
        // belongs.
        QTest::newRow("chunk longer than its size")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n")
            << int(FakeServer::Mode::Answer)
            << "The answer to PROPFIND %1 is not valid HTTP: a chunk is longer than its size";
        QTest::newRow("silent") << QByteArray() << int(FakeServer::Mode::Silent) << tooSlow;
        // Eight of the 50 bytes arrive and the connection stays open, so only the time limit can
        // end the wait.
        QTest::newRow("headers, then nothing")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 50\r\n\r\n<d:multi")
            << int(FakeServer::Mode::Answer) << tooSlow;
        // The 31 bytes are a complete XML document, yet the answer counts as broken, because its
        // header promised 500.
        QTest::newRow("connection closed before the end")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 500\r\n\r\n<d:multistatus xmlns:d=\"DAV:\"/>")
            << int(FakeServer::Mode::AnswerAndClose)
            << "PROPFIND %1 failed: the connection closed after 31 of 500 bytes";
        // The opening and closing tags take 30 and 16 bytes, so the body is 99,946 bytes long and
        // must still be accepted.
        QTest::newRow("just under the limit")
            << multistatusAnswer("<d:multistatus xmlns:d=\"DAV:\">" + QByteArray(99'900, ' ') + "</d:multistatus>")
            << int(FakeServer::Mode::Answer) << "(no error)";
        // Hexadecimal 1e and 10 are 30 and 16, the lengths of the two tags. The extension after
        // the semicolon and the trailer line after the last chunk must not end up in the body.
        QTest::newRow("chunked, with extensions and a trailer")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n1e;x=1\r\n"
                          "<d:multistatus xmlns:d=\"DAV:\">\r\n10\r\n</d:multistatus>\r\n0\r\nX-T: 1\r\n\r\n")
            << int(FakeServer::Mode::Answer) << "(no error)";
    }
    void responseLimits()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, mode);
        QFETCH(QString, error);
        FakeServer fake(answer, FakeServer::Mode(mode));
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        a.maxResponseBytes = 100'000;
        a.timeoutMs = 500;
        // "(no error)" has no marker, so arg() is applied only to the rows that name the address.
        QCOMPARE(errorOf([&] { Client(a).listResources(a.url); }),
                 error.contains(u"%1") ? error.arg(a.url.toString()) : error);
    }

    // A card cut short is an error, not a card: Qt 6.4 reports a chunked answer broken off inside a chunk as complete
    // now and then, so the end of the card is checked as well.
    void truncatedCard_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        // Without a length, a closed connection is a regular end in HTTP, so only the missing
        // END:VCARD gives the cut away.
        QTest::newRow("no length, closed early")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nBEGIN:VCARD\r\nFN:Half")
            << "GET %1 failed: the card ends before END:VCARD";
        // Hexadecimal 100 announces 256 bytes and 20 arrive. The expected text stops after the
        // colon, because the rest depends on how the break is reported.
        QTest::newRow("closed inside a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nBEGIN:VCARD\r\nFN:Half")
            << "GET %1 failed: ";
        // BEGIN:VCARD, its line end and FN:Half make 11 + 2 + 7 = 20 bytes, the number in the
        // message.
        QTest::newRow("shorter than its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nBEGIN:VCARD\r\nFN:Half")
            << "GET %1 failed: the connection closed after 20 of 100 bytes";
    }
    void truncatedCard()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        FakeServer fake(answer, FakeServer::Mode::AnswerAndClose);
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        const QUrl url = fake.url(QStringLiteral("/book/x.vcf"));
        const QString message = errorOf([&] { Client(a).get(url); });
        // Only the beginning is compared, for the sake of the row whose text is left open.
        QVERIFY2(message.startsWith(error.arg(url.toString())), qPrintable(message));
    }

    // The server's hrefs are matched to the requested URLs whatever their form: relative or absolute, encoded or not,
    // under any namespace prefix; a property in another namespace is not the one asked for.
    void multigetHrefs()
    {
        // Each of the five responses has its own difficulty. %7E and %40 must match the ~ and @ of
        // the request, and &#13; is a carriage return that survives XML reading, where a raw one
        // would not. b.vcf is relative, uses default namespaces, has a tag without quotes and
        // wraps the card in CDATA. c.vcf names port 0, d.vcf has its data in another namespace,
        // and e.vcf was not asked for.
        FakeServer fake(multistatusAnswer(
            "<?xml version=\"1.0\"?><A:multistatus xmlns:A=\"DAV:\" xmlns:B=\"urn:ietf:params:xml:ns:carddav\">"
            "<A:response><A:href>/book/%7Ealice%40home.vcf</A:href><A:propstat><A:prop><A:getetag>\"1\"</A:getetag>"
            "<B:address-data>BEGIN:VCARD&#13;\nFN:Tom &amp; Jerry\nEND:VCARD</B:address-data></A:prop>"
            "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response>"
            "<response xmlns=\"DAV:\"><href>b.vcf</href><propstat><prop><getetag>2</getetag>"
            "<address-data xmlns=\"urn:ietf:params:xml:ns:carddav\"><![CDATA[BEGIN:VCARD\nFN:<b>\nEND:VCARD]]>"
            "</address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
            "<A:response><A:href>http://127.0.0.1:"
            + QByteArray::number(0)
            + "/book/c.vcf</A:href>"
              "<A:status>HTTP/1.1 404 Not Found</A:status></A:response>"
              "<A:response><A:href>/book/d.vcf</A:href><A:propstat><A:prop>"
              "<X:address-data xmlns:X=\"urn:example:other\">BEGIN:VCARD\nEND:VCARD</X:address-data></A:prop>"
              "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response>"
              "<A:response><A:href>/book/e.vcf</A:href><A:propstat><A:prop><B:address-data>not asked</B:address-data>"
              "</A:prop><A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response>"
              "</A:multistatus>"));
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        Client client(a);
        // Results must come back under these URLs as written here, whatever form the answer used.
        const QList<QUrl> urls{fake.url(QStringLiteral("/book/~alice@home.vcf")),
                               fake.url(QStringLiteral("/book/b.vcf")),
                               fake.url(QStringLiteral("/book/c.vcf")),
                               fake.url(QStringLiteral("/book/d.vcf"))};
        const MultigetResult result = client.multiget(a.url, urls);
        QCOMPARE(result.cards.size(), 2);
        QCOMPARE(result.cards[0].url, urls[0]);
        QCOMPARE(result.cards[0].etag, QStringLiteral("\"1\""));
        // The first line end keeps the carriage return written as &#13; and the second is a plain
        // line feed: the card is passed on without evening them out.
        QCOMPARE(result.cards[0].data, QByteArray("BEGIN:VCARD\r\nFN:Tom & Jerry\nEND:VCARD"));
        QCOMPARE(result.cards[1].url, urls[1]);
        // The server sent 2 without quotes. They are added because If-Match needs a quoted tag.
        QCOMPARE(result.cards[1].etag, QStringLiteral("\"2\""));
        QCOMPARE(result.cards[1].data, QByteArray("BEGIN:VCARD\nFN:<b>\nEND:VCARD"));
        // c.vcf is named on another port, so it is not the URL asked for; d.vcf's data is in a foreign namespace.
        QCOMPARE(result.missing, (QList<QUrl>{urls[3], urls[2]}));
        // All four URLs fit into one request, and the two missing ones do not cause a second.
        QCOMPARE(fake.requests.size(), 1);
        QVERIFY(fake.requests.front().contains("<d:href>/book/~alice@home.vcf</d:href>"));

        // A URL outside the book is the caller's mistake and is reported as such, not listed as
        // missing.
        QCOMPARE(errorOf([&] { client.multiget(a.url, {fake.url(QStringLiteral("/other/x.vcf"))}); }),
                 QStringLiteral("%1 is not in the address book %2")
                     .arg(fake.url(QStringLiteral("/other/x.vcf")).toString(), a.url.toString()));
    }

    // A server that asks for another scheme than Basic is told apart from a wrong password.
    void otherAuthentication_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("error");
        // The user name and password may well be right here, so the message must not blame them.
        QTest::newRow("digest only") << QByteArray("Digest realm=\"dav\", nonce=\"1\", qop=\"auth\"")
                                     << "The server at %1 asks for an authentication other than Basic (Digest), which "
                                        "is not supported (HTTP 401 Unauthorized)";
        // Both schemes stand in one header line. Basic is on offer, so the 401 does mean that the
        // user name or password was refused.
        QTest::newRow("digest and basic") << QByteArray("Digest realm=\"dav\", Basic realm=\"dav\"")
                                          << "The server at %1 refused the user name or password (HTTP 401 "
                                             "Unauthorized)";
    }
    void otherAuthentication()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, error);
        FakeServer fake("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge
                        + "\r\nContent-Length: 0\r\n\r\n");
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        a.user = QStringLiteral("u");
        a.password = QStringLiteral("pw");
        QCOMPARE(errorOf([&] { Client(a).listResources(a.url); }), error.arg(a.url.toString()));
    }

    // Answers that are not a multistatus one can read are errors that say what is wrong, and a document type
    // declaration (entity expansion) is not read at all.
    void malformedAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString prefix = QStringLiteral("The server's answer to PROPFIND %1 is not valid XML: ");
        // Here b would expand to eight times eight letters. The declaration itself is the reason
        // for the refusal, so the size of the expansion does not matter.
        QTest::newRow("entities") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaa\">"
                                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                                "<d:multistatus xmlns:d=\"DAV:\">&b;</d:multistatus>")
                                  << prefix + "it declares a DTD";
        // The text is 26 characters long and html is still open at its end, which gives the
        // position in the message.
        QTest::newRow("not XML") << QByteArray("<html><body>Sign in</body>")
                                 << prefix + "Premature end of document. (line 1, column 26)";
        // The local name is right and only the namespace differs, so both must be compared. The
        // message writes the name as {namespace}name.
        QTest::newRow("another root") << QByteArray("<multistatus xmlns=\"urn:example:other\"/>")
                                      << prefix + "expected a DAV: multistatus, found {urn:example:other}multistatus";
        // replace() turns each of the 100 letters into a tag, which nests 100 elements inside the
        // root, above the limit of 64.
        QTest::newRow("nested too deep") << QByteArray("<d:multistatus xmlns:d=\"DAV:\">")
                + QByteArray(100, 'x').replace("x", "<d:x>") + QByteArray(100, 'x').replace("x", "</d:x>")
                + "</d:multistatus>" << prefix + "elements nested more than 64 deep";
        // An empty body has its own text and not that of the XML reader.
        QTest::newRow("empty") << QByteArray() << prefix + "it is empty";
    }
    void malformedAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Each row gets status 207 and a matching length, so only the body can be the cause of the
        // error.
        FakeServer fake(multistatusAnswer(body));
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        QCOMPARE(errorOf([&] { Client(a).listResources(a.url); }), error.arg(a.url.toString()));
    }

    // A list cut short by the server is flagged for another round; members of other collections are not taken.
    void syncTruncated()
    {
        // a.vcf is a change, gone.vcf with its 404 a removal, and /other/x.vcf belongs to another
        // collection. The 507 is for the collection itself and says that the list is incomplete.
        // It is written as /book, so it must be recognised as the collection without the final
        // slash.
        FakeServer fake(multistatusAnswer(
            "<d:multistatus xmlns:d=\"DAV:\">"
            "<d:response><d:href>/book/a.vcf</d:href><d:propstat><d:prop><d:getetag>\"a1\"</d:getetag></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/other/x.vcf</d:href><d:propstat><d:prop><d:getetag>\"x\"</d:getetag></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/book/gone.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
            "<d:response><d:href>/book</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>"
            "<d:sync-token>urn:token:2</d:sync-token></d:multistatus>"));
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        const SyncResult result = Client(a).syncCollection(a.url, QStringLiteral("urn:token:1"));
        // A shortened list is not an error: the status is Ok, the entries count, and the new token
        // is where the next round goes on.
        QCOMPARE(result.status, SyncResult::Status::Ok);
        QVERIFY(result.truncated);
        QCOMPARE(result.token, QStringLiteral("urn:token:2"));
        QCOMPARE(result.changed.size(), 1);
        QCOMPARE(result.changed.front().url, fake.url(QStringLiteral("/book/a.vcf")));
        QCOMPARE(result.changed.front().etag, QStringLiteral("\"a1\""));
        QCOMPARE(result.removed, QList<QUrl>{fake.url(QStringLiteral("/book/gone.vcf"))});
        // The caller's token goes out unchanged. The depth is 0 because the report is addressed to
        // the collection and covers the members by itself.
        QVERIFY(fake.requests.front().contains("<d:sync-token>urn:token:1</d:sync-token>"));
        QVERIFY(fake.requests.front().contains("Depth: 0"));
    }

    // Only the named precondition means a forgotten token; any other refusal is an error.
    void syncRefusals_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        const QByteArray condition = "<?xml version=\"1.0\"?><error xmlns=\"DAV:\"><valid-sync-token/></error>";
        // Each row adds the size of its own body here, so the client can read the condition to its
        // end while the connection stays open.
        const QByteArray xmlType = "\r\nContent-Type: text/xml\r\nContent-Length: ";
        // An empty error stands for the outcome TokenInvalid. 403 and 409 both lead to it, as the
        // condition in the body counts and not the status.
        QTest::newRow("403, valid-sync-token")
            << "HTTP/1.1 403 Forbidden" + xmlType + QByteArray::number(condition.size()) + "\r\n\r\n" + condition
            << QString();
        QTest::newRow("409, valid-sync-token")
            << "HTTP/1.1 409 Conflict" + xmlType + QByteArray::number(condition.size()) + "\r\n\r\n" + condition
            << QString();
        // The local name is the same but the namespace is not, so it must not pass for the
        // precondition. The message then spells out the namespace, while a name from DAV: appears
        // bare, as in the last row.
        const QByteArray foreign = "<error xmlns=\"DAV:\"><x:valid-sync-token xmlns:x=\"urn:example:other\"/></error>";
        QTest::newRow("403, the name in another namespace")
            << "HTTP/1.1 403 Forbidden" + xmlType + QByteArray::number(foreign.size()) + "\r\n\r\n" + foreign
            << "The server answered REPORT %1 with HTTP 403 Forbidden ({urn:example:other}valid-sync-token)";
        // With an empty body there is no condition to name, so the message ends without
        // parentheses.
        QTest::newRow("403, no condition") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                                           << "The server answered REPORT %1 with HTTP 403 Forbidden";
        const QByteArray other = "<error xmlns=\"DAV:\"><number-of-matches-within-limits/></error>";
        QTest::newRow("507, another condition")
            << "HTTP/1.1 507 Insufficient Storage" + xmlType + QByteArray::number(other.size()) + "\r\n\r\n" + other
            << "The server answered REPORT %1 with HTTP 507 Insufficient Storage (number-of-matches-within-limits)";
    }
    void syncRefusals()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        FakeServer fake(answer);
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        // A forgotten token comes back as a return value, the other refusals as an exception, so
        // the two kinds of row need different checks.
        if (error.isEmpty()) {
            QCOMPARE(Client(a).syncCollection(a.url, QStringLiteral("t")).status, SyncResult::Status::TokenInvalid);
            return;
        }
        QCOMPARE(errorOf([&] { Client(a).syncCollection(a.url, QStringLiteral("t")); }), error.arg(a.url.toString()));
    }

    // What a PUT sends, and what its answer means: the entity tag when there is one (quoted as If-Match needs it),
    // unknown when not, 412 as its own outcome.
    void writeAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<QString>("error");
        QTest::newRow("created, tag") << QByteArray("HTTP/1.1 201 Created\r\nETag: \"v1\"\r\nContent-Length: 0\r\n\r\n")
                                      << int(WriteResult::Status::Done) << "\"v1\""
                                      << "";
        // This tag arrives without quotes and is stored with them, so it gives the same value as
        // the row before.
        QTest::newRow("created, bare tag")
            << QByteArray("HTTP/1.1 201 Created\r\nETag: v1\r\nContent-Length: 0\r\n\r\n")
            << int(WriteResult::Status::Done) << "\"v1\""
            << "";
        // A missing tag is still a success. The empty string means unknown, and since remove()
        // refuses an empty tag, the caller has to read the card first.
        QTest::newRow("created, no tag") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n")
                                         << int(WriteResult::Status::Done) << ""
                                         << "";
        QTest::newRow("exists") << QByteArray("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n")
                                << int(WriteResult::Status::PreconditionFailed) << ""
                                << "";
        // The 0 only fills the column: a row with an error returns before the status is compared.
        QTest::newRow("refused") << QByteArray("HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n") << 0
                                 << ""
                                 << "The server answered PUT %1 with HTTP 415 Unsupported Media Type";
    }
    void writeAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, etag);
        QFETCH(QString, error);
        FakeServer fake(answer);
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        Client client(a);
        const QUrl url = fake.url(QStringLiteral("/book/u1.vcf"));
        if (!error.isEmpty()) {
            QCOMPARE(errorOf([&] { client.create(a.url, QStringLiteral("u1"), "BEGIN:VCARD\r\nEND:VCARD\r\n"); }),
                     error.arg(url.toString()));
            return;
        }
        const WriteResult result = client.create(a.url, QStringLiteral("u1"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.etag, etag);
        QCOMPARE(result.url, url);
        const QByteArray request = fake.requests.front();
        QVERIFY(request.startsWith("PUT /book/u1.vcf HTTP/1.1\r\n"));
        // This condition lets the server create a card but not replace one. The line ends around
        // the text make the search match a complete header line.
        QVERIFY(request.contains("\r\nIf-None-Match: *\r\n"));
        QVERIFY(request.contains("\r\nContent-Type: text/vcard; charset=utf-8\r\n"));
        // The blank line followed by the card at the very end shows that the body is sent
        // unchanged.
        QVERIFY(request.endsWith("\r\n\r\nBEGIN:VCARD\r\nEND:VCARD\r\n"));
    }

    // A multiget answer that is not well-formed XML (a card in it holds bytes that are not UTF-8) does not stop the
    // reading: each card of the batch is read alone, and the one the server cannot give either is named with why.
    void multigetOfACardThatSpoilsTheAnswer()
    {
        const QByteArray good = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nFN:A\r\nEND:VCARD\r\n";
        // The byte e9 is an accented letter in Latin-1. Followed by a carriage return it is not
        // valid UTF-8, which spoils any XML it is copied into.
        const QByteArray latin = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Ren\xe9\r\nEND:VCARD\r\n";
        // The REPORT fails through its content, and the single reads that follow give a and b but
        // answer c with a 500. The REPORT does not even mention a and c, so those two results can
        // come only from the GETs.
        FakeServer fake([&](const QByteArray& request) -> QByteArray {
            const QByteArray line = request.left(request.indexOf("\r\n"));
            if (line.startsWith("REPORT "))
                return multistatusAnswer("<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                                         "<d:response><d:href>/book/b.vcf</d:href><d:propstat><d:prop>"
                                         "<c:address-data>"
                                         + latin
                                         + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                           "</d:propstat></d:response></d:multistatus>");
            const auto card = [](const QByteArray& text) {
                return "HTTP/1.1 200 OK\r\nETag: \"1\"\r\nContent-Length: " + QByteArray::number(text.size())
                    + "\r\n\r\n" + text;
            };
            if (line.startsWith("GET /book/a.vcf "))
                return card(good);
            if (line.startsWith("GET /book/b.vcf "))
                return card(latin);
            return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
        });
        Account a;
        a.url = fake.url(QStringLiteral("/book/"));
        const QList<QUrl> urls{fake.url(QStringLiteral("/book/a.vcf")),
                               fake.url(QStringLiteral("/book/b.vcf")),
                               fake.url(QStringLiteral("/book/c.vcf"))};
        // Declared outside guarded because the checks follow after it. If the call throws, result
        // stays empty and the first comparison fails as well.
        MultigetResult result;
        guarded([&] { result = Client(a).multiget(a.url, urls); });
        QCOMPARE(result.cards.size(), 2);
        QCOMPARE(result.cards[0].data, good);
        QCOMPARE(result.cards[1].url, urls[1]);
        // The byte that is not UTF-8 comes through as the server stored it, so the card must not
        // be converted on the way.
        QCOMPARE(result.cards[1].data, latin);
        // A 500 does not say that the card is gone, so c.vcf belongs in unreadable with its reason
        // and not in missing, which a caller could take for a deletion.
        QVERIFY(result.missing.isEmpty());
        QCOMPARE(result.unreadable.size(), 1);
        QCOMPARE(result.unreadable.front().first, urls[2]);
        QCOMPARE(
            result.unreadable.front().second,
            QStringLiteral("The server answered GET %1 with HTTP 500 Internal Server Error").arg(urls[2].toString()));
        // One REPORT for the batch and one GET for each of its three cards.
        QCOMPARE(fake.requests.size(), 4);
        // Both ways of reading ask for vCard 4.0; the GET also takes other versions, at a lower
        // preference.
        QVERIFY(fake.requests[0].contains("<c:address-data content-type=\"text/vcard\" version=\"4.0\"/>"));
        QVERIFY(fake.requests[1].contains("\r\nAccept: text/vcard; version=4.0, text/vcard;q=0.9\r\n"));
    }

    // Names from UIDs: kept when plain, hashed otherwise; never a path of their own.
    void memberNames_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "abc-123@host"
                               << "abc-123@host.vcf";
        // A slash is not among the characters kept, so the name becomes 40 hexadecimal digits.
        // Writing out the value pins the hash: a different one would give the same UID another
        // file name.
        QTest::newRow("slash") << "a/b"
                               << "3ec69c85a4ff96830024afeef2d4e512181c8f7b.vcf";
        // An empty name leaves the result open; such rows are held only to the pattern and to the
        // membership check.
        QTest::newRow("leading dot") << ".hidden"
                                     << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
    }
    void memberNames()
    {
        QFETCH(QString, uid);
        QFETCH(QString, name);
        const QString made = paths::memberName(uid);
        if (!name.isEmpty())
            QCOMPARE(made, name);
        // The first character may not be a dot, which rules out "." and ".." as well as hidden
        // names, and neither a slash nor a percent sign is allowed anywhere. The pattern is
        // anchored at both ends.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[A-Za-z0-9_@+~-][A-Za-z0-9._@+~-]*\\.vcf$")).match(made).hasMatch());
        const QUrl book(QStringLiteral("http://h/u/book/"));
        QVERIFY(paths::isMember(paths::member(book, made), book));
        // An empty UID is refused and not hashed, because all contacts without one would share a
        // single name.
        QCOMPARE(errorOf([] { paths::memberName(QString()); }),
                 QStringLiteral("A contact without a UID cannot be stored on the server"));
    }
#undef SERVER_OR_SKIP
};

// Runs with a QCoreApplication and no GUI; its thread serves both the client and FakeServer. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCardDav)
#include "tst_carddav.moc"

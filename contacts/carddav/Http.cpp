// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/carddav/Http.h"

#include "contacts/carddav/Error.h"
#include "contacts/carddav/Paths.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace carddav::http {

namespace {

// The socket holds at most this much of what has arrived; the rest waits in the system until it is read.
constexpr qint64 socketBuffer = 64 * 1024;
// A chunk's size line: hexadecimal digits and perhaps an extension, nowhere near this long.
constexpr qint64 maxChunkLine = 1024;
// Interim answers (100 Continue and the like) before the real one.
constexpr int maxInterimAnswers = 10;

// The callers compare sizes before they take the bytes in, so when this throws the body has not
// yet passed the limit.
[[noreturn]] void tooLarge(const QString& what, qint64 limit)
{
    throw Error(QStringLiteral("The answer to %1 is larger than %2 bytes and was cut off").arg(what).arg(limit));
}

[[noreturn]] void notHttp(const QString& what, const QString& detail)
{
    throw Error(QStringLiteral("The answer to %1 is not valid HTTP: %2").arg(what, detail));
}

// The connection ended before any byte of the answer came: on a connection kept from an earlier exchange this is a
// server that closed it meanwhile, and the request is sent again on a new one.
struct NoAnswer
{
};

// The answer to one request, read piece by piece as it arrives. Nothing it holds grows past the limits: the header
// past maxHeaderBytes, a chunk's size line past maxChunkLine, the body past maxBodyBytes are errors as soon as they
// arrive.
class AnswerReader
{
public:
    // The limits, the request's name and the reply are kept by reference and must outlive the
    // reader. The reply is filled in place, so the caller may hand it on only once take() gave
    // true or closed() returned.
    AnswerReader(bool headRequest, const Limits& limits, const QString& what, Reply& reply)
        : m_headRequest(headRequest)
        , m_limits(limits)
        , m_what(what)
        , m_reply(reply)
    { }

    bool started() const { return m_started; }
    bool done() const { return m_stage == Stage::Done; }
    // The connection may carry the next exchange.
    bool reusable() const
    {
        // Bytes still pending would be read as the start of the next answer, and a body that ends
        // with the connection leaves none to reuse. The Connection value is lowered before the
        // search because servers write it in either case.
        return done() && m_pending.isEmpty() && m_http11 && !m_untilClose
            && !m_reply.header("connection").toLower().contains("close");
    }

    // Takes the next bytes; true when the answer is complete.
    bool take(const QByteArray& bytes)
    {
        // This stays true once a byte has come. closed() uses it to tell a connection that never
        // answered from an answer cut short.
        m_started = m_started || !bytes.isEmpty();
        m_pending += bytes;
        // One piece may hold several lines and chunks, so the steps go on until one needs more
        // bytes or the answer is done. What follows the end stays in m_pending, where reusable()
        // sees it.
        while (!done() && step()) { }
        return done();
    }

    // The connection ended: an answer that ends with it is complete, any other is cut short.
    void closed()
    {
        if (done())
            return;
        // This is no Error yet: exchange() either sends the request again or turns it into one,
        // depending on whether the connection was a kept one.
        if (!m_started)
            throw NoAnswer();
        switch (m_stage) {
        case Stage::UntilClose:
            m_stage = Stage::Done;
            return;
        case Stage::Fixed:
            // The declared length is not stored, but what came and what is missing add up to it:
            // with 40 bytes in the body and 60 remaining the message says 40 of 100.
            throw Error(QStringLiteral("%1 failed: the connection closed after %2 of %3 bytes")
                            .arg(m_what)
                            .arg(m_reply.body.size())
                            .arg(m_reply.body.size() + m_remaining));
        case Stage::Head:
            throw Error(
                QStringLiteral("%1 failed: the connection closed before the end of the answer's header").arg(m_what));
        default:
            throw Error(QStringLiteral("%1 failed: the connection closed before the end of the answer").arg(m_what));
        }
    }

private:
    // Head leads to Fixed, ChunkSize, UntilClose or straight to Done. Chunks go round ChunkSize,
    // ChunkData and ChunkEnd until a size of zero leads to Trailer and then Done. UntilClose is
    // left only through closed().
    enum class Stage { Head, Fixed, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done };

    // One line of what is pending, without its line end; nullopt until it has all come. A line that grows past LIMIT
    // (counted with what came before it in the same header) is an error.
    std::optional<QByteArray> line(qint64 used, qint64 limit, const char* what)
    {
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0) {
            // The unfinished line counts too, so a server that never sends a line end is stopped
            // at the limit instead of being waited for.
            if (used + m_pending.size() > limit)
                throw Error(QStringLiteral("The answer to %1 has %2 longer than %3 bytes")
                                .arg(m_what, QLatin1String(what))
                                .arg(limit));
            return std::nullopt;
        }
        // The 1 is the line feed. With a limit of 65536 and 65530 bytes used, a line end found at
        // index 5 just fits and one at index 6 is refused.
        if (used + end + 1 > limit)
            throw Error(QStringLiteral("The answer to %1 has %2 longer than %3 bytes")
                            .arg(m_what, QLatin1String(what))
                            .arg(limit));
        QByteArray text = m_pending.left(end);
        m_pending.remove(0, end + 1);
        // A line may end in a bare line feed as well as in CR LF; one CR at most is taken off.
        if (text.endsWith('\r'))
            text.chop(1);
        return text;
    }

    void append(const QByteArray& bytes)
    {
        if (m_reply.body.size() + bytes.size() > m_limits.maxBodyBytes)
            tooLarge(m_what, m_limits.maxBodyBytes);
        m_reply.body += bytes;
    }

    // Moves what is pending of a body of known length into the body; true when all of it came.
    bool bodyPart()
    {
        // More than the rest of the body may be pending, such as the next chunk's size line. With
        // 10 bytes remaining and 16 pending, 10 are moved, 6 stay and the result is true.
        const qint64 now = std::min<qint64>(m_remaining, m_pending.size());
        append(m_pending.left(now));
        m_pending.remove(0, now);
        m_remaining -= now;
        return m_remaining == 0;
    }

    void statusLine(const QByteArray& text)
    {
        // "HTTP/1.1 404 Not Found" splits into four parts, of which the second is the status. The
        // split is by single spaces, so a doubled space before the number leaves an empty part
        // there and the line is refused.
        const QList<QByteArray> parts = text.split(' ');
        bool number = false;
        const int status = parts.size() >= 2 ? parts[1].toInt(&number) : 0;
        if (!text.startsWith("HTTP/1.") || !number || status < 100 || status > 999)
            notHttp(m_what, QStringLiteral("its status line is \"%1\"").arg(QString::fromLatin1(text.left(80))));
        m_http11 = !text.startsWith("HTTP/1.0");
        m_reply.status = status;
        // The reason is all that follows the second space, its own spaces included: in "HTTP/1.1
        // 404 Not Found" that space is at index 12 and the text from 13 on is taken.
        m_reply.reason = QString::fromLatin1(text.mid(text.indexOf(' ', text.indexOf(' ') + 1) + 1)).trimmed();
        // Without a second space the search gives -1 and the line above takes the whole status
        // line as the reason, so it is emptied here.
        if (parts.size() == 2)
            m_reply.reason.clear();
        // The fields of an interim answer must not mix with those of the real one, which is read
        // into the same reply.
        m_reply.headers.clear();
    }

    void headerLine(const QByteArray& text)
    {
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0)
            notHttp(m_what, QStringLiteral("a header line holds no field name"));
        // Names are stored in lower case, so every lookup in the reply has to use lower case as
        // well.
        const QByteArray name = text.left(colon).trimmed().toLower();
        const QByteArray value = text.mid(colon + 1).trimmed();
        // A repeated field is joined to the earlier value. A Content-Length sent twice as 5
        // therefore becomes "5, 5", which bodyFraming() refuses as not being a number.
        auto found = m_reply.headers.find(name);
        if (found == m_reply.headers.end())
            m_reply.headers.insert(name, value);
        else
            found.value() += ", " + value;
    }

    // The header has ended: how the body is delimited.
    void bodyFraming()
    {
        // Status 101 is taken as a final answer; the other 1xx ones only start the header over,
        // with the stage left at Head.
        if (m_reply.status < 200 && m_reply.status != 101) {
            if (++m_interim > maxInterimAnswers)
                notHttp(m_what, QStringLiteral("more than %1 interim answers").arg(maxInterimAnswers));
            // Each answer gets the full header allowance again. step() adds the blank line's bytes
            // before it calls this method, so the zero set here is not overwritten.
            m_headBytes = 0;
            m_statusRead = false;
            return; // an interim answer: the real one follows
        }
        const QByteArray encoding = m_reply.header("content-encoding").trimmed().toLower();
        // The body is handed on as it came, so an encoded one would reach the caller as unreadable
        // bytes. A missing field gives an empty value and passes.
        if (!encoding.isEmpty() && encoding != "identity")
            throw Error(QStringLiteral("The server answered %1 in an encoding that was not asked for (%2)")
                            .arg(m_what, QString::fromLatin1(encoding.left(40))));
        // These answers have no body even when their header states a length. The test must come
        // before those on the length, or the reader would wait for bytes that never arrive.
        if (m_headRequest || m_reply.status == 204 || m_reply.status == 304) {
            m_stage = Stage::Done;
        } else if (m_reply.header("transfer-encoding").toLower().contains("chunked")) {
            // Chunked is tested before Content-Length, so it decides when an answer has both
            // fields.
            m_stage = Stage::ChunkSize;
        } else if (m_reply.headers.contains("content-length")) {
            bool number = false;
            m_remaining = m_reply.header("content-length").toLongLong(&number);
            if (!number || m_remaining < 0)
                notHttp(m_what, QStringLiteral("its length is not a number"));
            // A declared length over the limit is refused before any of the body is read; append()
            // still checks the pieces of the other kinds of body.
            if (m_remaining > m_limits.maxBodyBytes)
                tooLarge(m_what, m_limits.maxBodyBytes);
            m_stage = m_remaining == 0 ? Stage::Done : Stage::Fixed;
        } else {
            // Only the close marks the end of such a body, so the flag also keeps reusable() from
            // offering the connection again.
            m_untilClose = true;
            m_stage = Stage::UntilClose;
        }
    }

    // One step through what is pending; false when more bytes are needed.
    bool step()
    {
        // Each step that returns true has used up bytes or moved on to another stage, which is
        // what lets the loop in take() come to an end.
        switch (m_stage) {
        case Stage::Head: {
            const std::optional<QByteArray> text = line(m_headBytes, m_limits.maxHeaderBytes, "a header");
            if (!text)
                return false;
            // The 2 stands for CR LF, which line() has already removed.
            m_headBytes += text->size() + 2;
            if (!m_statusRead) {
                statusLine(*text);
                m_statusRead = true;
            } else if (text->isEmpty()) {
                bodyFraming();
            } else {
                headerLine(*text);
            }
            return true;
        }
        case Stage::Fixed:
            if (!bodyPart())
                return false;
            m_stage = Stage::Done;
            return true;
        case Stage::ChunkSize: {
            // Size lines are measured one by one, hence the 0: they do not count towards the
            // header's limit.
            const std::optional<QByteArray> text = line(0, maxChunkLine, "a chunk size line");
            if (!text)
                return false;
            bool number = false;
            const qsizetype extension = text->indexOf(';');
            // An extension after the semicolon is ignored: "1a;x=y" gives the digits "1a", read as
            // hexadecimal, so a chunk of 26 bytes.
            const QByteArray digits = (extension < 0 ? *text : text->left(extension)).trimmed();
            m_remaining = digits.toLongLong(&number, 16);
            if (!number || m_remaining < 0)
                notHttp(m_what, QStringLiteral("a chunk's size is not a number"));
            if (m_reply.body.size() + m_remaining > m_limits.maxBodyBytes)
                tooLarge(m_what, m_limits.maxBodyBytes);
            // A chunk of size zero is the last one and has no data; optional fields and a blank
            // line follow it.
            m_stage = m_remaining == 0 ? Stage::Trailer : Stage::ChunkData;
            return true;
        }
        case Stage::ChunkData:
            if (!bodyPart())
                return false;
            m_stage = Stage::ChunkEnd;
            return true;
        // The data of a chunk is followed by a line end of its own. Any text before it means that
        // size and data disagree, and what comes next could not be read as a size line.
        case Stage::ChunkEnd: {
            const std::optional<QByteArray> text = line(0, maxChunkLine, "a chunk end");
            if (!text)
                return false;
            if (!text->isEmpty())
                notHttp(m_what, QStringLiteral("a chunk is longer than its size"));
            m_stage = Stage::ChunkSize;
            return true;
        }
        // Trailer fields are read and dropped, not added to the reply's headers. They go on
        // counting from the header's bytes, so both together keep to the one limit.
        case Stage::Trailer: {
            const std::optional<QByteArray> text = line(m_headBytes, m_limits.maxHeaderBytes, "a header");
            if (!text)
                return false;
            m_headBytes += text->size() + 2;
            if (text->isEmpty())
                m_stage = Stage::Done;
            return true;
        }
        case Stage::UntilClose:
            // All that is pending belongs to the body. The result is false each time, because more
            // may come until closed() ends the answer.
            append(m_pending);
            m_pending.clear();
            return false;
        case Stage::Done:
            return false;
        }
        return false;
    }

    const bool m_headRequest;
    const Limits& m_limits;
    const QString& m_what;
    Reply& m_reply;
    Stage m_stage = Stage::Head;
    QByteArray m_pending; // what has arrived and is not taken yet
    // It counts down as bytes are moved; for a chunked body it concerns the current chunk, not the
    // whole.
    qint64 m_remaining = 0; // of a body or chunk of known length
    // The bytes of the current header, line ends included; the trailer adds to them.
    qint64 m_headBytes = 0;
    int m_interim = 0;
    bool m_statusRead = false;
    bool m_started = false;
    bool m_http11 = true;
    bool m_untilClose = false;
};

[[noreturn]] void untrusted(const QUrl& url, const QList<QSslError>& errors)
{
    QStringList reasons;
    for (const QSslError& error : errors)
        reasons.append(error.errorString());
    // Several certificates of one chain can fail for the same reason, which the user needs to read
    // only once.
    reasons.removeDuplicates();
    throw Error(
        QStringLiteral("The certificate of %1 is not trusted: %2").arg(url.host(), reasons.join(QStringLiteral("; "))));
}

QByteArray hostHeader(const QUrl& url)
{
    // QUrl gives an IPv6 host without its brackets, and they are put back so that its colons are
    // not taken for the port's: host ::1 with port 8080 becomes "[::1]:8080".
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int standard = url.scheme() == u"https" ? 443 : 80;
    // The port is left out when it is the scheme's own, whether the URL states it or not.
    if (url.port(standard) != standard)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray requestHead(const QByteArray& verb, const QUrl& url, const QList<Header>& headers, qsizetype bodySize)
{
    // Only path and query go into the request line; a fragment or user name in the URL is not
    // sent.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    // Asking for identity is the other half of bodyFraming(), which refuses any other encoding.
    QByteArray head
        = verb + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\nAccept-Encoding: identity\r\n";
    // Names and values are written as given, so they must hold no line break.
    for (const Header& header : headers)
        head += header.name + ": " + header.value + "\r\n";
    // An empty body still gets "Content-Length: 0" with verbs such as PUT, so that the server does
    // not wait for one; GET, HEAD and DELETE state a length only when they carry a body.
    if (bodySize > 0 || (verb != "GET" && verb != "HEAD" && verb != "DELETE"))
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    return head + "\r\n";
}

} // namespace

Reply readAnswer(const QByteArray& bytes, qsizetype piece, bool headRequest, const Limits& limits)
{
    const QString what = QStringLiteral("GET http://127.0.0.1/");
    Reply reply;
    AnswerReader reader(headRequest, limits, what, reply);
    // A piece of zero or less counts as 1, or the loop would never advance.
    const qsizetype step = std::max<qsizetype>(1, piece);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // Bytes after a complete answer are ignored.
        if (reader.take(bytes.mid(at, step)))
            return reply;
    }
    // The close is reported only after all bytes were taken, as it completes an answer without a
    // stated length. Empty input ends up in the catch below, since NoAnswer is not an Error.
    try {
        reader.closed();
    } catch (const NoAnswer&) {
        throw Error(QStringLiteral("%1 failed: the server closed the connection without answering").arg(what));
    }
    return reply;
}

// A connection to one origin, and what its TLS handshake complained about.
struct Connection::Socket
{
    QString scheme;
    QString host;
    int port = 0;
    std::unique_ptr<QTcpSocket> socket;
    // Filled by the sslErrors signal during the handshake, and read when the connection has
    // failed, to say why.
    QList<QSslError> sslErrors;

    // The socket's state may lag behind a close by the server that has not been noticed yet, which
    // is why exchange() can still fail on a connection that passed this test.
    bool serves(const QUrl& url) const
    {
        return url.scheme() == scheme && url.host().compare(host, Qt::CaseInsensitive) == 0
            && url.port(url.scheme() == u"https" ? 443 : 80) == port
            && socket->state() == QAbstractSocket::ConnectedState;
    }
    bool ready() const
    {
        // A TLS socket is connected before its handshake ends. Waiting for encryption keeps the
        // request back until the certificate has been accepted.
        const auto* tls = qobject_cast<const QSslSocket*>(socket.get());
        return socket->state() == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted());
    }
};

Connection::Connection(std::function<const QSslConfiguration&()> ssl)
    : m_ssl(std::move(ssl))
{ }

// Defined here because deleting a Socket needs its full type, which the header only declares.
Connection::~Connection() = default;

Reply Connection::exchange(
    const QByteArray& verb, const QUrl& url, const QList<Header>& headers, const QByteArray& body, const Limits& limits)
{
    const QString what = QString::fromLatin1(verb) + u' ' + paths::display(url);
    // One deadline covers connecting, the handshake and both attempts; a second attempt gets only
    // the time that is left.
    const QDeadlineTimer deadline(limits.timeoutMs);
    const QByteArray request = requestHead(verb, url, headers, body.size()) + body;
    // At most two passes: the second follows only when a kept connection turned out to be dead,
    // and it always opens a new one.
    for (int attempt = 0;; ++attempt) {
        const bool reused = m_socket && m_socket->serves(url);
        if (!reused) {
            m_socket = std::make_unique<Socket>();
            m_socket->scheme = url.scheme();
            m_socket->host = url.host();
            m_socket->port = url.port(url.scheme() == u"https" ? 443 : 80);
            if (url.scheme() == u"https") {
                auto tls = std::make_unique<QSslSocket>();
                tls->setSslConfiguration(m_ssl());
                tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
                // The handler only records the errors. Nothing tells the socket to ignore them, so
                // a certificate that fails the check ends the connection.
                QObject::connect(
                    tls.get(),
                    &QSslSocket::sslErrors,
                    tls.get(),
                    [socket = m_socket.get()](const QList<QSslError>& errors) { socket->sslErrors += errors; });
                tls->connectToHostEncrypted(url.host(), quint16(m_socket->port));
                m_socket->socket = std::move(tls);
            } else {
                m_socket->socket = std::make_unique<QTcpSocket>();
                m_socket->socket->connectToHost(url.host(), quint16(m_socket->port));
            }
            // This makes a fast server wait: what the program has not read stays in the system's
            // buffers instead of piling up in the socket.
            m_socket->socket->setReadBufferSize(socketBuffer);
        }
        QTcpSocket& socket = *m_socket->socket;
        Reply reply;
        reply.url = url;
        AnswerReader reader(verb == "HEAD", limits, what, reply);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // The signals only wake the loop, and the pass that follows looks at the socket afresh.
        // With the loop as context the connections end with it, so a kept socket carries no
        // handlers into the next exchange.
        const auto wake = [&loop] { loop.quit(); };
        QObject::connect(&socket, &QIODevice::readyRead, &loop, wake);
        QObject::connect(&socket, &QAbstractSocket::connected, &loop, wake);
        QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, wake);
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, wake);
        if (auto* tls = qobject_cast<QSslSocket*>(&socket))
            QObject::connect(tls, &QSslSocket::encrypted, &loop, wake);
        QObject::connect(&timer, &QTimer::timeout, &loop, wake);
        bool sent = false;
        try {
            for (;;) {
                // Tested before any waiting, because a kept connection is ready at once and sends
                // no further connected signal.
                if (!sent && m_socket->ready()) {
                    socket.write(request);
                    sent = true;
                }
                // Received bytes are taken before the error is looked at, so an answer that
                // arrived together with the close is read to its end first.
                if (socket.bytesAvailable() > 0) {
                    if (reader.take(socket.read(socketBuffer)))
                        break;
                    continue;
                }
                const QAbstractSocket::SocketError error = socket.error();
                // UnknownSocketError is also what a socket reports when nothing went wrong, so the
                // state has to tell a plain disconnect from a connection still being set up.
                const bool closedByServer = error == QAbstractSocket::RemoteHostClosedError
                    || (error == QAbstractSocket::UnknownSocketError
                        && socket.state() == QAbstractSocket::UnconnectedState);
                if (closedByServer && sent) {
                    reader.closed(); // everything that came has been read: the answer ends here, or is cut short
                    break;
                }
                if (closedByServer || error != QAbstractSocket::UnknownSocketError) {
                    // The certificate's errors come first, as they say more than the socket's
                    // general message.
                    if (!m_socket->sslErrors.isEmpty())
                        untrusted(url, m_socket->sslErrors);
                    // A kept connection that fails is taken as stale and goes through the catch
                    // below to a new one.
                    if (reused && attempt == 0)
                        throw NoAnswer();
                    throw Error(QStringLiteral("%1 failed: %2").arg(what, socket.errorString()));
                }
                if (deadline.hasExpired())
                    throw Error(QStringLiteral("No complete answer to %1 within %2 seconds")
                                    .arg(what)
                                    .arg(limits.timeoutMs / 1000.0));
                // The timer wakes the loop when the server stays silent, and the next pass finds
                // the deadline expired.
                timer.start(std::max<qint64>(1, deadline.remainingTime()));
                // User input waits, but timers and other events still run inside this call. Code
                // they start must not use the same Connection, whose socket is in the middle of an
                // answer.
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
        } catch (const NoAnswer&) {
            // Dropped before the retry, so that the next pass finds nothing to reuse.
            m_socket.reset();
            if (reused && attempt == 0)
                continue;
            throw Error(QStringLiteral("%1 failed: the server closed the connection without answering").arg(what));
        } catch (...) {
            // The rest of a failed answer may still arrive on this socket and would be read as the
            // next one's.
            m_socket.reset();
            throw;
        }
        // Anything the server sent after the answer belongs to no request: the connection is not used again.
        if (!reader.reusable() || socket.bytesAvailable() > 0)
            m_socket.reset();
        return reply;
    }
}

} // namespace carddav::http

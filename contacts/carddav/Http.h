// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP/1.1 exchanges over one socket in the calling thread, for the CardDAV client: a request written out, its
// answer read as it arrives into buffers of bounded size, with every limit checked on each piece (the whole answer's
// size, its header's, the time the exchange may take), so that a server sending for ever is cut off at the limit
// rather than held in memory. The connection is kept for the next exchange with the same origin when the server
// allows it. Answers are never decompressed: a server sending an encoding that was not asked for is refused.
#ifndef PENNADEX_CONTACTS_CARDDAV_HTTP_H
#define PENNADEX_CONTACTS_CARDDAV_HTTP_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QSslConfiguration;

namespace carddav::http {

struct Header
{
    QByteArray name;
    QByteArray value;
};

struct Reply
{
    QUrl url; // the request's
    int status = 0;
    QString reason;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by ", "

    QByteArray header(const QByteArray& name) const { return headers.value(name); }
};

struct Limits
{
    qint64 maxBodyBytes = qint64(64) << 20;
    int timeoutMs = 60'000; // from the first byte sent to the last one of the answer
    qint64 maxHeaderBytes = 64 * 1024; // the status line and the header fields
};

// The answer BYTES make, read as if they came over a connection PIECE bytes at a time that then closed, as
// exchange() reads one: for the fuzz target. Throws carddav::Error as exchange() does.
Reply readAnswer(const QByteArray& bytes, qsizetype piece, bool headRequest, const Limits& limits);

class Connection
{
public:
    // SSL gives the trust for https:// requests; it is asked for only when one is made.
    explicit Connection(std::function<const QSslConfiguration&()> ssl);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one request and returns the whole answer whatever its status. Throws carddav::Error when no complete
    // answer came within the limits: the message names the request ("PROPFIND http://host/book/").
    Reply exchange(const QByteArray& verb,
                   const QUrl& url,
                   const QList<Header>& headers,
                   const QByteArray& body,
                   const Limits& limits);

private:
    struct Socket;
    std::unique_ptr<Socket> m_socket; // the connection kept from the last exchange, if any
    std::function<const QSslConfiguration&()> m_ssl;
};

} // namespace carddav::http

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Address book servers for the CardDAV tests, each a real program from the system's packages started on 127.0.0.1
// on a free port with its own configuration and storage in a temporary folder, and stopped with the object.
#ifndef PENNADEX_TESTS_CARDDAV_DAVSERVER_H
#define PENNADEX_TESTS_CARDDAV_DAVSERVER_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class DavServer
{
public:
    enum class Kind {
        // Password authentication from an htpasswd file, HTTP or HTTPS; address books under /USER/.
        Radicale,
        // No authentication of its own; its principal is /user/.
        Xandikos,
    };

    // Why this kind cannot run here (its program is not installed), or an empty string. The only reason to skip.
    static QString unavailable(Kind kind);

    enum class Tls {
        None,
        // HTTPS with a certificate issued by a certificate authority made for the test; caFile() is the authority's.
        Authority,
        // HTTPS with a self-signed certificate; caFile() is that certificate.
        SelfSigned,
    };

    // Starts the server and waits until it answers HTTP; error() tells why when it did not start.
    DavServer(Kind kind, Tls tls);
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    bool running() const { return error_.isEmpty(); }
    // Stops the server, as a server that went away; restart() starts it again on the same port with the same
    // storage and returns why it did not come back (empty when it did).
    void stop();
    QString restart();
    QString error() const { return error_; }
    Kind kind() const { return kind_; }
    // http(s)://127.0.0.1:PORT/
    QUrl root() const { return root_; }
    // The user's principal (and address book home) on this server.
    QUrl principal() const;
    QString user() const;
    QString password() const { return QStringLiteral("s3cret pass:word"); }
    QString caFile() const;

    // A second client, curl, changing the server behind the tested client's back. Returns the HTTP status
    // (0 when curl failed) and stores the body in *body when given.
    int curl(const QByteArray& method,
             const QUrl& url,
             const QByteArray& data = {},
             const QStringList& headers = {},
             QByteArray* body = nullptr) const;

private:
    QString startRadicale(Tls tls);
    QString startXandikos();
    QString makeCertificates(Tls tls);
    void startProcess(const QString& name, const QStringList& arguments);
    QString waitUntilListening();
    int runCurl(const QByteArray& method,
                const QUrl& url,
                const QByteArray& data,
                const QStringList& headers,
                QByteArray* body,
                int maxSeconds) const;

    Kind kind_;
    QTemporaryDir dir_;
    QString programName_;
    QStringList arguments_;
    QProcess process_;
    QUrl root_;
    int port_ = 0;
    QString error_;
};

#endif

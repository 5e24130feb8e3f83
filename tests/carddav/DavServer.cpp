// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/carddav/DavServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Runs a real CardDAV server as a child process and gives the tests a second way in, through curl.
// The constructor checks the programs, picks a port, lets startRadicale() or startXandikos()
// prepare the launch, and then waitUntilListening() polls until an HTTP answer arrives. The steps
// are chained through error_: a later step runs only while it is empty, and what it holds at the
// end decides whether the object counts as running. Configuration, certificates, storage and
// curl's files share the temporary folder dir_, and startProcess() remembers its command line so
// that restart() can repeat it.
QString program(DavServer::Kind kind)
{
    return kind == DavServer::Kind::Radicale ? QStringLiteral("radicale") : QStringLiteral("xandikos");
}

// A port nobody listens on now. Another process could take it before the server binds it; the server then fails
// to start and says so in error().
int freePort()
{
    // Port 0 lets the system choose. The probe closes its listener when it goes out of scope,
    // which is what leaves the port free for the server to bind.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // An existing file is truncated, so the configuration can be written again for another port.
    // The file is closed on return, before a child process that reads it is started.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs a helper program to completion; an empty string when it succeeded, its error output otherwise.
QString run(const QString& name, const QStringList& arguments, const QString& dir)
{
    QProcess process;
    // Relative names in the arguments, such as server.key, are created in and read from this
    // folder.
    process.setWorkingDirectory(dir);
    process.start(name, arguments);
    // A program that could not be started also ends up here, because the wait fails. The exit
    // status is checked before the exit code, since the code means nothing after a crash.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return name + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

} // namespace

QString DavServer::unavailable(Kind kind)
{
    if (QStandardPaths::findExecutable(program(kind)).isEmpty())
        return program(kind) + QStringLiteral(" is not installed (Debian package ") + program(kind)
            + QStringLiteral(")");
    return {};
}

DavServer::DavServer(Kind kind, Tls tls)
    : kind_(kind)
{
    // The first problem found stays: each later check runs only while error_ is empty. A missing
    // helper is recorded here but not in unavailable(), which is how a test tells a failure from a
    // skip.
    error_ = unavailable(kind);
    // Without these the server could still start, but not be tested: that is a failure, not a reason to skip.
    for (const char* helper : {"curl", "openssl"})
        if (error_.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(helper)).isEmpty())
            error_ = QString::fromLatin1(helper)
                + QStringLiteral(" is not installed; the tests need it beside the server");
    if (error_.isEmpty() && !dir_.isValid())
        error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
    // Tests running at the same time may take the port between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 3 && error_.isEmpty(); ++attempt) {
        // Each attempt gets a fresh port, and the start method below rebuilds the configuration or
        // arguments and root_ from it.
        port_ = freePort();
        if (port_ == 0) {
            error_ = QStringLiteral("no free port on 127.0.0.1");
            break;
        }
        error_ = kind == Kind::Radicale ? startRadicale(tls) : startXandikos();
        // A failure to prepare files or certificates has nothing to do with the port, so another
        // attempt would not help.
        if (!error_.isEmpty())
            break;
        error_ = waitUntilListening();
        // Only a server that ended is tried again. One that still runs without answering did not
        // lose its port, and process_ cannot be started a second time while it runs.
        if (error_.isEmpty() || process_.state() != QProcess::NotRunning)
            break;
        // Attempts 0 and 1 clear the message so that the loop goes on; attempt 2 keeps it, so the
        // caller learns why the last start failed.
        if (attempt < 2)
            error_.clear();
    }
}

DavServer::~DavServer()
{
    stop();
}

void DavServer::stop()
{
    // Does nothing when the process never started or has already ended, so the destructor may
    // follow an explicit stop(). SIGTERM comes first and SIGKILL after five seconds; waiting for
    // the end matters because restart() needs the port again.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QString DavServer::restart()
{
    stop();
    // The saved arguments hold the old port and storage folder, so root_ and the address books
    // stay valid. They are filled by the first start, so the constructor must have got that far.
    startProcess(programName_, arguments_);
    error_ = waitUntilListening();
    return error_;
}

QUrl DavServer::principal() const
{
    return root_.resolved(QUrl(QStringLiteral("/%1/").arg(user())));
}

QString DavServer::user() const
{
    // The Xandikos name has to agree with the /user/ principal passed on its command line in
    // startXandikos().
    return kind_ == Kind::Radicale ? QStringLiteral("alice") : QStringLiteral("user");
}

QString DavServer::caFile() const
{
    return dir_.filePath(QStringLiteral("ca.pem"));
}

QString DavServer::makeCertificates(Tls tls)
{
    // Both branches leave the same three files behind: server.key and server.pem for the server,
    // ca.pem for the clients.
    const QString dir = dir_.path();
    const auto openssl = [&](const QString& arguments) {
        // The command is cut at spaces, so no single argument may contain one. Empty parts are
        // dropped, which lets the fragments below begin and end with a space.
        return run(QStringLiteral("openssl"), arguments.split(u' ', Qt::SkipEmptyParts), dir);
    };
    const QString key = QStringLiteral(" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ");
    const QString names = QStringLiteral(" -addext subjectAltName=IP:127.0.0.1,DNS:localhost ");
    if (tls == Tls::SelfSigned) {
        // As a server's owner makes one: a single certificate, its own issuer, with openssl's usual extensions.
        const QString error = openssl(QStringLiteral("req -x509") + key + names
                                      + QStringLiteral("-subj /CN=127.0.0.1 -keyout server.key -out server.pem"));
        return error.isEmpty() && !QFile::copy(dir_.filePath(QStringLiteral("server.pem")), caFile())
            ? QStringLiteral("cannot copy the certificate")
            : error;
    }
    // The signing command at the end reads these extensions; CA:FALSE makes the result a plain
    // server certificate that cannot issue others.
    if (!writeFile(dir_.filePath(QStringLiteral("server.ext")),
                   "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "extendedKeyUsage=serverAuth\n"))
        return QStringLiteral("cannot write the certificate extensions");
    // The order is fixed: the authority's key and certificate, then the server's key and request,
    // then the signature that needs both. A failed step keeps its message and the later ones are
    // passed over.
    QString error = openssl(QStringLiteral("req -x509") + key
                            + QStringLiteral("-subj /CN=test-address-book-ca -keyout ca.key -out ca.pem "
                                             "-addext basicConstraints=critical,CA:TRUE "
                                             "-addext keyUsage=critical,keyCertSign,cRLSign"));
    if (error.isEmpty())
        error = openssl(QStringLiteral("req") + key
                        + QStringLiteral("-subj /CN=127.0.0.1 -keyout server.key -out server.csr"));
    if (error.isEmpty())
        error = openssl(QStringLiteral("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                                       "-extfile server.ext -out server.pem"));
    return error;
}

QString DavServer::startRadicale(Tls tls)
{
    // A second attempt on another port reuses the certificates, which name the address and not the
    // port.
    if (tls != Tls::None && !QFile::exists(dir_.filePath(QStringLiteral("server.pem")))) {
        if (const QString error = makeCertificates(tls); !error.isEmpty())
            return error;
    }
    // The password contains a colon itself, giving "alice:s3cret pass:word"; the first colon ends
    // the name, so the name must not hold one.
    const QByteArray users = user().toUtf8() + ':' + password().toUtf8() + '\n';
    if (!writeFile(dir_.filePath(QStringLiteral("users")), users))
        return QStringLiteral("cannot write the htpasswd file");
    QByteArray config = "[server]\nhosts = 127.0.0.1:" + QByteArray::number(port_) + "\n";
    if (tls != Tls::None)
        config += "ssl = True\ncertificate = " + dir_.filePath(QStringLiteral("server.pem")).toUtf8()
            + "\nkey = " + dir_.filePath(QStringLiteral("server.key")).toUtf8() + "\n";
    config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir_.filePath(QStringLiteral("users")).toUtf8()
        + "\nhtpasswd_encryption = plain\ndelay = 0\n"
          "[storage]\nfilesystem_folder = "
        + dir_.filePath(QStringLiteral("storage")).toUtf8()
        + "\n[rights]\ntype = owner_only\n[web]\ntype = none\n[logging]\nlevel = warning\nmask_passwords = True\n";
    const QString configPath = dir_.filePath(QStringLiteral("config"));
    if (!writeFile(configPath, config))
        return QStringLiteral("cannot write the server configuration");
    // Must be set before waiting for the server: the readiness check sends its request to root_,
    // and runCurl() reads the scheme to decide whether it needs the CA file.
    root_ = QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                     .arg(tls != Tls::None ? QStringLiteral("https") : QStringLiteral("http"))
                     .arg(port_));
    startProcess(QStringLiteral("radicale"), {QStringLiteral("--config"), configPath});
    return {};
}

QString DavServer::startXandikos()
{
    // Always plain HTTP: the constructor passes its Tls choice to Radicale only.
    root_ = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
    startProcess(QStringLiteral("xandikos"),
                 {QStringLiteral("-d"),
                  dir_.filePath(QStringLiteral("storage")),
                  QStringLiteral("-l"),
                  QStringLiteral("127.0.0.1"),
                  QStringLiteral("-p"),
                  QString::number(port_),
                  QStringLiteral("--current-user-principal"),
                  QStringLiteral("/user/"),
                  QStringLiteral("--defaults")});
    return {};
}

void DavServer::startProcess(const QString& name, const QStringList& arguments)
{
    // restart() passes these very members in, so both lines may assign a value to itself, which
    // Qt's strings and lists allow.
    programName_ = name;
    arguments_ = arguments;
    // Error output joins standard output, so one readAll() in waitUntilListening() can show why
    // the server ended.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The server goes with the test even when the test is killed (a crash, the test driver's time limit) before
    // the destructor can stop it.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The child modifier has to be set before this call. The death signal is tied to the thread
    // that starts the child, so a server started from a short-lived thread would end with that
    // thread.
    process_.start(name, arguments);
}

QString DavServer::waitUntilListening()
{
    if (!process_.waitForStarted(10'000))
        return program(kind_) + QStringLiteral(" did not start: ") + process_.errorString();
    // Ready when an HTTP answer comes from the port while the server still runs: a bare connection could be
    // another program's that holds the port, and the server may be about to give up on it.
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        // Waiting on the process is what notices that it ended; its state is not updated otherwise.
        if (process_.waitForFinished(50) || process_.state() == QProcess::NotRunning)
            break;
        // A cheap connection attempt comes first, so that curl is not launched on each round while
        // the port is still closed.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (socket.waitForConnected(500)) {
            socket.abort();
            // Any HTTP status counts as ready, even a 401, since runCurl() gives 0 only on
            // failure. The process is checked once more afterwards, in case the answer came from
            // another program while this server was ending.
            if (runCurl("OPTIONS", root_, {}, {}, nullptr, 2) != 0 && !process_.waitForFinished(0))
                return {};
        }
    }
    // Still running here means the 30 seconds passed, and the constructor gives up; otherwise the
    // process ended, its output explains why, and a new port may be tried.
    if (process_.state() == QProcess::Running)
        return program(kind_) + QStringLiteral(" does not answer on port ") + QString::number(port_);
    return program(kind_) + QStringLiteral(" ended: ") + QString::fromLocal8Bit(process_.readAll());
}

int DavServer::curl(const QByteArray& method,
                    const QUrl& url,
                    const QByteArray& data,
                    const QStringList& headers,
                    QByteArray* body) const
{
    return runCurl(method, url, data, headers, body, 30);
}

int DavServer::runCurl(const QByteArray& method,
                       const QUrl& url,
                       const QByteArray& data,
                       const QStringList& headers,
                       QByteArray* body,
                       int maxSeconds) const
{
    // The body goes to a file and the status code to standard output, so that output holds nothing
    // but a number such as 207, which the last line converts.
    QStringList arguments{QStringLiteral("--max-time"),
                          QString::number(maxSeconds),
                          QStringLiteral("--silent"),
                          QStringLiteral("--show-error"),
                          QStringLiteral("--request"),
                          QString::fromLatin1(method),
                          QStringLiteral("--output"),
                          dir_.filePath(QStringLiteral("curl.out")),
                          QStringLiteral("--write-out"),
                          QStringLiteral("%{http_code}")};
    if (kind_ == Kind::Radicale)
        arguments << QStringLiteral("--user") << user() + u':' + password();
    if (root_.scheme() == u"https")
        arguments << QStringLiteral("--cacert") << caFile();
    for (const QString& header : headers)
        arguments << QStringLiteral("--header") << header;
    if (!data.isEmpty()) {
        if (!writeFile(dir_.filePath(QStringLiteral("curl.in")), data))
            return 0;
        // The body is sent from a file byte for byte; curl's plain data option would strip the
        // line breaks that a vCard needs.
        arguments << QStringLiteral("--data-binary") << u'@' + dir_.filePath(QStringLiteral("curl.in"));
    }
    arguments << url.toString(QUrl::FullyEncoded);
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    // The outer limit is five seconds longer than curl's own, 7000 ms for a limit of 2 seconds, so
    // curl normally times out first and reports it through its exit code.
    if (!process.waitForFinished((maxSeconds + 5) * 1000) || process.exitCode() != 0)
        return 0;
    if (body != nullptr) {
        QFile out(dir_.filePath(QStringLiteral("curl.out")));
        *body = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
    }
    return process.readAllStandardOutput().toInt();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/carddav/Paths.h"

#include "contacts/carddav/Error.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>

namespace carddav::paths {

namespace {

// RFC 3986 pchar minus the percent sign: what a segment may hold unencoded.
const QByteArray segmentSafe = QByteArrayLiteral("-._~!$&'()*+,;=:@");

// One slash at most is taken off, and the root stays "/".
QString trimmedSlash(const QString& path)
{
    return path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path;
}

} // namespace

QUrl resolve(const QUrl& requestUrl, const QString& href)
{
    // Tolerant parsing accepts hrefs with characters the server should have encoded, such as
    // spaces.
    const QUrl ref(href.trimmed(), QUrl::TolerantMode);
    return requestUrl.resolved(ref).adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

QString canonicalPath(const QUrl& url)
{
    // The path is split before it is decoded: "/x%2fy" gives the segment "x/y", which is encoded
    // back to "x%2Fy" because the slash is not in segmentSafe.
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    QByteArrayList segments = encoded.split('/');
    for (QByteArray& segment : segments)
        segment = QUrl::toPercentEncoding(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)), segmentSafe);
    QString path = QString::fromLatin1(segments.join('/'));
    // A URL with no path and one with "/" name the same resource.
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // A port left out counts as the scheme's own, so https with and without 443 match.
    const int defaultA = a.scheme() == u"https" ? 443 : 80;
    const int defaultB = b.scheme() == u"https" ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultA) == b.port(defaultB);
}

bool sameResource(const QUrl& a, const QUrl& b)
{
    return sameOrigin(a, b) && trimmedSlash(canonicalPath(a)) == trimmedSlash(canonicalPath(b));
}

bool isMember(const QUrl& child, const QUrl& collection)
{
    if (!sameOrigin(child, collection))
        return false;
    // The closing slash keeps "/book2" from passing as a member of "/book".
    QString parent = canonicalPath(collection);
    if (!parent.endsWith(u'/'))
        parent += u'/';
    const QString path = trimmedSlash(canonicalPath(child));
    // The equal sizes occur when both are the root, which is no member of itself.
    if (!path.startsWith(parent) || path.size() == parent.size())
        return false;
    // A sub-collection counts as a member too, since its trailing slash was trimmed; "/book/a/b"
    // does not.
    const QString name = path.mid(parent.size());
    return !name.contains(u'/') && name != u"." && name != u"..";
}

QUrl asCollection(const QUrl& url)
{
    QUrl result = url;
    QString path = url.path(QUrl::FullyEncoded);
    // Path and mode go together: the encoded path is set tolerantly, so its percent escapes are
    // not encoded again.
    if (!path.endsWith(u'/'))
        result.setPath(path + u'/', QUrl::TolerantMode);
    return result;
}

QString memberName(const QString& uid)
{
    if (uid.isEmpty())
        throw Error(contacts::Text(PENNADEX_TEXT("carddav", "A contact without a UID cannot be stored on the server")));
    // Names go up to 200 characters, one plus 199; a longer UID is hashed.
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_@+~-][A-Za-z0-9._@+~-]{0,199}$)"));
    if (plain.match(uid).hasMatch())
        return uid + QStringLiteral(".vcf");
    return QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".vcf");
}

QUrl member(const QUrl& collection, const QString& name)
{
    // The slash must be there first, or the name would be glued to the collection's last segment.
    QUrl result = asCollection(collection);
    result.setPath(result.path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(name, segmentSafe)),
                   QUrl::TolerantMode);
    return result;
}

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // Only a literal address can pass here; host names are not looked up.
    return address.setAddress(host) && address.isLoopback();
}

QString display(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace carddav::paths

// SPDX-License-Identifier: GPL-3.0-or-later
// URLs of a CardDAV server: hrefs resolved against the request, compared after one canonical percent-encoding,
// and member names made from UIDs that cannot leave their collection.
#ifndef PENNADEX_CONTACTS_CARDDAV_PATHS_H
#define PENNADEX_CONTACTS_CARDDAV_PATHS_H

#include <QString>
#include <QUrl>

namespace carddav::paths {

// The href of a multistatus answer (absolute path or full URL, as the server wrote it) against the request's URL.
QUrl resolve(const QUrl& requestUrl, const QString& href);

// The path with every segment percent-decoded and encoded again the same way, so that "/a%40b/" and "/a@b/" compare
// equal. An encoded slash stays encoded: it is part of a segment, not a separator.
QString canonicalPath(const QUrl& url);

// Same scheme, host (without regard to case) and port.
bool sameOrigin(const QUrl& a, const QUrl& b);

// The same resource: same origin and canonical path; a trailing slash does not count.
bool sameResource(const QUrl& a, const QUrl& b);

// child names a member directly inside collection (one segment below it).
bool isMember(const QUrl& child, const QUrl& collection);

// The URL with a trailing slash on its path, as collections are addressed.
QUrl asCollection(const QUrl& url);

// The member name for a contact with this UID: the UID itself and ".vcf" when it has only letters, digits and
// "-_.@+~" and does not start with a dot; otherwise the hexadecimal SHA-1 of its UTF-8 and ".vcf". Servers differ in
// how they decode "%2F" and dot segments, so a name that would need escaping is not sent at all.
QString memberName(const QString& uid);

// collection + name as one more segment.
QUrl member(const QUrl& collection, const QString& name);

// The host is 127.0.0.1, ::1 (any loopback address) or "localhost".
bool isLoopback(const QUrl& url);

// The URL for messages: no user name or password in it.
QString display(const QUrl& url);

} // namespace carddav::paths

#endif

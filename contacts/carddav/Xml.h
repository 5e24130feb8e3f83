// SPDX-License-Identifier: GPL-3.0-or-later
// WebDAV XML: a small element tree read with QXmlStreamReader (namespaces kept, no DTDs), and the multistatus
// answer of PROPFIND and REPORT on top of it.
#ifndef PENNADEX_CONTACTS_CARDDAV_XML_H
#define PENNADEX_CONTACTS_CARDDAV_XML_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace carddav::xml {

inline const QString davNs = QStringLiteral("DAV:");
inline const QString cardNs = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// An element: its namespace URI, local name, the character data directly inside it, and its child elements.
struct Node
{
    QString ns;
    QString name;
    QString text;
    std::vector<Node> children;

    bool is(const QString& nodeNs, const QString& local) const { return ns == nodeNs && name == local; }
    const Node* child(const QString& nodeNs, const QString& local) const;
    bool has(const QString& nodeNs, const QString& local) const { return child(nodeNs, local) != nullptr; }
};

// Parses a whole document and returns its root element. what names the request in the error message.
Node parse(const QByteArray& body, const QString& what);

struct PropStat
{
    int status = 0;
    Node prop;
};

// One DAV:response: its hrefs as the server wrote them, the response-wide status when there is one (0 if not),
// and its propstats.
struct Response
{
    QStringList hrefs;
    int status = 0;
    std::vector<PropStat> propStats;

    // The property in a 200 propstat, or nullptr.
    const Node* prop(const QString& nodeNs, const QString& local) const;
};

struct Multistatus
{
    std::vector<Response> responses;
    QString syncToken;
};

Multistatus parseMultistatus(const QByteArray& body, const QString& what);

// The code of a "HTTP/1.1 404 Not Found" status line, 0 if it has none.
int statusCode(const QString& statusLine);

// Text for an XML element's content.
QString escaped(const QString& text);

} // namespace carddav::xml

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/carddav/Xml.h"

#include "contacts/carddav/Error.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace carddav::xml {

namespace {

// Deeper than any WebDAV answer goes; a document nested further is refused rather than followed down the stack.
constexpr int maxDepth = 64;

// Never returns, so callers need no return or break after it; the DTD case in readElement relies
// on that not to run on into default.
[[noreturn]] void malformed(const QString& what, const QString& detail)
{
    // Both arguments go into one arg() call, so a "%2" inside what is not taken for a placeholder.
    throw Error(QStringLiteral("The server's answer to %1 is not valid XML: %2").arg(what, detail));
}

// Entered with the reader on a start tag and left with it on the matching end tag, one call per
// element. A syntax error only ends the loop and leaves the node half filled; parse() turns it
// into an exception.
void readElement(QXmlStreamReader& reader, Node& node, int depth, const QString& what)
{
    // The root has depth 0, so an element at depth 64 is still read and one at 65 throws.
    if (depth > maxDepth)
        malformed(what, QStringLiteral("elements nested more than %1 deep").arg(maxDepth));
    node.ns = reader.namespaceUri().toString();
    node.name = reader.name().toString();
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The reference to the new child stays valid during the recursion, which adds only to
            // the child's own vector.
            node.children.emplace_back();
            readElement(reader, node.children.back(), depth + 1, what);
            break;
        case QXmlStreamReader::Characters:
            // Text can come in several pieces: "a<b/>c" gives "ac". Indentation between children
            // is kept too, so readers of text trim it.
            node.text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            return;
        case QXmlStreamReader::DTD:
            malformed(what, QStringLiteral("it declares a DTD"));
        default:
            break;
        }
    }
}

} // namespace

const Node* Node::child(const QString& nodeNs, const QString& local) const
{
    for (const Node& c : children)
        if (c.is(nodeNs, local))
            return &c;
    return nullptr;
}

Node parse(const QByteArray& body, const QString& what)
{
    if (body.trimmed().isEmpty())
        malformed(what, QStringLiteral("it is empty"));
    QXmlStreamReader reader(body);
    Node root;
    bool haveRoot = false;
    // Goes on after the root's end tag, so that an error behind the root is found as well.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            malformed(what, QStringLiteral("it declares a DTD"));
        if (token == QXmlStreamReader::StartElement && !haveRoot) {
            readElement(reader, root, 0, what);
            haveRoot = true;
        }
    }
    if (reader.hasError())
        malformed(what,
                  QStringLiteral("%1 (line %2, column %3)")
                      .arg(reader.errorString())
                      .arg(reader.lineNumber())
                      .arg(reader.columnNumber()));
    if (!haveRoot)
        malformed(what, QStringLiteral("it has no element"));
    return root;
}

const Node* Response::prop(const QString& nodeNs, const QString& local) const
{
    // A property listed under another status, such as 404, counts as absent, and so does one in a
    // propstat without a readable status.
    for (const PropStat& ps : propStats)
        if (ps.status == 200)
            if (const Node* n = ps.prop.child(nodeNs, local))
                return n;
    return nullptr;
}

Multistatus parseMultistatus(const QByteArray& body, const QString& what)
{
    const Node root = parse(body, what);
    if (!root.is(davNs, QStringLiteral("multistatus")))
        malformed(what, QStringLiteral("expected a DAV: multistatus, found {%1}%2").arg(root.ns, root.name));
    Multistatus result;
    for (const Node& child : root.children) {
        if (child.is(davNs, QStringLiteral("sync-token"))) {
            result.syncToken = child.text.trimmed();
            continue;
        }
        if (!child.is(davNs, QStringLiteral("response")))
            continue;
        Response response;
        for (const Node& part : child.children) {
            if (part.is(davNs, QStringLiteral("href")))
                response.hrefs.append(part.text.trimmed());
            else if (part.is(davNs, QStringLiteral("status")))
                response.status = statusCode(part.text);
            else if (part.is(davNs, QStringLiteral("propstat"))) {
                PropStat ps;
                for (const Node& p : part.children) {
                    // The status may come before or after the prop. The prop is copied, since the
                    // parsed tree is gone when the result is returned.
                    if (p.is(davNs, QStringLiteral("status")))
                        ps.status = statusCode(p.text);
                    else if (p.is(davNs, QStringLiteral("prop")))
                        ps.prop = p;
                }
                response.propStats.push_back(std::move(ps));
            }
        }
        // Without an href the answer cannot be matched to a resource, so it is dropped.
        if (!response.hrefs.isEmpty())
            result.responses.push_back(std::move(response));
    }
    return result;
}

int statusCode(const QString& statusLine)
{
    // "HTTP/1.1 200 OK" and "HTTP/2 200" both give 200; the word boundary rejects a longer number
    // such as 2000.
    static const QRegularExpression line(QStringLiteral(R"(^\s*HTTP/\d+(?:\.\d+)?\s+(\d{3})\b)"));
    const auto match = line.match(statusLine);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace carddav::xml

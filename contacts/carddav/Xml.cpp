// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/carddav/Xml.h"

#include "contacts/carddav/Error.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <string>

namespace carddav::xml {

namespace {

// Deeper than any WebDAV answer goes; a document nested further is refused rather than followed down the stack.
constexpr int maxDepth = 64;

using contacts::Text;

// The request's name and the parser's words go in as plain arguments, while the detail is a text
// that can be translated itself.
[[noreturn]] void malformed(const QString& what, const Text& detail)
{
    throw Error(
        Text(PENNADEX_TEXT("carddav", "The server's answer to %1 is not valid XML: %2"), {plain(what), detail}));
}

// Reading stops at the declaration, before any content could use entities defined in it.
[[noreturn]] void declaresDtd(const QString& what)
{
    malformed(what, Text(PENNADEX_TEXT("carddav", "it declares a DTD")));
}

// The reader must stand on the element's start tag, and it is left on the matching end tag. On a
// parse error the loop ends with a half-filled node, which parse() discards by checking
// hasError().
void readElement(QXmlStreamReader& reader, Node& node, int depth, const QString& what)
{
    // The root has depth 0, so 65 levels are accepted and the 66th is refused.
    if (depth > maxDepth)
        malformed(what,
                  Text(PENNADEX_TEXT("carddav", "elements nested more than %1 deep"), {std::to_string(maxDepth)}));
    node.ns = reader.namespaceUri().toString();
    node.name = reader.name().toString();
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The child is filled in its place in the list. The reference holds because this list
            // does not grow again until the call returns.
            node.children.emplace_back();
            readElement(reader, node.children.back(), depth + 1, what);
            break;
        case QXmlStreamReader::Characters:
            // The text can come in several pieces, before, between and after child elements, so it
            // is gathered rather than set.
            node.text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            return;
        case QXmlStreamReader::DTD:
            declaresDtd(what);
        default:
            break;
        }
    }
}

} // namespace

// The first match among the direct children is returned. The pointer leads into this node and is
// valid only while its children are neither changed nor destroyed.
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
        malformed(what, Text(PENNADEX_TEXT("carddav", "it is empty")));
    QXmlStreamReader reader(body);
    Node root;
    bool haveRoot = false;
    // Reading goes on after the root's end, so that faulty content behind it shows up as a reader
    // error.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            declaresDtd(what);
        if (token == QXmlStreamReader::StartElement && !haveRoot) {
            readElement(reader, root, 0, what);
            haveRoot = true;
        }
    }
    // Checked before the root is used, since a truncated document also leaves a root, though an
    // incomplete one.
    if (reader.hasError())
        malformed(what,
                  Text(PENNADEX_TEXT("carddav", "%1 (line %2, column %3)"),
                       {plain(reader.errorString()),
                        std::to_string(reader.lineNumber()),
                        std::to_string(reader.columnNumber())}));
    if (!haveRoot)
        malformed(what, Text(PENNADEX_TEXT("carddav", "it has no element")));
    return root;
}

// A server groups properties by status, so one it lists under 404 is treated here like one it did
// not mention.
const Node* Response::prop(const QString& nodeNs, const QString& local) const
{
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
        malformed(what,
                  Text(PENNADEX_TEXT("carddav", "expected a DAV: multistatus, found {%1}%2"),
                       {plain(root.ns), plain(root.name)}));
    Multistatus result;
    for (const Node& child : root.children) {
        if (child.is(davNs, QStringLiteral("sync-token"))) {
            result.syncToken = child.text.trimmed();
            continue;
        }
        // Elements that are not known here are skipped, so that extensions by the server do no
        // harm.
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
                // Status and prop are picked up in whichever order they come.
                for (const Node& p : part.children) {
                    if (p.is(davNs, QStringLiteral("status")))
                        ps.status = statusCode(p.text);
                    else if (p.is(davNs, QStringLiteral("prop")))
                        ps.prop = p;
                }
                response.propStats.push_back(std::move(ps));
            }
        }
        // A response without an href cannot be assigned to any resource and is left out.
        if (!response.hrefs.isEmpty())
            result.responses.push_back(std::move(response));
    }
    return result;
}

// "HTTP/1.1 404 Not Found" gives 404. A line of any other form gives 0, as does a number of more
// than three digits.
int statusCode(const QString& statusLine)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*HTTP/\d+(?:\.\d+)?\s+(\d{3})\b)"));
    const auto match = line.match(statusLine);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Double quotes are escaped along with the angle brackets and the ampersand, so the result fits
// element text and double-quoted attribute values.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace carddav::xml

// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db export: every record as CSV or TSV, in UTF-8 or Windows-1252, or the contact fields as vCards.
#include "tools/pennadex-db/Export.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

#include "contacts/Encoding.h"
#include "contacts/Export.h"

#include "contacts/sync/Sync.h"

#include "paradox/Table.h"

#include <optional>
#include <ostream>

namespace pennadexdb {

// Writes one table to the output stream as delimited text or as vCards. exportCommand settles its
// options and the argument count first, throwing UsageError for a bad one, and only then opens the
// table read-only, so a mistyped option is reported before a password can be asked for. The chosen
// format limits the other options: a vCard accepts neither a separator nor an encoding.
// parseFormatOption accepts just csv and tsv, because search and filter call it too and print rows
// only.
contacts::TextFormat parseFormatOption(const std::string& value)
{
    if (value == "csv")
        return contacts::TextFormat::Csv;
    if (value == "tsv")
        return contacts::TextFormat::Tsv;
    throw UsageError("--format must be csv or tsv, not '" + value + "'");
}

int exportCommand(const Args& args, Streams io)
{
    contacts::TextFormat format = contacts::TextFormat::Csv;
    std::optional<contacts::VCardVersion> vcard;
    // Settles on a vCard version or a text format. parseFormatOption is reached here only with csv
    // or tsv, so its own message, which names no vCard, cannot appear for export.
    const auto takeFormat = [&](const std::string& value) {
        vcard.reset();
        if (value == "vcard" || value == "vcard3")
            vcard = contacts::VCardVersion::V30;
        else if (value == "vcard4")
            vcard = contacts::VCardVersion::V40;
        else if (value == "csv" || value == "tsv")
            format = parseFormatOption(value);
        else
            throw UsageError("--format must be csv, tsv, vcard (3.0) or vcard4, not '" + value + "'");
    };
    const CommandLine line("export", args);
    if (const std::optional<std::string> value = line.value("--format"))
        takeFormat(*value);
    contacts::TextStyle style;
    style.format = format;
    if (const std::optional<std::string> value = line.value("--separator")) {
        // With a vCard chosen, format still holds Csv, so the TSV test below would let the
        // separator through.
        if (vcard)
            throw UsageError("--separator is for --format csv; a vCard has no cells to separate");
        if (format != contacts::TextFormat::Csv)
            throw UsageError("--separator is for --format csv; TSV always separates with tabs");
        // The whole value is compared, so ',,' is refused and taking the first character loses
        // nothing. A tab can be given as the word or as the character itself.
        if (*value == "," || *value == ";")
            style.separator = (*value)[0];
        else if (*value == "tab" || *value == "\t")
            style.separator = '\t';
        else
            throw UsageError("--separator must be ';', ',' or tab, not '" + *value + "'");
    }
    if (const std::optional<std::string> value = line.value("--encoding")) {
        if (vcard)
            throw UsageError("--encoding is for CSV and TSV; vCards are written in UTF-8");
        // Case is ignored, so 'UTF-8' and 'CP1252' match; the message quotes the value as typed.
        const std::string name = contacts::asciiLower(*value);
        if (name == "utf-8" || name == "utf8")
            style.encoding = contacts::TextEncoding::Utf8;
        else if (name == "windows-1252" || name == "cp1252")
            style.encoding = contacts::TextEncoding::Windows1252;
        else
            throw UsageError("--encoding must be utf-8 or windows-1252, not '" + *value + "'");
    }
    if (line.arguments().empty())
        throw UsageError("export needs a table");
    if (line.arguments().size() > 1)
        throw UsageError("export takes one table, not also '" + line.arguments()[1] + "'");
    const std::string& path = line.arguments()[0];

    paradox::OpenOptions options;
    options.readOnly = true;
    const auto table = openTable(path, options, io);
    // Only the text branch uses style. Warnings go to the error stream, which keeps the output to
    // cards alone.
    if (vcard) {
        // Every card gets a UID: its card's on the server when the contact is synchronised, else one made from it.
        contacts::exportVCards(
            *table,
            *vcard,
            io.out,
            [&io](const contacts::Text& warning) { io.err << "warning: " << warning.english() << '\n'; },
            contactsync::exportUids(path));
    } else
        contacts::exportText(*table, style, io.out);
    return ExitOk;
}

} // namespace pennadexdb

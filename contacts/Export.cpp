// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting records as CSV, TSV or vCards.
#include "contacts/Export.h"
#include "contacts/Encoding.h"
#include "contacts/Error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

namespace contacts {

// Turns a table's records into text rows or vCards on an output stream. The text path builds one
// list of cells for the header and one per record, then sends each through the same row writer,
// while the vCard path picks out the contact fields and hands them over card by card. Both paths
// walk the table with first() and next(), check the stream after each row or card, and finish with
// a checked flush. Windows-1252 output takes an extra pass over the whole table before the first
// byte is written.
std::vector<std::string> headerCells(const std::vector<paradox::Field>& fields)
{
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (const paradox::Field& field : fields)
        cells.push_back(field.name);
    return cells;
}

// VALUES must run parallel to FIELDS, since values[i] is formatted by the rules of fields[i] and
// the lengths are not compared. The import hashes and compares these same cells to find
// duplicates, so a change to the text form also changes which records count as equal.
std::vector<std::string> recordCells(const std::vector<paradox::Value>& values,
                                     const std::vector<paradox::Field>& fields)
{
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        cells.push_back(paradox::formatValue(values[i], fields[i]));
    return cells;
}

namespace {

// Throws when OUT has failed a write or a flush. Called right after each write, while errno still tells why.
void ensureWritten(std::ostream& out)
{
    if (out)
        return;
    // Copied before the message is built, because building it may allocate and overwrite errno.
    // Zero means no reason is known, and the message then gives none.
    const int error = errno;
    if (!error)
        throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot write the export.")));
    throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot write the export: %1."), {Text::systemError(error)}));
}

// A stream may hold back bytes until the flush, so a full disk can show only here, after every row
// seemed to be written.
void finish(std::ostream& out)
{
    ensureWritten(out);
    out.flush();
    ensureWritten(out);
}

} // namespace

void exportText(paradox::Table& table, TextFormat format, std::ostream& out)
{
    exportText(table, TextStyle{format, ',', TextEncoding::Utf8}, out);
}

namespace {

void writeStyledRow(std::ostream& out, const std::vector<std::string>& cells, const TextStyle& style)
{
    if (style.format == TextFormat::Csv)
        writeCsvRow(out, cells, style.separator);
    else
        writeRow(out, cells, TextFormat::Tsv);
}

// The first cell of CELLS that Windows-1252 cannot hold, as "field Note holds "…", and Windows-1252 has no
// 'ā'"; empty when it holds them all.
std::optional<Text> windows1252Trouble(const std::vector<std::string>& cells, const std::vector<paradox::Field>& fields)
{
    // Only the success of the conversion matters here; the converted text is thrown away.
    std::string converted;
    std::string bad;
    // CELLS must be in field order, as the position of a cell picks the field name for the
    // message. The text returned is a fragment that the caller completes, as in "record 3, field
    // Note holds ...".
    for (std::size_t f = 0; f < cells.size(); ++f) {
        if (!utf8ToWindows1252(cells[f], converted, &bad))
            return Text(PENNADEX_TEXT("contacts", "field %1 holds %2, and Windows-1252 has no '%3'"),
                        {fields[f].name, quotedForMessage(cells[f]), bad});
    }
    return std::nullopt;
}

} // namespace

void exportText(paradox::Table& table, const TextStyle& style, std::ostream& out)
{
    const std::vector<paradox::Field>& fields = table.fields();
    const bool windows1252 = style.encoding == TextEncoding::Windows1252;
    if (windows1252) {
        // Checked in full first, so that an export that cannot be written writes nothing at all.
        if (const std::optional<Text> trouble = windows1252Trouble(headerCells(fields), fields))
            throw ContactsError(
                Text(PENNADEX_TEXT("contacts", "Cannot export as Windows-1252: the header's %1."), {*trouble}));
        std::size_t number = 0;
        for (auto row = table.first(); row; row = table.next(*row)) {
            ++number;
            const std::optional<Text> trouble
                = windows1252Trouble(recordCells(table.values(table.record(*row)), fields), fields);
            if (trouble)
                throw ContactsError(Text(PENNADEX_TEXT("contacts",
                                                       "Cannot export as Windows-1252: record %1, %2. Nothing was "
                                                       "exported; export it as UTF-8 instead."),
                                         {std::to_string(number), *trouble}));
        }
    }
    // Goes out ahead of the header row. A failure here stays set in the stream and is caught by
    // the check after that row.
    if (style.encoding == TextEncoding::Utf8WithByteOrderMark)
        out << "\xEF\xBB\xBF";
    std::ostringstream line;
    std::string converted;
    const auto write = [&](const std::vector<std::string>& cells) {
        if (!windows1252) {
            writeStyledRow(out, cells, style);
        } else {
            // The row is laid out in UTF-8 first and converted as a whole. Without emptying the
            // buffer, each row would repeat all those before it.
            line.str({});
            writeStyledRow(line, cells, style);
            std::string bad;
            if (!utf8ToWindows1252(line.str(), converted, &bad)) // changed since the check
                throw ContactsError(
                    Text(PENNADEX_TEXT("contacts", "Cannot export as Windows-1252: Windows-1252 has no '%1'."), {bad}));
            out << converted;
        }
        ensureWritten(out);
    };
    write(headerCells(fields));
    for (auto row = table.first(); row; row = table.next(*row))
        write(recordCells(table.values(table.record(*row)), fields));
    finish(out);
}

void exportForSpreadsheet(paradox::Table& table, std::ostream& out)
{
    exportText(table, spreadsheetStyle, out);
}

void exportVCards(paradox::Table& table,
                  VCardVersion version,
                  std::ostream& out,
                  const std::function<void(const Text&)>& warning,
                  const std::function<std::string(const ContactFields&)>& uidFor)
{
    const std::vector<paradox::Field>& fields = table.fields();
    // For each contact part, the position of its field in the table, or a negative number when the
    // table has none.
    std::array<int, ContactFieldCount> fieldOf{};
    bool any = false;
    for (int part = 0; part < ContactFieldCount; ++part) {
        fieldOf[part] = table.findField(contactFieldName(part));
        any = any || fieldOf[part] >= 0;
    }
    if (!any)
        throw ContactsError(Text(PENNADEX_TEXT("contacts",
                                               "A vCard holds the contact fields (Nome, Cognome, Telefono, "
                                               "TelefonoCell, TelefonoAltro, e-mail, Note); %1 has none of them."),
                                 {table.path().string()}));
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // With Nome at position 0 and an unrelated field at 1, no entry equals 1, so that field is
        // warned about. Negative entries never match a position.
        if (std::find(fieldOf.begin(), fieldOf.end(), static_cast<int>(f)) == fieldOf.end())
            warning(Text(PENNADEX_TEXT("contacts", "field %1 has no place in a vCard and is not exported"),
                         {fields[f].name}));
    }
    for (auto row = table.first(); row; row = table.next(*row)) {
        const std::vector<paradox::Value> values = table.values(table.record(*row));
        ContactFields contact;
        for (int part = 0; part < ContactFieldCount; ++part) {
            if (fieldOf[part] >= 0)
                contact[part] = paradox::formatValue(values[fieldOf[part]], fields[fieldOf[part]]);
        }
        // An empty std::function throws when called, hence the test; the card then gets an empty
        // UID.
        writeVCard(out, contact, version, uidFor ? uidFor(contact) : std::string());
        ensureWritten(out);
    }
    finish(out);
}

} // namespace contacts

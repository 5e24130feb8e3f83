// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting records as CSV, TSV or vCards.
#include "contacts/Export.h"
#include "contacts/Error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace contacts {

// Writes a table's records to a stream as text rows or as cards. Both exporters walk the table
// with first() and next(), turn values into text with paradox::formatValue(), and check the stream
// after each record, so that a failed write ends the export with ContactsError. Header and record
// cells follow the table's field order, which lines them up in columns; the import also uses them
// to hash and compare records.
std::vector<std::string> headerCells(const std::vector<paradox::Field>& fields)
{
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (const paradox::Field& field : fields)
        cells.push_back(field.name);
    return cells;
}

// VALUES must hold an entry for each field, in the same order, as the index is not checked.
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
    // Saved first, because building the message could itself change errno; when it is 0 the
    // message gives no reason.
    const int error = errno;
    throw ContactsError(std::string("Cannot write the export") + (error ? ": " + std::string(std::strerror(error)) : "")
                        + ".");
}

void finish(std::ostream& out)
{
    // Buffered bytes may reach the file only on the flush, so a full disk can show up after the
    // last record was accepted; hence the second check.
    ensureWritten(out);
    out.flush();
    ensureWritten(out);
}

} // namespace

void exportText(paradox::Table& table, TextFormat format, std::ostream& out)
{
    const std::vector<paradox::Field>& fields = table.fields();
    writeRow(out, headerCells(fields), format);
    ensureWritten(out);
    for (auto row = table.first(); row; row = table.next(*row)) {
        const std::vector<paradox::Value> values = table.values(table.record(*row));
        writeRow(out, recordCells(values, fields), format);
        ensureWritten(out);
    }
    finish(out);
}

void exportVCards(paradox::Table& table,
                  VCardVersion version,
                  std::ostream& out,
                  const std::function<void(const std::string&)>& warning,
                  const std::function<std::string(const ContactFields&)>& uidFor)
{
    const std::vector<paradox::Field>& fields = table.fields();
    // For each contact part, the index of its table field, or a negative number when the table has
    // none; worked out once, before the records are read.
    std::array<int, ContactFieldCount> fieldOf{};
    bool any = false;
    for (int part = 0; part < ContactFieldCount; ++part) {
        fieldOf[part] = table.findField(contactFieldName(part));
        any = any || fieldOf[part] >= 0;
    }
    if (!any)
        throw ContactsError("A vCard holds the contact fields (Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, "
                            "e-mail, Note); "
                            + table.path().string() + " has none of them.");
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // Runs before the first record, so the warning comes once per field rather than once per
        // record.
        if (std::find(fieldOf.begin(), fieldOf.end(), static_cast<int>(f)) == fieldOf.end())
            warning("field " + fields[f].name + " has no place in a vCard and is not exported");
    }
    for (auto row = table.first(); row; row = table.next(*row)) {
        const std::vector<paradox::Value> values = table.values(table.record(*row));
        ContactFields contact;
        for (int part = 0; part < ContactFieldCount; ++part) {
            // A part without a field stays empty in the card.
            if (fieldOf[part] >= 0)
                contact[part] = paradox::formatValue(values[fieldOf[part]], fields[fieldOf[part]]);
        }
        // Calling an empty std::function would throw, so without UIDFOR the card gets an empty
        // UID.
        writeVCard(out, contact, version, uidFor ? uidFor(contact) : std::string());
        ensureWritten(out);
    }
    finish(out);
}

} // namespace contacts

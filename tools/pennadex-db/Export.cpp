// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db export: every record as CSV or TSV in UTF-8.
#include "tools/pennadex-db/Export.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/VCard.h"

#include "paradox/Table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

namespace pennadexdb {

std::vector<std::string> headerCells(const std::vector<paradox::Field>& fields)
{
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (const paradox::Field& field : fields)
        cells.push_back(field.name);
    return cells;
}

std::vector<std::string> recordCells(const std::vector<paradox::Value>& values,
                                     const std::vector<paradox::Field>& fields)
{
    std::vector<std::string> cells;
    cells.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        cells.push_back(paradox::formatValue(values[i], fields[i]));
    return cells;
}

TextFormat parseFormatOption(const std::string& value)
{
    if (value == "csv")
        return TextFormat::Csv;
    if (value == "tsv")
        return TextFormat::Tsv;
    throw UsageError("--format must be csv or tsv, not '" + value + "'");
}

namespace {

// Throws when OUT has failed a write or a flush (a full disk, a closed pipe), so that an export cut short never ends
// as if it had succeeded. Called right after each write, while errno still tells why.
void ensureWritten(std::ostream& out)
{
    if (out)
        return;
    const int error = errno;
    throw Failure(std::string("Cannot write the export") + (error ? ": " + std::string(std::strerror(error)) : "")
                  + ".");
}

void finish(std::ostream& out)
{
    ensureWritten(out);
    out.flush();
    ensureWritten(out);
}

// Every record as a vCard. Only the contact fields have a place in a card; the table's other fields are named in a
// warning.
void writeVCards(paradox::Table& table, VCardVersion version, Streams io)
{
    const std::vector<paradox::Field>& fields = table.fields();
    std::array<int, ContactFieldCount> fieldOf{};
    bool any = false;
    for (int part = 0; part < ContactFieldCount; ++part) {
        fieldOf[part] = table.findField(contactFieldName(part));
        any = any || fieldOf[part] >= 0;
    }
    if (!any)
        throw Failure("A vCard holds the contact fields (Nome, Cognome, Telefono, TelefonoCell, TelefonoAltro, "
                      "e-mail, Note); "
                      + table.path().string() + " has none of them.");
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (std::find(fieldOf.begin(), fieldOf.end(), static_cast<int>(f)) == fieldOf.end())
            io.err << "warning: field " << fields[f].name << " has no place in a vCard and is not exported\n";
    }
    for (auto row = table.first(); row; row = table.next(*row)) {
        const std::vector<paradox::Value> values = table.values(table.record(*row));
        ContactFields contact;
        for (int part = 0; part < ContactFieldCount; ++part) {
            if (fieldOf[part] >= 0)
                contact[part] = paradox::formatValue(values[fieldOf[part]], fields[fieldOf[part]]);
        }
        writeVCard(io.out, contact, version);
        ensureWritten(io.out);
    }
}

} // namespace

int exportCommand(const Args& args, Streams io)
{
    TextFormat format = TextFormat::Csv;
    std::optional<VCardVersion> vcard;
    const auto takeFormat = [&](const std::string& value) {
        vcard.reset();
        if (value == "vcard" || value == "vcard3")
            vcard = VCardVersion::V30;
        else if (value == "vcard4")
            vcard = VCardVersion::V40;
        else if (value == "csv" || value == "tsv")
            format = parseFormatOption(value);
        else
            throw UsageError("--format must be csv, tsv, vcard (3.0) or vcard4, not '" + value + "'");
    };
    const CommandLine line("export", args);
    if (const std::optional<std::string> value = line.value("--format"))
        takeFormat(*value);
    if (line.arguments().empty())
        throw UsageError("export needs a table");
    if (line.arguments().size() > 1)
        throw UsageError("export takes one table, not also '" + line.arguments()[1] + "'");
    const std::string& path = line.arguments()[0];

    paradox::OpenOptions options;
    options.readOnly = true;
    const auto table = openTable(path, options, io);
    if (vcard) {
        writeVCards(*table, *vcard, io);
        finish(io.out);
        return ExitOk;
    }
    const std::vector<paradox::Field>& fields = table->fields();
    writeRow(io.out, headerCells(fields), format);
    ensureWritten(io.out);
    for (auto row = table->first(); row; row = table->next(*row)) {
        const std::vector<paradox::Value> values = table->values(table->record(*row));
        writeRow(io.out, recordCells(values, fields), format);
        ensureWritten(io.out);
    }
    finish(io.out);
    return ExitOk;
}

} // namespace pennadexdb

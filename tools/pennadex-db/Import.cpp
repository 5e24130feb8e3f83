// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db import: appends the contacts of a CSV, TSV or vCard file, all of them or none.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

#include "contacts/Error.h"
#include "contacts/Import.h"
#include "contacts/TextTable.h"

#include "paradox/Table.h"

#include <optional>
#include <ostream>

namespace pennadexdb {

namespace {

// Carries an import from the command line to a one-line count. parseOptions gathers the options
// and the two arguments into one Options value; importCommand then sets up the source file, opens
// the table and hands both to contacts::importContacts, which reports back through Report while it
// runs. A dry run takes the same path with the table opened read-only. Mistakes in usage leave as
// UsageError, and columns that match no field as Failure.
struct Options
{
    std::string table;
    std::string file;
    // Empty when --format was not given; ImportFile receives it in that state too.
    std::optional<contacts::FileFormat> format;
    contacts::ImportOptions import;
};

void addMapEntry(Options& options, const std::string& entry)
{
    // The last '=' divides the entry, so a column title may contain one but a field name may not:
    // 'Phone=Home=Tel' splits at index 10 into column 'Phone=Home' and field 'Tel'. Both sides
    // must be non-empty, which refuses '=Tel' and 'Phone='.
    const auto equals = entry.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size())
        throw UsageError("--map needs COLUMN=FIELD, not '" + entry + "'");
    options.import.map.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
}

Options parseOptions(const Args& args)
{
    Options options;
    const CommandLine line("import", args);
    if (const std::optional<std::string> format = line.value("--format")) {
        if (*format == "csv")
            options.format = contacts::FileFormat::Csv;
        else if (*format == "tsv")
            options.format = contacts::FileFormat::Tsv;
        else if (*format == "vcard")
            options.format = contacts::FileFormat::VCard;
        else
            throw UsageError("import: --format must be csv, tsv or vcard, not '" + *format + "'");
    }
    // Unlike --format, where the last value wins, each --map given adds an entry, in command-line
    // order.
    for (const std::string& entry : line.values("--map"))
        addMapEntry(options, entry);
    options.import.strict = line.has("--strict");
    options.import.dryRun = line.has("--dry-run");
    options.import.skipDuplicates = line.has("--skip-duplicates");
    const std::vector<std::string>& positional = line.arguments();
    if (positional.size() != 2)
        throw UsageError("import needs a table and a file");
    options.table = positional[0];
    options.file = positional[1];
    return options;
}

// Warnings go to the error stream as they come; a dry run's records to the output as CSV.
class Report : public contacts::ImportReport
{
public:
    explicit Report(Streams io)
        : m_io(io)
    { }
    void warning(const contacts::Text& place, const contacts::Text& text) override
    {
        m_io.err << "warning: " << place.english() << ": " << text.english() << '\n';
    }
    void wouldAdd(const std::vector<std::string>& cells) override
    {
        // Rows are printed as CSV whatever the format of the imported file.
        contacts::writeRow(m_io.out, cells, contacts::TextFormat::Csv);
    }

private:
    Streams m_io;
};

} // namespace

int importCommand(const Args& args, Streams io)
{
    const Options options = parseOptions(args);
    // Created before the table is opened, so --map with a vCard is refused before any password
    // prompt, even when --format was left out.
    const contacts::ImportFile file(options.file, options.format);
    if (file.isVCard() && !options.import.map.empty())
        throw UsageError("--map is for CSV and TSV files; a vCard's properties go to the contact fields");

    paradox::OpenOptions openOptions;
    openOptions.readOnly = options.import.dryRun;
    const auto table = openTable(options.table, openOptions, io);
    // Skipped for a dry run, which has just opened the table read-only and needs no write access.
    if (!options.import.dryRun)
        requireWritable(*table, options.table);

    Report report(io);
    contacts::ImportResult result;
    // A bad --map is a mistake on the command line and becomes a usage error; unknown columns come
    // from the file, so that message gains a hint about --map instead.
    try {
        result = contacts::importContacts(*table, file, options.import, report);
    } catch (const contacts::ColumnMapError& e) {
        throw UsageError(e.what());
    } catch (const contacts::UnknownColumnsError& e) {
        throw Failure(
            std::string(e.what())
            + "\nTo read a column into a field, give --map COLUMN=FIELD for it; see pennadex-db import --help.");
    }
    const std::string count = std::to_string(result.added) + (result.added == 1 ? " record" : " records");
    // Empty when nothing was skipped, so the sentence closes up around it. With 3 added and 1
    // skipped, a real run ends in '3 records into TABLE (1 duplicate skipped).'
    const std::string skippedNote = result.skipped == 0
        ? std::string()
        : " (" + std::to_string(result.skipped) + (result.skipped == 1 ? " duplicate" : " duplicates") + " skipped)";

    // The count goes where the warnings went, so that standard output holds records only: a dry run's, or none.
    io.out.flush();
    if (options.import.dryRun)
        io.err << "Dry run: " << count << " would be imported into " << options.table << skippedNote
               << "; nothing was written.\n";
    else
        io.err << "Imported " << count << " into " << options.table << skippedNote << ".\n";
    return ExitOk;
}

} // namespace pennadexdb

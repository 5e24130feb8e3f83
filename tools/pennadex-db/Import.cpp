// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db import: appends the contacts of a CSV, TSV or vCard file, all of them or none.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/CsvContacts.h"
#include "tools/pennadex-db/Encoding.h"
#include "tools/pennadex-db/Export.h"
#include "tools/pennadex-db/TextTable.h"
#include "tools/pennadex-db/VCard.h"

#include "paradox/Table.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <unordered_map>

namespace pennadexdb {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Failure("Cannot open " + path + " for reading.");
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw Failure("Cannot read " + path + ".");
    return text.str();
}

// One record to add, as the file gives it.
struct Incoming
{
    std::string place; // "line 4", "card 2 (line 9)"
    std::vector<std::string> texts; // one per table field; "" is blank
    std::vector<std::string> warnings; // what found no place, without the place
    bool exact = false; // a value too long for its field is an error rather than cut with a warning
};

struct Options
{
    std::string table;
    std::string file;
    std::optional<std::string> format; // csv, tsv, vcard
    ColumnMap map;
    bool strict = false;
    bool dryRun = false;
    bool skipDuplicates = false;
};

void addMapEntry(Options& options, const std::string& entry)
{
    const auto equals = entry.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size())
        throw UsageError("--map needs COLUMN=FIELD, not '" + entry + "'");
    options.map.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
}

Options parseOptions(const Args& args)
{
    Options options;
    const CommandLine line("import", args);
    options.format = line.value("--format");
    for (const std::string& entry : line.values("--map"))
        addMapEntry(options, entry);
    options.strict = line.has("--strict");
    options.dryRun = line.has("--dry-run");
    options.skipDuplicates = line.has("--skip-duplicates");
    const std::vector<std::string>& positional = line.arguments();
    if (positional.size() != 2)
        throw UsageError("import needs a table and a file");
    options.table = positional[0];
    options.file = positional[1];
    if (options.format && *options.format != "csv" && *options.format != "tsv" && *options.format != "vcard")
        throw UsageError("import: --format must be csv, tsv or vcard, not '" + *options.format + "'");
    return options;
}

bool isVCardFile(const Options& options, std::string_view bytes)
{
    if (options.format)
        return *options.format == "vcard";
    std::string extension = std::filesystem::path(options.file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension == ".vcf" || extension == ".vcard" || looksLikeVCard(bytes);
}

std::vector<Incoming> readCards(std::string_view bytes, const paradox::Table& table)
{
    const std::vector<paradox::Field>& fields = table.fields();
    std::vector<Incoming> incoming;
    for (CardContact& card : readVCards(bytes)) {
        Incoming record;
        record.place = "card " + std::to_string(card.number) + " (line " + std::to_string(card.line) + ")";
        record.texts.resize(fields.size());
        record.warnings = std::move(card.warnings);
        for (int part = 0; part < ContactFieldCount; ++part) {
            if (card.fields[part].empty())
                continue;
            const int field = table.findField(contactFieldName(part));
            if (field < 0)
                throw Failure(record.place + ": the table has no field named '" + contactFieldName(part) + "' for "
                              + quotedForMessage(card.fields[part]));
            record.texts[field] = card.fields[part];
        }
        incoming.push_back(std::move(record));
    }
    return incoming;
}

std::vector<Incoming>
readTextRows(const Options& options, std::string_view bytes, const std::vector<paradox::Field>& fields)
{
    const std::string text = fileTextToUtf8(bytes);
    const TextFormat format = options.format ? (*options.format == "tsv" ? TextFormat::Tsv : TextFormat::Csv)
                                             : detectFormat(options.file, text);
    const std::vector<TextRow> rows = readRows(text, format);
    if (rows.empty())
        throw Failure(options.file + " has no header row naming the fields.");
    const CsvColumns columns(rows.front(), fields, options.map);
    std::vector<Incoming> incoming;
    incoming.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        Incoming record;
        record.place = "line " + std::to_string(rows[r].line);
        record.texts = columns.read(rows[r], record.warnings);
        record.exact = columns.namesFieldsOnly();
        incoming.push_back(std::move(record));
    }
    return incoming;
}

// The longest start of TEXT, cut between characters, whose stored form fits in WIDTH bytes.
std::string cutToFit(const std::string& text, int width, const paradox::Table& table)
{
    std::size_t end = 0;
    std::string stored;
    for (std::size_t next = 0; next < text.size();) {
        ++next;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        if (!table.tryEncode(std::string_view(text).substr(0, next), stored) || static_cast<int>(stored.size()) > width)
            break;
        end = next;
    }
    return text.substr(0, end);
}

std::uint64_t cellsHash(const std::vector<std::string>& cells)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::string& cell : cells) {
        for (const char c : cell) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        hash ^= 0x1F; // a cell's end, so that "a" "bc" and "ab" "c" differ
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Parses and encodes one record the way the engine will store it, so that a record that does not fit is refused
// before anything is written. A value too long for its field is an error for an exact record; otherwise it is cut
// to the field's width with a warning.
std::vector<paradox::Value> recordValues(Incoming& record, paradox::Table& table)
{
    const std::vector<paradox::Field>& fields = table.fields();
    std::vector<paradox::Value> values(fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const paradox::Field& field = fields[f];
        const std::string where = record.place + ", field " + field.name + ": ";
        std::string& text = record.texts[f];
        if (text.empty()) {
            if (field.required && field.type != paradox::FieldType::AutoInc)
                throw Failure(where + "a value is required");
            continue;
        }
        try {
            values[f] = paradox::parseValue(text, field);
        } catch (const std::exception& e) {
            throw Failure(where + e.what());
        }
        const auto* textValue = std::get_if<std::string>(&values[f]);
        if (!textValue)
            continue;
        std::string stored;
        if (!table.tryEncode(*textValue, stored)) {
            try {
                table.encode(*textValue); // throws the engine's message naming the character
            } catch (const std::exception& e) {
                throw Failure(where + e.what());
            }
            throw Failure(where + "the text cannot be stored in code page " + std::to_string(table.info().codePage));
        }
        if (field.type != paradox::FieldType::Alpha || static_cast<int>(stored.size()) <= field.size)
            continue;
        if (record.exact)
            throw Failure(where + "the text is " + std::to_string(stored.size()) + " characters long, the field holds "
                          + std::to_string(field.size));
        const std::string cut = cutToFit(*textValue, field.size, table);
        record.warnings.push_back(field.name + " is " + std::to_string(utf8Length(*textValue))
                                  + " characters long and the field holds " + std::to_string(field.size) + "; \""
                                  + std::string(std::string_view(*textValue).substr(cut.size())) + "\" is cut off");
        values[f] = cut;
        text = cut;
    }
    return values;
}

} // namespace

int importCommand(const Args& args, Streams io)
{
    const Options options = parseOptions(args);
    const std::string bytes = readFile(options.file);
    const bool vcard = isVCardFile(options, bytes);
    if (vcard && !options.map.empty())
        throw UsageError("--map is for CSV and TSV files; a vCard's properties go to the contact fields");

    paradox::OpenOptions openOptions;
    openOptions.readOnly = options.dryRun;
    const auto table = openTable(options.table, openOptions, io);
    if (table->isReadOnly() && !options.dryRun)
        throw Failure("Table is read only.\n" + options.table);
    const std::vector<paradox::Field>& fields = table->fields();

    std::vector<Incoming> incoming = vcard ? readCards(bytes, *table) : readTextRows(options, bytes, fields);
    std::vector<std::vector<paradox::Value>> records;
    records.reserve(incoming.size());
    for (Incoming& record : incoming) {
        records.push_back(recordValues(record, *table));
        record.texts = {}; // the values hold them from here on
    }

    if (options.strict) {
        std::string problems;
        for (const Incoming& record : incoming) {
            for (const std::string& warning : record.warnings)
                problems += record.place + ": " + warning + "\n";
        }
        if (!problems.empty())
            throw Failure(problems + "Nothing was imported (--strict).");
    }

    // Records equal to a contact already in the table, or to an earlier one of the file. The file's records are
    // known by a hash of their text, compared in full where hashes meet; the table is read through once.
    std::unordered_multimap<std::uint64_t, std::size_t> byHash; // a record's hash -> the records of the file with it
    byHash.reserve(records.size());
    std::vector<std::size_t> firstWith(records.size()); // the first record of the file equal to each
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::vector<std::string> cells = recordCells(records[r], fields);
        const std::uint64_t hash = cellsHash(cells);
        firstWith[r] = r;
        for (auto [at, end] = byHash.equal_range(hash); at != end; ++at)
            if (recordCells(records[at->second], fields) == cells) {
                firstWith[r] = at->second;
                break;
            }
        if (firstWith[r] == r)
            byHash.emplace(hash, r);
    }
    std::vector<bool> inTable(records.size(), false); // by the first record of the file with that text
    if (!records.empty()) {
        for (auto row = table->first(); row; row = table->next(*row)) {
            const std::vector<std::string> cells = recordCells(table->values(table->record(*row)), fields);
            for (auto [at, end] = byHash.equal_range(cellsHash(cells)); at != end; ++at)
                if (recordCells(records[at->second], fields) == cells)
                    inTable[at->second] = true;
        }
    }
    std::vector<bool> adds(records.size(), true);
    std::size_t skipped = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::size_t first = firstWith[r];
        std::string warning;
        if (inTable[first])
            warning = "the same as a contact already in the table";
        else if (first != r)
            warning = "the same as " + incoming[first].place;
        else
            continue;
        if (options.skipDuplicates) {
            adds[r] = false;
            ++skipped;
            warning += "; skipped";
        } else {
            warning += "; imported all the same (--skip-duplicates leaves it out)";
        }
        incoming[r].warnings.push_back(warning);
    }
    for (const Incoming& record : incoming) {
        for (const std::string& warning : record.warnings)
            io.err << "warning: " << record.place << ": " << warning << '\n';
    }
    const std::size_t adding = records.size() - skipped;
    const std::string count = std::to_string(adding) + (adding == 1 ? " record" : " records");
    const std::string skippedNote = skipped == 0
        ? std::string()
        : " (" + std::to_string(skipped) + (skipped == 1 ? " duplicate" : " duplicates") + " skipped)";

    if (options.dryRun) {
        writeRow(io.out, headerCells(fields), TextFormat::Csv);
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (adds[r])
                writeRow(io.out, recordCells(records[r], fields), TextFormat::Csv);
        }
        io.out.flush();
        io.err << "Dry run: " << count << " would be imported into " << options.table << skippedNote
               << "; nothing was written.\n";
        return ExitOk;
    }

    // One transaction: every record or, whatever stops it (an error, a full disk, the process ended), none.
    paradox::Table::Transaction transaction = table->begin();
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (!adds[r])
            continue;
        try {
            transaction.insert(records[r]);
        } catch (const std::exception& e) {
            throw Failure(incoming[r].place + ": " + e.what() + "\nNothing was imported.");
        }
    }
    try {
        transaction.commit();
    } catch (const std::exception& e) {
        throw Failure(std::string(e.what()) + "\nNothing was imported.");
    }
    io.out << "Imported " << count << " into " << options.table << skippedNote << ".\n";
    return ExitOk;
}

} // namespace pennadexdb

// SPDX-License-Identifier: GPL-3.0-or-later
// Importing contacts: the file read twice, checked in full before anything is written, then one transaction.
#include "contacts/Import.h"
#include "contacts/Encoding.h"
#include "contacts/Error.h"
#include "contacts/Export.h"
#include "contacts/TextTable.h"
#include "contacts/VCard.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace contacts {

namespace {

std::ifstream openFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot open %1 for reading."), {path}));
    return file;
}

std::string readFile(const std::string& path)
{
    std::ifstream file = openFile(path);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot read %1."), {path}));
    return text.str();
}

// The first bytes of a file, enough to tell its format.
std::string readStart(const std::string& path)
{
    std::ifstream file = openFile(path);
    std::string start(64 * 1024, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    if (file.bad())
        throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot read %1."), {path}));
    start.resize(static_cast<std::size_t>(file.gcount()));
    return start;
}

// One record to add, as the file gives it.
struct Incoming
{
    Text place; // "line 4", "card 2 (line 9)"
    std::vector<std::string> texts; // one per table field; "" is blank
    std::vector<Text> warnings; // what found no place, without the place
    bool exact = false; // a value too long for its field is an error rather than cut with a warning
};

// The records of the import file, read as many times as the import needs: once to check them all and find the
// duplicates, once more to write them.
class Source
{
public:
    virtual ~Source() = default;
    virtual void rewind() = 0;
    // The next record; false at the end.
    virtual bool next(Incoming& record) = 0;
};

// A vCard file, read whole: its cards are parsed once and kept.
class CardSource : public Source
{
public:
    CardSource(const std::string& path, const paradox::Table& table)
    {
        const std::vector<paradox::Field>& fields = table.fields();
        for (CardContact& card : readVCards(readFile(path))) {
            Incoming record;
            record.place = Text(PENNADEX_TEXT("contacts", "card %1 (line %2)"),
                                {std::to_string(card.number), std::to_string(card.line)});
            record.texts.resize(fields.size());
            record.warnings = std::move(card.warnings);
            for (int part = 0; part < ContactFieldCount; ++part) {
                if (card.fields[part].empty())
                    continue;
                const int field = table.findField(contactFieldName(part));
                if (field < 0)
                    throw ContactsError(record.place,
                                        Text(PENNADEX_TEXT("contacts", "the table has no field named '%1' for %2"),
                                             {contactFieldName(part), quotedForMessage(card.fields[part])}));
                record.texts[field] = card.fields[part];
            }
            m_cards.push_back(std::move(record));
        }
    }
    void rewind() override { m_next = 0; }
    bool next(Incoming& record) override
    {
        if (m_next == m_cards.size())
            return false;
        record = m_cards[m_next++];
        return true;
    }

private:
    std::vector<Incoming> m_cards;
    std::size_t m_next = 0;
};

// A CSV or TSV file, read a piece at a time each time through.
class TextSource : public Source
{
public:
    TextSource(const ImportFile& file, const ColumnMap& map, const std::vector<paradox::Field>& fields)
        : m_path(file.path())
    {
        const std::string_view start = file.start();
        const bool byteOrderMark = start.starts_with("\xEF\xBB\xBF");
        m_format = file.format() ? (*file.format() == FileFormat::Tsv ? TextFormat::Tsv : TextFormat::Csv)
                                 : detectFormat(m_path, start.substr(byteOrderMark ? 3 : 0));
        // A CSV file may come with semicolons or tabs between its cells, as spreadsheets save it.
        if (m_format == TextFormat::Csv)
            m_separator = detectSeparator(start);
        if (!byteOrderMark) {
            std::ifstream bytes = openFile(m_path);
            m_windows1252 = !isUtf8(bytes);
            if (bytes.bad())
                throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot read %1."), {m_path}));
        }
        rewind();
        TextRow header;
        if (!m_reader->next(header)
            || std::all_of(header.cells.begin(), header.cells.end(), [](const std::string& cell) {
                   return cell.find_first_not_of(" \t") == std::string::npos;
               }))
            throw ContactsError(Text(PENNADEX_TEXT("contacts", "%1 has no header row naming the fields."), {m_path}));
        m_columns.emplace(header, fields, map);
    }
    void rewind() override
    {
        m_reader.reset();
        m_file = openFile(m_path);
        m_reader.emplace(m_file, m_format, m_separator, m_windows1252);
        if (m_columns) {
            TextRow header;
            m_reader->next(header);
        }
    }
    bool next(Incoming& record) override
    {
        if (!m_reader->next(m_row)) {
            if (m_file.bad())
                throw ContactsError(Text(PENNADEX_TEXT("contacts", "Cannot read %1."), {m_path}));
            return false;
        }
        record.place = lineText(m_row.line);
        record.warnings.clear();
        record.texts = m_columns->read(m_row, record.warnings);
        record.exact = m_columns->namesFieldsOnly();
        return true;
    }

private:
    std::string m_path;
    TextFormat m_format = TextFormat::Csv;
    char m_separator = ',';
    bool m_windows1252 = false;
    std::ifstream m_file;
    std::optional<RowReader> m_reader;
    std::optional<CsvColumns> m_columns;
    TextRow m_row;
};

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
        const Text where(PENNADEX_TEXT("contacts", "%1, field %2"), {record.place, field.name});
        std::string& text = record.texts[f];
        if (text.empty()) {
            if (field.required && field.type != paradox::FieldType::AutoInc)
                throw ContactsError(where, Text(PENNADEX_TEXT("contacts", "a value is required")));
            continue;
        }
        try {
            values[f] = paradox::parseValue(text, field);
        } catch (const std::exception& e) {
            throw ContactsError(where, Text::of(e));
        }
        const auto* textValue = std::get_if<std::string>(&values[f]);
        if (!textValue)
            continue;
        std::string stored;
        if (!table.tryEncode(*textValue, stored)) {
            try {
                table.encode(*textValue); // throws the engine's message naming the character
            } catch (const std::exception& e) {
                throw ContactsError(where, Text::of(e));
            }
            throw ContactsError(where,
                                Text(PENNADEX_TEXT("contacts", "the text cannot be stored in code page %1"),
                                     {std::to_string(table.info().codePage)}));
        }
        if (field.type != paradox::FieldType::Alpha || static_cast<int>(stored.size()) <= field.size)
            continue;
        if (record.exact)
            throw ContactsError(where,
                                Text(PENNADEX_TEXT("contacts", "the text is %1 characters long, the field holds %2"),
                                     {std::to_string(stored.size()), std::to_string(field.size)}));
        const std::string cut = cutToFit(*textValue, field.size, table);
        record.warnings.push_back(
            Text(PENNADEX_TEXT("contacts", "%1 is %2 characters long and the field holds %3; \"%4\" is cut off"),
                 {field.name,
                  std::to_string(utf8Length(*textValue)),
                  std::to_string(field.size),
                  std::string(std::string_view(*textValue).substr(cut.size()))}));
        values[f] = cut;
        text = cut;
    }
    return values;
}

} // namespace

ImportFile::ImportFile(std::string path, std::optional<FileFormat> format)
    : m_path(std::move(path))
    , m_format(format)
    , m_start(readStart(m_path))
{
    if (m_format) {
        m_vcard = *m_format == FileFormat::VCard;
        return;
    }
    const std::string extension = asciiLower(std::filesystem::path(m_path).extension().string());
    m_vcard = extension == ".vcf" || extension == ".vcard" || looksLikeVCard(m_start);
}

namespace {

ImportResult
importFrom(paradox::Table& table, const ImportFile& file, const ImportOptions& options, ImportReport& report)
{
    const std::vector<paradox::Field>& fields = table.fields();
    std::unique_ptr<Source> source;
    if (file.isVCard())
        source = std::make_unique<CardSource>(file.path(), table);
    else
        source = std::make_unique<TextSource>(file, options.map, fields);
    // First time through: every record is parsed and encoded the way the engine will store it, so that a record
    // that does not fit is refused before anything is written, and only a hash of each is kept.
    Incoming record;
    std::vector<std::uint64_t> hashes;
    std::vector<Text> problems; // --strict
    std::size_t number = 0;
    while (source->next(record)) {
        if (options.progress)
            options.progress(++number);
        const std::vector<paradox::Value> values = recordValues(record, table);
        hashes.push_back(cellsHash(recordCells(values, fields)));
        if (options.strict) {
            for (const Text& warning : record.warnings)
                problems.push_back(Text(PENNADEX_TEXT("contacts", "%1: %2"), {record.place, warning}));
        }
    }
    if (!problems.empty()) {
        problems.push_back(Text(PENNADEX_TEXT("contacts", "Nothing was imported (--strict).")));
        throw ContactsError(Text::lines(std::move(problems)));
    }

    // Records equal to a contact already in the table, or to an earlier one of the file. Only records whose hash
    // meets another's can be equal; their text is kept, and compared in full, for those alone. The table is read
    // through once.
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::uint64_t> repeated; // hashes that more than one record of the file has
    for (std::size_t r = 1; r < hashes.size(); ++r) {
        if (hashes[r] == hashes[r - 1] && (repeated.empty() || repeated.back() != hashes[r]))
            repeated.push_back(hashes[r]);
    }
    std::unordered_map<std::uint64_t, std::vector<std::vector<std::string>>> inTable; // by hash
    if (!hashes.empty()) {
        for (auto row = table.first(); row; row = table.next(*row)) {
            std::vector<std::string> cells = recordCells(table.values(table.record(*row)), fields);
            const std::uint64_t hash = cellsHash(cells);
            if (std::binary_search(hashes.begin(), hashes.end(), hash))
                inTable[hash].push_back(std::move(cells));
        }
    }
    struct Earlier
    {
        std::vector<std::string> cells;
        Text place;
    };
    std::unordered_map<std::uint64_t, std::vector<Earlier>> earlier; // the first of the file's records with a text

    // Second time through: each record is written (or, for a dry run, shown) as it comes, with its warnings. One
    // transaction: every record or, whatever stops it (an error, a full disk, the process ended), none.
    std::optional<paradox::Table::Transaction> transaction;
    if (!options.dryRun)
        transaction.emplace(table.begin());
    else
        report.wouldAdd(headerCells(fields));
    std::size_t adding = 0;
    std::size_t skipped = 0;
    source->rewind();
    number = 0;
    while (source->next(record)) {
        if (options.progress)
            options.progress(++number);
        const std::vector<paradox::Value> values = recordValues(record, table);
        const std::vector<std::string> cells = recordCells(values, fields);
        const std::uint64_t hash = cellsHash(cells);
        std::optional<Text> duplicate;
        if (const auto found = inTable.find(hash); found != inTable.end()
            && std::find(found->second.begin(), found->second.end(), cells) != found->second.end())
            duplicate = Text(PENNADEX_TEXT("contacts", "the same as a contact already in the table"));
        else if (std::binary_search(repeated.begin(), repeated.end(), hash)) {
            std::vector<Earlier>& same = earlier[hash];
            const auto first = std::find_if(
                same.begin(), same.end(), [&cells](const Earlier& other) { return other.cells == cells; });
            if (first != same.end())
                duplicate = Text(PENNADEX_TEXT("contacts", "the same as %1"), {first->place});
            else
                same.push_back({cells, record.place});
        }
        const bool adds = !duplicate || !options.skipDuplicates;
        if (duplicate) {
            if (adds) {
                duplicate
                    = Text(PENNADEX_TEXT("contacts", "%1; imported all the same (--skip-duplicates leaves it out)"),
                           {*duplicate});
            } else {
                duplicate = Text(PENNADEX_TEXT("contacts", "%1; skipped"), {*duplicate});
                ++skipped;
            }
            record.warnings.push_back(*duplicate);
        }
        for (const Text& warning : record.warnings)
            report.warning(record.place, warning);
        if (!adds)
            continue;
        ++adding;
        if (options.dryRun) {
            report.wouldAdd(cells);
            continue;
        }
        try {
            transaction->insert(values);
        } catch (const std::exception& e) {
            throw ContactsError(record.place,
                                Text(PENNADEX_TEXT("contacts", "%1\nNothing was imported."), {Text::of(e)}));
        }
    }
    if (!options.dryRun) {
        if (options.beforeCommit)
            options.beforeCommit();
        try {
            transaction->commit();
        } catch (const std::exception& e) {
            throw ContactsError(Text(PENNADEX_TEXT("contacts", "%1\nNothing was imported."), {Text::of(e)}));
        }
    }
    return {adding, skipped};
}

} // namespace

ImportResult
importContacts(paradox::Table& table, const ImportFile& file, const ImportOptions& options, ImportReport& report)
{
    try {
        return importFrom(table, file, options, report);
    } catch (ContactsError& error) {
        // The windows name the file where it went wrong; the tool's user gave it.
        if (error.file().empty())
            error.setFile(file.path());
        throw;
    }
}

} // namespace contacts

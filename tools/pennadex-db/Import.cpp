// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db import: appends the rows of a CSV or TSV file, all of them or none.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/TextTable.h"

#include "paradox/Table.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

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

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string where(int line, const paradox::Field& field)
{
    return "line " + std::to_string(line) + ", field " + field.name + ": ";
}

// The column of each table field in the file, or -1 when the file has no such column (the field stays blank).
std::vector<int> mapColumns(const TextRow& header, const paradox::Table& table)
{
    const std::vector<paradox::Field>& fields = table.fields();
    std::vector<int> columnOf(fields.size(), -1);
    for (std::size_t column = 0; column < header.cells.size(); ++column) {
        const std::string& name = header.cells[column];
        int found = -1;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (sameName(fields[f].name, name))
                found = static_cast<int>(f);
        }
        if (found < 0)
            throw Failure("line " + std::to_string(header.line) + ": the table has no field named '" + name + "'");
        if (columnOf[found] >= 0)
            throw Failure("line " + std::to_string(header.line) + ": field " + fields[found].name
                          + " is named twice in the header");
        columnOf[found] = static_cast<int>(column);
    }
    return columnOf;
}

// Parses and encodes one row the way the engine will store it, so that a row that does not fit is refused before
// anything is written.
std::vector<paradox::Value>
rowValues(const TextRow& row, const std::vector<int>& columnOf, paradox::Table& table, std::size_t columns)
{
    const std::vector<paradox::Field>& fields = table.fields();
    if (row.cells.size() != columns)
        throw Failure("line " + std::to_string(row.line) + ": " + std::to_string(row.cells.size())
                      + " values, but the header names " + std::to_string(columns) + " fields");
    std::vector<paradox::Value> values(fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const paradox::Field& field = fields[f];
        const std::string empty;
        const std::string& text = columnOf[f] >= 0 ? row.cells[columnOf[f]] : empty;
        if (text.empty()) {
            if (field.required && field.type != paradox::FieldType::AutoInc)
                throw Failure(where(row.line, field) + "a value is required");
            continue;
        }
        try {
            values[f] = paradox::parseValue(text, field);
        } catch (const std::exception& e) {
            throw Failure(where(row.line, field) + e.what());
        }
        if (const auto* textValue = std::get_if<std::string>(&values[f])) {
            std::string stored;
            if (!table.tryEncode(*textValue, stored)) {
                try {
                    table.encode(*textValue); // throws the engine's message naming the character
                } catch (const std::exception& e) {
                    throw Failure(where(row.line, field) + e.what());
                }
                throw Failure(where(row.line, field) + "the text cannot be stored in code page "
                              + std::to_string(table.info().codePage));
            }
            if (field.type == paradox::FieldType::Alpha && static_cast<int>(stored.size()) > field.size)
                throw Failure(where(row.line, field) + "the text is " + std::to_string(stored.size())
                              + " characters long, the field holds " + std::to_string(field.size));
        }
    }
    return values;
}

// Takes back the records inserted so far (newest first), found again by their stored bytes.
void removeInserted(paradox::Table& table, const std::vector<std::vector<std::uint8_t>>& inserted)
{
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        const std::optional<paradox::RowId> row = table.locate(*it, std::nullopt);
        if (row)
            table.remove(*row, *it);
    }
}

} // namespace

int importCommand(const Args& args, Streams io)
{
    for (const std::string& arg : args) {
        if (arg.starts_with("--"))
            throw UsageError("import: unknown option '" + arg + "'");
    }
    if (args.size() != 2)
        throw UsageError("import needs a table and a file");
    const std::string& tablePath = args[0];
    const std::string& filePath = args[1];

    const std::string text = readFile(filePath);
    const std::vector<TextRow> rows = readRows(text, detectFormat(filePath, text));
    if (rows.empty())
        throw Failure(filePath + " has no header row naming the fields.");

    const auto table = paradox::Table::open(tablePath);
    if (table->isReadOnly())
        throw Failure("Table is read only.\n" + tablePath);
    const std::vector<int> columnOf = mapColumns(rows.front(), *table);

    std::vector<std::vector<paradox::Value>> records;
    records.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r)
        records.push_back(rowValues(rows[r], columnOf, *table, rows.front().cells.size()));

    std::vector<std::vector<std::uint8_t>> inserted;
    inserted.reserve(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        try {
            const paradox::RowId row = table->insert(records[r]);
            const auto stored = table->record(row);
            inserted.emplace_back(stored.begin(), stored.end());
        } catch (const std::exception& e) {
            const std::string message = "line " + std::to_string(rows[r + 1].line) + ": " + e.what();
            try {
                removeInserted(*table, inserted);
            } catch (const std::exception& undo) {
                throw Failure(message + "\nThe records imported before it could not be taken back: " + undo.what());
            }
            throw Failure(message + "\nNothing was imported.");
        }
    }
    io.out << "Imported " << records.size() << (records.size() == 1 ? " record" : " records") << " into " << tablePath
           << ".\n";
    return ExitOk;
}

} // namespace pennadexdb

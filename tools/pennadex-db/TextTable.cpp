// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing CSV and TSV rows.
#include "tools/pennadex-db/TextTable.h"

#include "tools/pennadex-db/Command.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace pennadexdb {

namespace {

// Quotes a cell only when it holds a comma, a quote or a line break character. Quotes inside are
// doubled: a"b is written as "a""b", which readCsv turns back.
void writeCsvCell(std::ostream& out, const std::string& cell)
{
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        out << cell;
        return;
    }
    out << '"';
    for (char c : cell) {
        if (c == '"')
            out << '"';
        out << c;
    }
    out << '"';
}

// Escapes tabs and line breaks, so a written row is always one line and readTsv can split at '\n'
// first. The backslash is doubled too; otherwise a cell holding a backslash and a t would be read
// back as a tab.
void writeTsvCell(std::ostream& out, const std::string& cell)
{
    for (char c : cell) {
        switch (c) {
        case '\\':
            out << "\\\\";
            break;
        case '\t':
            out << "\\t";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        default:
            out << c;
        }
    }
}

// Both readers start a row with one empty cell, so this is what a blank line looks like. A line
// with just a separator has two cells and is kept.
bool isEmptyRow(const TextRow& row)
{
    return row.cells.size() == 1 && row.cells[0].empty();
}

// Splits the text into lines, then decodes each. Blank lines give no row but are still counted, so
// a row's line number matches the file.
std::vector<TextRow> readTsv(std::string_view text)
{
    std::vector<TextRow> rows;
    int line = 0;
    while (!text.empty()) {
        ++line;
        auto end = text.find('\n');
        std::string_view content = text.substr(0, end);
        // A last line without '\n' is taken whole, and clearing the text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        TextRow row{line, {std::string()}};
        for (std::size_t i = 0; i < content.size(); ++i) {
            const char c = content[i];
            if (c == '\t') {
                row.cells.emplace_back();
            } else if (c == '\\' && i + 1 < content.size()) {
                // Taking the next character here means an escaped backslash followed by t stays a
                // backslash and a t. A backslash at the end of a line has no next character and is
                // kept as it is.
                const char next = content[++i];
                switch (next) {
                case 't':
                    row.cells.back() += '\t';
                    break;
                case 'n':
                    row.cells.back() += '\n';
                    break;
                case 'r':
                    row.cells.back() += '\r';
                    break;
                case '\\':
                    row.cells.back() += '\\';
                    break;
                default: // not an escape: keep both characters
                    row.cells.back() += '\\';
                    row.cells.back() += next;
                }
            } else {
                row.cells.back() += c;
            }
        }
        if (!isEmptyRow(row))
            rows.push_back(std::move(row));
    }
    return rows;
}

// Scans character by character, because a quoted value may contain line breaks. Each round of the
// inner loop reads one cell and the comma, line end or end of text after it. A row carries the
// number of the line it starts on.
std::vector<TextRow> readCsv(std::string_view text)
{
    std::vector<TextRow> rows;
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        TextRow row{line, {std::string()}};
        bool rowEnded = false;
        while (!rowEnded) {
            // Taken anew for each cell, since adding a cell can move the others in memory.
            std::string& cell = row.cells.back();
            if (i < text.size() && text[i] == '"') {
                // The line count goes on inside the value, so the opening line is kept for the
                // message about a missing closing quote.
                const int quoteLine = line;
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw Failure("line " + std::to_string(quoteLine) + ": a quoted value is not closed");
                    const char c = text[i++];
                    if (c == '"') {
                        // Two quotes in a row stand for one in the value; a single one closes it.
                        if (i < text.size() && text[i] == '"') {
                            cell += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    cell += c;
                }
                // A '\r' passes here because the loop below drops it when it belongs to the line
                // end.
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    throw Failure("line " + std::to_string(line) + ": unexpected text after a closing quote");
            }
            // Reads an unquoted value. A quote that is not the first character of the cell is
            // ordinary text here.
            while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                // Drops '\r' only before '\n' or at the end of the text; elsewhere it is part of
                // the value.
                if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) {
                    ++i;
                    continue;
                }
                cell += text[i++];
            }
            // After "a," the loop comes round once more and ends here, giving the cells "a" and
            // "". A final '\n' starts no further row, as the outer loop stops.
            if (i >= text.size()) {
                rowEnded = true;
            } else if (text[i] == ',') {
                ++i;
                row.cells.emplace_back();
            } else { // '\n'
                ++i;
                ++line;
                rowEnded = true;
            }
        }
        if (!isEmptyRow(row))
            rows.push_back(std::move(row));
    }
    return rows;
}

std::string lowerExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension;
}

} // namespace

void writeRow(std::ostream& out, const std::vector<std::string>& cells, TextFormat format)
{
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out << (format == TextFormat::Csv ? ',' : '\t');
        if (format == TextFormat::Csv)
            writeCsvCell(out, cells[i]);
        else
            writeTsvCell(out, cells[i]);
    }
    out << (format == TextFormat::Csv ? "\r\n" : "\n");
}

std::vector<TextRow> readRows(std::string_view text, TextFormat format)
{
    // A UTF-8 byte order mark would otherwise become part of the first cell.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return format == TextFormat::Csv ? readCsv(text) : readTsv(text);
}

// A known extension decides, in upper or lower case. Otherwise one tab in the first line is enough
// for TSV, even if it has commas too; empty text counts as CSV.
TextFormat detectFormat(const std::filesystem::path& path, std::string_view text)
{
    const std::string extension = lowerExtension(path);
    if (extension == ".csv")
        return TextFormat::Csv;
    if (extension == ".tsv" || extension == ".tab")
        return TextFormat::Tsv;
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    return firstLine.find('\t') != std::string_view::npos ? TextFormat::Tsv : TextFormat::Csv;
}

} // namespace pennadexdb

// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing CSV and TSV rows.
#include "contacts/TextTable.h"

#include "contacts/Encoding.h"
#include "contacts/Error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <istream>
#include <memory>
#include <ostream>

namespace contacts {

namespace {

void writeCsvCell(std::ostream& out, const std::string& cell, char separator)
{
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (cell.find_first_of(special) == std::string::npos) {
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

bool isEmptyRow(const TextRow& row)
{
    return row.cells.size() == 1 && row.cells[0].empty();
}

enum class Parsed { Row, NeedMore, End };

// One TSV row of TEXT from AT. Unless FINAL (TEXT runs to the end of the file), a row without its line end may go
// on past TEXT: NeedMore, with AT and LINE unchanged.
Parsed parseTsvRow(std::string_view text, std::size_t& at, int& line, TextRow& row, bool final)
{
    if (at >= text.size())
        return final ? Parsed::End : Parsed::NeedMore;
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos && !final)
        return Parsed::NeedMore;
    std::string_view content = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!content.empty() && content.back() == '\r')
        content.remove_suffix(1);
    row.line = line++;
    row.cells.assign(1, std::string());
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\t') {
            row.cells.emplace_back();
        } else if (c == '\\' && i + 1 < content.size()) {
            const char next = content[++i];
            constexpr std::string_view escaped = "tnr\\";
            constexpr std::string_view meant = "\t\n\r\\";
            if (const auto found = escaped.find(next); found != std::string_view::npos)
                row.cells.back() += meant[found];
            else // not an escape: keep both characters
                row.cells.back().append({'\\', next});
        } else {
            row.cells.back() += c;
        }
    }
    return Parsed::Row;
}

// Makes the next cell of ROW, the Nth, empty; the strings of earlier rows are reused.
std::string& startCell(TextRow& row, std::size_t n)
{
    if (n < row.cells.size()) {
        row.cells[n].clear();
        return row.cells[n];
    }
    return row.cells.emplace_back();
}

// One CSV row of TEXT from AT, its cells separated by SEPARATOR, as parseTsvRow.
Parsed parseCsvRow(std::string_view text, std::size_t& at, int& line, TextRow& row, bool final, char separator)
{
    if (at >= text.size())
        return final ? Parsed::End : Parsed::NeedMore;
    const std::size_t size = text.size();
    std::size_t i = at;
    int lines = line;
    row.line = line;
    std::size_t cells = 0;
    for (;;) {
        std::string& cell = startCell(row, cells++);
        if (i < size && text[i] == '"') {
            const int quoteLine = lines;
            ++i;
            for (;;) {
                const auto quote = text.find('"', i);
                const std::size_t end = quote == std::string_view::npos ? size : quote;
                lines += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
                cell.append(text.data() + i, end - i);
                i = end;
                if (i >= size) {
                    if (!final)
                        return Parsed::NeedMore;
                    throw ContactsError(lineText(quoteLine),
                                        Text(PENNADEX_TEXT("contacts", "a quoted value is not closed")));
                }
                ++i; // the quote
                if (i < size && text[i] == '"') {
                    cell += '"';
                    ++i;
                    continue;
                }
                if (i >= size && !final)
                    return Parsed::NeedMore; // the quote may be the first of a doubled one
                break;
            }
            if (i < size && text[i] != separator && text[i] != '\n' && text[i] != '\r')
                throw ContactsError(lineText(lines),
                                    Text(PENNADEX_TEXT("contacts", "unexpected text after a closing quote")));
        }
        std::size_t end = i;
        while (end < size && text[end] != separator && text[end] != '\n')
            ++end;
        // A carriage return before the line feed (or at the end of the file) belongs to the line end.
        const std::size_t valueEnd
            = end > i && text[end - 1] == '\r' && (end == size || text[end] == '\n') ? end - 1 : end;
        cell.append(text.data() + i, valueEnd - i);
        i = end;
        if (i >= size) {
            if (!final)
                return Parsed::NeedMore;
            break;
        }
        ++i;
        if (text[i - 1] == '\n') {
            ++lines;
            break;
        }
    }
    row.cells.resize(cells);
    at = i;
    line = lines;
    return Parsed::Row;
}

Parsed
parseRow(TextFormat format, char separator, std::string_view text, std::size_t& at, int& line, TextRow& row, bool final)
{
    return format == TextFormat::Csv ? parseCsvRow(text, at, line, row, final, separator)
                                     : parseTsvRow(text, at, line, row, final);
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string lowerExtension(const std::filesystem::path& path)
{
    return asciiLower(path.extension().string());
}

} // namespace

void writeRow(std::ostream& out, const std::vector<std::string>& cells, TextFormat format)
{
    if (format == TextFormat::Csv) {
        writeCsvRow(out, cells, ',');
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out << '\t';
        writeTsvCell(out, cells[i]);
    }
    out << '\n';
}

void writeCsvRow(std::ostream& out, const std::vector<std::string>& cells, char separator)
{
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out << separator;
        writeCsvCell(out, cells[i], separator);
    }
    out << "\r\n";
}

std::vector<TextRow> readRows(std::string_view text, TextFormat format)
{
    return readRows(text, format, ',');
}

std::vector<TextRow> readRows(std::string_view text, TextFormat format, char separator)
{
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    std::vector<TextRow> rows;
    std::size_t at = 0;
    int line = 1;
    TextRow row;
    while (parseRow(format, separator, text, at, line, row, true) == Parsed::Row) {
        if (!isEmptyRow(row))
            rows.push_back(std::move(row));
    }
    return rows;
}

RowReader::RowReader(std::istream& in, TextFormat format, bool windows1252, std::size_t chunk)
    : RowReader(in, format, ',', windows1252, chunk)
{ }

RowReader::RowReader(std::istream& in, TextFormat format, char separator, bool windows1252, std::size_t chunk)
    : m_in(in)
    , m_format(format)
    , m_separator(separator)
    , m_windows1252(windows1252)
    , m_chunk(std::max<std::size_t>(chunk, 1))
{ }

bool RowReader::next(TextRow& row)
{
    for (;;) {
        switch (parseRow(m_format, m_separator, m_text, m_at, m_line, row, m_end)) {
        case Parsed::Row:
            if (!isEmptyRow(row))
                return true;
            break;
        case Parsed::End:
            return false;
        case Parsed::NeedMore:
            readMore();
            break;
        }
    }
}

std::string_view RowReader::readChunk()
{
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(m_chunk);
    m_in.read(m_buffer.get(), static_cast<std::streamsize>(m_chunk));
    if (m_in.bad())
        throw ContactsError(Text(PENNADEX_TEXT("contacts", "The file cannot be read.")));
    return {m_buffer.get(), static_cast<std::size_t>(m_in.gcount())};
}

void RowReader::readMore()
{
    m_text.erase(0, m_at);
    m_at = 0;
    std::string_view chunk = readChunk();
    if (m_first) { // enough bytes to see a byte order mark whole
        m_first = false;
        std::string start(chunk);
        while (!chunk.empty() && start.size() < byteOrderMark.size()) {
            chunk = readChunk();
            start += chunk;
        }
        if (std::string_view(start).starts_with(byteOrderMark))
            start.erase(0, byteOrderMark.size());
        if (start.empty())
            chunk = readChunk();
        else
            return append(start);
    }
    if (chunk.empty())
        m_end = true;
    else
        append(chunk);
}

void RowReader::append(std::string_view bytes)
{
    if (m_windows1252)
        m_text += windows1252ToUtf8(bytes);
    else
        m_text += bytes;
}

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

char detectSeparator(std::string_view text)
{
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    // Empty lines before the header are skipped, as the reader skips them.
    while (!text.empty() && (text.front() == '\n' || text.starts_with("\r\n")))
        text.remove_prefix(text.front() == '\n' ? 1 : 2);
    // How many times each candidate stands outside quotes on each of the first records. The last record of TEXT is
    // left out when TEXT may have cut it short.
    constexpr char candidates[] = {',', ';', '\t'};
    constexpr std::size_t sampled = 20;
    std::vector<std::array<std::size_t, 3>> counts(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size() && counts.size() <= sampled; ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted; // a doubled quote inside a quoted cell turns it off and on again
        } else if (quoted) {
            continue;
        } else if (c == '\n') {
            if (i + 1 < text.size())
                counts.emplace_back();
        } else if (const auto found = std::string_view(candidates, 3).find(c); found != std::string_view::npos) {
            ++counts.back()[found];
        }
    }
    if (counts.size() > sampled || (counts.size() > 1 && (quoted || !text.ends_with('\n'))))
        counts.pop_back(); // begun but not read to its end
    // The header names every column: a separator that is not in it is not the file's. Of those that are, the one
    // every record has as often as the header wins; then the one most records agree on, then the most columns.
    char best = ',';
    std::size_t bestAgreeing = 0;
    std::size_t bestColumns = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t header = counts[0][k];
        if (header == 0)
            continue;
        const auto agreeing = static_cast<std::size_t>(
            std::count_if(counts.begin(), counts.end(), [&](const std::array<std::size_t, 3>& record) {
                return record[k] == header;
            }));
        if (agreeing > bestAgreeing || (agreeing == bestAgreeing && header > bestColumns)) {
            best = candidates[k];
            bestAgreeing = agreeing;
            bestColumns = header;
        }
    }
    return best;
}

} // namespace contacts

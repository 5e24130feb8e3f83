// SPDX-License-Identifier: GPL-3.0-or-later
// CSV (RFC 4180) and TSV text tables: reading rows with their line numbers, writing rows.
#ifndef PENNADEX_CONTACTS_TEXTTABLE_H
#define PENNADEX_CONTACTS_TEXTTABLE_H

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace contacts {

enum class TextFormat { Csv, Tsv };

struct TextRow
{
    int line = 0; // line of the file where the row starts, from 1
    std::vector<std::string> cells;
};

// CSV: cells separated by commas, a cell holding a comma, a quote or a line break is quoted with '"' and its quotes
// doubled; rows end with CR LF. TSV: cells separated by tabs; a backslash, tab, line feed or carriage return inside
// a cell is written as \\, \t, \n or \r; rows end with LF. An empty cell is a blank value.
void writeRow(std::ostream& out, const std::vector<std::string>& cells, TextFormat format);
// A CSV row whose cells are separated by SEPARATOR (',', ';' or a tab) instead, quoted as above when they hold it.
void writeCsvRow(std::ostream& out, const std::vector<std::string>& cells, char separator);

// Reads every row of TEXT (a leading UTF-8 byte order mark is skipped; rows that are entirely empty are skipped).
// Accepts LF and CR LF line ends. Throws ContactsError naming the line of a malformed CSV row.
std::vector<TextRow> readRows(std::string_view text, TextFormat format);
// The same for a CSV text whose cells are separated by SEPARATOR.
std::vector<TextRow> readRows(std::string_view text, TextFormat format, char separator);

// Reads the rows of a file a piece at a time, as readRows does for a whole text, so that a file of any size is
// read in bounded memory. The bytes are UTF-8, or Windows-1252 when WINDOWS1252 (converted as they are read).
class RowReader
{
public:
    // CHUNK: how many bytes are read at a time.
    RowReader(std::istream& in, TextFormat format, bool windows1252, std::size_t chunk = 64 * 1024);
    // SEPARATOR: what separates the cells of a CSV file (',', ';' or a tab).
    RowReader(std::istream& in, TextFormat format, char separator, bool windows1252, std::size_t chunk = 64 * 1024);
    // The next row that is not entirely empty; false at the end of the file. Throws ContactsError as readRows does, and
    // when the file cannot be read.
    bool next(TextRow& row);

private:
    void readMore();
    std::string_view readChunk();
    void append(std::string_view bytes);

    std::istream& m_in;
    TextFormat m_format;
    char m_separator;
    bool m_windows1252;
    std::size_t m_chunk;
    std::unique_ptr<char[]> m_buffer;
    std::string m_text; // what is read and not yet parsed, from m_at
    std::size_t m_at = 0;
    int m_line = 1;
    bool m_first = true;
    bool m_end = false; // m_text runs to the end of the file
};

// CSV or TSV by the file's extension (.csv; .tsv, .tab), else by the first line: a tab there means TSV.
TextFormat detectFormat(const std::filesystem::path& path, std::string_view text);

// What separates the cells of the CSV text that TEXT begins: ',', ';' (what spreadsheets write where the decimal
// mark is a comma) or a tab, counted outside quotes on the header line and the first records. The separator the
// header holds and every record holds as often wins; a header without any (a file of one column) gives ','.
char detectSeparator(std::string_view text);

} // namespace contacts

#endif

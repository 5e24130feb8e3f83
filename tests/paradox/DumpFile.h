// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the pxlib dumps beside the shared sample tables: header facts, field list and rows.
#ifndef PENNADEX_TESTS_PARADOX_DUMPFILE_H
#define PENNADEX_TESTS_PARADOX_DUMPFILE_H

#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Parses a tab-separated text dump into memory in one pass. Lines starting "# " fill the facts and
// field list until the first other line that is neither empty nor "#raw", which names the columns;
// later lines become rows. Cells are split on tabs while still escaped and only then decoded, so
// an escaped tab or newline can't break a row apart.
struct DumpRow
{
    std::vector<std::optional<std::string>> cells; // nullopt: \N (blank); otherwise the unescaped bytes
    std::string rawHex; // the "#raw" line, when the dump has one
};

struct DumpFile
{
    std::map<std::string, std::string> facts; // "# key: value" lines of the head
    std::vector<std::string> fieldLines; // "field N" values in order
    std::vector<std::string> columns;
    std::vector<DumpRow> rows;

    static std::string unescape(const std::string& s)
    {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // A backslash that ends the string has nothing to escape and is kept as it is.
            if (s[i] != '\\' || i + 1 == s.size()) {
                out += s[i];
                continue;
            }
            const char c = s[++i];
            if (c == 'n')
                out += '\n';
            else if (c == 'r')
                out += '\r';
            else if (c == 't')
                out += '\t';
            else if (c == 'x' && i + 2 < s.size() + 1) {
                // For \x41, i is on the x: "41" parses to 65, giving 'A', and i moves to the last
                // digit so the loop's ++i steps past it.
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += c;
        }
        return out;
    }

    // False means only that the file could not be opened, with dump left untouched. Results are
    // added to what dump already holds, so pass a fresh one.
    static bool read(const QString& fileName, DumpFile& dump)
    {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray all = f.readAll();
        bool inRows = false;
        for (const QByteArray& lineBytes : all.split('\n')) {
            const std::string line = lineBytes.toStdString();
            if (line.empty())
                continue;
            // Tested before the row parsing because these lines follow the row they describe; one
            // that comes before any row is dropped.
            if (line.rfind("#raw ", 0) == 0) {
                if (!dump.rows.empty())
                    dump.rows.back().rawHex = line.substr(5);
                continue;
            }
            // Once the column line is seen, a line starting "# " is row data.
            if (!inRows && line.rfind("# ", 0) == 0) {
                const std::size_t colon = line.find(": ");
                if (colon == std::string::npos)
                    continue;
                // "# field 2: abc" has its colon at 9, so the key is the 7 characters "field 2"
                // and the value "abc".
                const std::string key = line.substr(2, colon - 2);
                const std::string value = line.substr(colon + 2);
                if (key.rfind("field ", 0) == 0)
                    dump.fieldLines.push_back(value);
                else
                    dump.facts[key] = value;
                continue;
            }
            std::vector<std::string> cells;
            std::size_t start = 0;
            while (true) {
                const std::size_t tab = line.find('\t', start);
                cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            if (!inRows) {
                dump.columns = cells;
                inRows = true;
                continue;
            }
            DumpRow row;
            // The blank marker is compared before unescaping, so text escaped as \\N still decodes
            // to a literal \N instead of becoming nullopt.
            for (const auto& c : cells)
                row.cells.push_back(c == "\\N" ? std::nullopt : std::optional<std::string>(unescape(c)));
            dump.rows.push_back(std::move(row));
        }
        return true;
    }
};

#endif

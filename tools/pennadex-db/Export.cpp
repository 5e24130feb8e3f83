// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db export: every record as CSV or TSV in UTF-8.
#include "tools/pennadex-db/Export.h"
#include "tools/pennadex-db/Command.h"

#include "paradox/Table.h"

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

int exportCommand(const Args& args, Streams io)
{
    TextFormat format = TextFormat::Csv;
    std::string path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format") {
            if (i + 1 == args.size())
                throw UsageError("--format needs csv or tsv");
            format = parseFormatOption(args[++i]);
        } else if (args[i].starts_with("--format=")) {
            format = parseFormatOption(args[i].substr(9));
        } else if (args[i].starts_with("--")) {
            throw UsageError("export: unknown option '" + args[i] + "'");
        } else if (path.empty()) {
            path = args[i];
        } else {
            throw UsageError("export takes one table, not also '" + args[i] + "'");
        }
    }
    if (path.empty())
        throw UsageError("export needs a table");

    paradox::OpenOptions options;
    options.readOnly = true;
    const auto table = paradox::Table::open(path, options);
    const std::vector<paradox::Field>& fields = table->fields();
    writeRow(io.out, headerCells(fields), format);
    for (auto row = table->first(); row; row = table->next(*row)) {
        const std::vector<paradox::Value> values = table->values(table->record(*row));
        writeRow(io.out, recordCells(values, fields), format);
    }
    io.out.flush();
    return ExitOk;
}

} // namespace pennadexdb

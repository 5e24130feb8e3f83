// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db search and filter: the records the quick search or a filter selects, through the table component
// exactly as the window uses it, printed as export prints them.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/Export.h"
#include "tools/pennadex-db/Selection.h"

#include "data/ContactTable.h"
#include "data/QuickSearch.h"
#include "dataset/Table.h"

#include <QFileInfo>

#include <algorithm>
#include <ostream>

namespace pennadexdb {

namespace {

struct Selection
{
    contacts::TextFormat format = contacts::TextFormat::Csv;
    std::string table;
    std::string text;
};

Selection parseArgs(const char* command, const char* what, const Args& args)
{
    Selection selection;
    const CommandLine line(command, args);
    if (const std::optional<std::string> format = line.value("--format"))
        selection.format = parseFormatOption(*format);
    const std::vector<std::string>& positional = line.arguments();
    if (positional.size() != 2)
        throw UsageError(std::string(command) + " needs a table and " + what);
    selection.table = positional[0];
    selection.text = positional[1];
    return selection;
}

void print(TTable& table, contacts::TextFormat format, std::ostream& out)
{
    std::vector<std::string> cells;
    for (int i = 0; i < table.FieldCount(); ++i)
        cells.push_back(table.Fields(i)->FieldName().toStdString());
    contacts::writeRow(out, cells, format);
    // Switching the filter on has already put the cursor on the first match; going First again would scan the
    // table a second time when nothing matches.
    for (; !table.Eof(); table.Next()) {
        cells.clear();
        for (int i = 0; i < table.FieldCount(); ++i)
            cells.push_back(table.Fields(i)->AsString().toStdString());
        contacts::writeRow(out, cells, format);
    }
    out.flush();
}

} // namespace

// A name with a backslash is a directory to the table component, so the folder is handed over ending in one.
void configureSelection(TTable& table, const std::string& path, std::optional<std::string> password)
{
    if (password) {
        TTable::AddPassword(QString::fromStdString(*password));
        std::fill(password->begin(), password->end(), '\0');
    }
    const QFileInfo file(QString::fromStdString(path));
    table.setObjectName(QStringLiteral("TableLista"));
    ContactTable::configure(table);
    table.SetDatabaseName(file.absolutePath() + QLatin1Char('\\'));
    table.SetTableName(file.fileName());
}

int searchCommand(const Args& args, Streams io)
{
    const Selection selection = parseArgs("search", "the text to search for", args);
    TTable table;
    configureSelection(table, selection.table, passwordFor(selection.table, io));
    QuickSearch::install(table, QString::fromStdString(selection.text));
    print(table, selection.format, io.out);
    return ExitOk;
}

int filterCommand(const Args& args, Streams io)
{
    const Selection selection = parseArgs("filter", "a filter expression", args);
    TTable table;
    configureSelection(table, selection.table, passwordFor(selection.table, io));
    table.Open();
    table.SetFilter(QString::fromStdString(selection.text));
    table.SetFiltered(true);
    print(table, selection.format, io.out);
    return ExitOk;
}

} // namespace pennadexdb

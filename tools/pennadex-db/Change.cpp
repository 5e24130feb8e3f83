// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db update and delete: the records a filter selects, as the filter command prints them, changed or removed
// in one transaction.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/Selection.h"

#include "paradox/Error.h"

#include <ostream>

namespace pennadexdb {

namespace {

struct Assignment
{
    int field = -1;
    paradox::Value value;
};

struct Selected
{
    paradox::RowId row;
    std::vector<std::uint8_t> bytes;
};

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// FIELD=VALUE, FIELD named as the table names it (letter case ignored), VALUE written as export writes it; an empty
// VALUE makes the field blank. Throws UsageError for a word without '=', paradox::Error for a value that does not fit.
std::vector<Assignment> readAssignments(const paradox::Table& table, const std::vector<std::string>& words)
{
    std::vector<Assignment> assignments;
    for (const std::string& word : words) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("update: '" + word + "' is not FIELD=VALUE");
        const std::string name = word.substr(0, equals);
        const int field = table.findField(name);
        if (field < 0)
            throw Failure("The table has no field named '" + name + "'.");
        assignments.push_back(
            {field, paradox::parseValue(word.substr(equals + 1), table.fields()[std::size_t(field)])});
    }
    return assignments;
}

// The records EXPRESSION selects, found as the filter command finds them.
std::vector<Selected>
select(const std::string& path, const std::string& expression, const std::optional<std::string>& password)
{
    TTable table;
    configureSelection(table, path, password);
    table.Open();
    table.SetFilter(QString::fromStdString(expression));
    table.SetFiltered(true);
    std::vector<Selected> selected;
    for (; !table.Eof(); table.Next()) {
        TTable::TBookmarkRecord record = TTable::ReadBookmark(table.Bookmark());
        selected.push_back({{record.block, record.slot}, std::move(record.bytes)});
    }
    return selected;
}

struct Target
{
    std::string path;
    std::unique_ptr<paradox::Table> table;
    std::vector<Selected> selected;
};

// Opens the table, asking for its password once, and selects the records EXPRESSION names.
Target open(const std::string& path, const std::string& expression, Streams io)
{
    Target target{path, nullptr, {}};
    std::optional<std::string> password = passwordFor(path, io);
    paradox::OpenOptions options;
    if (password)
        options.passwords.push_back(*password);
    {
        const WipedPasswords wiped{options};
        target.table = paradox::Table::open(path, options);
    }
    target.selected = select(path, expression, password);
    if (password)
        std::fill(password->begin(), password->end(), '\0');
    return target;
}

// Makes TX's changes durable; a failure leaves the table as it was and says so.
void commit(paradox::Table::Transaction& tx, const char* nothing)
{
    try {
        tx.commit();
    } catch (const std::exception& e) {
        throw Failure(std::string(e.what()) + "\n" + nothing);
    }
}

} // namespace

int updateCommand(const Args& args, Streams io)
{
    const CommandLine line("update", args);
    const std::vector<std::string>& positional = line.arguments();
    if (positional.size() < 3)
        throw UsageError("update needs a table, a filter expression and at least one FIELD=VALUE");
    Target target = open(positional[0], positional[1], io);
    const std::vector<Assignment> assignments
        = readAssignments(*target.table, {positional.begin() + 2, positional.end()});
    requireWritable(*target.table, target.path);

    std::size_t changed = 0;
    paradox::Table::Transaction tx = target.table->begin();
    for (const Selected& record : target.selected) {
        std::vector<paradox::Value> values = target.table->values(record.bytes);
        const std::vector<paradox::Value> before = values;
        for (const Assignment& assignment : assignments)
            values[std::size_t(assignment.field)] = assignment.value;
        if (values == before)
            continue; // already so: nothing to write
        tx.update(record.row, record.bytes, values);
        ++changed;
    }
    commit(tx, "Nothing was updated.");
    io.out << "Updated " << plural(changed, "record", "records") << " in " << target.path << ".\n";
    return ExitOk;
}

int deleteCommand(const Args& args, Streams io)
{
    const CommandLine line("delete", args);
    const std::vector<std::string>& positional = line.arguments();
    if (positional.size() != 2)
        throw UsageError("delete needs a table and a filter expression");
    Target target = open(positional[0], positional[1], io);
    requireWritable(*target.table, target.path);

    paradox::Table::Transaction tx = target.table->begin();
    // From the last: a removal moves the records after it in its block, never those before.
    for (auto record = target.selected.rbegin(); record != target.selected.rend(); ++record)
        tx.remove(record->row, record->bytes);
    commit(tx, "Nothing was deleted.");
    io.out << "Deleted " << plural(target.selected.size(), "record", "records") << " from " << target.path << ".\n";
    return ExitOk;
}

} // namespace pennadexdb

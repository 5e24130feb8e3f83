// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db create: a new table, by default the contact table.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/FieldList.h"

#include "contacts/Schema.h"

#include "paradox/Table.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace pennadexdb {

namespace {

// Checks the whole create command line first and calls Table::create only at the end, so a usage
// error comes before any table is made. The design starts as the contact table, and each option
// given replaces its own part of it. The number options share one strict parser, which takes the
// text only if from_chars reads it to the end: "4" passes, while "4k", an empty value and a number
// too large for int are usage errors.
int numberOption(const std::string& option, const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError(option + " needs a number, not '" + text + "'");
    return value;
}

} // namespace

int createCommand(const Args& args, Streams io)
{
    const CommandLine line("create", args);
    if (line.arguments().empty())
        throw UsageError("create needs the table to create");
    if (line.arguments().size() > 1)
        throw UsageError("create takes one table, not also '" + line.arguments()[1] + "'");
    const std::string& path = line.arguments()[0];
    const std::optional<std::string> fields = line.value("--fields");
    // Gives 0 for an option that was not given; the checks below take 0 as "keep what the design
    // already has".
    const auto number = [&](const char* option) {
        const std::optional<std::string> text = line.value(option);
        return text ? numberOption(option, *text) : 0;
    };
    const int codePage = number("--code-page");
    const int level = number("--level");
    const int blockSize = number("--block-size");

    paradox::TableSpec design = contacts::tableSpec();
    if (fields) {
        try {
            // Only the fields and the key count are taken over, so the rest of the contact design
            // still applies to a table with its own fields.
            const paradox::TableSpec parsed = parseFieldList(*fields);
            design.fields = parsed.fields;
            design.keyFields = parsed.keyFields;
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--fields: ") + e.what());
        }
    }
    if (codePage)
        design.codePage = codePage;
    if (level) {
        if (level != 3 && level != 4 && level != 5 && level != 7)
            throw UsageError("--level must be 3, 4, 5 or 7");
        // So 5 becomes 50 and 7 becomes 70, while 3 becomes 35 and not 30.
        design.level = level == 3 ? 35 : level * 10; // the engine counts in tenths; 3.x tables are written as 3.5
    }
    if (blockSize) {
        if (!paradox::isValidBlockSizeKb(blockSize))
            throw UsageError("--block-size must be 1, 2, 3, 4, 8, 16 or 32 (KB)");
        design.blockSizeKb = blockSize;
    }

    paradox::Table::create(path, design);
    io.out << "Created " << path << " with " << design.fields.size() << " fields.\n";
    return ExitOk;
}

} // namespace pennadexdb

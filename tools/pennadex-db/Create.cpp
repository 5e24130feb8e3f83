// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db create: a new table, by default the contact table.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/FieldList.h"

#include "paradox/Table.h"

#include <charconv>
#include <ostream>
#include <stdexcept>

namespace pennadexdb {

namespace {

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
    std::string path;
    std::string fields;
    bool haveFields = false;
    int codePage = 0;
    int level = 0;
    int blockSize = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--fields" || arg == "--code-page" || arg == "--level" || arg == "--block-size";
        if (takesValue) {
            if (i + 1 == args.size())
                throw UsageError(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--fields") {
                fields = value;
                haveFields = true;
            } else if (arg == "--code-page") {
                codePage = numberOption(arg, value);
            } else if (arg == "--level") {
                level = numberOption(arg, value);
            } else {
                blockSize = numberOption(arg, value);
            }
        } else if (arg.starts_with("--")) {
            throw UsageError("create: unknown option '" + arg + "'");
        } else if (path.empty()) {
            path = arg;
        } else {
            throw UsageError("create takes one table, not also '" + arg + "'");
        }
    }
    if (path.empty())
        throw UsageError("create needs the table to create");

    paradox::TableSpec design = contactTableSpec();
    if (haveFields) {
        try {
            const paradox::TableSpec parsed = parseFieldList(fields);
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

// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db info: what the table's header says.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/FieldList.h"

#include "paradox/File.h"
#include "paradox/Table.h"

#include <cstdio>
#include <ostream>

namespace pennadexdb {

namespace {

// Prints a table's properties as labelled lines, followed by one numbered line per field.
// infoCommand opens the table read-only and takes nearly everything from its info() and fields();
// the small helpers before it only shape text. The one fact found elsewhere is whether the file
// can be written, which is tried on the file itself. No record contents are printed, just their
// count.
std::string levelText(const paradox::TableInfo& info)
{
    // The level is held as ten times its value, so 70 prints as '7.0' and 35 as '3.5'. Returning
    // the buffer copies it into a std::string before the array goes away.
    char buffer[64];
    std::snprintf(buffer,
                  sizeof buffer,
                  "%d.%d (version byte 0x%02X)",
                  info.level / 10,
                  info.level % 10,
                  static_cast<unsigned>(info.versionByte));
    return buffer;
}

std::string hexByte(int value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(value));
    return buffer;
}

std::string padded(std::string text, std::size_t width)
{
    // Text already at or over the width comes back whole, never cut, so a long entry pushes its
    // line out of column instead of losing characters.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

} // namespace

int infoCommand(const Args& args, Streams io)
{
    const CommandLine line("info", args);
    if (line.arguments().size() != 1)
        throw UsageError("info takes exactly one table");
    const std::string& path = line.arguments()[0];
    paradox::OpenOptions options;
    options.readOnly = true;
    const auto table = openTable(path, options, io);
    const paradox::TableInfo& info = table->info();
    const std::vector<paradox::Field>& fields = table->fields();

    io.out << "Table:       " << table->path().string() << '\n';
    io.out << "Level:       " << levelText(info) << '\n';
    io.out << "Block size:  " << info.blockSize << " bytes, " << info.fileBlocks << " blocks\n";
    io.out << "Code page:   " << info.codePage << '\n';
    io.out << "Sort order:  " << (info.sortOrderName.empty() ? "(none)" : info.sortOrderName) << " ("
           << hexByte(info.sortOrderId) << ")\n";
    io.out << "Key:         ";
    if (info.keyFields == 0) {
        io.out << "none";
    } else {
        // Key fields come first in a table, so the first keyFields entries are the key. The second
        // bound keeps the index inside the list should the header count more key fields than there
        // are fields.
        for (int i = 0; i < info.keyFields && i < static_cast<int>(fields.size()); ++i)
            io.out << (i ? ", " : "") << fields[i].name;
    }
    io.out << '\n';
    io.out << "Record size: " << info.recordSize << " bytes\n";
    io.out << "Records:     " << table->recordCount() << '\n';
    // info opens every table read-only, so the engine's own read-only state says nothing here: what the user wants to
    // know is whether a writer would get the table read-only, which it does when the file is one we may not write.
    int openError = 0;
    // Tries to open the file for reading and writing; no result means a writer could not. The
    // error code is required by the call but not used.
    const bool readOnly
        = !paradox::FileSystem::byDefault().openFile(table->path(), paradox::File::Mode::ReadWrite, openError);
    if (info.encrypted || info.writeProtected || readOnly) {
        // This label is one space shorter than the others because each flag brings its own leading
        // space.
        io.out << "Flags:      ";
        if (info.encrypted)
            io.out << " encrypted";
        if (info.writeProtected)
            io.out << " write-protected";
        // Left out beside write-protected, so a table with both shows only the stronger flag.
        if (readOnly && !info.writeProtected)
            io.out << " read-only";
        io.out << '\n';
    }
    io.out << "Fields:\n";
    // The name column is as wide as the longest name, but at least 4.
    std::size_t nameWidth = 4;
    for (const paradox::Field& field : fields)
        nameWidth = std::max(nameWidth, field.name.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const paradox::Field& field = fields[i];
        char number[24];
        std::snprintf(number, sizeof number, "%3zu", i + 1);
        // The type column uses the notation of create --fields, with '*' for a key field: a
        // 30-character alpha key shows 'A30*', padded to 6. Numbers start at 1, while i starts at
        // 0.
        io.out << "  " << number << "  " << padded(field.name, nameWidth) << "  "
               << padded(typeCode(field) + (field.isKey ? "*" : ""), 6) << "  " << typeName(field.type);
        if (field.required)
            io.out << ", required";
        io.out << '\n';
    }
    return ExitOk;
}

} // namespace pennadexdb

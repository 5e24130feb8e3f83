// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a table file, with its .PX, .MB and .VAL companions when the input carries them, opened, read
// through in both directions and written to.
//
// The input is a table with its companions, as fuzz::writeTableFiles() reads it.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/Table.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Enough steps to read every seed through; a longer walk in a damaged table means the chain loops.
constexpr int kMaxSteps = 200000;

void readAll(paradox::Table& table)
{
    int steps = 0;
    for (auto row = table.first(); row && steps < kMaxSteps; row = table.next(*row), ++steps) {
        const auto record = table.record(*row);
        for (std::size_t i = 0; i < table.fields().size(); ++i)
            paradox::formatValue(table.value(record, int(i)), table.fields()[i]);
    }
    steps = 0;
    for (auto row = table.last(); row && steps < kMaxSteps; row = table.prior(*row), ++steps)
        table.record(*row);
    const auto first = table.first();
    if (first) {
        const auto record = table.record(*first);
        const std::vector<std::uint8_t> bytes(record.begin(), record.end());
        table.locate(bytes, std::nullopt);
        // Found again by its place, as the grid finds what it showed: in a table nobody wrote to, where it is (a
        // damaged keyed table may hold a key twice, and finds by the key).
        const paradox::RecordPlace place = table.place(*first);
        const auto found = table.find(bytes, place);
        if (table.info().keyFields == 0 && (!found || found->row != *first))
            std::abort();
    }
}

void writeTo(paradox::Table& table)
{
    if (table.isReadOnly())
        return;
    // A blank record, then one with every field given a plausible value of its type.
    std::vector<paradox::Value> values(table.fields().size());
    const paradox::RowId blank = table.insert(values);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const paradox::Field& field = table.fields()[i];
        switch (field.type) {
        case paradox::FieldType::Alpha:
            values[i] = std::string(std::size_t(field.size), 'x');
            break;
        case paradox::FieldType::Memo:
        case paradox::FieldType::FormattedMemo:
            values[i] = std::string(300, 'm');
            break;
        case paradox::FieldType::Short:
        case paradox::FieldType::Long:
        case paradox::FieldType::AutoInc:
            values[i] = std::int64_t{7};
            break;
        case paradox::FieldType::Number:
        case paradox::FieldType::Currency:
            values[i] = 1.5;
            break;
        case paradox::FieldType::Logical:
            values[i] = true;
            break;
        case paradox::FieldType::Blob:
        case paradox::FieldType::Ole:
        case paradox::FieldType::Graphic:
        case paradox::FieldType::Bytes:
            values[i] = paradox::Bytes(std::size_t(field.type == paradox::FieldType::Bytes ? field.size : 3000), 0x5A);
            break;
        default:
            break;
        }
    }
    const auto stored = table.record(blank);
    const std::vector<std::uint8_t> expected(stored.begin(), stored.end());
    const paradox::RowId changed = table.update(blank, expected, values);
    const auto after = table.record(changed);
    const std::vector<std::uint8_t> current(after.begin(), after.end());
    table.remove(table.lastWrittenPlace(), current);
}

} // namespace

int fuzz::tableOpen(std::span<const std::uint8_t> input)
{
    const fuzz::RunGuard guard;
    fuzz::writeTableFiles(input);
    paradox::OpenOptions options;
    options.passwords = {"123"};
    try {
        const auto table = paradox::Table::open(fuzz::scratch().file("T.DB"), options);
        table->info();
        readAll(*table);
        table->refresh();
        writeTo(*table);
        readAll(*table);
    } catch (const paradox::Error&) {
        // A damaged table ends in the engine's error; anything else escapes and is a finding.
    }
    return 0;
}

FUZZ_ENTRY(fuzz::tableOpen)

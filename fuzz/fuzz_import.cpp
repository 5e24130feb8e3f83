// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: CSV or TSV text imported into a fresh keyed table with a memo.
//
// The input is the text file. It is named rows.txt, so the import tells CSV from TSV by its first line, and it is
// also read as both formats directly.

#include "contacts/Error.h"
#include "contacts/Schema.h"
#include "contacts/TextTable.h"
#include "fuzz/FuzzImport.h"
#include "fuzz/FuzzSupport.h"
#include "paradox/Table.h"

#include <string_view>

namespace {

// The contact table's fields (so that exported address books import) and one of each other kind an import meets.
paradox::TableSpec importSpec()
{
    using paradox::FieldType;
    paradox::TableSpec design;
    design.fields = {{"Codice", FieldType::Alpha, 8, false}};
    for (const paradox::FieldSpec& field : contacts::tableSpec().fields)
        design.fields.push_back(field);
    design.fields.insert(design.fields.end(),
                         {{"Eta", FieldType::Short, 0, false},
                          {"Numero", FieldType::Long, 0, false},
                          {"Importo", FieldType::Currency, 0, false},
                          {"Valore", FieldType::Number, 0, false},
                          {"Nato", FieldType::Date, 0, false},
                          {"Ora", FieldType::Time, 0, false},
                          {"Quando", FieldType::Timestamp, 0, false},
                          {"Attivo", FieldType::Logical, 0, false},
                          {"Appunti", FieldType::Memo, 20, false}});
    design.keyFields = 1;
    return design;
}

} // namespace

int fuzz::importRows(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    for (const contacts::TextFormat format : {contacts::TextFormat::Csv, contacts::TextFormat::Tsv}) {
        try {
            contacts::readRows(text, format);
        } catch (const contacts::ContactsError&) { }
    }

    const std::filesystem::path table = scratch().file("IMPORT.DB");
    const std::filesystem::path rows = scratch().file("rows.txt");
    paradox::Table::create(table, importSpec());
    writeFile(rows, input);
    importFile(table, rows);
    // Whatever happened, the table must still read through.
    const auto check = paradox::Table::open(table);
    for (auto row = check->first(); row; row = check->next(*row))
        check->values(check->record(*row));
    return 0;
}

FUZZ_ENTRY(fuzz::importRows)

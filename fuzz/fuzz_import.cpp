// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: CSV or TSV text imported by pennadex-db into a fresh keyed table with a memo.
//
// The input is the text file. It is named rows.txt, so the tool tells CSV from TSV by its first line, and it is
// also read as both formats directly.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/Table.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/TextTable.h"

#include <sstream>
#include <string_view>

namespace {

// The contact table's fields (so that exported address books import) and one of each other kind an import meets.
paradox::TableSpec importSpec()
{
    using paradox::FieldType;
    paradox::TableSpec design;
    design.fields = {{"Codice", FieldType::Alpha, 8, false},
                     {"Nome", FieldType::Alpha, 40, false},
                     {"Cognome", FieldType::Alpha, 40, false},
                     {"Telefono", FieldType::Alpha, 20, false},
                     {"TelefonoCell", FieldType::Alpha, 20, false},
                     {"e-mail", FieldType::Alpha, 60, false},
                     {"Note", FieldType::Alpha, 255, false},
                     {"TelefonoAltro", FieldType::Alpha, 20, false},
                     {"Eta", FieldType::Short, 0, false},
                     {"Numero", FieldType::Long, 0, false},
                     {"Importo", FieldType::Currency, 0, false},
                     {"Valore", FieldType::Number, 0, false},
                     {"Nato", FieldType::Date, 0, false},
                     {"Ora", FieldType::Time, 0, false},
                     {"Quando", FieldType::Timestamp, 0, false},
                     {"Attivo", FieldType::Logical, 0, false},
                     {"Appunti", FieldType::Memo, 20, false}};
    design.keyFields = 1;
    return design;
}

} // namespace

int fuzz::importRows(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    for (const pennadexdb::TextFormat format : {pennadexdb::TextFormat::Csv, pennadexdb::TextFormat::Tsv}) {
        try {
            pennadexdb::readRows(text, format);
        } catch (const pennadexdb::Failure&) { }
    }

    const std::filesystem::path table = scratch().file("IMPORT.DB");
    const std::filesystem::path rows = scratch().file("rows.txt");
    paradox::Table::create(table, importSpec());
    writeFile(rows, input);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    try {
        pennadexdb::importCommand({table.string(), rows.string()}, {in, out, err});
    } catch (const pennadexdb::Failure&) {
    } catch (const paradox::Error&) { }
    // Whatever happened, the table must still read through.
    const auto check = paradox::Table::open(table);
    for (auto row = check->first(); row; row = check->next(*row))
        check->values(check->record(*row));
    return 0;
}

FUZZ_ENTRY(fuzz::importRows)

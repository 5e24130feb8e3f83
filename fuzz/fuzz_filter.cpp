// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: filter text set on a small contact table, then the filtered table walked both ways.
//
// The input is the filter text (UTF-8, invalid sequences as Qt decodes them). Each text is tried with letter case
// ignored and kept, and without partial compares.

#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "dataset/filter/FilterError.h"
#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/Table.h"

#include <QString>

#include <memory>

namespace {

// The table is made once per process, in the folder that outlives each run.
std::unique_ptr<TTable> makeTable()
{
    const std::filesystem::path dir = fuzz::scratch().keptDir();
    std::filesystem::create_directory(dir);
    using paradox::FieldType;
    paradox::TableSpec design;
    design.fields = {{"Nome", FieldType::Alpha, 40, false},
                     {"Cognome", FieldType::Alpha, 40, false},
                     {"Telefono", FieldType::Alpha, 20, false},
                     {"Eta", FieldType::Short, 0, false},
                     {"Importo", FieldType::Currency, 0, false},
                     {"Nato", FieldType::Date, 0, false},
                     {"Note", FieldType::Alpha, 255, false}};
    paradox::Table::create(dir / "LISTA.DB", design);
    {
        auto table = paradox::Table::open(dir / "LISTA.DB");
        const std::vector<std::vector<paradox::Value>> rows = {
            {std::string("Mario"),
             std::string("Rossi"),
             std::string("06 1234"),
             std::int64_t{30},
             12.5,
             paradox::Date{726604},
             std::string("collega")},
            {std::string("Nicol\xC3\xB2"),
             std::string("D'Angelo"),
             {},
             std::int64_t{-1},
             {},
             {},
             std::string(255, 'x')},
            {{}, {}, {}, {}, {}, {}, {}},
            {std::string("ROSA"),
             std::string("*"),
             std::string("333"),
             std::int64_t{0},
             -3.0,
             paradox::Date{738945},
             {}},
        };
        for (const auto& row : rows)
            table->insert(row);
    }
    auto table = std::make_unique<TTable>();
    table->setObjectName("TableLista");
    table->SetDatabaseName(QString::fromStdString(dir.string()).replace(u'/', u'\\'));
    table->SetTableName("LISTA");
    table->Open();
    return table;
}

TTable& table()
{
    static const std::unique_ptr<TTable> instance = makeTable();
    return *instance;
}

} // namespace

int fuzz::filterText(std::span<const std::uint8_t> input)
{
    TTable& t = table();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(input.data()), qsizetype(input.size()));
    const TTable::TFilterOptions optionSets[]
        = {TTable::foCaseInsensitive, {}, TTable::foCaseInsensitive | TTable::foNoPartialCompare};
    for (const TTable::TFilterOptions options : optionSets) {
        try {
            t.SetFiltered(false);
            t.SetFilterOptions(options);
            t.SetFilter(text);
            t.SetFiltered(true);
            int steps = 0;
            for (t.First(); !t.Eof() && steps < 100; t.Next(), ++steps) {
                for (int field = 0; field < t.FieldCount(); ++field)
                    t.DisplayText(t.ActiveRecord(), field);
            }
            for (t.Last(); !t.Bof() && steps < 200; t.Prior(), ++steps) { }
            t.RecordCount();
        } catch (const filter::FilterError&) {
            // The text does not parse: the message says where.
        } catch (const EDatabaseError&) {
            // It names a field the table does not have, or compares one with a value of another type.
        } catch (const paradox::Error&) {
            // A constant the field's type cannot read ("'x' is not a valid Date value for field Nato.") comes
            // through as the engine's own error.
        }
    }
    return 0;
}

FUZZ_ENTRY(fuzz::filterText)

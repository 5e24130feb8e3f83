// SPDX-License-Identifier: GPL-3.0-or-later
// The end-to-end test's table: creates the small contact table it starts from, and prints a table's records.
#include "paradox/Table.h"
#include "tests/support/ContactTables.h"

#include <cstring>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

namespace {

// Errors surface as exceptions that main turns into exit status 1, so the only value returned here
// is 0.
int create(const char* path)
{
    paradox::Table::create(path, fixture::contactTableDesign());
    auto table = paradox::Table::open(path);
    // Each row holds seven cells in the table's field order: Nome, Cognome, Telefono,
    // TelefonoCell, e-mail, Note, TelefonoAltro.
    const std::vector<std::vector<std::string>> rows = {
        {"Mario", "Rossi", "0612345", "3331234567", "mario@example.org", "", ""},
        {"ROSA", "Bianchi", "0298765", "", "", "vicina", ""},
        {"Luca", "Marrosu", "070111", "3471112222", "luca@example.org", "", "333999"},
        {"Anna", "Verdi", "333000", "", "ros@example.org", "collega", ""},
    };
    for (const auto& row : rows) {
        std::vector<paradox::Value> values;
        // An empty cell goes in as a default Value, a blank field, not as a text of length zero.
        for (const std::string& text : row)
            values.push_back(text.empty() ? paradox::Value{} : paradox::Value{text});
        table->insert(values);
    }
    return 0;
}

// One line per record, fields separated by tabs, blank fields empty.
int dump(const char* path)
{
    paradox::OpenOptions options;
    options.readOnly = true;
    auto table = paradox::Table::open(path, options);
    // The row tests false past the last record, so an empty table prints nothing.
    for (auto row = table->first(); row; row = table->next(*row)) {
        const std::vector<paradox::Value> values = table->values(table->record(*row));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The tab comes before the value and whether or not there is one, so columns stay
            // aligned: Mario Rossi's line ends in two tabs for his blank Note and TelefonoAltro.
            if (i > 0)
                std::cout << '\t';
            if (const auto* text = std::get_if<std::string>(&values[i]))
                std::cout << *text;
        }
        std::cout << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] and argv[2] exist wherever they are read.
    if (argc != 3 || (std::strcmp(argv[1], "create") != 0 && std::strcmp(argv[1], "dump") != 0)) {
        std::cerr << "usage: e2e-contact-table create|dump TABLE.DB\n";
        return 2;
    }
    try {
        // The check above leaves "dump" as the only other command.
        return std::strcmp(argv[1], "create") == 0 ? create(argv[2]) : dump(argv[2]);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

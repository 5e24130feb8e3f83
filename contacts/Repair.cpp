// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts/Repair.h"

#include "contacts/Error.h"
#include "contacts/Schema.h"

#include "paradox/Table.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace contacts {

namespace fs = std::filesystem;

namespace {

// An empty contact table in a folder of its own, removed with it: the engine borrows a structure from a table's
// header.
class ScratchContactTable
{
public:
    ScratchContactTable()
    {
        // A new folder of a random name, made by us alone: creating it fails when the name is taken.
        std::random_device random;
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        // create_directory returns false without an error when the folder already exists, so the
        // loop draws another name. Any real error, including one from temp_directory_path, ends
        // the loop with its code kept for the message.
        for (int attempt = 0; attempt < 100 && m_folder.empty() && !error; ++attempt) {
            char name[40];
            std::snprintf(name,
                          sizeof name,
                          "pennadex-repair-%08x%08x",
                          static_cast<unsigned>(random()),
                          static_cast<unsigned>(random()));
            if (fs::create_directory(temporary / name, error))
                m_folder = temporary / name;
        }
        // When all 100 names were taken no error code is set, so EEXIST stands in for it.
        if (m_folder.empty())
            throw ContactsError(
                Text(PENNADEX_TEXT("contacts", "Cannot make a scratch folder for the contact table's structure: %1."),
                     {Text::systemError(error ? error.value() : EEXIST)}));
        fs::permissions(m_folder, fs::perms::owner_all, error);
        m_table = m_folder / tableFileName;
        paradox::Table::create(m_table, tableSpec());
    }
    ~ScratchContactTable()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor; the
        // folder then stays behind.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    // A copy would own the same folder, and the first of the two destroyed would delete it under
    // the other.
    ScratchContactTable(const ScratchContactTable&) = delete;
    ScratchContactTable& operator=(const ScratchContactTable&) = delete;
    const fs::path& table() const { return m_table; }

private:
    fs::path m_folder;
    fs::path m_table;
};

} // namespace

bool isContactTableName(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::string expected = tableFileName;
    if (name.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Folds ASCII letters only, whatever the locale: "pennadexparadox.db" matches, while a
        // name of another length was refused above.
        const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (fold(name[i]) != fold(expected[i]))
            return false;
    }
    return true;
}

paradox::RepairReport repairTable(const fs::path& path, paradox::RepairOptions options)
{
    // Declared outside the if so that the scratch table outlives the call to repair(), which is
    // given only its path. The folder goes when this function returns or throws.
    std::optional<ScratchContactTable> contactTable;
    // A structure the caller chose takes precedence, and then no scratch table is made.
    if (!options.structureFrom && isContactTableName(path)) {
        contactTable.emplace();
        options.structureFrom = contactTable->table();
        options.structureIsGuess = true;
    }
    return paradox::repair(path, options);
}

} // namespace contacts

// SPDX-License-Identifier: GPL-3.0-or-later
// The import as the fuzz targets run it: a file into a table with the default options, its report unread.
#ifndef PENNADEX_FUZZ_FUZZIMPORT_H
#define PENNADEX_FUZZ_FUZZIMPORT_H

#include "contacts/Error.h"
#include "contacts/Import.h"
#include "paradox/Error.h"
#include "paradox/Table.h"

#include <filesystem>
#include <optional>

namespace fuzz {

// Imports FILE into TABLE; false when the import failed (the failures an input may cause, nothing else).
inline bool importFile(const std::filesystem::path& table, const std::filesystem::path& file)
{
    class Quiet : public contacts::ImportReport
    {
    public:
        void warning(const std::string&, const std::string&) override { }
        void wouldAdd(const std::vector<std::string>&) override { }
    };
    try {
        const contacts::ImportFile source(file.string(), std::nullopt);
        const auto target = paradox::Table::open(table);
        Quiet report;
        contacts::importContacts(*target, source, {}, report);
        return true;
    } catch (const contacts::ContactsError&) {
    } catch (const paradox::Error&) { }
    return false;
}

} // namespace fuzz

#endif

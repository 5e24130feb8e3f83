// SPDX-License-Identifier: GPL-3.0-or-later
// The import as the fuzz targets run it: a file into a table with the default options, its report unread; and
// contact fields as a vCard gives them back.
#ifndef PENNADEX_FUZZ_FUZZIMPORT_H
#define PENNADEX_FUZZ_FUZZIMPORT_H

#include "contacts/Contact.h"
#include "contacts/Error.h"
#include "contacts/Import.h"
#include "paradox/Error.h"
#include "paradox/Table.h"

#include <filesystem>
#include <optional>
#include <string>

namespace fuzz {

// Imports FILE into TABLE; false when the import failed (the failures an input may cause, nothing else).
inline bool importFile(const std::filesystem::path& table, const std::filesystem::path& file)
{
    class Quiet : public contacts::ImportReport
    {
    public:
        void warning(const contacts::Text&, const contacts::Text&) override { }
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

// FIELDS as they come back from a vCard, which knows one kind of line break: CR LF and a lone CR become LF.
inline contacts::ContactFields withLineFeeds(contacts::ContactFields fields)
{
    for (std::string& field : fields) {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\r') {
                out += '\n';
                if (i + 1 < field.size() && field[i + 1] == '\n')
                    ++i;
            } else {
                out += field[i];
            }
        }
        field = out;
    }
    return fields;
}

} // namespace fuzz

#endif

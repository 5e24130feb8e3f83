// SPDX-License-Identifier: GPL-3.0-or-later
// Importing a CSV, TSV or vCard file of contacts into a table: every record in one transaction, or none.
#ifndef PENNADEX_CONTACTS_IMPORT_H
#define PENNADEX_CONTACTS_IMPORT_H

#include "contacts/CsvContacts.h"
#include "contacts/Text.h"

#include "paradox/Table.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace contacts {

enum class FileFormat { Csv, Tsv, VCard };

// An import file as it is seen before the table is opened: its path and whether it holds vCards.
class ImportFile
{
public:
    // FORMAT as the user gives it; without it a file is a vCard by its extension (.vcf, .vcard) or its first line,
    // and CSV or TSV by its extension or first line. Throws ContactsError when the file cannot be opened or read.
    ImportFile(std::string path, std::optional<FileFormat> format);

    const std::string& path() const { return m_path; }
    bool isVCard() const { return m_vcard; }
    std::optional<FileFormat> format() const { return m_format; }
    // The file's first bytes, enough to tell its format.
    std::string_view start() const { return m_start; }

private:
    std::string m_path;
    std::optional<FileFormat> m_format;
    std::string m_start;
    bool m_vcard = false;
};

struct ImportOptions
{
    ColumnMap map; // CSV and TSV only
    bool strict = false; // a warning is an error, and nothing is imported
    bool dryRun = false; // nothing is written: the records that would be added go to ImportReport::wouldAdd
    bool skipDuplicates = false; // a record equal to a contact in the table, or to an earlier one, is left out
    // Called before each record, with its number from 1, in each of the two times the file is read. An exception it
    // throws stops the import as any error does: nothing is written.
    std::function<void(std::size_t record)> progress;
    // Called once every record is written, just before the transaction commits (never in a dry run). An exception it
    // throws stops the import as any error does: nothing is written.
    std::function<void()> beforeCommit;
};

// What an import has to say while it runs.
class ImportReport
{
public:
    virtual ~ImportReport() = default;
    // What of the record at PLACE ("line 4", "card 2 (line 9)") found no place, was cut, or is a duplicate.
    virtual void warning(const Text& place, const Text& text) = 0;
    // A dry run: first the field names, then each record that would be added, every value as the engine's text.
    virtual void wouldAdd(const std::vector<std::string>& cells) = 0;
};

struct ImportResult
{
    std::size_t added = 0; // or, for a dry run, would be added
    std::size_t skipped = 0; // duplicates left out
};

// Appends the records of FILE to TABLE. The file is read twice: first every record is parsed and encoded the way
// the engine will store it, so that one that does not fit is refused before anything is written; then the records
// are written in one transaction, all or (whatever stops it) none. Values that name the table's fields go in as
// they stand; contacts of other address books are put into the contact fields, and a value too long for its field
// is cut with a warning. Throws ContactsError (ColumnMapError for a map that does not fit the file or the table) or
// paradox::Error; the table is then as it was. A ContactsError
// names FILE (ContactsError::file).
ImportResult
importContacts(paradox::Table& table, const ImportFile& file, const ImportOptions& options, ImportReport& report);

} // namespace contacts

#endif

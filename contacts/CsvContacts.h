// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of a CSV or TSV file, read into a table's fields: by field name (our own export), by the header
// names other address books and mail programs write in their CSV exports, or by a map the user gives.
#ifndef PENNADEX_CONTACTS_CSVCONTACTS_H
#define PENNADEX_CONTACTS_CSVCONTACTS_H

#include "contacts/Contact.h"
#include "contacts/TextTable.h"

#include "paradox/Table.h"

#include <string>
#include <utility>
#include <vector>

namespace contacts {

// One entry of a column map (pennadex-db import --map): the file's column, the table's field.
using ColumnMap = std::vector<std::pair<std::string, std::string>>;

class CsvColumns
{
public:
    // Works out how each column of HEADER is read into FIELDS; a column without a name is left out. Throws
    // UnknownColumnsError when a column names no field and the header is not one of an address book's, ContactsError
    // when two columns go to the same field, and ColumnMapError on a map entry that names no column of the file or
    // neither a field of the table nor a column of an address book.
    CsvColumns(const TextRow& header, const std::vector<paradox::Field>& fields, const ColumnMap& map);

    // True when every column names a table field: the file is our own export, or written for this table, and its
    // values go in as they stand (a value too long for its field is an error, not a warning).
    bool namesFieldsOnly() const { return m_namesFieldsOnly; }

    // The text of each table field ("" blank) from ROW; WARNINGS gets what found no place. Throws ContactsError on a
    // row whose number of values differs from the header's in a file that names fields only, and on a contact part for
    // which the table has no field.
    std::vector<std::string> read(const TextRow& row, std::vector<Text>& warnings) const;

private:
    enum class Role {
        Field, // straight into a table field
        GivenName,
        MiddleName,
        FamilyName,
        FullName,
        Phone,
        Email,
        Notes,
        TypedPhone, // a value column whose kind is in its label column
        TypedEmail,
        Label, // the label of a typed value column
        Ignored, // says nothing of its own (derived from other columns, or a setting of the other program)
        Unknown,
    };
    struct Column
    {
        std::string name;
        Role role = Role::Unknown;
        int field = -1; // Role::Field
        PhoneKind kind = PhoneKind::Plain; // Role::Phone
        Text label; // Role::Phone: how a warning names the number
        int labelColumn = -1; // Role::TypedPhone, Role::TypedEmail
        std::string meaningNothing; // a value the other program writes for "nothing" ("0/0/00", "Normal")
    };

    std::vector<paradox::Field> m_fields;
    std::vector<Column> m_columns;
    bool m_namesFieldsOnly = true;
    bool m_usesContact = false;
};

} // namespace contacts

#endif

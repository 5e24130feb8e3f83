// SPDX-License-Identifier: GPL-3.0-or-later
// The failures of reading and writing contacts; what() is the message as the command-line tool says it, text() the
// same message for the windows to say in their language.
#ifndef PENNADEX_CONTACTS_ERROR_H
#define PENNADEX_CONTACTS_ERROR_H

#include "contacts/Text.h"

#include <stdexcept>
#include <string>

namespace contacts {

// A file that cannot be read or written, a file whose structure is broken, a record that does not fit the table.
// Failures of the engine itself stay paradox::Error.
class ContactsError : public std::runtime_error
{
public:
    explicit ContactsError(Text message);
    // A failure at PLACE ("line 4", "card 2 (line 9)") of the file being read: "PLACE: MESSAGE".
    ContactsError(Text place, Text message);

    const Text& place() const { return m_place; }
    const Text& message() const { return m_message; }
    // The whole message, its place first.
    Text text() const;

    // The file whose PLACE it is, set by the import that read it; empty when not known. what() does not name it
    // (the tool's user named the file), the windows do.
    const std::string& file() const { return m_file; }
    void setFile(std::string file) { m_file = std::move(file); }

private:
    Text m_place;
    Text m_message;
    std::string m_file;
};

// A column map that does not fit the file or the table: the caller asked for something that cannot be, rather than
// the file being wrong (the command-line tool answers it with its usage).
class ColumnMapError : public ContactsError
{
public:
    using ContactsError::ContactsError;
};

// A header whose columns the import cannot place: none names a field of the table or an address book's column. The
// message names every such column and the table's fields; the command-line tool adds how to map them.
class UnknownColumnsError : public ContactsError
{
public:
    using ContactsError::ContactsError;
};

} // namespace contacts

#endif

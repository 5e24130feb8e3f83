// SPDX-License-Identifier: GPL-3.0-or-later
// The failures of reading and writing contacts; what() is the message as the user sees it.
#ifndef PENNADEX_CONTACTS_ERROR_H
#define PENNADEX_CONTACTS_ERROR_H

#include <stdexcept>

namespace contacts {

// A file that cannot be read or written, a file whose structure is broken, a record that does not fit the table.
// Failures of the engine itself stay paradox::Error.
class ContactsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A column map that does not fit the file or the table: the caller asked for something that cannot be, rather than
// the file being wrong (the command-line tool answers it with its usage).
class ColumnMapError : public ContactsError
{
public:
    using ContactsError::ContactsError;
};

} // namespace contacts

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Errors of the data-access layer itself. Engine errors (paradox::Error) pass through unchanged.
#ifndef PENNADEX_DATASET_DATABASEERROR_H
#define PENNADEX_DATASET_DATABASEERROR_H

#include <QString>

#include <stdexcept>

// Message in UTF-8 in what(), already prefixed with the component's name: "TableLista: Field 'X' not found".
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
    QString Message() const { return QString::fromUtf8(what()); }
};

#endif

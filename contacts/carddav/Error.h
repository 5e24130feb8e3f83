// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the CardDAV client: the message is what the user reads, and never holds a password.
#ifndef PENNADEX_CONTACTS_CARDDAV_ERROR_H
#define PENNADEX_CONTACTS_CARDDAV_ERROR_H

#include <QString>

#include <stdexcept>

namespace carddav {

class Error : public std::runtime_error
{
public:
    // status is the HTTP status when the server answered with one, 0 for failures before or without an answer.
    explicit Error(const QString& message, int status = 0)
        : std::runtime_error(message.toStdString())
        , status_(status)
    { }
    QString message() const { return QString::fromUtf8(what()); }
    int status() const { return status_; }

private:
    int status_;
};

} // namespace carddav

#endif

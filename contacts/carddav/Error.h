// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the CardDAV client: the message is what the user reads, and never holds a password. It is
// kept as a contacts::Text, so that the windows say it in their language; what() and message() are its English.
#ifndef PENNADEX_CONTACTS_CARDDAV_ERROR_H
#define PENNADEX_CONTACTS_CARDDAV_ERROR_H

#include "contacts/Error.h"
#include "contacts/Text.h"

#include <QString>

#include <utility>

namespace carddav {

// A QString (an address, a server's words) as a plain argument of a text.
inline contacts::Text plain(const QString& text)
{
    return contacts::Text(text.toStdString());
}

// A file's or a socket's errorString(): the operating system's error, when it is one, in the language of whoever
// shows it.
inline contacts::Text systemText(const QString& text)
{
    return contacts::Text::systemText(text.toStdString());
}

class Error : public contacts::TextError
{
public:
    // status is the HTTP status when the server answered with one, 0 for failures before or without an answer.
    explicit Error(contacts::Text message, int status = 0)
        : contacts::TextError(std::move(message))
        , status_(status)
    { }
    QString message() const { return QString::fromUtf8(what()); }
    int status() const { return status_; }

private:
    int status_;
};

} // namespace carddav

#endif

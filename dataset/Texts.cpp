// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the layers below the windows, in the language of the application's translation catalogue.
#include "dataset/Texts.h"

#include "contacts/Error.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

namespace {

// Fills the places %1 to %9 of PATTERN in one pass, so that an argument's own "%1" stays as it is.
QString fill(const QString& pattern, const std::vector<QString>& arguments)
{
    QString text;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A place needs a digit from 1 to 9 after the percent sign, and the length test comes
        // first so that a percent sign ending the pattern does not cause a read past its end. "%0"
        // is copied as it stands, "%12" is place 1 followed by a 2, and "%%1" is a percent sign
        // followed by argument 1.
        if (c == u'%' && i + 1 < pattern.size() && pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1].unicode() - u'1');
            // Place %1 is arguments[0]. A place without an argument stays visible: given two
            // arguments, "%3" comes out as "%3".
            if (n < arguments.size()) {
                text += arguments[n];
                // Moves onto the digit, which the loop's own increment then passes.
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

// One errno value with its English words. They go through the catalogue at each lookup, not when
// the table is built, so they follow the catalogue loaded at that moment.
struct SystemError
{
    int code;
    contacts::Translatable text;
};

// The errors the file and network calls of the program meet, with the words the GNU C library gives them in
// English; the catalogue has them in the windows' language.
const SystemError systemErrors[] = {
    {EPERM, PENNADEX_TEXT("system", "Operation not permitted")},
    {ENOENT, PENNADEX_TEXT("system", "No such file or directory")},
    {EINTR, PENNADEX_TEXT("system", "Interrupted system call")},
    {EIO, PENNADEX_TEXT("system", "Input/output error")},
    {ENXIO, PENNADEX_TEXT("system", "No such device or address")},
    {EBADF, PENNADEX_TEXT("system", "Bad file descriptor")},
    {EAGAIN, PENNADEX_TEXT("system", "Resource temporarily unavailable")},
    {ENOMEM, PENNADEX_TEXT("system", "Cannot allocate memory")},
    {EACCES, PENNADEX_TEXT("system", "Permission denied")},
    {EBUSY, PENNADEX_TEXT("system", "Device or resource busy")},
    {EEXIST, PENNADEX_TEXT("system", "File exists")},
    {EXDEV, PENNADEX_TEXT("system", "Invalid cross-device link")},
    {ENODEV, PENNADEX_TEXT("system", "No such device")},
    {ENOTDIR, PENNADEX_TEXT("system", "Not a directory")},
    {EISDIR, PENNADEX_TEXT("system", "Is a directory")},
    {EINVAL, PENNADEX_TEXT("system", "Invalid argument")},
    {ENFILE, PENNADEX_TEXT("system", "Too many open files in system")},
    {EMFILE, PENNADEX_TEXT("system", "Too many open files")},
    {EFBIG, PENNADEX_TEXT("system", "File too large")},
    {ENOSPC, PENNADEX_TEXT("system", "No space left on device")},
    {ESPIPE, PENNADEX_TEXT("system", "Illegal seek")},
    {EROFS, PENNADEX_TEXT("system", "Read-only file system")},
    {EMLINK, PENNADEX_TEXT("system", "Too many links")},
    {EPIPE, PENNADEX_TEXT("system", "Broken pipe")},
    {ENAMETOOLONG, PENNADEX_TEXT("system", "File name too long")},
    {ENOLCK, PENNADEX_TEXT("system", "No locks available")},
    {ENOSYS, PENNADEX_TEXT("system", "Function not implemented")},
    {ENOTEMPTY, PENNADEX_TEXT("system", "Directory not empty")},
#ifdef ETXTBSY
    {ETXTBSY, PENNADEX_TEXT("system", "Text file busy")},
#endif
#ifdef ELOOP
    {ELOOP, PENNADEX_TEXT("system", "Too many levels of symbolic links")},
#endif
#ifdef EDQUOT
    {EDQUOT, PENNADEX_TEXT("system", "Disk quota exceeded")},
#endif
#ifdef ESTALE
    {ESTALE, PENNADEX_TEXT("system", "Stale file handle")},
#endif
    {ENOTSUP, PENNADEX_TEXT("system", "Operation not supported")},
    {ETIMEDOUT, PENNADEX_TEXT("system", "Connection timed out")},
    {ECONNREFUSED, PENNADEX_TEXT("system", "Connection refused")},
    {ECONNRESET, PENNADEX_TEXT("system", "Connection reset by peer")},
    {ENETUNREACH, PENNADEX_TEXT("system", "Network is unreachable")},
    {EHOSTUNREACH, PENNADEX_TEXT("system", "No route to host")},
};

// The context and the source words together are the key; Qt hands back the source words when it
// finds no translation.
QString translated(const contacts::Translatable& text)
{
    return QCoreApplication::translate(text.context, text.source);
}

} // namespace

// Walks the text as a tree: plain texts and system errors are the leaves, while patterns and lines
// call this function again for each part, so nested messages are translated too.
QString TranslatedText(const contacts::Text& text)
{
    using Kind = contacts::Text::Kind;
    switch (text.kind()) {
    case Kind::Plain:
        return QString::fromStdString(text.plain());
    case Kind::SystemError:
        return SystemErrorText(text.code());
    case Kind::Translated: {
        std::vector<QString> arguments;
        for (const contacts::Text& part : text.parts())
            arguments.push_back(TranslatedText(part));
        // The order of the parts decides their places, the first going to %1, so a translated
        // pattern may move the places around without any change here.
        return fill(translated(text.source()), arguments);
    }
    case Kind::Lines: {
        QStringList lines;
        for (const contacts::Text& part : text.parts())
            lines << TranslatedText(part);
        return lines.join(u'\n');
    }
    }
    // Reached only by a kind that no case names. Without a default, a compiler that warns of
    // unhandled enumerators can point here when a kind is added.
    return QString::fromStdString(text.english());
}

QString SystemErrorText(int code)
{
    for (const SystemError& error : systemErrors) {
        if (error.code == code)
            return translated(error.text);
    }
    // A code outside the table still gets a message that shows its number: 200 gives
    // "Operating-system error 200" when there is no translation.
    return fill(translated(PENNADEX_TEXT("system", "Operating-system error %1")), {QString::number(code)});
}

QString SystemText(const QString& text)
{
    // Works backwards from the words to the code. The comparison is with strerror and not with the
    // table's English, because strerror may answer in the language of the process's locale. The
    // whole text must match, so one with a file name in front is returned unchanged.
    for (const SystemError& error : systemErrors) {
        if (QString::fromLocal8Bit(std::strerror(error.code)) == text)
            return translated(error.text);
    }
    return text;
}

QString ErrorText(const std::exception& error)
{
    // The pointer form of the cast gives null for other exception types, which then take the last
    // return.
    const auto* contactsError = dynamic_cast<const contacts::ContactsError*>(&error);
    // Both file and place must be there, or the pattern would leave a bare comma or colon.
    if (contactsError && !contactsError->file().empty() && !contactsError->place().empty()) {
        // Only the last component of the path is shown: "/home/amici.csv" becomes "amici.csv".
        const std::string name = std::filesystem::path(contactsError->file()).filename().string();
        return TranslatedText(contacts::Text(PENNADEX_TEXT("contacts", "%1, %2: %3"),
                                             {name, contactsError->place(), contactsError->message()}));
    }
    return TranslatedText(contacts::Text::of(error));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' language for what the layers below them say: the texts of the contacts library, and the
// operating-system errors in the engine's messages. Each text comes from the translation catalogue loaded into the
// application (QCoreApplication::translate); without one, as in the command-line tool, it stays English.
#ifndef PENNADEX_DATASET_TEXTS_H
#define PENNADEX_DATASET_TEXTS_H

#include "contacts/Text.h"

#include <QString>

#include <exception>

// TEXT translated, its arguments too.
QString TranslatedText(const contacts::Text& text);

// The operating system's error CODE (an errno value) in the windows' language.
QString SystemErrorText(int code);

// An operating system's TEXT for an error, as strerror gives it (a file's errorString()), in the windows' language;
// TEXT as it is when it is not one of the errors known here.
QString SystemText(const QString& text);

// What the windows say of ERROR: a contacts library's failure translated, naming the file of the place where it
// went wrong when it has one ("amici.csv, riga 3: ..."); the engine's message as the engine gives it, with its
// operating-system error translated; any other error's what() as it is.
QString ErrorText(const std::exception& error);

#endif

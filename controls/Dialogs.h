// SPDX-License-Identifier: GPL-3.0-or-later
// The small modal dialogs of the data-aware controls: the delete confirmation, the table password, the notice of a
// table another Paradox program holds.
#ifndef PENNADEX_CONTROLS_DIALOGS_H
#define PENNADEX_CONTROLS_DIALOGS_H

#include <QString>

#include <functional>
#include <optional>

class QWidget;
class TTable;

// Asks "Delete record?" (caption "Confirm", question icon, OK as default and Cancel), centred on the screen.
// True on OK; Cancel or closing the dialog answers false.
bool ConfirmDelete();
// For tests: when set, answers instead of the dialog.
std::function<bool()>& ConfirmDeleteHook();

// Asks for the password of the protected table TABLENAME (caption "Enter password", the rest in Italian). nullopt on
// Annulla.
std::optional<QString> AskPassword(const QString& tableName);
// For tests: when set, answers instead of the dialog.
std::function<std::optional<QString>(const QString& tableName)>& AskPasswordHook();

// Asks where to save a file, in the desktop's save dialog: CAPTION, the name SUGGESTED at first, the kinds of file
// FILTER names ("vCard (*.vcf)"). The path chosen; empty on Cancel.
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter);
// For tests: when set, answers instead of the dialog, with the caption, suggested name and filter asked.
std::function<QString(const QString& caption, const QString& suggested, const QString& filter)>& AskSaveFileNameHook();

// Tells, once for each table in the program's life, that TABLE opened read-only because another Paradox program
// holds its lock file (TTable::OtherProgramLock), naming the file and what to do; nothing when none does.
void TellHeldByOtherProgram(const TTable& table);
// For tests: when set, gets the notice's text instead of the message box showing it.
std::function<void(const QString& text)>& HeldByOtherProgramHook();

// Opens TABLE the way the database engine's session does: while the table refuses for want of a password, asks for
// one (AskPassword), adds it to the session's passwords and tries again. Cancel lets the refusal through; any other
// error passes through at once.
void OpenWithPassword(TTable& table);

#endif

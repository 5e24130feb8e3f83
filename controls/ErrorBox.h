// SPDX-License-Identifier: GPL-3.0-or-later
// The error box: the program's one modal message box for errors that leave an event handler.
#ifndef PENNADEX_CONTROLS_ERRORBOX_H
#define PENNADEX_CONTROLS_ERRORBOX_H

#include <QString>

#include <functional>

// The text the box shows for MESSAGE: a full stop is appended when the message is not empty and the code of its
// last character, as an unsigned byte, is greater than 46 (the full stop's). A character beyond one byte counts as
// greater, so accented letters get one; '.', '!', ')', a quote, a space or a line break do not.
QString ErrorBoxText(const QString& message);

// Shows the box: modal to the whole program, caption Application->Title(), stop icon, one OK button, on the screen of
// the active window. The window that was active is active again afterwards.
void ShowErrorBox(const QString& message);

// For tests: when set, receives the final text instead of the box being shown.
std::function<void(const QString& text)>& ErrorBoxHook();

#endif

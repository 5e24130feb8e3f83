// SPDX-License-Identifier: GPL-3.0-or-later
// The controls' message boxes answered by the tests.
#include "tests/support/DialogHooks.h"

#include "controls/Dialogs.h"
#include "controls/ErrorBox.h"

// Each constructor puts a lambda holding this into its hook and each destructor empties that hook,
// so one object of a kind can be in effect at a time.
ErrorBoxRecorder::ErrorBoxRecorder()
{
    ErrorBoxHook() = [this](const QString& text) { texts << text; };
}

ErrorBoxRecorder::~ErrorBoxRecorder()
{
    ErrorBoxHook() = nullptr;
}

ConfirmAnswer::ConfirmAnswer(bool answer)
{
    ConfirmDeleteHook() = [this, answer] {
        ++asked;
        return answer;
    };
}

ConfirmAnswer::~ConfirmAnswer()
{
    ConfirmDeleteHook() = nullptr;
}

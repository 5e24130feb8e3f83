// SPDX-License-Identifier: GPL-3.0-or-later
// The controls' message boxes answered by the tests: what the error box would have shown, and the answer to "Delete
// record?". Each puts its hook in place for its lifetime and takes it away again.
#ifndef PENNADEX_TESTS_SUPPORT_DIALOGHOOKS_H
#define PENNADEX_TESTS_SUPPORT_DIALOGHOOKS_H

#include <QStringList>

// Records what the error box would have shown, in order.
struct ErrorBoxRecorder
{
    ErrorBoxRecorder();
    ~ErrorBoxRecorder();
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    QStringList texts;
};

// Answers the confirmation before a delete with ANSWER, and counts how often it was asked.
struct ConfirmAnswer
{
    explicit ConfirmAnswer(bool answer);
    ~ConfirmAnswer();
    ConfirmAnswer(const ConfirmAnswer&) = delete;
    ConfirmAnswer& operator=(const ConfirmAnswer&) = delete;

    int asked = 0;
};

#endif

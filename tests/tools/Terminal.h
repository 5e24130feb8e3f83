// SPDX-License-Identifier: GPL-3.0-or-later
// The built tool started on a terminal of its own, or without any: the password prompt's tests. One implementation a
// system: TerminalPosix.cpp (a pseudo-terminal, a new session for none), TerminalWindows.cpp (a detached process for
// none; Wine gives a test no console it can type on).
#ifndef PENNADEX_TESTS_TOOLS_TERMINAL_H
#define PENNADEX_TESTS_TOOLS_TERMINAL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tooltest {

struct TerminalRun
{
    bool answered = false; // PROMPT was seen and TYPED sent
    int code = -1; // the exit code; -1 when the program did not end on its own
    QByteArray transcript; // everything the terminal showed
};

// Runs PROGRAM ARGUMENTS on a new terminal, types TYPED once PROMPT shows, and reads the terminal until the program
// ends (at most 20 s). nullopt where the system has no terminal a test can type on.
std::optional<TerminalRun>
runOnTerminal(const QString& program, const QStringList& arguments, const QByteArray& prompt, const QByteArray& typed);

// Runs PROGRAM ARGUMENTS with no terminal at all: its exit code and standard error.
std::pair<int, QByteArray> runWithoutTerminal(const QString& program, const QStringList& arguments);

} // namespace tooltest

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// What the tool asks of the operating system: the terminal a password is typed on, wiping secrets (Command.h's
// wipe()), and ending the process at once. One implementation a system, chosen by the build (SystemPosix.cpp: the
// controlling terminal; SystemWindows.cpp: the console).
#ifndef PENNADEX_TOOLS_PENNADEXDB_SYSTEM_H
#define PENNADEX_TOOLS_PENNADEXDB_SYSTEM_H

#include <optional>
#include <string>

namespace pennadexdb {

// Reads one line typed on the terminal with the echo off, after PROMPT; what is typed is never shown, and the echo
// comes back also when the program is interrupted meanwhile. nullopt at end of input (an empty line ended with
// Ctrl-D, or Ctrl-Z on Windows). Throws Failure when there is no terminal.
std::optional<std::string> readFromTerminal(const std::string& prompt);

// Standard input and output carry bytes as they are: Windows would otherwise turn every LF of an export into CR LF
// (an exported CSV's CR LF into CR CR LF). Nothing to do on POSIX.
void useBinaryStreams();

// Ends the process at once, as the system ends a process it kills (SIGKILL; TerminateProcess), for the tests that
// stop a run halfway.
[[noreturn]] void killThisProcess();

} // namespace pennadexdb

#endif

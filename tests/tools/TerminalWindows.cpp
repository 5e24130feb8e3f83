// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/tools/Terminal.h"

#include <QProcess>

#include <windows.h>

namespace tooltest {

// Starts the program through QProcess, detached from the test's console, and returns its exit code
// with its standard error. The terminal variant starts nothing and returns nullopt, which a caller
// must tell apart from a run that failed.
std::optional<TerminalRun> runOnTerminal(const QString&, const QStringList&, const QByteArray&, const QByteArray&)
{
    return std::nullopt;
}

std::pair<int, QByteArray> runWithoutTerminal(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // A detached process has no console to open.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= DETACHED_PROCESS; });
    process.start(program, arguments);
    process.waitForFinished(120000);
    // A crash is reported as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

} // namespace tooltest

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/tools/Terminal.h"

#include <QElapsedTimer>
#include <QProcess>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tooltest {

// Runs a program either on a new pseudo-terminal or in a session without one, and hands back its
// exit code and what it wrote. The terminal run forks, then alternates poll and read on its own
// end, types the answer once, and reaps the child last. The other run leaves pipes and reaping to
// QProcess.
std::optional<TerminalRun>
runOnTerminal(const QString& program, const QStringList& arguments, const QByteArray& prompt, const QByteArray& typed)
{
    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> args{path};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of args, so args must be complete before this loop and
    // stay unchanged until execv.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TerminalRun run;
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return run;
    // When execv fails, _exit ends the child without running the exit handlers copied from the
    // test; run.code then becomes 127.
    if (child == 0) {
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) { // a limit only: the loop ends when the program does
        pollfd p{terminal, POLLIN, 0};
        // Waking every 200 ms lets the time limit be checked even while the program is silent.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break; // the program ended: the terminal reads as closed
        run.transcript.append(buffer, n);
        // Searching the whole transcript finds a prompt split over two reads, such as "Pass" and
        // "word:".
        if (!run.answered && run.transcript.contains(prompt)) {
            if (::write(terminal, typed.constData(), std::size_t(typed.size())) != ssize_t(typed.size()))
                break;
            run.answered = true;
        }
    }
    ::close(terminal);
    int status = 0;
    // A child killed by a signal leaves code at -1.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    return run;
}

std::pair<int, QByteArray> runWithoutTerminal(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setChildProcessModifier([] { ::setsid(); }); // a new session has no controlling terminal
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

} // namespace tooltest

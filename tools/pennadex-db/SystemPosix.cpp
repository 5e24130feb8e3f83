// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX side of System.h: the password prompt on the controlling terminal (/dev/tty), with its echo off while it
// is typed.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/System.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace pennadexdb {

void wipe(std::string& secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

namespace {

// The terminal whose echo is off while a password is typed, so that a signal that ends the program turns the echo
// back on before the program goes.
std::atomic<int> quietTerminal{-1};
struct termios echoingMode;

void restoreEchoAndDie(int signal)
{
    const int fd = quietTerminal.load();
    if (fd >= 0)
        ::tcsetattr(fd, TCSAFLUSH, &echoingMode);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

// The controlling terminal, not standard input: a redirected input still leaves the typing to the user.
std::optional<std::string> readFromTerminal(const std::string& prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode
    {
    };
    if (fd < 0 || ::tcgetattr(fd, &mode) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw Failure("There is no terminal to ask for the password on; give it on standard input with "
                      "--password-stdin.");
    }
    echoingMode = mode;
    struct termios quiet = mode;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL; // the Enter key still shows as a new line
    constexpr int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    struct sigaction previous[std::size(signals)];
    struct sigaction restore
    {
    };
    restore.sa_handler = restoreEchoAndDie;
    sigemptyset(&restore.sa_mask);
    quietTerminal = fd;
    for (std::size_t i = 0; i < std::size(signals); ++i)
        ::sigaction(signals[i], &restore, &previous[i]);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);

    std::optional<std::string> line;
    if (::write(fd, prompt.data(), prompt.size()) == ssize_t(prompt.size())) {
        std::string typed;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (!typed.empty())
                    line = std::move(typed);
                break;
            }
            if (c == '\n' || c == '\r') {
                line = std::move(typed);
                break;
            }
            typed += c;
        }
        wipe(typed);
        c = 0;
    }

    ::tcsetattr(fd, TCSAFLUSH, &echoingMode);
    quietTerminal = -1;
    for (std::size_t i = 0; i < std::size(signals); ++i)
        ::sigaction(signals[i], &previous[i], nullptr);
    if (!line && ::write(fd, "\n", 1) != 1) {
        // Only the look of the terminal suffers.
    }
    ::close(fd);
    return line;
}

void useBinaryStreams() { }

void killThisProcess()
{
    ::raise(SIGKILL);
    std::_Exit(137); // not reached
}

} // namespace pennadexdb

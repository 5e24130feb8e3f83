// SPDX-License-Identifier: GPL-3.0-or-later
// Protected tables: asking for the password on the terminal (no echo) or reading it from standard input.
#include "tools/pennadex-db/Command.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <istream>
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

// Reads one line typed on the controlling terminal with the echo off, after PROMPT. nullopt at end of input
// (Ctrl-D on an empty line). Throws Failure when there is no terminal.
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

// The password for the table at PATH: the first line of standard input with --password-stdin, else typed on the
// terminal. nullopt when none was given (end of input).
std::optional<std::string> askPassword(const std::string& path, Streams io, const char* prompt = "Password for ")
{
    if (!io.passwordFromInput)
        return readFromTerminal(prompt + path + ": ");
    std::string line;
    if (!std::getline(io.in, line) && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool needsPassword(const paradox::Error& e)
{
    return e.code() == paradox::ErrorCode::PasswordRequired;
}

} // namespace

WipedPasswords::~WipedPasswords()
{
    for (std::string& password : options.passwords)
        wipe(password);
}

namespace {

// Opens PATH; when the table is protected and none of OPTIONS' passwords opens it, asks for one and tries again
// (a wrong password then fails with the engine's error). Returns the table and the password asked for, if any.
std::pair<std::unique_ptr<paradox::Table>, std::optional<std::string>>
openAsking(const std::string& path, paradox::OpenOptions& options, Streams io)
{
    try {
        return {paradox::Table::open(path, options), std::nullopt};
    } catch (const paradox::Error& e) {
        if (!needsPassword(e))
            throw;
        std::optional<std::string> password = askPassword(path, io);
        if (!password)
            throw;
        options.passwords.push_back(*password);
        wipe(*password);
    }
    return {paradox::Table::open(path, options), options.passwords.back()};
}

} // namespace

std::unique_ptr<paradox::Table> openTable(const std::string& path, paradox::OpenOptions options, Streams io)
{
    const WipedPasswords wiped{options};
    return openAsking(path, options, io).first;
}

std::optional<std::string> askSecret(const std::string& prompt, Streams io)
{
    return askPassword(prompt, io, "");
}

std::optional<std::string> askTablePassword(const std::string& path, Streams io)
{
    return askPassword(path, io);
}

std::optional<std::string> passwordFor(const std::string& path, Streams io)
{
    paradox::OpenOptions options;
    options.readOnly = true;
    const WipedPasswords wiped{options};
    return openAsking(path, options, io).second;
}

} // namespace pennadexdb

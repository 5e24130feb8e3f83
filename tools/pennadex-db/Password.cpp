// SPDX-License-Identifier: GPL-3.0-or-later
// Protected tables: asking for the password on the terminal (no echo) or reading it from standard input.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/System.h"

#include <istream>
#include <utility>

namespace pennadexdb {

namespace {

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

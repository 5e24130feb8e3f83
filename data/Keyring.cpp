// SPDX-License-Identifier: GPL-3.0-or-later
// The keyring in use.
#include "data/Keyring.h"

namespace Keyring {

namespace {

// Hands each keyring call to one backend, chosen anew every time: the one last given to Use, or a
// shared System when that is null. Use only keeps the pointer, so the caller still owns the
// backend.
Backend* replacement = nullptr;

Backend& current()
{
    static System system;
    return replacement ? *replacement : system;
}

} // namespace

void Use(Backend* backend)
{
    replacement = backend;
}

bool available()
{
    return current().available();
}

std::optional<std::string> lookup(const std::string& url, const std::string& user)
{
    return current().lookup(url, user);
}

bool store(const std::string& url, const std::string& user, const std::string& password)
{
    return current().store(url, user, password);
}

} // namespace Keyring

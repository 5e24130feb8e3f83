// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation password in the desktop's keyring: on Linux the Secret Service on the session bus (the "plain"
// session: the secret crosses only the local bus), whose items carry the attributes application=pennadex, url and
// user (KeyringSecretService.cpp); on Windows the Credential Manager, a generic credential of the user's named
// "pennadex:USER@URL" (KeyringWindows.cpp).
#ifndef PENNADEX_DATA_KEYRING_H
#define PENNADEX_DATA_KEYRING_H

#include <optional>
#include <string>

namespace Keyring {

// Whether a keyring is there to ask: a Secret Service on the session bus; on Windows, always.
bool available();

// The password stored for USER at URL, or nullopt when there is none, the item is locked, or there is no keyring.
std::optional<std::string> lookup(const std::string& url, const std::string& user);

// Stores PASSWORD for USER at URL in the default collection, replacing one stored before. False when there is no
// keyring or it refused (locked, or it wanted to ask the user).
bool store(const std::string& url, const std::string& user, const std::string& password);

} // namespace Keyring

#endif

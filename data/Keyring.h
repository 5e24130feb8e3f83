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

// A keyring: the system's, or one a test puts in its place.
class Backend
{
public:
    virtual ~Backend() = default;
    // Whether it is there to ask.
    virtual bool available() = 0;
    // The password stored for USER at URL, or nullopt when there is none, the item is locked, or there is no keyring.
    virtual std::optional<std::string> lookup(const std::string& url, const std::string& user) = 0;
    // Stores PASSWORD for USER at URL, replacing one stored before. False when there is no keyring or it refused
    // (locked, or it wanted to ask the user).
    virtual bool store(const std::string& url, const std::string& user, const std::string& password) = 0;
};

// The system's keyring: a Secret Service on the session bus (always there on Windows), its default collection.
class System : public Backend
{
public:
    bool available() override;
    std::optional<std::string> lookup(const std::string& url, const std::string& user) override;
    bool store(const std::string& url, const std::string& user, const std::string& password) override;
};

// The keyring the functions below use from now on; nullptr for the system's again. The caller keeps it alive.
void Use(Backend* backend);

// The keyring in use (the system's unless Use gave another).
bool available();
std::optional<std::string> lookup(const std::string& url, const std::string& user);
bool store(const std::string& url, const std::string& user, const std::string& password);

} // namespace Keyring

#endif

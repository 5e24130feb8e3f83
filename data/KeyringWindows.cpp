// SPDX-License-Identifier: GPL-3.0-or-later
// The keyring on Windows: the Credential Manager's generic credentials, kept for the user alone (persisted on this
// machine, never roaming), one for each user and address book: target "pennadex:USER@URL".
#include "data/Keyring.h"

#include <windows.h>

#include <wincred.h>

#include <vector>

namespace Keyring {

namespace {

std::wstring wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring targetFor(const std::string& url, const std::string& user)
{
    return wide("pennadex:" + user + "@" + url);
}

} // namespace

bool available()
{
    return true;
}

std::optional<std::string> lookup(const std::string& url, const std::string& user)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(targetFor(url, user).c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return std::nullopt;
    std::string password(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return password;
}

bool store(const std::string& url, const std::string& user, const std::string& password)
{
    std::wstring target = targetFor(url, user);
    std::wstring userName = wide(user);
    std::wstring comment = L"Pennadex";
    // The blob is the password's UTF-8 bytes, as the other systems keep it.
    std::vector<BYTE> blob(password.begin(), password.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = userName.data();
    const bool stored = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), blob.size());
    return stored;
}

} // namespace Keyring

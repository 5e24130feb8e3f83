// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-lock-holder on Windows: holds files open and locked as a running Paradox program holds its lock and net
// files there. Such a program opens them sharing reading and writing with the other users of the folder and locks
// byte ranges in them (LockFileEx); what the Linux build tells apart as record, open-file-description and flock()
// locks and leases are all such an open here.
//
// Usage, output and ending as on Linux (LockHolderPosix.cpp): pennadex-lock-holder HOW FILE...
//   HOW: write-lock (an exclusive lock on a byte far past the end), read-lock (a shared lock on the first byte),
//   ofd-lock and flock (an exclusive lock on the whole file), lease (the file open, nothing locked), try-exclusive
//   (fails with exit 3 unless each file can be opened sharing nothing and locked whole, which tells that nobody else,
//   our own programs included, has any of them open).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::wstring& what)
{
    std::fwprintf(stderr, L"pennadex-lock-holder: %ls: error %lu\n", what.c_str(), GetLastError());
    std::fflush(stderr);
    ExitProcess(2);
}

bool lockRange(HANDLE file, DWORD flags, unsigned long long start, unsigned long long length)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(start);
    at.OffsetHigh = static_cast<DWORD>(start >> 32);
    return LockFileEx(
        file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fprintf(stderr,
                     "usage: pennadex-lock-holder write-lock|read-lock|ofd-lock|flock|lease|try-exclusive FILE...\n");
        return 2;
    }
    const std::wstring how = argv[1];
    const bool exclusive = how == L"try-exclusive";
    constexpr unsigned long long kWhole = ~0ULL;
    std::vector<HANDLE> held;
    for (int i = 2; i < argc; ++i) {
        const std::wstring path = argv[i];
        const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
        const HANDLE file = CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (exclusive && GetLastError() == ERROR_SHARING_VIOLATION) {
                std::fwprintf(stderr, L"pennadex-lock-holder: %ls is open in another process\n", path.c_str());
                return 3;
            }
            die(path);
        }
        bool locked = true;
        if (how == L"write-lock")
            locked = lockRange(file, LOCKFILE_EXCLUSIVE_LOCK, 1ULL << 30, 1);
        else if (how == L"read-lock")
            locked = lockRange(file, 0, 0, 1);
        else if (how == L"ofd-lock" || how == L"flock")
            locked = lockRange(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWhole);
        else if (exclusive) {
            if (!lockRange(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWhole)) {
                std::fwprintf(stderr, L"pennadex-lock-holder: %ls is locked by another process\n", path.c_str());
                return 3;
            }
        } else if (how != L"lease") {
            std::fwprintf(stderr, L"pennadex-lock-holder: unknown way of holding '%ls'\n", how.c_str());
            return 2;
        }
        if (!locked)
            die(how + L" on " + path);
        held.push_back(file);
    }
    std::printf("held\n");
    std::fflush(stdout);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) { }
    return 0;
}

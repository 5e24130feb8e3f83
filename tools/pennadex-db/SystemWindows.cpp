// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows side of System.h: the password prompt on the console (CONIN$, CONOUT$), with its echo off while it is
// typed.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/System.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <utility>

namespace pennadexdb {

void wipe(std::string& secret)
{
    SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

namespace {

// The console input whose echo is off while a password is typed, so that Ctrl+C or closing the window, which end
// the program, turn the echo back on first.
std::atomic<HANDLE> quietConsole{INVALID_HANDLE_VALUE};
DWORD echoingMode = 0;

BOOL WINAPI restoreEcho(DWORD)
{
    const HANDLE console = quietConsole.load();
    if (console != INVALID_HANDLE_VALUE)
        SetConsoleMode(console, echoingMode);
    return FALSE; // and the program ends as it would have
}

std::wstring wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8Of(const std::wstring& text)
{
    const int n
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void write(HANDLE console, const std::wstring& text)
{
    DWORD written = 0;
    WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

// The console, not standard input: a redirected input still leaves the typing to the user.
std::optional<std::string> readFromTerminal(const std::string& prompt)
{
    const HANDLE in = CreateFileW(L"CONIN$",
                                  GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr,
                                  OPEN_EXISTING,
                                  0,
                                  nullptr);
    const HANDLE out = CreateFileW(L"CONOUT$",
                                   GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr,
                                   OPEN_EXISTING,
                                   0,
                                   nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        throw Failure("There is no terminal to ask for the password on; give it on standard input with "
                      "--password-stdin.");
    }
    echoingMode = mode;
    quietConsole = in;
    SetConsoleCtrlHandler(restoreEcho, TRUE);
    SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    FlushConsoleInputBuffer(in);
    write(out, wide(prompt));

    std::optional<std::string> line;
    std::wstring typed;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) {
            if (!typed.empty())
                line = utf8Of(typed);
            break;
        }
        if (c == L'\r')
            continue;
        if (c == L'\n') {
            // Ctrl+Z alone on a line is the console's end of input.
            if (typed != L"\x1a")
                line = utf8Of(typed);
            break;
        }
        typed += c;
        c = 0;
    }
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));

    SetConsoleMode(in, echoingMode);
    quietConsole = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(restoreEcho, FALSE);
    write(out, L"\r\n"); // the Enter key that was not echoed
    CloseHandle(in);
    CloseHandle(out);
    return line;
}

void useBinaryStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
}

void killThisProcess()
{
    TerminateProcess(GetCurrentProcess(), 137);
    std::_Exit(137); // not reached
}

} // namespace pennadexdb

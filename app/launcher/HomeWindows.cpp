// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher on Windows: the user's local application data, and the program started in its work folder.
#include "app/launcher/Home.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

// The system's own wording of ERROR, in the user's language, without its closing full stop and line end.
std::string describe(DWORD error)
{
    // The system allocates this buffer, whatever the message's length, and it has to be given back
    // with LocalFree.
    wchar_t* text = nullptr;
    const DWORD n
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr,
                         error,
                         0,
                         reinterpret_cast<wchar_t*>(&text),
                         0,
                         nullptr);
    // An error the system has no text for is shown by its number: "error 1234".
    std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    // System messages end with a full stop and a line end; "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return fs::path(message).string();
}

} // namespace

void wipe(std::string& secret)
{
    // Unlike a plain memset, this call is not dropped by the compiler even though the string is
    // not read again.
    SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

Home userHome()
{
    wchar_t* folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
    fs::path data;
    if (SUCCEEDED(result))
        data = folder;
    // The buffer must be freed whether the call succeeded or not; a null pointer does no harm.
    CoTaskMemFree(folder);
    if (data.empty())
        throw LaunchError("Impossibile trovare la cartella della tabella dei contatti: il sistema non dà la cartella "
                          "dei dati delle applicazioni");
    // Only `root` is given, so the "work" and "Pennadex" folders both lie below it.
    return {data / "Pennadex"};
}

void makeFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    // The folder's presence decides, not `error`. When a file has the name, `error` may be unset,
    // and ERROR_DIRECTORY supplies the reason.
    if (!fs::is_directory(folder)) {
        const DWORD why = error ? static_cast<DWORD>(error.value()) : ERROR_DIRECTORY;
        // The description goes into the message itself and `systemError()` stays 0: these are
        // Windows codes, not the errno values it is meant for.
        throw LaunchError("Impossibile creare la cartella " + quoted(folder) + ": " + describe(why));
    }
}

void startProgram(const Home& home, const fs::path& program)
{
    // Checked beforehand so that a missing work folder gets its own message instead of passing for
    // a program that cannot be started.
    if (!fs::is_directory(home.workFolder()))
        throw LaunchError("Impossibile entrare nella cartella " + quoted(home.workFolder()) + ": "
                          + describe(ERROR_PATH_NOT_FOUND));
    // The quotes keep a path with spaces together as the program's first argument. CreateProcessW
    // may write into this buffer, so it must be a string of our own.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(),
                        commandLine.data(),
                        nullptr,
                        nullptr,
                        FALSE,
                        0,
                        nullptr,
                        home.workFolder().c_str(),
                        &startup,
                        &process))
        throw LaunchError("Impossibile avviare " + quoted(program) + ": " + describe(GetLastError()));
    // The program's first window takes the focus the launcher was given.
    AllowSetForegroundWindow(process.dwProcessId);
    // Closing the handles only gives up this process's hold on them; the program runs on.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
}

fs::path ownFolder()
{
    // A path that does not fit is cut and the returned length equals the buffer's size, so only a
    // smaller length proves it complete. Otherwise the buffer doubles, 260, 520, 1040 characters,
    // and the call is repeated.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            throw LaunchError("Impossibile trovare la cartella del programma di avvio: " + describe(GetLastError()));
        if (n < buffer.size()) {
            // Drops the unused zeros, which would otherwise become part of the path.
            buffer.resize(n);
            return fs::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

fs::path argumentPath(char** argv, int n)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return fs::path(argv[n]);
    // The path copies the argument, so the list can be freed before returning. An N beyond the
    // list falls back to ARGV.
    const fs::path path = n < count ? fs::path(arguments[n]) : fs::path(argv[n]);
    LocalFree(arguments);
    return path;
}

fs::path programIn(const fs::path& folder, const std::string& name)
{
    return folder / (name + ".exe");
}

} // namespace launcher

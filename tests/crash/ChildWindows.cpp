// SPDX-License-Identifier: GPL-3.0-or-later
// The crash harnesses' children on Windows: this program started again with --child and the job's words.
#include "tests/crash/Child.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace crashchild {

namespace {

constexpr int kBroken = 30;
constexpr DWORD kKilledCode = 0x4B494C4C; // what TerminateProcess leaves as the exit code here

std::wstring wide(const std::string& text)
{
    // The first call only measures, the second fills. The length is passed, so no terminating null
    // is counted; an empty word gives 0 and stays empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known, as they are special only
        // before a quote: a\b keeps its one, while one before a quote becomes three, two for
        // itself and one to escape the quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes come before the closing quote, so they are doubled; otherwise a word
    // ending in one would escape that quote and run into the next word.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Starts this program with JOB as its words, its standard output going to OUTPUT, or to this
// process's own when that is null. The caller owns the returned process handle and must close it.
HANDLE start(const Job& job, HANDLE output)
{
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    std::wstring commandLine = quoted(self) + L" --child";
    for (const std::string& word : job)
        commandLine += L" " + quoted(wide(word));
    // Puts this process's earlier text ahead of what the child writes to the same output.
    std::cout.flush();
    std::cerr.flush();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output ? output : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer. TRUE lets the child
    // inherit handles, which the redirected output needs.
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("CreateProcess failed: " + std::to_string(GetLastError()));
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD waitFor(HANDLE process)
{
    WaitForSingleObject(process, INFINITE);
    // Stays the result if the exit code cannot be read.
    DWORD code = kBroken;
    GetExitCodeProcess(process, &code);
    return code;
}

} // namespace

int runChild(const Job& job)
{
    const HANDLE process = start(job, nullptr);
    const DWORD code = waitFor(process);
    CloseHandle(process);
    return code == kKilledCode ? -1 : static_cast<int>(code);
}

struct Running::Impl
{
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    bool done = false;
};

Running::Running(const Job& job, const std::filesystem::path& output)
    : d(new Impl)
{
    // Without the inherit flag the child could not use this handle as its standard output.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    d->output = CreateFileW(output.c_str(),
                            GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inherited,
                            CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (d->output == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot make " + output.string());
    d->process = start(job, d->output);
}

Running::~Running()
{
    if (!d->done) {
        // TerminateProcess returns before the process is gone, so the wait must follow before the
        // handles are closed.
        kill();
        waitKilled();
    }
    CloseHandle(d->process);
    CloseHandle(d->output);
    delete d;
}

void Running::kill()
{
    TerminateProcess(d->process, kKilledCode);
}

bool Running::waitKilled()
{
    d->done = true;
    // Windows keeps no signal status, so a kill is recognised by the exit code that kill() set.
    return waitFor(d->process) == kKilledCode;
}

std::optional<int> childMain(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--child") != 0)
        return std::nullopt;
    // The words as they were given, from the system's UTF-16 command line.
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    Job job;
    for (int i = 2; i < count; ++i) {
        // With length -1 the count includes the terminating null: "loop" gives n = 5 and a word of
        // 4 characters. An empty word gives 1 and needs no second call.
        const int n = WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), n, nullptr, nullptr);
        job.push_back(word);
    }
    LocalFree(words);
    int code = kBroken;
    try {
        code = runJob(job);
    } catch (const std::exception& e) {
        std::cerr << "  unexpected error: " << e.what() << '\n';
    }
    std::cout.flush();
    std::cerr.flush();
    return code;
}

} // namespace crashchild

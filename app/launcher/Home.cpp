// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher's folders, the first creation of the contact table, and the hand-over to the program.
#include "app/launcher/Home.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

// Makes FOLDER and any missing folder above it, each with mode 0700 as the XDG base directory rules ask for the
// folders an application creates in the user's data directory.
void makeFolder(const fs::path& folder)
{
    auto fail = [&](int error) {
        throw LaunchError("Cannot create the folder " + quoted(folder) + ": " + std::strerror(error));
    };
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            fail(errno);
    }
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        fail(errno);
    if (!S_ISDIR(info.st_mode))
        fail(ENOTDIR);
}

// Runs TOOL with ARGS and returns its exit status (or -1 when it did not exit normally); its output, both streams,
// goes to OUTPUT.
int run(const fs::path& tool, const std::vector<std::string>& args, std::string& output)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw LaunchError("Cannot start " + quoted(tool) + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::vector<std::string> words{tool.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        throw LaunchError("Cannot start " + quoted(tool) + ": " + std::strerror(spawnError));
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Home homeFor(const char* xdgDataHome, const char* home)
{
    if (xdgDataHome && fs::path(xdgDataHome).is_absolute())
        return {fs::path(xdgDataHome) / "pennadex"};
    if (!home || !*home)
        throw LaunchError("Cannot find the folder for the contact table: neither XDG_DATA_HOME nor HOME is set");
    return {fs::path(home) / ".local" / "share" / "pennadex"};
}

bool prepare(const Home& home, const fs::path& tool)
{
    makeFolder(home.workFolder());
    makeFolder(home.tableFolder());

    std::error_code error;
    const fs::file_status status = fs::symlink_status(home.table(), error);
    if (status.type() != fs::file_type::not_found) {
        if (status.type() == fs::file_type::none)
            throw LaunchError("Cannot look for the contact table " + quoted(home.table()) + ": " + error.message());
        return false;
    }

    std::string output;
    const int exitStatus = run(tool, {"create", home.table().string()}, output);
    // A launcher started at the same instant may have made the table first; this one then uses it.
    if (exitStatus != 0 && fs::exists(home.table(), error))
        return false;
    if (exitStatus != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        std::string message = "Cannot create the contact table " + quoted(home.table());
        if (!output.empty())
            message += ":\n" + output;
        throw LaunchError(message);
    }
    return true;
}

void startProgram(const Home& home, const fs::path& program)
{
    if (::chdir(home.workFolder().c_str()) != 0)
        throw LaunchError("Cannot enter the folder " + quoted(home.workFolder()) + ": " + std::strerror(errno));
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};
    ::execv(program.c_str(), argv);
    throw LaunchError("Cannot start " + quoted(program) + ": " + std::strerror(errno));
}

fs::path ownFolder()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw LaunchError("Cannot find the folder of the launcher: " + error.message());
    return self.parent_path();
}

} // namespace launcher

// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher on Linux: the XDG data directory, folders of mode 0700, and exec() into the program.
#include "app/launcher/Home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

} // namespace

void wipe(std::string& secret)
{
    ::explicit_bzero(secret.data(), secret.size());
    // Comes after the overwriting: clear() only sets the length to zero and would leave the
    // characters in memory.
    secret.clear();
}

Home userHome()
{
    return homeFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

void makeFolder(const fs::path& folder)
{
    // Always throws, so the code after a call to it runs only when the step succeeded.
    auto fail = [&](int error) { throw LaunchError("Impossibile creare la cartella " + quoted(folder) + ": ", error); };
    fs::path partial;
    for (const fs::path& part : folder) {
        // Grows one part at a time, "/", "/home", "/home/NAME", so each parent exists before its
        // child is made. Folders already there keep their mode.
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            fail(errno);
    }
    struct stat info;
    // EEXIST is also the answer when a plain file has the name, so the end result is checked;
    // stat() follows links, and a link to a folder is accepted.
    if (::stat(folder.c_str(), &info) != 0)
        fail(errno);
    if (!S_ISDIR(info.st_mode))
        fail(ENOTDIR);
}

void startProgram(const Home& home, const fs::path& program)
{
    // The current folder survives exec(), which is how the program comes to find "../Pennadex".
    if (::chdir(home.workFolder().c_str()) != 0)
        throw LaunchError("Impossibile entrare nella cartella " + quoted(home.workFolder()) + ": ", errno);
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};
    ::execv(program.c_str(), argv);
    // execv() returns only when it failed.
    throw LaunchError("Impossibile avviare " + quoted(program) + ": ", errno);
}

fs::path ownFolder()
{
    std::error_code error;
    // The kernel's link to the running executable does not depend on the current folder or on how
    // the launcher was called.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw LaunchError("Impossibile trovare la cartella del programma di avvio: ", error.value());
    return self.parent_path();
}

fs::path argumentPath(char** argv, int n)
{
    return fs::path(argv[n]);
}

fs::path programIn(const fs::path& folder, const std::string& name)
{
    return folder / name;
}

} // namespace launcher

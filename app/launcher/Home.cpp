// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher's folders, the first creation of the contact table, and the hand-over to the program.
#include "app/launcher/Home.h"

#include "contacts/Schema.h"

#include "paradox/Table.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

fs::path Home::table() const
{
    return tableFolder() / contacts::tableFileName;
}

void createContactTable(const fs::path& path)
{
    paradox::Table::create(path, contacts::tableSpec());
}

Home homeFor(const char* xdgDataHome, const char* home)
{
    if (xdgDataHome && fs::path(xdgDataHome).is_absolute())
        return {fs::path(xdgDataHome) / "pennadex"};
    if (!home || !*home)
        throw LaunchError("Cannot find the folder for the contact table: neither XDG_DATA_HOME nor HOME is set");
    return {fs::path(home) / ".local" / "share" / "pennadex"};
}

bool prepare(const Home& home, const std::function<void(const fs::path&)>& create)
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

    try {
        create(home.table());
    } catch (const std::exception& failure) {
        // A launcher started at the same instant may have made the table first; this one then uses it.
        if (fs::exists(home.table(), error))
            return false;
        std::string reason = failure.what();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        std::string message = "Cannot create the contact table " + quoted(home.table());
        if (!reason.empty())
            message += ":\n" + reason;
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

// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the lock files of other Paradox programs (see LockFiles.h).
#include "paradox/LockFiles.h"

#include "paradox/File.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace paradox {

namespace {

namespace fs = std::filesystem;

// The bytes of PDOXUSRS.LCK that are read for the path of its net file.
constexpr std::size_t kNamedNetFileScan = 64 * 1024;

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// NAME in TABLE's folder, as TABLE names the folder ("NAME" for a table given by its name alone).
fs::path besideTable(const fs::path& table, const std::string& name)
{
    return table.parent_path() / name;
}

// Adds the file NAME beside TABLE, looked for in the letter cases other programs write it in, when it is there.
void lookFor(FileSystem& files, LockFiles& out, const fs::path& table, const std::string& name, LockFile::Kind kind)
{
    std::vector<std::string> names{name, upperAscii(name), lowerAscii(name)};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i])
            != names.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        const fs::path path = besideTable(table, names[i]);
        const FileSystem::Holding holding = files.heldByAnotherProcess(path);
        if (holding == FileSystem::Holding::Missing)
            continue;
        out.found.push_back({kind, path, holding == FileSystem::Holding::Held});
        return; // one file, however a folder that ignores letter case spells it
    }
}

// The Windows paths in BYTES: from a drive letter and ":\", or from "\\" and a server name, to the end of the run of
// printable characters that holds it.
std::vector<std::string> windowsPaths(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t end = i;
        while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F)
            ++end;
        const std::string run(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t k = 0; k + 3 < run.size(); ++k) {
            const bool drive = isLetter(run[k]) && run[k + 1] == ':' && run[k + 2] == '\\';
            const bool server = run[k] == '\\' && run[k + 1] == '\\' && run[k + 2] != '\\' && run[k + 2] != ' ';
            if (!drive && !server)
                continue;
            std::string path = run.substr(k);
            while (!path.empty() && path.back() == ' ')
                path.pop_back();
            out.push_back(std::move(path));
            break;
        }
        i = end + 1;
    }
    return out;
}

// The net file at a path PDOXUSRS.LCK holds: the file itself, or PDOXUSRS.NET in the folder it names.
std::string netFileAt(std::string path)
{
    if (path.size() >= 4 && upperAscii(path.substr(path.size() - 4)) == ".NET")
        return path;
    if (path.back() != '\\')
        path += '\\';
    return path + "PDOXUSRS.NET";
}

// Where the Windows path WINDOWS may be found here: as written on Windows; elsewhere under the drive letters of a
// Wine prefix, where a program run by Wine has its drives.
std::vector<fs::path> placesOf(const std::string& windows)
{
    std::vector<fs::path> out{fs::path(windows)};
    if constexpr (fs::path::preferred_separator == '\\')
        return out;
    if (windows.size() > 3 && windows[1] == ':') {
        std::string rest = windows.substr(3);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        const std::string drive = lowerAscii(windows.substr(0, 1)) + ":";
        std::vector<fs::path> prefixes;
        if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
            prefixes.emplace_back(prefix);
        if (const char* home = std::getenv("HOME"); home && *home)
            prefixes.push_back(fs::path(home) / ".wine");
        for (const fs::path& prefix : prefixes)
            out.push_back(prefix / "dosdevices" / drive / rest);
    }
    return out;
}

// The net files that the folder lock file LOCK names, added to OUT.
void lookForNamedNetFiles(FileSystem& files, LockFiles& out, const fs::path& lock)
{
    int error = 0;
    const std::unique_ptr<File> file = files.openFile(lock, File::Mode::Read, error);
    if (!file)
        return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kNamedNetFileScan)));
    try {
        bytes.resize(file->readSome(0, bytes.data(), bytes.size()));
    } catch (const Error&) {
        return;
    }
    std::vector<std::string> named;
    for (const std::string& path : windowsPaths(bytes)) {
        const std::string net = netFileAt(path);
        if (std::find(named.begin(), named.end(), net) == named.end())
            named.push_back(net);
    }
    for (const std::string& net : named) {
        bool reached = false;
        for (const fs::path& place : placesOf(net)) {
            const fs::path normal = fs::absolute(place).lexically_normal();
            const bool known = std::any_of(out.found.begin(), out.found.end(), [&](const LockFile& f) {
                return fs::absolute(f.path).lexically_normal() == normal;
            });
            if (known) {
                reached = true;
                break;
            }
            const FileSystem::Holding holding = files.heldByAnotherProcess(place);
            if (holding == FileSystem::Holding::Missing)
                continue;
            out.found.push_back({LockFile::Kind::NetFile, place, holding == FileSystem::Holding::Held});
            reached = true;
            break;
        }
        if (!reached)
            out.unreachable.push_back(net);
    }
}

} // namespace

const LockFile* LockFiles::held() const
{
    const auto it = std::find_if(found.begin(), found.end(), [](const LockFile& f) { return f.held; });
    return it == found.end() ? nullptr : &*it;
}

LockFiles findLockFiles(FileSystem& files, const std::filesystem::path& table)
{
    LockFiles out;
    lookFor(files, out, table, "PDOXUSRS.NET", LockFile::Kind::NetFile);
    lookFor(files, out, table, "PARADOX.NET", LockFile::Kind::NetFile);
    lookFor(files, out, table, "PDOXUSRS.LCK", LockFile::Kind::FolderLock);
    lookFor(files, out, table, "PARADOX.LCK", LockFile::Kind::FolderLock);
    lookFor(files, out, table, table.stem().string() + ".LCK", LockFile::Kind::TableLock);
    for (const LockFile& f : std::vector<LockFile>(out.found))
        if (f.kind == LockFile::Kind::FolderLock && upperAscii(f.path.filename().string()) == "PDOXUSRS.LCK")
            lookForNamedNetFiles(files, out, f.path);
    return out;
}

std::string describe(LockFile::Kind kind)
{
    switch (kind) {
    case LockFile::Kind::NetFile:
        return "the net file";
    case LockFile::Kind::FolderLock:
        return "the folder's lock file";
    case LockFile::Kind::TableLock:
        return "the table's lock file";
    }
    return "the lock file";
}

Error heldByAnotherProgram(const std::filesystem::path& table, const LockFile& lock)
{
    return Error(ErrorCode::ReadOnly,
                 {"Table is in use by another Paradox program.",
                  "A running program holds " + describe(lock.kind) + " "
                      + std::filesystem::path(lock.path).make_preferred().string()
                      + ": close that program to change the table here; until then the table can only be read.",
                  "File: " + table.string()});
}

} // namespace paradox

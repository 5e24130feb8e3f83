// SPDX-License-Identifier: GPL-3.0-or-later
// What every file system shares: the default one, the defaults of its optional steps, and opening a file with the
// engine's messages. The operating system's own is in PosixFile.cpp or WindowsFile.cpp.
#include "paradox/File.h"

#include "paradox/Error.h"
#include "paradox/SyncPoints.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace paradox {

namespace {

// Keeps the process-wide file system choice and sync listener, and turns errno values into Error
// objects. openFile() asks the given FileSystem first and classifies a failure only afterwards.
// The chosen default is not owned here, so it must outlive its use.
FileSystem* g_default = nullptr;
std::atomic<syncpoints::Listener> g_syncListener{nullptr};

} // namespace

void syncpoints::setListener(Listener listener)
{
    g_syncListener = listener;
}

void syncpoints::reached(Kind kind, const std::filesystem::path& path)
{
    // Loaded once, so that a concurrent setListener(nullptr) cannot clear it between the test and
    // the call.
    if (const Listener listener = g_syncListener.load())
        listener(kind, path);
}

void throwIoError(const std::filesystem::path& path, int error)
{
    throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()}, error);
}

void File::throwIoError(int error) const
{
    // Qualified because the member's own name hides the free function.
    paradox::throwIoError(m_path, error);
}

bool FileSystem::link(const std::filesystem::path&, const std::filesystem::path&, int& error)
{
    error = ENOTSUP;
    return false;
}

std::unique_ptr<FileSystem::DirectoryLock> FileSystem::lockDirectory(const std::filesystem::path&)
{
    return nullptr;
}

FileSystem& FileSystem::byDefault()
{
    return g_default ? *g_default : system();
}

void FileSystem::setDefault(FileSystem* fileSystem)
{
    g_default = fileSystem;
}

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    // A bare "t.db" has an empty parent path, which would not name the current directory to
    // isDirectory().
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::unique_ptr<File>
openFile(FileSystem& files, const std::filesystem::path& path, File::Mode mode, const char* missingText)
{
    int error = 0;
    std::unique_ptr<File> f = files.openFile(path, mode, error);
    if (f)
        return f;
    const std::string file = "File: " + path.string();
    // ENOENT alone does not tell a missing file from a missing folder, so the folder is looked up:
    // for "data/t.db", no "data" gives PathNotFound, otherwise TableNotFound with the caller's
    // text.
    if (error == ENOENT || error == ENOTDIR) {
        if (!files.isDirectory(folderOf(path)))
            throw Error(ErrorCode::PathNotFound, {"Path not found.", file});
        throw Error(ErrorCode::TableNotFound, {missingText, file});
    }
    // No strerror() line goes into this message, so the errno is not passed on and systemError()
    // stays 0, unlike in the two throws below.
    if (error == EEXIST)
        throw Error(ErrorCode::FileAccess, {"Table already exists.", file});
    if (error == EACCES || error == EPERM || error == EROFS || error == EISDIR)
        throw Error(ErrorCode::FileAccess, {"Permission denied.", std::strerror(error), file}, error);
    throw Error(ErrorCode::FileAccess, {"Cannot open the file.", std::strerror(error), file}, error);
}

} // namespace paradox

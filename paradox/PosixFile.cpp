// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX implementation of File.
#include "paradox/File.h"

#include "paradox/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paradox {

namespace faults {

namespace {

Action g_action = Action::None;
std::uint64_t g_at = 0;
int g_error = 0;
std::vector<Step> g_steps;
std::filesystem::path g_faultedPath;

} // namespace

void arm(Action action, std::uint64_t at, int error)
{
    g_action = action;
    g_at = at;
    g_error = error;
    g_steps.clear();
    g_faultedPath.clear();
}

void disarm()
{
    g_action = Action::None;
}

const std::vector<Step>& steps()
{
    return g_steps;
}

std::filesystem::path faultedPath()
{
    return g_faultedPath;
}

} // namespace faults

namespace {

// Counts one step on PATH. Returns the error the step must fail with (0: go ahead); sets TEAR when only part of a
// write may reach the file before the process ends.
int faultStep(faults::StepKind kind, const std::filesystem::path& path, bool& tear)
{
    using faults::Action;
    tear = false;
    if (faults::g_action == Action::None)
        return 0;
    faults::g_steps.push_back({kind, path});
    if (faults::g_steps.size() != faults::g_at)
        return 0;
    faults::g_faultedPath = path;
    if (faults::g_action == Action::Kill)
        ::_exit(faults::kKilledExit);
    if (faults::g_action == Action::Tear) {
        tear = true;
        return 0;
    }
    return faults::g_error;
}

int faultStep(faults::StepKind kind, const std::filesystem::path& path)
{
    bool tear = false;
    const int error = faultStep(kind, path, tear);
    if (tear)
        ::_exit(faults::kKilledExit);
    return error;
}

[[noreturn]] void throwIoErrorFor(const std::filesystem::path& path, int error)
{
    throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()});
}

} // namespace

std::unique_ptr<File> File::open(const std::filesystem::path& path, Mode mode, const char* missingText)
{
    int flags = O_CLOEXEC;
    if (mode == Mode::Read)
        flags |= O_RDONLY;
    else if (mode == Mode::ReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDWR | O_CREAT | O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        const std::string file = "File: " + path.string();
        if (error == ENOENT || error == ENOTDIR) {
            std::error_code ec;
            const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
            if (!std::filesystem::is_directory(parent, ec))
                throw Error(ErrorCode::PathNotFound, {"Path not found.", file});
            throw Error(ErrorCode::TableNotFound, {missingText, file});
        }
        if (error == EEXIST)
            throw Error(ErrorCode::FileAccess, {"Table already exists.", file});
        if (error == EACCES || error == EPERM || error == EROFS)
            throw Error(ErrorCode::FileAccess, {"Permission denied.", std::strerror(error), file});
        throw Error(ErrorCode::FileAccess, {std::string("Cannot open the file: ") + std::strerror(error) + ".", file});
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Error(ErrorCode::FileAccess, {"Permission denied.", "Is a directory", "File: " + path.string()});
    }
    std::unique_ptr<File> f(new File);
    f->m_fd = fd;
    f->m_writable = mode != Mode::Read;
    f->m_path = path;
    return f;
}

std::unique_ptr<File> File::adopt(int fd, const std::filesystem::path& path, bool writable)
{
    std::unique_ptr<File> f(new File);
    f->m_fd = fd;
    f->m_writable = writable;
    f->m_path = path;
    return f;
}

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void File::throwIoError(int error) const
{
    throwIoErrorFor(m_path, error);
}

std::uint64_t File::size() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        throwIoError(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t File::statStamp() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        throwIoError(errno);
    std::uint64_t h = 1469598103934665603ULL;
    for (std::uint64_t v : {static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                            static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                            static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::uint64_t>(st.st_ino)}) {
        h ^= v;
        h *= 1099511628211ULL;
    }
    return h;
}

std::size_t File::readSome(std::uint64_t offset, void* buffer, std::size_t size) const
{
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIoError(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

File::Mapping::~Mapping()
{
    ::munmap(const_cast<std::uint8_t*>(m_data), static_cast<std::size_t>(m_size));
}

std::unique_ptr<File::Mapping> File::map(std::uint64_t size) const
{
    if (size == 0 || size > SIZE_MAX)
        return nullptr;
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (at == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<Mapping>(new Mapping(static_cast<const std::uint8_t*>(at), size));
}

void File::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    bool tear = false;
    if (const int error = faultStep(faults::StepKind::Write, m_path, tear))
        throwIoError(error);
    if (tear)
        size /= 2;
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(data);
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIoError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (tear)
        ::_exit(faults::kKilledExit);
}

void File::sync()
{
    if (const int error = faultStep(faults::StepKind::Sync, m_path))
        throwIoError(error);
    if (::fsync(m_fd) != 0)
        throwIoError(errno);
}

void File::truncate(std::uint64_t size)
{
    if (const int error = faultStep(faults::StepKind::Truncate, m_path))
        throwIoError(error);
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR)
            throwIoError(errno);
    }
}

void File::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    int error = faultStep(faults::StepKind::Rename, to);
    if (!error && ::rename(from.c_str(), to.c_str()) != 0)
        error = errno;
    if (error)
        throwIoErrorFor(to, error);
}

void File::syncDirectory(const std::filesystem::path& directory)
{
    const std::filesystem::path dir = directory.empty() ? std::filesystem::path(".") : directory;
    if (const int error = faultStep(faults::StepKind::SyncDirectory, dir))
        throwIoErrorFor(dir, error);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // a directory we may not open cannot be synced; its files were
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != EINTR)
        throwIoErrorFor(dir, error);
}

namespace {

struct flock rangeLock(short type, std::int64_t start, std::int64_t length)
{
    struct flock fl
    {
    };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    return fl;
}

} // namespace

bool File::tryLock(std::int64_t start, std::int64_t length, bool exclusive)
{
    struct flock fl = rangeLock(exclusive ? F_WRLCK : F_RDLCK, start, length);
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES)
        return false;
    throwIoError(errno);
}

void File::lock(std::int64_t start, std::int64_t length, bool exclusive)
{
    struct flock fl = rangeLock(exclusive ? F_WRLCK : F_RDLCK, start, length);
    while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR)
            throwIoError(errno);
    }
}

void File::unlock(std::int64_t start, std::int64_t length)
{
    struct flock fl = rangeLock(F_UNLCK, start, length);
    ::fcntl(m_fd, F_OFD_SETLK, &fl);
}

bool File::lockedElsewhere(std::int64_t start, std::int64_t length) const
{
    struct flock fl = rangeLock(F_WRLCK, start, length);
    if (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0)
        throwIoError(errno);
    return fl.l_type != F_UNLCK;
}

} // namespace paradox

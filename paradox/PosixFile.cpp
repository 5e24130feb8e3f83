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

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void File::throwIoError(int error) const
{
    throw Error(ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + m_path.string()});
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
}

void File::sync()
{
    if (::fsync(m_fd) != 0)
        throwIoError(errno);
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

} // namespace paradox

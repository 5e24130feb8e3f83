// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX file system, the engine's default on Linux.
#include "paradox/File.h"

#include "paradox/Error.h"
#include "paradox/SyncPoints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace paradox {

namespace {

// fsync, and the sync point it makes (SyncPoints.h): the one call that makes a file's bytes, or a folder's entries,
// durable.
int syncAndReport(int fd, syncpoints::Kind kind, const std::filesystem::path& path)
{
    // A sync point is reported only after fsync succeeded. On failure nothing runs in between, so
    // callers can still read the errno that fsync set.
    const int result = ::fsync(fd);
    if (result == 0)
        syncpoints::reached(kind, path);
    return result;
}

// Owns one read-only mapping and unmaps it with the same address and length. A mapping does not
// depend on its descriptor, so it stays usable after the PosixFile that made it is closed.
class PosixMapping final : public File::Mapping
{
public:
    PosixMapping(const std::uint8_t* data, std::uint64_t size)
        : Mapping(data, size)
    { }
    ~PosixMapping() override { ::munmap(const_cast<std::uint8_t*>(data()), static_cast<std::size_t>(size())); }
};

// Describes a byte range counted from the start of the file. A length of 0 reaches to the end
// however far the file grows; heldByAnotherProcess() uses that to cover the whole file.
struct flock rangeLock(short type, std::int64_t start, std::int64_t length)
{
    struct flock fl
    {
    };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    // The F_OFD commands require l_pid to be 0 and fail with EINVAL otherwise.
    fl.l_pid = 0;
    return fl;
}

// Whether the system's lock table (/proc/locks) shows a flock() lock, a lease or a delegation (which F_GETLK does not
// report) or any other lock on the file of ST. Processes waiting for a lock ("->") hold nothing yet.
bool lockListed(const struct stat& st)
{
    std::ifstream locks("/proc/locks");
    char inode[64];
    // The lock table names a file as major:minor:inode, the device numbers in hexadecimal and the
    // inode in decimal. Device 8, 17 with inode 1234 becomes "08:11:1234", which can be compared
    // as text.
    std::snprintf(inode,
                  sizeof inode,
                  "%02x:%02x:%llu",
                  ::major(st.st_dev),
                  ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, type, pid, file;
        fields >> id >> kind;
        if (kind == "->")
            continue;
        if (fields >> mode >> type >> pid >> file && file == inode)
            return true;
    }
    return false;
}

// Owns one descriptor until the destructor closes it. Reads and writes carry their own offsets, so
// no file position is shared. The locks belong to the open file description, not to the process:
// two PosixFile objects on one file conflict even within the same process, and closing one does
// not drop the locks of the other.
class PosixFile final : public File
{
public:
    PosixFile(int fd, const std::filesystem::path& path, bool writable)
        : File(path, writable)
        , m_fd(fd)
    { }
    ~PosixFile() override { ::close(m_fd); }

    std::uint64_t size() const override
    {
        struct stat st
        {
        };
        if (::fstat(m_fd, &st) != 0)
            throwIoError(errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::uint64_t statStamp() const override
    {
        struct stat st
        {
        };
        if (::fstat(m_fd, &st) != 0)
            throwIoError(errno);
        // Folds time, size and inode into one number. Different stamps mean that one of these
        // changed; equal stamps do not prove equal contents, because a write of the same length
        // within one tick of the file system's clock changes none of them.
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

    // Loops because one pread may give less than asked, so a result below SIZE means the end of
    // the file was met: asking for 4096 bytes when 1000 are left returns 1000, and an offset past
    // the end returns 0.
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const override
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

    // Gives nullptr instead of throwing when no mapping can be had, so callers need another way to
    // read. SIZE should not go beyond the file's end: touching a page that lies wholly past it
    // raises SIGBUS.
    std::unique_ptr<Mapping> map(std::uint64_t size) const override
    {
        if (size == 0 || size > SIZE_MAX)
            return nullptr;
        void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, m_fd, 0);
        if (at == MAP_FAILED)
            return nullptr;
        return std::make_unique<PosixMapping>(static_cast<const std::uint8_t*>(at), size);
    }

    // A throw can leave the first part of the range already written. Writing past the end extends
    // the file.
    void writeAt(std::uint64_t offset, const void* data, std::size_t size) override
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

    void sync() override
    {
        if (syncAndReport(m_fd, syncpoints::Kind::File, path()) != 0)
            throwIoError(errno);
    }

    // A SIZE beyond the end lengthens the file, and the added bytes read as zeros.
    void truncate(std::uint64_t size) override
    {
        while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR)
                throwIoError(errno);
        }
    }

    // False means that someone else holds a conflicting lock; other failures throw. An exclusive
    // lock needs a descriptor open for writing, so asking for one on a Mode::Read file throws.
    bool tryLock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        struct flock fl = rangeLock(exclusive ? F_WRLCK : F_RDLCK, start, length);
        if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        throwIoError(errno);
    }

    void lock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        struct flock fl = rangeLock(exclusive ? F_WRLCK : F_RDLCK, start, length);
        // The kernel detects no deadlocks between locks of this kind, so callers that take several
        // must agree on their order.
        while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0) {
            if (errno != EINTR)
                throwIoError(errno);
        }
    }

    void unlock(std::int64_t start, std::int64_t length) override
    {
        struct flock fl = rangeLock(F_UNLCK, start, length);
        ::fcntl(m_fd, F_OFD_SETLK, &fl);
    }

    bool lockedElsewhere(std::int64_t start, std::int64_t length) const override
    {
        // Asking for a write lock finds shared holders too. Locks held through this descriptor are
        // not reported.
        struct flock fl = rangeLock(F_WRLCK, start, length);
        if (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0)
            throwIoError(errno);
        return fl.l_type != F_UNLCK;
    }

private:
    int m_fd;
};

class PosixFileSystem final : public FileSystem
{
public:
    std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) override
    {
        // O_CLOEXEC keeps programs started by this process from inheriting the descriptor, which
        // would keep its locks alive after our close.
        int flags = O_CLOEXEC;
        switch (mode) {
        case File::Mode::Read:
            flags |= O_RDONLY;
            break;
        case File::Mode::ReadWrite:
            flags |= O_RDWR;
            break;
        case File::Mode::CreateNew:
            // O_EXCL makes the test and the creation one step: of two processes creating the same
            // name, one gets EEXIST.
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
        case File::Mode::Replace:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        }
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        struct stat st
        {
        };
        // A read-only open of a directory succeeds, so it is turned into the error that a writing
        // open gives by itself.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            error = EISDIR;
            return nullptr;
        }
        error = 0;
        return std::make_unique<PosixFile>(fd, path, mode != File::Mode::Read);
    }

    // An existing TO is replaced in one step. The new name is durable only after syncDirectory().
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throwIoError(to, errno);
    }

    bool remove(const std::filesystem::path& path) noexcept override { return ::unlink(path.c_str()) == 0; }

    void syncDirectory(const std::filesystem::path& directory) override
    {
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return; // a directory we may not open cannot be synced; its files were
        const int result = syncAndReport(fd, syncpoints::Kind::Directory, directory);
        // Kept before close(), which may change errno.
        const int error = errno;
        ::close(fd);
        if (result != 0 && error != EINVAL && error != EINTR)
            throwIoError(directory, error);
    }

    bool exists(const std::filesystem::path& path) override
    {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0;
    }

    bool isDirectory(const std::filesystem::path& path) override
    {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    Holding heldByAnotherProcess(const std::filesystem::path& path) override
    {
        // O_NONBLOCK: an open that would have to break another process's lease fails at once instead of waiting
        // for it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // A file that is there but cannot be opened counts as held, whether rights or a lease
        // stand in the way.
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR ? Holding::Missing : Holding::Held;
        // A write lock asked about from byte 0 to beyond any end conflicts with every lock anyone holds on the file.
        struct flock fl = rangeLock(F_WRLCK, 0, 0);
        struct stat st
        {
        };
        // A failed query also counts as held. The order matters: fstat() fills ST before
        // lockListed() reads it. Since FD is a new descriptor, locks this process holds through
        // other descriptors count as well.
        const bool held
            = ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK || ::fstat(fd, &st) != 0 || lockListed(st);
        ::close(fd); // we hold no lock on it that the close could end
        return held ? Holding::Held : Holding::Free;
    }

    // Unlike rename(), this does not replace an existing TO but fails with EEXIST.
    bool link(const std::filesystem::path& from, const std::filesystem::path& to, int& error) override
    {
        if (::link(from.c_str(), to.c_str()) == 0)
            return true;
        error = errno;
        return false;
    }

    std::unique_ptr<DirectoryLock> lockDirectory(const std::filesystem::path& directory) override
    {
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
        return std::make_unique<PosixDirectoryLock>(fd);
    }

private:
    // flock() on the directory: it ends with the descriptor, also when the process does.
    class PosixDirectoryLock final : public DirectoryLock
    {
    public:
        explicit PosixDirectoryLock(int fd)
            : m_fd(fd)
        { }
        ~PosixDirectoryLock() override { ::close(m_fd); }
        // A copy would close the same number twice, and by then it may belong to another file.
        PosixDirectoryLock(const PosixDirectoryLock&) = delete;
        PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;

    private:
        int m_fd;
    };
};

} // namespace

bool isDiskFailure(int error)
{
    return error == ENOSPC || error == EIO || error == EDQUOT;
}

FileSystem& FileSystem::system()
{
    static PosixFileSystem files;
    return files;
}

} // namespace paradox

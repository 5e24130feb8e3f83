// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows file system, the engine's default on Windows.
//
// Every file is opened sharing reading, writing and deletion with everyone, so that other programs of ours and others
// read and lock the table while it is open here, and a companion file can be renamed over or removed while another
// process holds it. Byte-range locks are LockFileEx locks, which belong to the handle as the POSIX ones belong to the
// open file description; they take the same bytes as on POSIX (File.h), so that two copies exclude each other on one
// machine or on a network share. POSIX locks are kept once however often they are taken, and unlocking what is not
// held does nothing; Windows counts them and wants each unlocked with exactly its range, so each file keeps what it
// holds and asks Windows once.
#include "paradox/File.h"

#include "paradox/Error.h"
#include "paradox/SyncPoints.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>

namespace paradox {

namespace {

namespace fs = std::filesystem;

// The errno value that says what ERROR says, as the engine's messages name errors.
int errnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    case ERROR_TOO_MANY_LINKS:
        return EMLINK;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

int lastErrno()
{
    return errnoFor(GetLastError());
}

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FlushFileBuffers, and the sync point it makes (SyncPoints.h): the one call that makes a file's bytes, or a folder's
// entries, durable.
bool flush(HANDLE handle, syncpoints::Kind kind, const fs::path& path)
{
    if (!FlushFileBuffers(handle))
        return false;
    syncpoints::reached(kind, path);
    return true;
}
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30; // one ReadFile or WriteFile

class WindowsMapping final : public File::Mapping
{
public:
    WindowsMapping(const std::uint8_t* data, std::uint64_t size)
        : Mapping(data, size)
    { }
    ~WindowsMapping() override { UnmapViewOfFile(data()); }
};

class WindowsFile final : public File
{
public:
    WindowsFile(HANDLE handle, const fs::path& path, bool writable)
        : File(path, writable)
        , m_handle(handle)
    { }
    ~WindowsFile() override
    {
        // Windows frees the locks of a closed handle in its own time; they go now.
        for (const auto& [start, held] : m_locks)
            unlockRange(start, held.length);
        CloseHandle(m_handle);
    }

    std::uint64_t size() const override
    {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_handle, &size))
            throwIoError(lastErrno());
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    std::uint64_t statStamp() const override
    {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(m_handle, &info))
            throwIoError(lastErrno());
        std::uint64_t h = 1469598103934665603ULL;
        for (std::uint64_t v :
             {std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime,
              std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
              std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
              std::uint64_t{info.dwVolumeSerialNumber}}) {
            h ^= v;
            h *= 1099511628211ULL;
        }
        return h;
    }

    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        std::size_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < size) {
            OVERLAPPED o = at(offset + done);
            DWORD n = 0;
            const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
            if (!ReadFile(m_handle, out + done, chunk, &n, &o)) {
                if (GetLastError() == ERROR_HANDLE_EOF)
                    break;
                throwIoError(lastErrno());
            }
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

    std::unique_ptr<Mapping> map(std::uint64_t size) const override
    {
        if (size == 0 || size > SIZE_MAX)
            return nullptr;
        const HANDLE section = CreateFileMappingW(
            m_handle, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
        if (!section)
            return nullptr;
        void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
        CloseHandle(section); // the view keeps it
        if (!view)
            return nullptr;
        return std::make_unique<WindowsMapping>(static_cast<const std::uint8_t*>(view), size);
    }

    void writeAt(std::uint64_t offset, const void* data, std::size_t size) override
    {
        std::size_t done = 0;
        const auto* in = static_cast<const char*>(data);
        while (done < size) {
            OVERLAPPED o = at(offset + done);
            DWORD n = 0;
            const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
            if (!WriteFile(m_handle, in + done, chunk, &n, &o))
                throwIoError(lastErrno());
            if (n == 0)
                throwIoError(EIO);
            done += n;
        }
    }

    void sync() override
    {
        if (!flush(m_handle, syncpoints::Kind::File, path()))
            throwIoError(lastErrno());
    }

    void truncate(std::uint64_t size) override
    {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(m_handle, FileEndOfFileInfo, &end, sizeof end))
            throwIoError(lastErrno());
    }

    bool tryLock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        return take(start, length, exclusive, true);
    }

    void lock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        take(start, length, exclusive, false);
    }

    void unlock(std::int64_t start, std::int64_t length) override
    {
        const std::lock_guard guard(m_mutex);
        const auto it = m_locks.find(start);
        if (it == m_locks.end() || it->second.length != length)
            return; // not held: nothing to give back, as on POSIX
        unlockRange(start, length);
        m_locks.erase(it);
    }

    // Windows has no question for this: a lock is tried and given back at once. A range this file holds exclusively
    // no one else holds; one it holds shared is tried shared from a second handle, which only the exclusive holders
    // of others refuse (the engine shares no record lock).
    bool lockedElsewhere(std::int64_t start, std::int64_t length) const override
    {
        const std::lock_guard guard(m_mutex);
        const auto it = m_locks.find(start);
        if (it == m_locks.end() || it->second.length != length)
            return refused(m_handle, start, length, true);
        if (it->second.exclusive)
            return false;
        const HANDLE second = CreateFileW(
            path().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (second == INVALID_HANDLE_VALUE)
            throwIoError(lastErrno());
        bool locked = false;
        try {
            locked = refused(second, start, length, false);
        } catch (...) {
            CloseHandle(second);
            throw;
        }
        CloseHandle(second);
        return locked;
    }

private:
    struct Held
    {
        std::int64_t length;
        bool exclusive;
    };

    static bool lockRange(HANDLE handle, std::int64_t start, std::int64_t length, bool exclusive, bool failImmediately)
    {
        OVERLAPPED o = at(static_cast<std::uint64_t>(start));
        const DWORD flags
            = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (failImmediately ? LOCKFILE_FAIL_IMMEDIATELY : 0);
        const auto bytes = static_cast<std::uint64_t>(length);
        return LockFileEx(handle, flags, 0, static_cast<DWORD>(bytes), static_cast<DWORD>(bytes >> 32), &o);
    }
    static void unlockRange(HANDLE handle, std::int64_t start, std::int64_t length)
    {
        OVERLAPPED o = at(static_cast<std::uint64_t>(start));
        const auto bytes = static_cast<std::uint64_t>(length);
        UnlockFileEx(handle, 0, static_cast<DWORD>(bytes), static_cast<DWORD>(bytes >> 32), &o);
    }
    static bool isConflict(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }
    // Whether HANDLE is refused the lock, which it gives back at once when it gets it.
    bool refused(HANDLE handle, std::int64_t start, std::int64_t length, bool exclusive) const
    {
        if (lockRange(handle, start, length, exclusive, true)) {
            unlockRange(handle, start, length);
            return false;
        }
        const DWORD error = GetLastError();
        if (!isConflict(error))
            throwIoError(errnoFor(error));
        return true;
    }
    bool lockRange(std::int64_t start, std::int64_t length, bool exclusive, bool failImmediately) const
    {
        return lockRange(m_handle, start, length, exclusive, failImmediately);
    }
    void unlockRange(std::int64_t start, std::int64_t length) const { unlockRange(m_handle, start, length); }

    // Takes [START, START + LENGTH) in the mode asked for, as POSIX does: a lock held already in that mode stays as
    // it is, one held in the other mode changes to it. Windows cannot change a lock's mode in one step: the old one
    // goes first and comes back when the new one cannot be had.
    // A lock that waits is waited for without the table of held locks, which the other threads of this file may
    // need meanwhile (to give back a lock another of ours waits for).
    bool take(std::int64_t start, std::int64_t length, bool exclusive, bool failImmediately)
    {
        std::unique_lock guard(m_mutex);
        const auto it = m_locks.find(start);
        if (it != m_locks.end() && it->second.length == length) {
            if (it->second.exclusive == exclusive)
                return true;
            unlockRange(start, length);
            if (lockRange(start, length, exclusive, failImmediately)) {
                it->second.exclusive = exclusive;
                return true;
            }
            const DWORD error = GetLastError();
            if (!lockRange(start, length, it->second.exclusive, true))
                m_locks.erase(it);
            if (isConflict(error))
                return false;
            throwIoError(errnoFor(error));
        }
        if (!failImmediately)
            guard.unlock();
        if (!lockRange(start, length, exclusive, failImmediately)) {
            const DWORD error = GetLastError();
            if (failImmediately && isConflict(error))
                return false;
            throwIoError(errnoFor(error));
        }
        if (!guard.owns_lock())
            guard.lock();
        m_locks[start] = Held{length, exclusive};
        return true;
    }

    HANDLE m_handle;
    mutable std::mutex m_mutex;
    std::map<std::int64_t, Held> m_locks; // by start
};

// A named mutex of the machine, its name made from the folder's own path as the system resolves it, so that two
// spellings of one folder take the same lock.
class WindowsDirectoryLock final : public FileSystem::DirectoryLock
{
public:
    explicit WindowsDirectoryLock(HANDLE mutex)
        : m_mutex(mutex)
    { }
    ~WindowsDirectoryLock() override
    {
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
    WindowsDirectoryLock(const WindowsDirectoryLock&) = delete;
    WindowsDirectoryLock& operator=(const WindowsDirectoryLock&) = delete;

private:
    HANDLE m_mutex;
};

std::wstring resolvedFolder(const fs::path& directory)
{
    std::wstring name = fs::absolute(directory).wstring();
    const HANDLE handle
        = CreateFileW(directory.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        wchar_t buffer[32768];
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer, static_cast<DWORD>(std::size(buffer)), 0);
        if (n > 0 && n < std::size(buffer))
            name.assign(buffer, n);
        CloseHandle(handle);
    }
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return name;
}

class WindowsFileSystem final : public FileSystem
{
public:
    std::unique_ptr<File> openFile(const fs::path& path, File::Mode mode, int& error) override
    {
        DWORD access = GENERIC_READ | GENERIC_WRITE;
        DWORD disposition = OPEN_EXISTING;
        switch (mode) {
        case File::Mode::Read:
            access = GENERIC_READ;
            break;
        case File::Mode::ReadWrite:
            break;
        case File::Mode::CreateNew:
            disposition = CREATE_NEW;
            break;
        case File::Mode::Replace:
            disposition = CREATE_ALWAYS;
            break;
        }
        const HANDLE handle
            = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            error = failure == ERROR_ACCESS_DENIED && isDirectory(path) ? EISDIR : errnoFor(failure);
            return nullptr;
        }
        error = 0;
        return std::make_unique<WindowsFile>(handle, path, mode != File::Mode::Read);
    }

    // The rename replaces TO and is on the disk when it returns (write-through): a folder sync of its own.
    void rename(const fs::path& from, const fs::path& to) override
    {
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throwIoError(to, lastErrno());
        syncpoints::reached(syncpoints::Kind::Directory, folderOf(to));
    }

    bool remove(const fs::path& path) noexcept override { return DeleteFileW(path.c_str()) != 0; }

    // A folder opened for writing takes FlushFileBuffers on NTFS; a file system that refuses it is taken at its word,
    // as are folders that cannot be opened so (their files were synced).
    void syncDirectory(const fs::path& directory) override
    {
        const HANDLE handle = CreateFileW(directory.c_str(),
                                          GENERIC_READ | GENERIC_WRITE,
                                          kShareAll,
                                          nullptr,
                                          OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        const bool flushed = flush(handle, syncpoints::Kind::Directory, directory);
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (flushed)
            return;
        if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER
            && error != ERROR_NOT_SUPPORTED)
            throwIoError(directory, errnoFor(error));
    }

    bool exists(const fs::path& path) override { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    bool isDirectory(const fs::path& path) override
    {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Windows shows another process's locks on a file only to one who tries to take them, and taking one, however
    // briefly, could refuse the other program the lock it asks for meanwhile; but every lock belongs to an open
    // handle, so "open by another process" says "open or locked". The file is opened for reading and shares
    // nothing: the system refuses that open with a sharing violation while any other handle that reads, writes or
    // deletes it is open, whatever that handle shares. Nothing is written or locked, and the handle is closed at
    // once: while it is open it refuses other openers in turn, as any open that shares nothing does. Two probes of
    // ours that meet refuse each other the same way, so a refusal is asked again a few times over some
    // milliseconds: a running program keeps these files open from its start to its end.
    Holding heldByAnotherProcess(const fs::path& path) override
    {
        constexpr int kTries = 3;
        for (int attempt = 1;; ++attempt) {
            const HANDLE handle
                = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                return Holding::Free;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION && attempt < kTries) {
                Sleep(static_cast<DWORD>(attempt * attempt));
                continue;
            }
            // A name no file can have here (a Wine prefix's path, a drive that is not there) names none, and so does
            // a share on a machine that cannot be reached from here.
            const bool none = errnoFor(error) == ENOENT || error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME
                || error == ERROR_NOT_READY || error == ERROR_DIRECTORY || error == ERROR_BAD_NETPATH
                || error == ERROR_BAD_NET_NAME || error == ERROR_NETWORK_UNREACHABLE;
            return none ? Holding::Missing : Holding::Held;
        }
    }

    bool link(const fs::path& from, const fs::path& to, int& error) override
    {
        if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr))
            return true;
        error = errnoFor(GetLastError());
        return false;
    }

    std::unique_ptr<DirectoryLock> lockDirectory(const fs::path& directory) override
    {
        std::uint64_t h = 1469598103934665603ULL;
        for (const wchar_t c : resolvedFolder(directory)) {
            h ^= static_cast<std::uint64_t>(c);
            h *= 1099511628211ULL;
        }
        wchar_t name[64];
        swprintf(name, std::size(name), L"Global\\pennadex-folder-%016llx", static_cast<unsigned long long>(h));
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        if (!mutex)
            return nullptr;
        const DWORD waited = WaitForSingleObject(mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) { // abandoned: its holder ended, the lock is ours
            CloseHandle(mutex);
            return nullptr;
        }
        return std::make_unique<WindowsDirectoryLock>(mutex);
    }
};

} // namespace

bool isDiskFailure(int error)
{
    return error == ENOSPC || error == EIO; // a quota that is exceeded is a full disk here
}

FileSystem& FileSystem::system()
{
    static WindowsFileSystem files;
    return files;
}

} // namespace paradox

// SPDX-License-Identifier: GPL-3.0-or-later
// Random access to the files of a table, through a file system the caller may choose.
#ifndef PENNADEX_PARADOX_FILE_H
#define PENNADEX_PARADOX_FILE_H

// Locks are taken on byte ranges far past the end of any table, so they never cover data:
//
//   OFFSET              LENGTH  MEANING
//   kLockBase               1   open lock: shared by every opener, exclusive for an exclusive open
//   kLockBase + 1           1   write lock: held for the duration of each write
//   kLockBase + 16      2^32    record locks: one byte per record identity (see Table::lockRecord)
//
// The locks belong to one opening of the file (an open file description on POSIX, a handle on Windows), so two Table
// objects in one process exclude each other as two processes do, and a process that dies loses its locks. Windows's
// locks are mandatory, which is harmless here: nobody reads or writes that far.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace paradox {

class File
{
public:
    // CreateNew fails when the file exists; Replace creates it or empties the one there.
    enum class Mode { Read, ReadWrite, CreateNew, Replace };
    static constexpr std::int64_t kLockBase = std::int64_t{1} << 40;
    static constexpr std::int64_t kOpenLock = kLockBase;
    static constexpr std::int64_t kWriteLock = kLockBase + 1;
    static constexpr std::int64_t kRecordLocks = kLockBase + 16;
    static constexpr std::int64_t kRecordLockSlots = std::int64_t{1} << 32;

    virtual ~File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    bool writable() const { return m_writable; }
    virtual std::uint64_t size() const = 0;
    // Identity and modification time, mixed into one number (changes when the file is written or replaced).
    virtual std::uint64_t statStamp() const = 0;

    // Reads up to SIZE bytes at OFFSET; returns how many were read (fewer only at the end of the file).
    virtual std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const = 0;

    // The file's first bytes mapped read-only and shared: they show every write to the file, by anyone, as it
    // lands. Touching a byte past the file's end faults the process, so a holder maps only the size it last saw
    // and maps again whenever that size changes.
    class Mapping
    {
    public:
        virtual ~Mapping() = default;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const std::uint8_t* data() const { return m_data; }
        std::uint64_t size() const { return m_size; }

    protected:
        Mapping(const std::uint8_t* data, std::uint64_t size)
            : m_data(data)
            , m_size(size)
        { }

    private:
        const std::uint8_t* m_data;
        std::uint64_t m_size;
    };
    // Maps the first SIZE bytes (SIZE > 0); nullptr when the system cannot map this file, which is then read
    // with readSome.
    virtual std::unique_ptr<Mapping> map(std::uint64_t size) const = 0;
    // Each throws IoError naming the file.
    virtual void writeAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
    virtual void sync() = 0;
    virtual void truncate(std::uint64_t size) = 0;

    // Lock on [START, START + LENGTH): TRYLOCK returns false when another holder conflicts; LOCK waits.
    virtual bool tryLock(std::int64_t start, std::int64_t length, bool exclusive) = 0;
    virtual void lock(std::int64_t start, std::int64_t length, bool exclusive) = 0;
    virtual void unlock(std::int64_t start, std::int64_t length) = 0;
    // True when another open file description holds a lock that overlaps [START, START + LENGTH); our own locks
    // do not count. Takes nothing.
    virtual bool lockedElsewhere(std::int64_t start, std::int64_t length) const = 0;

    [[noreturn]] void throwIoError(int error) const;

protected:
    File(const std::filesystem::path& path, bool writable)
        : m_path(path)
        , m_writable(writable)
    { }

private:
    std::filesystem::path m_path;
    bool m_writable;
};

// The one way the engine reaches the files of a table (.DB, .PX, .MB, .VAL, the journal, temporary files) and
// their folder. The operating system's file system is the default; a table opened or created with another
// (OpenOptions, Table::create) makes every file step through it, as does the whole process after setDefault().
// Errors are errno values on every system (the Windows one maps its own to them).
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    // Opens PATH in MODE; nullptr with ERROR set to an errno value (EISDIR for a directory) when it cannot.
    virtual std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) = 0;
    // Renames FROM over TO; throws IoError naming TO.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes PATH; false when it cannot (a missing file included). Never throws.
    virtual bool remove(const std::filesystem::path& path) noexcept = 0;
    // Flushes a directory's entries (a file system that cannot sync a directory is taken at its word); throws
    // IoError naming the directory.
    virtual void syncDirectory(const std::filesystem::path& directory) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    virtual bool isDirectory(const std::filesystem::path& path) = 0;

    // Whether another program holds the file at PATH now, as the Paradox programs of the classic engine hold their
    // lock and net files while they run (see LockFiles.h). Opens it for reading at most: never writes, locks or
    // removes it. Held when the system shows another process using it: on POSIX systems a lock on any of its bytes
    // (fcntl record locks, open-file-description locks, flock() locks, leases: what Samba and Wine take for the
    // Windows programs they serve); on Windows another process having it open or locked. Held too when the file is
    // there but cannot be examined; Missing when there is none.
    enum class Holding { Missing, Free, Held };
    virtual Holding heldByAnotherProcess(const std::filesystem::path& path) = 0;

    // Gives the file FROM the second name TO, never replacing what has that name: false with ERROR set when it
    // cannot (EEXIST when TO exists; ENOTSUP where the file system has no hard links, as this default says).
    virtual bool link(const std::filesystem::path& from, const std::filesystem::path& to, int& error);

    // An exclusive lock on a directory, held by the object until it goes; it excludes every other holder in this
    // process and in the other processes of the machine (on POSIX, also of other machines where the file system
    // carries the lock). Taking it waits.
    class DirectoryLock
    {
    public:
        virtual ~DirectoryLock() = default;
    };
    // nullptr where there is no such lock (this default).
    virtual std::unique_ptr<DirectoryLock> lockDirectory(const std::filesystem::path& directory);

    // The file system of the operating system.
    static FileSystem& system();
    // The one used where none is named: system() unless setDefault() chose another (nullptr: back to system()).
    static FileSystem& byDefault();
    static void setDefault(FileSystem* fileSystem);
};

// Opens PATH through FILES. Throws PathNotFound (missing directory), TableNotFound (missing file), FileAccess or
// IoError, each naming PATH; MISSINGTEXT replaces "Table does not exist." for companion files.
std::unique_ptr<File> openFile(FileSystem& files,
                               const std::filesystem::path& path,
                               File::Mode mode,
                               const char* missingText = "Table does not exist.");

// The directory that holds PATH ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& path);

// Whether the errno value ERROR says that the disk is full or failing (ENOSPC, EIO, and EDQUOT where the system has
// quotas): what a write reports as an I/O error rather than as a file it may not touch.
bool isDiskFailure(int error);

// Throws IoError naming PATH, for the errno value ERROR.
[[noreturn]] void throwIoError(const std::filesystem::path& path, int error);

} // namespace paradox

#endif

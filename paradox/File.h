// SPDX-License-Identifier: GPL-3.0-or-later
// Random access to one file through POSIX calls, with open-file-description locks.
#ifndef PENNADEX_PARADOX_FILE_H
#define PENNADEX_PARADOX_FILE_H

// Locks are taken on byte ranges far past the end of any table, so they never cover data:
//
//   OFFSET              LENGTH  MEANING
//   kLockBase               1   open lock: shared by every opener, exclusive for an exclusive open
//   kLockBase + 1           1   write lock: held for the duration of each write
//   kLockBase + 16      2^32    record locks: one byte per record identity (see Table::lockRecord)
//
// Open-file-description locks belong to one open() call, so two Table objects in one process exclude each other as
// two processes do, and a process that dies loses its locks.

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
    enum class Mode { Read, ReadWrite, CreateNew };
    static constexpr std::int64_t kLockBase = std::int64_t{1} << 40;
    static constexpr std::int64_t kOpenLock = kLockBase;
    static constexpr std::int64_t kWriteLock = kLockBase + 1;
    static constexpr std::int64_t kRecordLocks = kLockBase + 16;
    static constexpr std::int64_t kRecordLockSlots = std::int64_t{1} << 32;

    // Opens PATH. Throws PathNotFound (missing directory), TableNotFound (missing file), FileAccess or IoError,
    // each naming PATH; MISSINGTEXT replaces "Table does not exist." for companion files.
    static std::unique_ptr<File>
    open(const std::filesystem::path& path, Mode mode, const char* missingText = "Table does not exist.");
    // Takes over FD, a file already opened as PATH by a caller with messages of its own.
    static std::unique_ptr<File> adopt(int fd, const std::filesystem::path& path, bool writable);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    bool writable() const { return m_writable; }
    std::uint64_t size() const;
    // Identity and modification time, mixed into one number (changes when the file is written or replaced).
    std::uint64_t statStamp() const;

    // Reads up to SIZE bytes at OFFSET; returns how many were read (fewer only at the end of the file).
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const;

    // The file's first bytes mapped read-only and shared: they show every write to the file, by anyone, as it
    // lands. Touching a byte past the file's end faults the process, so a holder maps only the size it last saw
    // and maps again whenever that size changes.
    class Mapping
    {
    public:
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const std::uint8_t* data() const { return m_data; }
        std::uint64_t size() const { return m_size; }

    private:
        friend class File;
        Mapping(const std::uint8_t* data, std::uint64_t size)
            : m_data(data)
            , m_size(size)
        { }
        const std::uint8_t* m_data;
        std::uint64_t m_size;
    };
    // Maps the first SIZE bytes (SIZE > 0); nullptr when the system cannot map this file, which is then read
    // with readSome.
    std::unique_ptr<Mapping> map(std::uint64_t size) const;
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    void sync();
    void truncate(std::uint64_t size);
    // Renames FROM over TO (errors name TO), and flushes a directory's entries (a file system that cannot sync a
    // directory is taken at its word).
    static void rename(const std::filesystem::path& from, const std::filesystem::path& to);
    static void syncDirectory(const std::filesystem::path& directory);

    // Lock on [START, START + LENGTH): TRYLOCK returns false when another holder conflicts; LOCK waits.
    bool tryLock(std::int64_t start, std::int64_t length, bool exclusive);
    void lock(std::int64_t start, std::int64_t length, bool exclusive);
    void unlock(std::int64_t start, std::int64_t length);
    // True when another open file description holds a lock that overlaps [START, START + LENGTH); our own locks
    // do not count. Takes nothing.
    bool lockedElsewhere(std::int64_t start, std::int64_t length) const;

    [[noreturn]] void throwIoError(int error) const;

private:
    File() = default;
    int m_fd = -1;
    bool m_writable = false;
    std::filesystem::path m_path;
};

// Fault injection for the crash tests. Every writeAt, sync, truncate, rename and directory sync of any File is one
// step, counted from arm(). When step AT comes: Kill ends the process (_exit(kKilledExit)) before it, Tear writes
// only the first half of a write's bytes and then ends the process (a step that writes nothing ends it as Kill),
// Fail makes the step fail with ERROR (ENOSPC, EIO) as a full or failing disk does. Nothing acts unless armed.
namespace faults {

enum class Action { None, Kill, Tear, Fail };
enum class StepKind { Write, Sync, Truncate, Rename, SyncDirectory };
struct Step
{
    StepKind kind;
    std::filesystem::path path;
};
constexpr int kKilledExit = 86;

void arm(Action action, std::uint64_t at, int error = 0);
void disarm();
// The steps taken since arm(), in order.
const std::vector<Step>& steps();
// The file of the step that failed or ended the process.
std::filesystem::path faultedPath();

} // namespace faults

} // namespace paradox

#endif

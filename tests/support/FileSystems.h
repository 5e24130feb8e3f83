// SPDX-License-Identifier: GPL-3.0-or-later
// File systems for the tests, built on the engine's FileSystem: one that forwards every call to another (to be
// specialised), one that skips syncs, and one that injects faults at a chosen file step.
#ifndef PENNADEX_TESTS_SUPPORT_FILESYSTEMS_H
#define PENNADEX_TESTS_SUPPORT_FILESYSTEMS_H

#include "paradox/File.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace testfiles {

using paradox::File;
using paradox::FileSystem;

// A file that hands every call to BASE.
class ForwardingFile : public File
{
public:
    explicit ForwardingFile(std::unique_ptr<File> base)
        : File(base->path(), base->writable())
        , m_base(std::move(base))
    { }
    std::uint64_t size() const override { return m_base->size(); }
    std::uint64_t statStamp() const override { return m_base->statStamp(); }
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        return m_base->readSome(offset, buffer, size);
    }
    std::unique_ptr<Mapping> map(std::uint64_t size) const override { return m_base->map(size); }
    void writeAt(std::uint64_t offset, const void* data, std::size_t size) override
    {
        m_base->writeAt(offset, data, size);
    }
    void sync() override { m_base->sync(); }
    void truncate(std::uint64_t size) override { m_base->truncate(size); }
    bool tryLock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        return m_base->tryLock(start, length, exclusive);
    }
    void lock(std::int64_t start, std::int64_t length, bool exclusive) override
    {
        m_base->lock(start, length, exclusive);
    }
    void unlock(std::int64_t start, std::int64_t length) override { m_base->unlock(start, length); }
    bool lockedElsewhere(std::int64_t start, std::int64_t length) const override
    {
        return m_base->lockedElsewhere(start, length);
    }

protected:
    File& base() { return *m_base; }

private:
    std::unique_ptr<File> m_base;
};

// A file system that hands every call to BASE (the operating system's unless told).
class ForwardingFileSystem : public FileSystem
{
public:
    explicit ForwardingFileSystem(FileSystem& base = FileSystem::system())
        : m_base(base)
    { }
    std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) override
    {
        return m_base.openFile(path, mode, error);
    }
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        m_base.rename(from, to);
    }
    bool remove(const std::filesystem::path& path) noexcept override { return m_base.remove(path); }
    void syncDirectory(const std::filesystem::path& directory) override { m_base.syncDirectory(directory); }
    bool exists(const std::filesystem::path& path) override { return m_base.exists(path); }
    bool isDirectory(const std::filesystem::path& path) override { return m_base.isDirectory(path); }
    Holding heldByAnotherProcess(const std::filesystem::path& path) override
    {
        return m_base.heldByAnotherProcess(path);
    }
    // The directory lock is no step on the disk; a hard link is not forwarded, so that a create publishes its table
    // by a rename the tests see as one.
    std::unique_ptr<DirectoryLock> lockDirectory(const std::filesystem::path& directory) override
    {
        return m_base.lockDirectory(directory);
    }

protected:
    FileSystem& base() { return m_base; }

private:
    FileSystem& m_base;
};

// The operating system's file system without syncs, for tests and benchmarks that build large tables and whose
// durability plays no part. (Header only: a program may use it linking the engine alone.)
class NoSyncFileSystem : public ForwardingFileSystem
{
public:
    std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) override
    {
        std::unique_ptr<File> file = ForwardingFileSystem::openFile(path, mode, error);
        return file ? std::make_unique<NoSyncFile>(std::move(file)) : nullptr;
    }
    void syncDirectory(const std::filesystem::path&) override { }

private:
    class NoSyncFile final : public ForwardingFile
    {
    public:
        using ForwardingFile::ForwardingFile;
        void sync() override { }
    };
};

// Fault injection. Every write, sync, truncation, rename and directory sync made through the file system is one
// step, counted from arm(). When step AT comes: Kill ends the process (_exit(kKilledExit)) before it, Tear writes
// only the first half of a write's bytes and then ends the process (a step that writes nothing ends it as Kill),
// Fail makes the step fail with ERROR (ENOSPC, EIO) as a full or failing disk does. Nothing acts unless armed.
class FaultFileSystem : public ForwardingFileSystem
{
public:
    enum class Action { None, Kill, Tear, Fail };
    enum class StepKind { Write, Sync, Truncate, Rename, SyncDirectory };
    struct Step
    {
        StepKind kind;
        std::filesystem::path path;
    };
    static constexpr int kKilledExit = 86;

    void arm(Action action, std::uint64_t at, int error = 0);
    void disarm() { m_action = Action::None; }
    // The steps taken since arm(), in order.
    const std::vector<Step>& steps() const { return m_steps; }
    // The file of the step that failed or ended the process.
    const std::filesystem::path& faultedPath() const { return m_faultedPath; }

    // Counts one step on PATH. Returns the error the step must fail with (0: go ahead); sets TEAR when only part of
    // a write may reach the file before the process ends.
    int step(StepKind kind, const std::filesystem::path& path, bool& tear);
    int step(StepKind kind, const std::filesystem::path& path);

    std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode, int& error) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void syncDirectory(const std::filesystem::path& directory) override;

private:
    Action m_action = Action::None;
    std::uint64_t m_at = 0;
    int m_error = 0;
    std::vector<Step> m_steps;
    std::filesystem::path m_faultedPath;
};

} // namespace testfiles

// For tests that reach the engine through the layers above it (the tool, the dataset component), which open their
// tables with the default file system: a program that uses these has one FaultFileSystem as its default from the
// start, which arm() arms and disarm() disarms.
namespace paradox::faults {

using Action = testfiles::FaultFileSystem::Action;
using StepKind = testfiles::FaultFileSystem::StepKind;
using Step = testfiles::FaultFileSystem::Step;
constexpr int kKilledExit = testfiles::FaultFileSystem::kKilledExit;

void arm(Action action, std::uint64_t at, int error = 0);
void disarm();
const std::vector<Step>& steps();
std::filesystem::path faultedPath();

} // namespace paradox::faults

#endif

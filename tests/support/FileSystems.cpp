// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FileSystems.h"

#include "paradox/Error.h"

#include <cstdlib>
#include <cstring>

namespace testfiles {

namespace {

// Injects an error or a sudden process end at a chosen file step. Each file opened here is
// wrapped, and its writes, syncs and truncations report to the owning file system before they
// reach the real file; renames and directory syncs report there directly. All files share one
// count, which arm() restarts. A wrapped file keeps a reference to its owner, which must outlive
// it.
class FaultFile final : public ForwardingFile
{
public:
    FaultFile(std::unique_ptr<File> base, FaultFileSystem& owner)
        : ForwardingFile(std::move(base))
        , m_owner(owner)
    { }

    void writeAt(std::uint64_t offset, const void* data, std::size_t size) override
    {
        bool tear = false;
        if (const int error = m_owner.step(FaultFileSystem::StepKind::Write, path(), tear))
            throwIoError(error);
        if (!tear) {
            base().writeAt(offset, data, size);
            return;
        }
        // Half is rounded down: of 5 bytes, 2 are written. The exit comes here because step()
        // returns before the write.
        base().writeAt(offset, data, size / 2);
        std::_Exit(FaultFileSystem::kKilledExit);
    }
    void sync() override
    {
        if (const int error = m_owner.step(FaultFileSystem::StepKind::Sync, path()))
            throwIoError(error);
        base().sync();
    }
    void truncate(std::uint64_t size) override
    {
        if (const int error = m_owner.step(FaultFileSystem::StepKind::Truncate, path()))
            throwIoError(error);
        base().truncate(size);
    }

private:
    FaultFileSystem& m_owner;
};

[[noreturn]] void throwIoErrorFor(const std::filesystem::path& path, int error)
{
    // The engine's own message for a failed step, as File::throwIoError gives it.
    throw paradox::Error(paradox::ErrorCode::IoError, {"I/O error.", std::strerror(error), "File: " + path.string()});
}

} // namespace

void FaultFileSystem::arm(Action action, std::uint64_t at, int error)
{
    m_action = action;
    m_at = at;
    m_error = error;
    m_steps.clear();
    m_faultedPath.clear();
}

int FaultFileSystem::step(StepKind kind, const std::filesystem::path& path, bool& tear)
{
    tear = false;
    if (m_action == Action::None)
        return 0;
    m_steps.push_back({kind, path});
    // The step is already recorded, so counting starts at 1: with at = 3 the third step acts, and
    // 0 never matches. With Fail, later steps go ahead again.
    if (m_steps.size() != m_at)
        return 0;
    m_faultedPath = path;
    // _Exit runs no destructors or exit handlers, so nothing is tidied up, as in a crash.
    if (m_action == Action::Kill)
        std::_Exit(kKilledExit);
    if (m_action == Action::Tear) {
        tear = true;
        return 0;
    }
    return m_error;
}

int FaultFileSystem::step(StepKind kind, const std::filesystem::path& path)
{
    bool tear = false;
    const int error = step(kind, path, tear);
    // No bytes to halve here, so Tear ends the process before the step.
    if (tear)
        std::_Exit(kKilledExit);
    return error;
}

std::unique_ptr<File> FaultFileSystem::openFile(const std::filesystem::path& path, File::Mode mode, int& error)
{
    std::unique_ptr<File> file = ForwardingFileSystem::openFile(path, mode, error);
    // A failed open stays null, since the wrapper's constructor reads the path from its base.
    return file ? std::make_unique<FaultFile>(std::move(file), *this) : nullptr;
}

void FaultFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (const int error = step(StepKind::Rename, to))
        throwIoErrorFor(to, error);
    ForwardingFileSystem::rename(from, to);
}

void FaultFileSystem::syncDirectory(const std::filesystem::path& directory)
{
    if (const int error = step(StepKind::SyncDirectory, directory))
        throwIoErrorFor(directory, error);
    ForwardingFileSystem::syncDirectory(directory);
}

} // namespace testfiles

namespace paradox::faults {

namespace {

testfiles::FaultFileSystem& processFaults()
{
    // Built inside the call, so it exists when g_installed passes its address on.
    static testfiles::FaultFileSystem files;
    return files;
}

// The process's default from its start, so that tables opened before arm() see the faults too; disarmed, it only
// forwards.
const bool g_installed = [] {
    FileSystem::setDefault(&processFaults());
    return true;
}();

} // namespace

void arm(Action action, std::uint64_t at, int error)
{
    processFaults().arm(action, at, error);
}

void disarm()
{
    processFaults().disarm();
}

const std::vector<Step>& steps()
{
    return processFaults().steps();
}

std::filesystem::path faultedPath()
{
    return processFaults().faultedPath();
}

} // namespace paradox::faults

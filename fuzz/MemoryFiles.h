// SPDX-License-Identifier: GPL-3.0-or-later
// A file system held in memory, for fuzz targets that write: every file a map entry, every sync free, one process
// the only user (locks are always granted).
#ifndef PENNADEX_FUZZ_MEMORYFILES_H
#define PENNADEX_FUZZ_MEMORYFILES_H

#include "paradox/Error.h"
#include "paradox/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace fuzz {

// Each file is one shared byte vector, and openFile hands out MemoryFile objects that read and
// change that vector in place. Handles on the same path therefore see each other's writes at once,
// and a handle keeps its bytes after the path is renamed or removed. The handles also refer to a
// counter inside the file system, so it must outlive them. Paths are map keys as given: "T.DB" and
// "./T.DB" are two files.
class MemoryFileSystem final : public paradox::FileSystem
{
public:
    using Bytes = std::vector<std::uint8_t>;

    // Files by path; what a test put there or a run left.
    std::map<std::filesystem::path, std::shared_ptr<Bytes>> files;

    // A refusal returns null with an errno value in error; on success error is left untouched.
    // Every mode but Read gives a writable handle.
    std::unique_ptr<paradox::File>
    openFile(const std::filesystem::path& path, paradox::File::Mode mode, int& error) override
    {
        using Mode = paradox::File::Mode;
        auto found = files.find(path);
        if (mode == Mode::CreateNew && found != files.end()) {
            error = EEXIST;
            return nullptr;
        }
        if ((mode == Mode::Read || mode == Mode::ReadWrite) && found == files.end()) {
            error = ENOENT;
            return nullptr;
        }
        // Read and ReadWrite never arrive here without a file, so only the creating modes add one.
        // Replace empties the existing vector itself, which handles already open on it also see.
        if (found == files.end())
            found = files.emplace(path, std::make_shared<Bytes>()).first;
        else if (mode == Mode::Replace)
            found->second->clear();
        return std::make_unique<MemoryFile>(path, mode != Mode::Read, found->second, m_stamp);
    }
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const auto found = files.find(from);
        if (found == files.end())
            throw paradox::Error(paradox::ErrorCode::IoError, {"I/O error.", "File: " + to.string()});
        // An existing target entry is replaced. Inserting into a std::map keeps iterators valid,
        // so found can still be used here.
        files[to] = found->second;
        files.erase(from);
    }
    bool remove(const std::filesystem::path& path) noexcept override { return files.erase(path) > 0; }
    void syncDirectory(const std::filesystem::path&) override { }
    bool exists(const std::filesystem::path& path) override { return files.count(path) > 0; }
    bool isDirectory(const std::filesystem::path&) override { return false; }
    // No other process reaches these files.
    Holding heldByAnotherProcess(const std::filesystem::path& path) override
    {
        return exists(path) ? Holding::Free : Holding::Missing;
    }

private:
    class MemoryFile final : public paradox::File
    {
    public:
        MemoryFile(const std::filesystem::path& path, bool writable, std::shared_ptr<Bytes> bytes, std::uint64_t& stamp)
            : File(path, writable)
            , m_bytes(std::move(bytes))
            , m_stamp(stamp)
        { }
        std::uint64_t size() const override { return m_bytes->size(); }
        // The stamp is common to all files: a write to one changes what every handle reports.
        std::uint64_t statStamp() const override { return m_stamp; }
        std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t size) const override
        {
            // This test also keeps the subtraction below from wrapping around.
            if (offset >= m_bytes->size())
                return 0;
            // Reads stop at the end: 4 bytes asked at offset 8 of a 10-byte file give 2.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_bytes->size() - offset));
            std::memcpy(buffer, m_bytes->data() + offset, n);
            return n;
        }
        std::unique_ptr<Mapping> map(std::uint64_t) const override { return nullptr; }
        void writeAt(std::uint64_t offset, const void* data, std::size_t size) override
        {
            // Grows before data() is taken, since resizing may move the bytes. Writing 2 bytes at
            // offset 10 of a 4-byte file makes it 12 long, with bytes 4 to 9 zero.
            if (offset + size > m_bytes->size())
                m_bytes->resize(static_cast<std::size_t>(offset + size), 0);
            std::memcpy(m_bytes->data() + offset, data, size);
            ++m_stamp;
        }
        void sync() override { }
        void truncate(std::uint64_t size) override
        {
            // A size beyond the current end lengthens the file with zeros.
            m_bytes->resize(static_cast<std::size_t>(size), 0);
            ++m_stamp;
        }
        bool tryLock(std::int64_t, std::int64_t, bool) override { return true; }
        void lock(std::int64_t, std::int64_t, bool) override { }
        void unlock(std::int64_t, std::int64_t) override { }
        bool lockedElsewhere(std::int64_t, std::int64_t) const override { return false; }

    private:
        std::shared_ptr<Bytes> m_bytes;
        std::uint64_t& m_stamp;
    };

    std::uint64_t m_stamp = 1;
};

} // namespace fuzz

#endif

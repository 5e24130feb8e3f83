// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a private scratch folder per process and the entry point each target defines.
#ifndef PENNADEX_FUZZ_FUZZSUPPORT_H
#define PENNADEX_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fuzz {

// A folder of this process's own (under /dev/shm when it is there: the engine syncs every write, and syncing
// memory costs nothing), removed with everything in it when the process ends normally. Each run clears it.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error) || access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "pennadex-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path file(const std::string& name) const { return m_path / name; }
    // A folder for what a target builds once and keeps for the whole process; clear() leaves it alone.
    std::filesystem::path keptDir() const { return m_path / kKept; }

    // Removes every file a run left behind, so that no run sees another's files and no space is kept.
    void clear() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_path, error)) {
            if (entry.path().filename() != kKept)
                std::filesystem::remove_all(entry.path(), error);
        }
    }

    static constexpr const char* kKept = "kept";

private:
    std::filesystem::path m_path;
};

inline const ScratchDir& scratch()
{
    static const ScratchDir dir;
    return dir;
}

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

// A table and its companions in one input: INPUT is the .DB image, optionally followed by companions, each
// introduced by the 8 bytes "PDXFUZZ:" and one letter naming it: P (.PX), M (.MB) or V (.VAL). fuzz/make-corpus.sh
// builds the table targets' seeds that way. Calls TAKE with the name (T.DB, T.PX, T.MB, T.VAL) and bytes of each; a
// second section of one name comes after the first, unknown names are dropped.
template <typename Take> void forEachTableFile(std::span<const std::uint8_t> input, Take take)
{
    constexpr std::string_view kMarker = "PDXFUZZ:";
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::size_t start = 0;
    char name = 'D';
    for (;;) {
        const std::size_t marker = text.find(kMarker, start);
        const std::size_t end = marker == std::string_view::npos ? text.size() : marker;
        const char* extension = name == 'P' ? "T.PX" : name == 'M' ? "T.MB" : name == 'V' ? "T.VAL" : "T.DB";
        if (name == 'D' || name == 'P' || name == 'M' || name == 'V')
            take(extension, input.subspan(start, end - start));
        if (marker == std::string_view::npos || marker + kMarker.size() >= text.size())
            break;
        name = text[marker + kMarker.size()];
        start = marker + kMarker.size() + 1;
    }
}

// Writes a table and its companions (see forEachTableFile) into the scratch folder as T.DB, T.PX, T.MB and T.VAL.
inline void writeTableFiles(std::span<const std::uint8_t> input)
{
    forEachTableFile(
        input, [](const char* name, std::span<const std::uint8_t> bytes) { writeFile(scratch().file(name), bytes); });
}

// Clears the scratch folder when a run ends, however it ends.
struct RunGuard
{
    RunGuard() { scratch().clear(); }
    ~RunGuard() { scratch().clear(); }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
};

// The targets, one per kind of outside input. Each returns 0 (libFuzzer's convention) and lets through only what
// it does not expect: a crash, a sanitizer report or an exception other than the engine's own errors.
int tableOpen(std::span<const std::uint8_t> input);
int checkTable(std::span<const std::uint8_t> input);
int repairTable(std::span<const std::uint8_t> input);
int memoFile(std::span<const std::uint8_t> input);
int primaryIndex(std::span<const std::uint8_t> input);
int validityChecks(std::span<const std::uint8_t> input);
int filterText(std::span<const std::uint8_t> input);
int importRows(std::span<const std::uint8_t> input);
int vcardText(std::span<const std::uint8_t> input);
int syncInput(std::span<const std::uint8_t> input);

} // namespace fuzz

// Each target defines its body under its own name, so that the replay test can link all of them into one program;
// FUZZ_ENTRY adds libFuzzer's entry point to the fuzzing build only.
#ifdef PENNADEX_FUZZ_REPLAY
#define FUZZ_ENTRY(function)
#else
#define FUZZ_ENTRY(function)                                                                                           \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)                                  \
    {                                                                                                                  \
        return function(std::span<const std::uint8_t>(data, size));                                                    \
    }
#endif

#endif

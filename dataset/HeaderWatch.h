// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a table file's header through a shared mapping: a change check on every move without a system call.
#ifndef PENNADEX_DATASET_HEADERWATCH_H
#define PENNADEX_DATASET_HEADERWATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace dataset {

// Every write the engine makes, from this process or another, rewrites the table header (record and block
// counts, the change counter and the time of the change). A read-only shared mapping of the file's first page
// shows those bytes as the file holds them, so comparing them with a saved copy tells whether anyone wrote since,
// the way reading the header would, at the cost of a memory compare. Without a mapping (a file shorter than a
// page, or no mapping possible) changed() always answers true and the caller checks the long way.
class HeaderWatch
{
public:
    HeaderWatch() = default;
    explicit HeaderWatch(const std::filesystem::path& file);
    ~HeaderWatch();
    HeaderWatch(const HeaderWatch&) = delete;
    HeaderWatch& operator=(const HeaderWatch&) = delete;

    // Saves the header as it is now; changed() compares with it.
    void remember();
    // True when the header differs from the one remembered, or nothing was remembered, or there is no mapping.
    bool changed() const;
    void forget() { m_remembered = false; }

private:
    static constexpr std::size_t kWatched = 0x68; // the common header and the data header's change time
    const std::uint8_t* m_map = nullptr;
    std::size_t m_mapSize = 0;
    std::array<std::uint8_t, kWatched> m_saved{};
    bool m_remembered = false;
};

} // namespace dataset

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a table's header through a shared mapping: a change check on every move of a cursor without a system call.
#ifndef PENNADEX_PARADOX_HEADERWATCH_H
#define PENNADEX_PARADOX_HEADERWATCH_H

#include "paradox/File.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paradox {

// Every write the engine makes, from this process or another, rewrites the table header (record and block
// counts, the change counter and the time of the change). A read-only shared mapping of the file's first page
// shows those bytes as the file holds them, so comparing them with a saved copy tells whether anyone wrote since,
// the way reading the header would, at the cost of a memory compare. Without a mapping (a file shorter than a
// page, or no mapping possible) changed() always answers true and the caller checks the long way
// (Table::changeStamp()). Made by Table::watchHeader().
class HeaderWatch
{
public:
    // The bytes mapped: a whole first page, so that the watched bytes never lie past the end of the file.
    static constexpr std::uint64_t kMapped = 4096;

    HeaderWatch() = default;
    explicit HeaderWatch(std::unique_ptr<File::Mapping> mapping);
    HeaderWatch(const HeaderWatch&) = delete;
    HeaderWatch& operator=(const HeaderWatch&) = delete;

    // Saves the header as it is now; changed() compares with it.
    void remember();
    // True when the header differs from the one remembered, or nothing was remembered, or there is no mapping.
    bool changed() const
    {
        if (!m_map || !m_remembered)
            return true;
            // Inline rather than through memcmp: this runs on every move of a cursor.
#if defined(__SSE2__)
        __m128i difference = _mm_setzero_si128();
        for (std::size_t i = 0; i < kWatched; i += 16) {
            const auto* now = reinterpret_cast<const __m128i*>(m_map + i);
            const auto* saved = reinterpret_cast<const __m128i*>(m_saved.data() + i);
            difference = _mm_or_si128(difference, _mm_xor_si128(_mm_loadu_si128(now), _mm_loadu_si128(saved)));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(difference, _mm_setzero_si128())) != 0xFFFF;
#else
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < kWatched; i += 8) {
            std::uint64_t now = 0, saved = 0;
            std::memcpy(&now, m_map + i, 8);
            std::memcpy(&saved, m_saved.data() + i, 8);
            difference |= now ^ saved;
        }
        return difference != 0;
#endif
    }
    void forget()
    {
        m_remembered = false;
    }

private:
    // The common header and the data header's change time, rounded up to whole 16-byte words (the mapped page
    // always holds them).
    static constexpr std::size_t kWatched = 0x70;
    static_assert(kWatched % 16 == 0 && kWatched <= kMapped);
    std::unique_ptr<File::Mapping> m_mapping;
    const std::uint8_t* m_map = nullptr;
    std::array<std::uint8_t, kWatched> m_saved{};
    bool m_remembered = false;
};

} // namespace paradox

#endif

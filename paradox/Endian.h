// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing sized integers in an explicit byte order.
#ifndef PENNADEX_PARADOX_ENDIAN_H
#define PENNADEX_PARADOX_ENDIAN_H

#include <cstdint>

namespace paradox {

// Reads and writes unsigned integers byte by byte, so the result depends neither on the host's
// byte order nor on the alignment of the pointer. The caller guarantees that the buffer holds the
// full width.
inline std::uint16_t readLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void writeLe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void writeLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint64_t readBe(const std::uint8_t* p, int size)
{
    // SIZE may be up to 8; the bytes 01 02 give 0x01 << 8 | 0x02 = 0x0102.
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline void writeBe(std::uint8_t* p, int size, std::uint64_t v)
{
    // Filled from the last byte backwards, lowest bits first; bits of V beyond SIZE bytes are
    // dropped.
    for (int i = size - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

} // namespace paradox

#endif

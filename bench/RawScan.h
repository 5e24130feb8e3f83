// SPDX-License-Identifier: GPL-3.0-or-later
// The physical limit of the quick search: the table file mapped into memory and its records tested in place.
#ifndef PENNADEX_BENCH_RAWSCAN_H
#define PENNADEX_BENCH_RAWSCAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// A .DB file mapped read-only, with what a scan needs from its header. Knows nothing of the engine: it reads the
// block chain and the field layout itself, so it costs only what touching the bytes costs.
class MappedTable
{
public:
    // Maps PATH and finds the searched fields (Nome, Cognome, Telefono, TelefonoCell, Note). Throws
    // std::runtime_error when the file cannot be mapped or lacks one of them.
    explicit MappedTable(const std::string& path);
    ~MappedTable();
    MappedTable(const MappedTable&) = delete;
    MappedTable& operator=(const MappedTable&) = delete;

    // Records whose searched fields begin with PREFIX (code-page bytes), letters folded as the table compares
    // them. The blocks are visited in chain order, as a reader of the table does.
    std::uint64_t countPrefix(std::string_view prefix) const;
    std::uint64_t recordCount() const { return m_records; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_recordSize = 0;
    int m_headerSize = 0;
    int m_blockSize = 0;
    std::uint32_t m_firstBlock = 0;
    std::uint64_t m_records = 0;
    std::array<int, 5> m_offsets{};
    std::array<int, 5> m_widths{};
};

// Code page 1252 letters folded to their lower-case, unaccented form; every other byte maps to itself.
const std::array<std::uint8_t, 256>& foldTable1252();

// UTF-8 to code page 1252 for the letters Italian text uses (and ASCII); other characters become '?'.
std::string toCp1252(std::string_view utf8);

} // namespace bench

#endif

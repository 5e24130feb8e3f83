// SPDX-License-Identifier: GPL-3.0-or-later
// The physical-limit scan: the header and block layout of a .DB file read straight from the mapping.
#include "bench/RawScan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Assembles the low byte first and reads single bytes, so the address needs no alignment: 0x34
// 0x12 gives 0x1234. The 32-bit result leaves room for callers to shift it into a high half.
std::uint32_t u16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

// Folds ASCII case only. The length test comes first, so "Telefono" cannot match "TelefonoCell" by
// its beginning.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Starts from the identity mapping, so bytes not overwritten below stand for themselves. In the
// two strings, position i is byte 0xC0 + i or 0xE0 + i and '?' keeps the identity: position 9
// sends both 0xC9 and 0xE9 to 'e'.
std::array<std::uint8_t, 256> buildFold()
{
    std::array<std::uint8_t, 256> fold{};
    for (int b = 0; b < 256; ++b)
        fold[b] = std::uint8_t(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        fold[b] = std::uint8_t(b + 32);
    // Latin-1 half of code page 1252, upper and lower case: À..ÿ to their base letters.
    const char* upper = "aaaaaa?ceeeeiiii?nooooo?ouuuuy??"; // C0..DF
    const char* lower = "aaaaaa?ceeeeiiii?nooooo?ouuuuy?y"; // E0..FF
    for (int i = 0; i < 32; ++i) {
        if (upper[i] != '?')
            fold[0xC0 + i] = std::uint8_t(upper[i]);
        if (lower[i] != '?')
            fold[0xE0 + i] = std::uint8_t(lower[i]);
    }
    // These letters have no single base letter, so only the upper case moves, onto its lower-case
    // byte.
    fold[0xC6] = 0xE6; // Æ æ
    fold[0xD0] = 0xF0; // Ð ð
    fold[0xDE] = 0xFE; // Þ þ
    fold[0x8A] = fold[0x9A] = 's';
    fold[0x8E] = fold[0x9E] = 'z';
    fold[0x9F] = 'y';
    fold[0x8C] = 0x9C; // Œ œ
    return fold;
}

} // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::array<std::uint8_t, 256>& foldTable1252()
{
    static const std::array<std::uint8_t, 256> fold = buildFold();
    return fold;
}

std::string toCp1252(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // The lead byte chooses the upper or lower 64 codes: 0xC3 0xA8 becomes 0xC0 + 0x28 =
            // 0xE8.
            const unsigned char t = static_cast<unsigned char>(utf8[++i]);
            out += char((c == 0xC3 ? 0xC0 : 0x80) + (t & 0x3F));
        } else {
            // One '?' replaces a whole character, because its continuation bytes are skipped: the
            // three bytes E2 82 AC yield a single mark.
            out += '?';
            while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

MappedTable::MappedTable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    struct stat st
    {
    };
    // The minimum size keeps the fixed-offset header reads below inside the mapping.
    if (::fstat(fd, &st) != 0 || st.st_size < 0x80) {
        ::close(fd);
        throw std::runtime_error("not a table: " + path);
    }
    m_size = std::size_t(st.st_size);
    // Populated at once: one pass over the whole file costs less than a page fault per page.
    void* map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path);
    m_data = static_cast<const std::uint8_t*>(map);

    const std::uint8_t* h = m_data;
    m_recordSize = int(u16(h + 0x00));
    m_headerSize = int(u16(h + 0x02));
    m_blockSize = int(h[0x05]) * 1024;
    // The count is split into two 16-bit halves, low first: 0x4240 and 0x000F make 1,000,000.
    m_records = std::uint64_t(u16(h + 0x06)) | std::uint64_t(u16(h + 0x08)) << 16;
    m_firstBlock = u16(h + 0x0E);
    const int fieldCount = int(u16(h + 0x21));
    const int version = h[0x39];
    // A zero record size must stop here, since countPrefix divides by it.
    if (m_recordSize <= 0 || m_blockSize <= 0 || std::size_t(m_headerSize) > m_size || fieldCount <= 0)
        throw std::runtime_error("not a table: " + path);

    // Field descriptors (type, size), a pointer, one pointer per field, the table name, then the names.
    const std::size_t descriptors = version >= 5 ? 0x78 : 0x58;
    // With version 12 and 7 fields the names start at 120 + 14 + 4 + 28 + 261 = 427.
    std::size_t names
        = descriptors + std::size_t(fieldCount) * 2 + 4 + std::size_t(fieldCount) * 4 + (version >= 12 ? 261 : 79);
    // The order here fixes the index shared by m_offsets and m_widths; an offset of -1 means the
    // field has not been found.
    const char* wanted[] = {"Nome", "Cognome", "Telefono", "TelefonoCell", "Note"};
    m_offsets.fill(-1);
    int offset = 0;
    for (int f = 0; f < fieldCount; ++f) {
        const std::size_t end = names;
        std::size_t stop = end;
        while (stop < std::size_t(m_headerSize) && m_data[stop] != 0)
            ++stop;
        const std::string_view name(reinterpret_cast<const char*>(m_data + end), stop - end);
        const int width = m_data[descriptors + std::size_t(f) * 2 + 1];
        for (int k = 0; k < 5; ++k)
            if (sameName(name, wanted[k])) {
                m_offsets[std::size_t(k)] = offset;
                m_widths[std::size_t(k)] = width;
            }
        // Unwanted fields advance the offset too, since a field's position is the sum of the
        // widths before it.
        offset += width;
        names = stop + 1;
    }
    for (int k = 0; k < 5; ++k)
        if (m_offsets[std::size_t(k)] < 0)
            throw std::runtime_error(std::string("no field ") + wanted[k] + " in " + path);
}

MappedTable::~MappedTable()
{
    ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

// The prefix is folded once here and record bytes as they are compared, both through the same
// table. An empty prefix matches every record visited.
std::uint64_t MappedTable::countPrefix(std::string_view prefix) const
{
    const auto& fold = foldTable1252();
    std::string pattern(prefix);
    for (char& c : pattern)
        c = char(fold[static_cast<unsigned char>(c)]);
    const std::size_t n = pattern.size();
    const auto* pat = reinterpret_cast<const std::uint8_t*>(pattern.data());

    // Only the fields wide enough to hold the prefix can match.
    std::array<int, 5> offsets{};
    // Fitting fields are packed at the front, and the width test also keeps the comparison below
    // from running past its field.
    int fields = 0;
    for (std::size_t k = 0; k < 5; ++k)
        if (std::size_t(m_widths[k]) >= n)
            offsets[std::size_t(fields++)] = m_offsets[k];

    std::uint64_t matches = 0;
    std::uint32_t block = m_firstBlock;
    std::uint32_t steps = 0;
    // Block 0 ends the chain. The step limit covers every 16-bit block number and stops a chain
    // that loops.
    while (block != 0 && ++steps <= 0x10000) {
        // Blocks are numbered from 1 after the header: with a 2048-byte header and 8192-byte
        // blocks, block 3 starts at 18432.
        const std::size_t at = std::size_t(m_headerSize) + std::size_t(block - 1) * std::size_t(m_blockSize);
        if (at + std::size_t(m_blockSize) > m_size)
            break;
        const std::uint8_t* b = m_data + at;
        // This is the signed offset of the last record, not a count: negative means an empty
        // block, 0 one record, and 900 with 100-byte records gives 10.
        const int last = std::int16_t(u16(b + 4));
        const int count = last < 0 ? 0 : last / m_recordSize + 1;
        const std::uint8_t* record = b + 6;
        for (int r = 0; r < count; ++r, record += m_recordSize) {
            for (int f = 0; f < fields; ++f) {
                const std::uint8_t* p = record + offsets[std::size_t(f)];
                std::size_t i = 0;
                while (i < n && fold[p[i]] == pat[i])
                    ++i;
                // Leaving at the first matching field counts a record once, even if several fields
                // match.
                if (i == n) {
                    ++matches;
                    break;
                }
            }
        }
        block = u16(b);
    }
    return matches;
}

} // namespace bench

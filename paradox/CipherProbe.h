// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a table's blocks are enciphered, told by the blocks themselves, for a header whose key field may be damaged.
#ifndef PENNADEX_PARADOX_CIPHERPROBE_H
#define PENNADEX_PARADOX_CIPHERPROBE_H

// The header's key field (0x5C, 0x25 in 3.x tables) is all that says a table is protected. Bytes that damage the
// header may land on it, and a plain table then asks for a password it never had. The blocks tell otherwise: read
// with the right key (none for a plain table), a block's header links within the file and counts whole records that
// decode; read with a wrong one, it is noise. Of the first blocks of the file (blocks of zeros aside), the key under
// which the most read so wins; a table with no such block is told by its memo file's header block, which is
// enciphered too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace paradox {

class FileSystem;
struct Header;

// The key the blocks of DB (the .DB's bytes, its blocks from DATASTART, laid out as HEADER says) are enciphered
// with: 0 when they read as plain ones, one of KEYS when they read as enciphered with it, better than with any
// other; nullopt when no key makes a block read so, or two do equally. MEMOHEAD: the first bytes of the .MB as
// stored (empty when there is none).
std::optional<std::uint32_t> keyOfBlocks(const std::vector<std::uint8_t>& db,
                                         const Header& header,
                                         std::uint64_t dataStart,
                                         const std::vector<std::uint32_t>& keys,
                                         const std::vector<std::uint8_t>& memoHead);

// For the table at TABLE, whose header names a key: the key its blocks are enciphered with when that is not the one
// the header names (its key field is damaged): 0 when they read as plain ones, or the key of one of PASSWORDS.
// nullopt when they agree with the header, when nothing can be told, or when the header does not decode or names no
// key. Reads through FILES (nullptr: the default file system).
std::optional<std::uint32_t> keyDespiteHeader(const std::filesystem::path& table,
                                              const std::vector<std::string>& passwords = {},
                                              FileSystem* files = nullptr);

// keyDespiteHeader() finds the blocks plain.
bool plainDespiteKey(const std::filesystem::path& table, FileSystem* files = nullptr);

} // namespace paradox

#endif

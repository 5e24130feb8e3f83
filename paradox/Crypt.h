// SPDX-License-Identifier: GPL-3.0-or-later
// Password protection of data blocks: the key checksum and the block cipher of protected tables.
#ifndef PENNADEX_PARADOX_CRYPT_H
#define PENNADEX_PARADOX_CRYPT_H

// A protected table stores a 32-bit key computed from its master password (header offset 0x5C in 4.0+ .DB
// files, 0x25 in 3.x tables and index files). Every data block, and every 4 KB block of the .MB including its
// header, is enciphered in 256-byte chunks: each chunk is permuted and XOR-ed with three fixed 256-byte tables,
// driven by the two low bytes of the key, the chunk's number in the block and the block number.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace paradox {

// The key of PASSWORD as stored in the header: "123" -> 0x0A25E09A.
std::uint32_t passwordChecksum(std::string_view password);
// Deciphers / enciphers SIZE bytes of block BLOCKNUMBER in place with KEY (SIZE a multiple of 256; a short tail
// is left as is).
void decryptBlock(std::uint8_t* data, std::size_t size, std::uint32_t key, std::uint32_t blockNumber);
void encryptBlock(std::uint8_t* data, std::size_t size, std::uint32_t key, std::uint32_t blockNumber);
// The same for a 4 KB block of the .MB file (its cipher does not depend on the block's position).
void decryptMemoBlock(std::uint8_t* data, std::size_t size, std::uint32_t key);
void encryptMemoBlock(std::uint8_t* data, std::size_t size, std::uint32_t key);

} // namespace paradox

#endif

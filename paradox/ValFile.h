// SPDX-License-Identifier: GPL-3.0-or-later
// The validity checks of a table (.VAL file): which fields require a value.
#ifndef PENNADEX_PARADOX_VALFILE_H
#define PENNADEX_PARADOX_VALFILE_H

// The head of a .VAL file:
//
//   OFFSET  SIZE  MEANING
//     00      1   the table's change counter (byte 0x2E of the .DB header)
//     01      1   file version
//
// It is followed by one check record per field that has checks, and a list of the table's fields; ValFile.cpp
// describes both. We read only the required flags and never write the file, so the rest stays as it is.

#include <filesystem>
#include <vector>

namespace paradox {

class FileSystem;

struct ValidityChecks
{
    std::vector<bool> required; // one per table field
};

// Reads NAME.VAL; a missing file gives no checks; a damaged one a Corrupt error naming it ("Corrupt or missing
// .VAL file.", what is wrong, "File: NAME.VAL"), as does one whose field list has another number of fields.
// FILES: the file system to reach it through (nullptr: the default one).
ValidityChecks readValidityChecks(const std::filesystem::path& path, int fieldCount, FileSystem* files = nullptr);

} // namespace paradox

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a .VAL image read for its required flags.
//
// The first input byte is the number of fields of the table the file belongs to; the rest is the file.

#include "fuzz/FuzzSupport.h"
#include "paradox/Error.h"
#include "paradox/ValFile.h"

int fuzz::validityChecks(std::span<const std::uint8_t> input)
{
    if (input.empty())
        return 0;
    const RunGuard guard;
    const std::filesystem::path path = scratch().file("T.VAL");
    writeFile(path, input.subspan(1));
    try {
        const paradox::ValidityChecks checks = paradox::readValidityChecks(path, input[0]);
        if (!checks.required.empty() && checks.required.size() != input[0])
            std::abort(); // one flag per field, or none at all
    } catch (const paradox::Error&) { }
    return 0;
}

FUZZ_ENTRY(fuzz::validityChecks)

// SPDX-License-Identifier: GPL-3.0-or-later
// CSV or TSV rows as one line of text, for comparing what a reader made of a file.
#ifndef PENNADEX_TESTS_SUPPORT_TEXTROWS_H
#define PENNADEX_TESTS_SUPPORT_TEXTROWS_H

#include "contacts/TextTable.h"

#include <string>
#include <vector>

namespace fixture {

// Rows as "LINE:cell|cell;" one after the other.
inline std::string describe(const std::vector<contacts::TextRow>& rows)
{
    std::string text;
    for (const contacts::TextRow& row : rows) {
        text += std::to_string(row.line) + ":";
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            text += (i ? "|" : "") + row.cells[i];
        text += ";";
    }
    return text;
}

} // namespace fixture

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// A table's records as values, for tests that compare a table before and after a write.
#ifndef PENNADEX_TESTS_PARADOX_TABLEROWS_H
#define PENNADEX_TESTS_PARADOX_TABLEROWS_H

#include "paradox/Table.h"

#include <cstdint>
#include <vector>

namespace testrows {

using Rows = std::vector<std::vector<paradox::Value>>;

// Records in table order. (Navigation rather than scan(), whose read-ahead window costs more than these small
// tables in a process that lives for one write.)
inline Rows readAll(paradox::Table& t)
{
    Rows out;
    for (auto at = t.first(); at; at = t.next(*at)) {
        const auto record = t.record(*at);
        const std::vector<std::uint8_t> copy(record.begin(), record.end());
        out.push_back(t.values(copy));
    }
    return out;
}

} // namespace testrows

#endif

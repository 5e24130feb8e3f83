// SPDX-License-Identifier: GPL-3.0-or-later
// The records a quick search or a filter selects, found through the table component exactly as the window finds
// them: for the commands that print them and for those that change them.
#ifndef PENNADEX_TOOLS_SELECTION_H
#define PENNADEX_TOOLS_SELECTION_H

#include "dataset/Table.h"

#include <optional>
#include <string>

namespace pennadexdb {

// Gives TABLE (closed) the contact table's settings, pointed at the table at PATH. PASSWORD, when the table is
// protected, goes to the component's list of passwords, and is wiped here.
void configureSelection(TTable& table, const std::string& path, std::optional<std::string> password);

} // namespace pennadexdb

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The --format option that export, search and filter share.
#ifndef PENNADEX_TOOLS_EXPORT_H
#define PENNADEX_TOOLS_EXPORT_H

#include "contacts/TextTable.h"

#include <string>

namespace pennadexdb {

// The value of --format: csv or tsv.
contacts::TextFormat parseFormatOption(const std::string& value);

} // namespace pennadexdb

#endif

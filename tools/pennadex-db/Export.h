// SPDX-License-Identifier: GPL-3.0-or-later
// Records as text rows, shared by export, search and filter so that all three print records alike.
#ifndef PENNADEX_TOOLS_EXPORT_H
#define PENNADEX_TOOLS_EXPORT_H

#include "tools/pennadex-db/TextTable.h"

#include "paradox/Table.h"

#include <string>
#include <vector>

namespace pennadexdb {

std::vector<std::string> headerCells(const std::vector<paradox::Field>& fields);
// One cell per field, each the engine's text form of the value ("" for blank).
std::vector<std::string> recordCells(const std::vector<paradox::Value>& values,
                                     const std::vector<paradox::Field>& fields);
// The value of --format: csv or tsv.
TextFormat parseFormatOption(const std::string& value);

} // namespace pennadexdb

#endif

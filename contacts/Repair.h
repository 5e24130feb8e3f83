// SPDX-License-Identifier: GPL-3.0-or-later
// Repair of a damaged table as the engine does it (paradox/Repair.h), with the contact table's own layout to fall
// back on when a contact table's header cannot be trusted: what the tool's repair command and the launcher share.
#ifndef PENNADEX_CONTACTS_REPAIR_H
#define PENNADEX_CONTACTS_REPAIR_H

#include "paradox/Repair.h"

#include <filesystem>

namespace contacts {

// True when PATH names the contact table's file (its name in any letter case).
bool isContactTableName(const std::filesystem::path& path);

// Repairs the table at PATH with OPTIONS. When OPTIONS borrow no structure and PATH names the contact table, the
// contact table's layout is offered as the structure to borrow; the engine takes it only when the damaged header's
// record size and block size, which lie outside the field descriptors, are those of the contact table, so that a
// table that merely carries the name is not read with fields it never had. Throws as paradox::repair() does, and
// ContactsError when the contact table's layout cannot be set out in a scratch folder.
paradox::RepairReport repairTable(const std::filesystem::path& path, paradox::RepairOptions options);

} // namespace contacts

#endif

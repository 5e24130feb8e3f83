// SPDX-License-Identifier: GPL-3.0-or-later
// The contact table's layout.
#include "contacts/Schema.h"

namespace contacts {

const char* contactFieldName(int field)
{
    static constexpr const char* names[ContactFieldCount]
        = {"Nome", "Cognome", "Telefono", "TelefonoCell", "TelefonoAltro", "e-mail", "Note"};
    return names[field];
}

paradox::TableSpec tableSpec()
{
    struct Layout
    {
        ContactField field;
        int width;
    };
    static constexpr Layout layout[ContactFieldCount] = {
        {Nome, 20},
        {Cognome, 30},
        {Telefono, 20},
        {TelefonoCell, 20},
        {Email, 50},
        {Note, 100},
        {TelefonoAltro, 20},
    };
    paradox::TableSpec design;
    for (const Layout& field : layout)
        design.fields.push_back({contactFieldName(field.field), paradox::FieldType::Alpha, field.width, false});
    design.level = 70;
    design.codePage = 1252;
    // Block numbers are 16 bits wide: 2 KB blocks of 260-byte contacts stop near 450,000 records, 16 KB ones
    // near four million, so the address book never fills up under its users.
    design.blockSizeKb = 16;
    return design;
}

} // namespace contacts

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a vCard file read, written back, and imported into a fresh contact table.
//
// Besides crashes it checks two promises: whatever contact the reader makes of a file, writing it as vCard 3.0 or
// 4.0 and reading that gives the same fields without a warning; and an import that fails adds nothing.

#include "contacts/Error.h"
#include "contacts/Schema.h"
#include "contacts/VCard.h"
#include "fuzz/FuzzImport.h"
#include "fuzz/FuzzSupport.h"
#include "paradox/Table.h"

#include <sstream>
#include <string_view>

namespace {

void checkWritesBack(const std::vector<contacts::CardContact>& cards)
{
    for (const contacts::VCardVersion version : {contacts::VCardVersion::V30, contacts::VCardVersion::V40}) {
        std::ostringstream written;
        for (const contacts::CardContact& card : cards)
            contacts::writeVCard(written, card.fields, version);
        const std::vector<contacts::CardContact> back = contacts::readVCards(written.str());
        if (back.size() != cards.size())
            std::abort();
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (back[i].fields != fuzz::withLineFeeds(cards[i].fields) || !back[i].warnings.empty())
                std::abort();
        }
    }
}

} // namespace

int fuzz::vcardText(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    try {
        checkWritesBack(contacts::readVCards(text));
    } catch (const contacts::ContactsError&) { }

    const std::filesystem::path table = scratch().file("CONTACTS.DB");
    const std::filesystem::path cards = scratch().file("cards.vcf");
    paradox::Table::create(table, contacts::tableSpec());
    writeFile(cards, input);
    const bool failed = !importFile(table, cards);
    // Whatever happened, the table must still read through, and a failed import must have added nothing.
    const auto check = paradox::Table::open(table);
    for (auto row = check->first(); row; row = check->next(*row))
        check->values(check->record(*row));
    if (failed && check->recordCount() != 0)
        std::abort();
    return 0;
}

FUZZ_ENTRY(fuzz::vcardText)

// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: what a synchronisation reads that others write. The first byte chooses, the rest is the input:
//   0  a card from the server: read, then changed as an edit here changes it;
//   1  a server's multistatus answer (PROPFIND, sync-collection, addressbook-multiget);
//   2  the state file beside a table (any user of a shared folder can write it).
//
// Besides crashes it checks two promises: a card the reader takes gives the same contact when written anew (line
// breaks as a vCard writes them); a state that loads is written and read back unchanged, and its head alone reads as
// the whole state's.

#include "contacts/carddav/Error.h"
#include "contacts/carddav/Http.h"
#include "contacts/carddav/Xml.h"
#include "contacts/sync/Card.h"
#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"
#include "fuzz/FuzzImport.h"
#include "fuzz/FuzzSupport.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace {

void serverCard(std::string_view text)
{
    contactsync::ParsedCard parsed;
    try {
        parsed = contactsync::parseCard(text);
    } catch (const contactsync::SyncError&) {
        return;
    }
    try {
        if (contactsync::parseCard(contactsync::newCard(parsed.fields, "uid-1")).fields
            != fuzz::withLineFeeds(parsed.fields))
            std::abort();
    } catch (const contactsync::SyncError&) {
        std::abort();
    }
    // An edit here of every field; the synchronisation checks what it gives, so only a crash is a finding.
    contacts::ContactFields edited = parsed.fields;
    for (std::string& field : edited)
        field = field.empty() ? "x" : field + "y";
    try {
        contactsync::parseCard(contactsync::patchCard(text, parsed.fields, edited));
    } catch (const contactsync::SyncError&) { }
    for (const int half : {contacts::Nome, contacts::Cognome}) {
        contacts::ContactFields one = parsed.fields;
        one[std::size_t(half)] += "z";
        try {
            contactsync::parseCard(contactsync::patchCard(text, parsed.fields, one));
        } catch (const contactsync::SyncError&) { }
    }
    try {
        contactsync::parseCard(contactsync::withUid(text, "uid-2"));
    } catch (const contactsync::SyncError&) { }
    if (contactsync::storedForm(text, text) != contactsync::StoredForm::Asked)
        std::abort();
}

void httpAnswer(std::string_view text)
{
    if (text.empty())
        return;
    carddav::http::Limits limits;
    limits.maxBodyBytes = 4096;
    limits.maxHeaderBytes = 1024;
    try {
        const carddav::http::Reply reply
            = carddav::http::readAnswer(QByteArray(text.data() + 1, qsizetype(text.size() - 1)),
                                        static_cast<unsigned char>(text[0]),
                                        false,
                                        limits);
        if (reply.body.size() > limits.maxBodyBytes)
            std::abort();
    } catch (const carddav::Error&) { }
}

void multistatus(std::string_view text)
{
    try {
        carddav::xml::parseMultistatus(QByteArray(text.data(), qsizetype(text.size())), QStringLiteral("fuzz"));
    } catch (const carddav::Error&) { }
}

bool sameEntries(const contactsync::State& a, const contactsync::State& b)
{
    if (a.entries.size() != b.entries.size())
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const contactsync::Entry& x = a.entries[i];
        const contactsync::Entry& y = b.entries[i];
        if (x.href != y.href || x.etag != y.etag || x.uid != y.uid || x.fields != y.fields
            || x.card.view() != y.card.view())
            return false;
    }
    return true;
}

bool sameHead(const contactsync::State& a, const contactsync::State& b)
{
    return a.accountUrl == b.accountUrl && a.user == b.user && a.bookUrl == b.bookUrl && a.token == b.token
        && a.tableDigest == b.tableDigest;
}

void stateFile(std::span<const std::uint8_t> bytes)
{
    const std::filesystem::path table = fuzz::scratch().file("T.DB");
    fuzz::writeFile(contactsync::statePath(table), bytes);
    std::optional<contactsync::State> state;
    try {
        state = contactsync::loadState(table);
        if (state) {
            // The card texts are read on first use: a file that ends early says so then.
            for (const contactsync::Entry& entry : state->entries)
                entry.card.view();
        }
    } catch (const contactsync::SyncError&) {
        return;
    }
    if (!state)
        std::abort();
    const std::optional<contactsync::State> head = contactsync::loadState(table, contactsync::StateParts::Head);
    if (!head || !sameHead(*head, *state))
        std::abort();
    contactsync::saveState(table, *state);
    const std::optional<contactsync::State> again = contactsync::loadState(table);
    if (!again || !sameHead(*again, *state) || !sameEntries(*again, *state))
        std::abort();
}

} // namespace

int fuzz::syncInput(std::span<const std::uint8_t> input)
{
    const RunGuard guard;
    if (input.empty())
        return 0;
    const std::span<const std::uint8_t> rest = input.subspan(1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (input[0] % 4) {
    case 0:
        serverCard(text);
        break;
    case 1:
        multistatus(text);
        break;
    case 2:
        stateFile(rest);
        break;
    default:
        httpAnswer(text);
        break;
    }
    return 0;
}

FUZZ_ENTRY(fuzz::syncInput)

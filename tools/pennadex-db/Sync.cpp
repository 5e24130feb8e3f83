// SPDX-License-Identifier: GPL-3.0-or-later
// pennadex-db sync: the contact table synchronised both ways with a CardDAV address book.
#include "tools/pennadex-db/Command.h"

#include "tools/pennadex-db/CommandLine.h"
#include "tools/pennadex-db/System.h"

#include "contacts/sync/Error.h"
#include "contacts/sync/State.h"
#include "contacts/sync/Sync.h"
#include "paradox/File.h"
#include "paradox/LockFiles.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

namespace pennadexdb {

namespace {

// "Nome=Mario; Cognome=Rossi", or "(blank)".
std::string fieldList(const contacts::ContactFields& fields)
{
    std::string out;
    // Empty fields are left out, so a field that a change clears does not show in the sentence at
    // all; only a record with every field empty gives "(blank)".
    for (int i = 0; i < contacts::ContactFieldCount; ++i) {
        if (fields[std::size_t(i)].empty())
            continue;
        // The separator depends on what is already in the text, not on the index: if the first
        // field is empty and the next two hold Mario and Rossi, no "; " comes before Mario.
        out += (out.empty() ? "" : "; ") + std::string(contacts::contactFieldName(i)) + '=' + fields[std::size_t(i)];
    }
    return out.empty() ? "(blank)" : out;
}

void printFields(std::ostream& out, const char* side, const contacts::ContactFields& fields)
{
    out << "  " << side << ": " << fieldList(fields) << '\n';
}

// One change of a dry run, as a sentence.
std::string describe(const contactsync::Change& change)
{
    const std::string fields = fieldList(change.fields);
    // Stays empty when the change names no card, so the two sentences that append it still read
    // well without one.
    const std::string from = change.card.empty() ? "" : " from the card " + change.card;
    switch (change.kind) {
    case contactsync::Change::SentNew:
        return "Send the new contact " + fields + " to the server.";
    case contactsync::Change::SentChanged:
        return "Change the card " + change.card + " on the server to " + fields + ".";
    case contactsync::Change::DeletedOnServer:
        return "Delete the card " + change.card + " (" + fields + ") on the server.";
    case contactsync::Change::AddedHere:
        return "Add the contact " + fields + from + " here.";
    case contactsync::Change::ChangedHere:
        return "Change the contact here to " + fields + from + ".";
    case contactsync::Change::DeletedHere:
        return "Delete the contact " + fields + " here.";
    }
    // Reached only by a kind that no case handles; the dry run would then print a line with
    // nothing but its indent.
    return {};
}

// The run's options from the command line (the account's password and the table's are asked for later).
contactsync::Options optionsOf(const CommandLine& line)
{
    // An option that was not given becomes an empty string here, and syncCommand() tests for that
    // when it words the password prompt. Without --prefer or --timeout the defaults of Options
    // stay.
    contactsync::Options options;
    options.url = line.value("--url").value_or("");
    options.user = line.value("--user").value_or("");
    options.addressBook = line.value("--addressbook").value_or("");
    options.caFile = line.value("--ca-file").value_or("");
    if (const std::optional<std::string> prefer = line.value("--prefer")) {
        if (*prefer == "local")
            options.prefer = contactsync::Prefer::Local;
        else if (*prefer == "server")
            options.prefer = contactsync::Prefer::Server;
        else
            throw UsageError("--prefer must be local or server, not '" + *prefer + "'");
    }
    if (const std::optional<std::string> timeout = line.value("--timeout")) {
        double seconds = 0;
        const char* end = timeout->data() + timeout->size();
        const auto [stop, error] = std::from_chars(timeout->data(), end, seconds);
        // The whole text must be a number: "30s" stops at the s and is refused. Writing !(seconds
        // > 0) instead of seconds <= 0 also refuses "nan", which from_chars accepts.
        if (error != std::errc() || stop != end || !(seconds > 0) || seconds > 86'400)
            throw UsageError("--timeout must be a number of seconds, more than 0 and at most 86400, not '" + *timeout
                             + "'");
        // 2.5 becomes 2500. The upper limit gives 86,400,000, which fits a 32-bit int.
        options.timeoutMs = int(seconds * 1000);
    }
    options.dryRun = line.has("--dry-run");
    options.force = line.has("--force");
    options.verbose = line.has("--verbose");
    // For the tests that end the process in the middle of a run, as a crash or a kill would: with
    // PENNADEX_SYNC_KILL_AFTER=STEP[:N] the process kills itself the Nth time (default the first) it finishes STEP.
    if (const char* kill = std::getenv("PENNADEX_SYNC_KILL_AFTER"); kill && *kill) {
        const std::string where = kill;
        const std::size_t colon = where.find(':');
        const std::string step = where.substr(0, colon);
        // "save:3" gives the step save and the count 3. A count that is not a number gives 0,
        // which the counter never equals, so the process is not killed.
        const int count = colon == std::string::npos ? 1 : std::atoi(where.c_str() + colon + 1);
        // The counter lives inside the closure, hence mutable; a copy of the callable would count
        // on its own from then on.
        options.afterStep = [step, count, seen = 0](std::string_view name) mutable {
            if (name == step && ++seen == count)
                killThisProcess();
        };
    }
    return options;
}

} // namespace

// Everything that can refuse the run early comes first: the arguments, the options, the lock
// files. Then come the passwords, the synchronisation and the report. Exceptions are not caught
// here.
int syncCommand(const Args& args, Streams io)
{
    const CommandLine line("sync", args);
    if (line.arguments().empty())
        throw UsageError("sync needs a table");
    if (line.arguments().size() > 1)
        throw UsageError("sync takes one table, not also '" + line.arguments()[1] + "'");
    const std::string& path = line.arguments()[0];

    contactsync::Options options = optionsOf(line);
    // The callback refers to the very object it is stored in, so this local must outlive every
    // call to it. Warnings pass even without --verbose, recognised by their prefix at the start of
    // the text.
    options.log = [&io, &options](const std::string& text) {
        if (options.verbose || text.rfind("warning: ", 0) == 0)
            io.err << text << '\n';
    };

    // The server is written before the table: a table that another Paradox program holds is refused before anything
    // is sent or asked for.
    if (!options.dryRun) {
        const paradox::LockFiles lockFiles = paradox::findLockFiles(paradox::FileSystem::byDefault(), path);
        if (const paradox::LockFile* held = lockFiles.held())
            throw paradox::heldByAnotherProgram(path, *held);
    }

    // The CardDAV client runs Qt's event loop while it waits for the server.
    std::unique_ptr<QCoreApplication> application;
    // Qt allows one application object at a time, so an existing one is used. One made here lasts
    // until the function returns, past the synchronisation that needs it.
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps a reference to argc and the argv pointer, which must stay valid
        // as long as it lives; static storage ensures that.
        static int argc = 1;
        static char name[] = "pennadex-db";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }

    // A protected table's password first, then the server's.
    if (std::optional<std::string> tablePassword = passwordFor(path, io)) {
        options.tablePasswords.push_back(*tablePassword);
        wipe(*tablePassword);
    }
    // Wipes the passwords on every way out, exceptions included. It is declared after options, so
    // it is destroyed while they still exist, and through the reference it also covers the
    // account's password, set further down.
    struct Wiped
    {
        contactsync::Options& options;
        ~Wiped()
        {
            wipe(options.password);
            for (std::string& password : options.tablePasswords)
                wipe(password);
        }
    } wiped{options};
    {
        // These two only word the prompt: what the saved state fills in is not copied back to
        // options. A value from the command line wins, and the state is read only when one is
        // missing.
        std::string who = options.user;
        std::string where = options.url;
        if (who.empty() || where.empty()) {
            if (const std::optional<contactsync::State> state
                = contactsync::loadState(path, contactsync::StateParts::Head)) {
                who = who.empty() ? state->user : who;
                where = where.empty() ? state->accountUrl : where;
            }
        }
        std::optional<std::string> password = askSecret(
            "Password for " + (who.empty() ? "the account" : who) + (where.empty() ? "" : " at " + where) + ": ", io);
        // With no password given, options.password stays as it was and the run still goes on.
        if (password) {
            options.password = *password;
            wipe(*password);
        }
    }

    // Its errors (the client's, the engine's, the state's) carry their messages; run() prints them.
    const contactsync::Result result = contactsync::synchronize(path, options);

    for (const contactsync::Conflict& conflict : result.conflicts) {
        io.out << "Conflict: " << conflict.card << " changed differently here and on the server:\n";
        printFields(io.out, "here", conflict.here);
        printFields(io.out, "server", conflict.server);
    }
    // Single changes are listed only for a dry run; a real run prints conflicts and totals.
    if (options.dryRun) {
        io.out << "Dry run: nothing was written. The synchronisation would make these changes.\n";
        for (const contactsync::Change& change : result.changes)
            io.out << "  " << describe(change) << '\n';
    }
    io.out << "Sent to the server: " << result.sentNew << " new, " << result.sentChanged << " changed.\n"
           << "Received from the server: " << result.receivedNew << " new, " << result.receivedChanged << " changed.\n"
           << "Deleted here: " << result.deletedHere << ". Deleted on the server: " << result.deletedOnServer << ".\n"
           << "Conflicts: " << result.conflicts.size() << ".\n";
    if (result.leftForNextRun > 0)
        io.out << "Left for the next synchronisation: " << result.leftForNextRun << ".\n";
    if (!result.conflicts.empty())
        io.out << "Change the contacts in conflict on one side, or run sync again with --prefer local or --prefer "
                  "server.\n";
    // Goes to the error stream, keeping the report on standard output the same with or without
    // --verbose. A total of 2.5 s with 1.75 s on the server prints 1750 ms and 750 ms.
    if (options.verbose)
        io.err << "Requests to the server: " << result.requests << "; waiting on the server "
               << int(result.serverSeconds * 1000) << " ms, own work "
               << int((result.totalSeconds - result.serverSeconds) * 1000) << " ms.\n";
    // Conflicts alone decide the exit code, in a dry run too, so a script can tell them from a run
    // without any.
    return result.conflicts.empty() ? ExitOk : ExitConflicts;
}

} // namespace pennadexdb

// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher's folders, the first creation of the contact table, and the hand-over to the program.
#include "app/launcher/Home.h"

#include "contacts/Repair.h"
#include "contacts/Schema.h"

#include "paradox/CipherProbe.h"
#include "paradox/Error.h"
#include "paradox/File.h"
#include "paradox/System.h"
#include "paradox/Table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

// The errors of a table that is damaged, as opposed to one that is busy, protected or out of the user's reach.
bool isDamage(const paradox::Error& error)
{
    return error.code() == paradox::ErrorCode::Corrupt;
}

// Writes REPORT's lines to a new file: beside the backup when there is one, otherwise beside TABLE, named with the
// time; an existing file is never overwritten. Returns its path, or an empty one when it could not be written.
fs::path writeReport(const fs::path& table, const paradox::RepairReport& report)
{
    // `report.backup` is a base name without an extension, which the caller turns into a pattern
    // with ".*", so the report's suffix can be appended to it directly.
    std::string stem;
    if (!report.backup.empty()) {
        stem = report.backup.string();
    } else {
        char stamp[32];
        const std::tm local = paradox::os::localTime(std::time(nullptr));
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        stem = (table.parent_path() / table.stem()).string() + ".repair-" + stamp;
    }
    // One line per entry, in a fixed order: what was found, what was done, what is still wrong.
    std::string text;
    for (const auto* lines : {&report.findings, &report.actions, &report.remaining})
        for (const std::string& line : *lines)
            text += line + "\n";
    paradox::FileSystem& files = paradox::FileSystem::system();
    // The first try has no number, later ones do: STEM.report.txt, then STEM-2.report.txt, up to
    // STEM-99.report.txt. When all 99 names are taken the result is an empty path.
    for (int n = 1; n < 100; ++n) {
        const fs::path path = fs::path(stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".report.txt");
        int error = 0;
        const std::unique_ptr<paradox::File> file = files.openFile(path, paradox::File::Mode::CreateNew, error);
        if (!file) {
            // Only a name already in use is worth another try; with any other error, such as a
            // folder that cannot be written, the next number would not help.
            if (error == EEXIST)
                continue;
            return {};
        }
        try {
            file->writeAt(0, text.data(), text.size());
            file->sync();
        } catch (const paradox::Error&) {
            // A report cut short would pass for a complete one, so the partial file is removed
            // before giving up.
            files.remove(path);
            return {};
        }
        return path;
    }
    return {};
}

// COUNT as Italian writes it, the thousands grouped with full stops: "12.345".
std::string italianCount(std::size_t count)
{
    std::string digits = std::to_string(count);
    // Works from the right, so that an inserted stop never shifts the positions still to come:
    // "1234567" becomes "1234.567" at 7, then "1.234.567" at 4, and the loop ends at 1. Three
    // digits or fewer stay as they are.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ".");
    return digits;
}

// Empty when no report was written, so that callers can append the result without a test.
std::string whereReport(const fs::path& report)
{
    return report.empty() ? std::string() : "\n\nIl rapporto della riparazione è in:\n" + report.string();
}

} // namespace

// The base class gets the full text for what(), while `m_head` keeps the part before the system's
// text, so that a window can put its own description after it.
LaunchError::LaunchError(const std::string& head, int systemError)
    : std::runtime_error(head + std::strerror(systemError))
    , m_head(head)
    , m_systemError(systemError)
{ }

fs::path Home::table() const
{
    return tableFolder() / contacts::tableFileName;
}

void createContactTable(const fs::path& path)
{
    paradox::Table::create(path, contacts::tableSpec());
}

Home homeFor(const char* xdgDataHome, const char* home)
{
    // An empty XDG_DATA_HOME is not an absolute path either, so it falls through to HOME just as
    // an unset or relative one does.
    if (xdgDataHome && fs::path(xdgDataHome).is_absolute())
        return {fs::path(xdgDataHome) / "pennadex"};
    if (!home || !*home)
        throw LaunchError(
            "Impossibile trovare la cartella della tabella dei contatti: non è impostata né XDG_DATA_HOME né HOME");
    return {fs::path(home) / ".local" / "share" / "pennadex"};
}

bool prepare(const Home& home, const std::function<void(const fs::path&)>& create)
{
    // The folders come first because CREATE writes the table into one of them.
    makeFolder(home.workFolder());
    makeFolder(home.tableFolder());

    std::error_code error;
    // The link itself is examined, not its target: a symbolic link that leads nowhere still counts
    // as something at the table's name, and nothing is created through it.
    const fs::file_status status = fs::symlink_status(home.table(), error);
    if (status.type() != fs::file_type::not_found) {
        // `none` means the check itself failed, for instance for lack of permission. Taking that
        // for "not there" would lead to creating a table where one may already exist.
        if (status.type() == fs::file_type::none)
            throw LaunchError("Impossibile verificare se esiste la tabella dei contatti " + quoted(home.table()) + ": ",
                              error.value());
        return false;
    }

    try {
        create(home.table());
    } catch (const std::exception& failure) {
        // A launcher started at the same instant may have made the table first; this one then uses it.
        if (fs::exists(home.table(), error))
            return false;
        std::string reason = failure.what();
        // Trailing line ends and spaces would leave a gap at the end of the message; a reason made
        // only of them becomes empty and is left out, with its colon.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        std::string message = "Impossibile creare la tabella dei contatti " + quoted(home.table());
        if (!reason.empty())
            message += ":\n" + reason;
        throw LaunchError(message);
    }
    return true;
}

std::string Damage::offer() const
{
    std::string text = "La tabella dei contatti è danneggiata e Pennadex non può aprirla.";
    if (!file.empty())
        text += "\n\nIl file danneggiato è:\n" + file.string();
    return text;
}

// Opening checks only what the engine reads at that point, so the first and last records are
// decoded too. An error from any of these steps lands in the same handlers. Records in between are
// not read, which keeps the check short at each start.
std::optional<Damage> damage(const fs::path& table)
{
    try {
        paradox::OpenOptions options;
        // This runs before the user has agreed to anything, so the table is opened for reading
        // only.
        options.readOnly = true;
        const auto opened = paradox::Table::open(table, options);
        // An empty table has no first or last record; opening it without an error is then enough.
        if (const auto first = opened->first())
            opened->values(opened->record(*first));
        if (const auto last = opened->last())
            opened->values(opened->record(*last));
    } catch (const paradox::Error& error) {
        if (isDamage(error)) {
            // The table itself is the default for the damaged file. A "File: " line among the
            // error's lines replaces it, for example with the .PX or .MB beside it; with several
            // such lines the last one counts.
            Damage found{error.what(), table};
            for (const std::string& line : error.lines()) {
                if (line.starts_with("File: "))
                    found.file = line.substr(6);
            }
            return found;
        }
        // A demand for a password is normally no damage and is left to the program. It counts as
        // damage only when the blocks turn out to be plain, since no password could then be the
        // answer.
        if (error.code() == paradox::ErrorCode::PasswordRequired && paradox::plainDespiteKey(table))
            return Damage{"The header names a password, but the table's blocks are not enciphered: its key field is "
                          "damaged.",
                          table};
    } catch (const std::exception&) { }
    return std::nullopt;
}

RepairResult repairTable(const fs::path& table, const std::function<std::optional<std::string>()>& askPassword)
{
    RepairResult result;
    paradox::RepairReport report;
    paradox::RepairOptions options;
    // Runs after each attempt, whether it succeeded or failed, so a password stays in `options`
    // only for the one attempt that uses it and a wrong one is not tried again.
    const auto wipeAll = [&] {
        for (std::string& password : options.passwords)
            wipe(password);
        options.passwords.clear();
    };
    // The first attempt has no password. Each further one follows a PasswordRequired error and an
    // answer from ASKPASSWORD; success leaves the loop, and any other failure returns with `opens`
    // still false.
    for (;;) {
        try {
            report = contacts::repairTable(table, options);
            wipeAll();
            break;
        } catch (const paradox::Error& error) {
            wipeAll();
            // Stays empty for other errors, when no ASKPASSWORD was given, or when the user gives
            // none; all three end the repair below.
            std::optional<std::string> password;
            if (error.code() == paradox::ErrorCode::PasswordRequired && askPassword)
                password = askPassword();
            if (password) {
                options.passwords.push_back(*password);
                // `options` now holds its own copy, which `wipeAll` clears after the attempt; this
                // one has to be cleared here.
                wipe(*password);
                continue;
            }
            result.message = error.code() == paradox::ErrorCode::PasswordRequired
                ? std::string("La tabella dei contatti è protetta da una password, che serve per ripararla: la tabella "
                              "è rimasta com'era.")
                : "La riparazione della tabella dei contatti non è riuscita e la tabella è rimasta com'era:\n"
                    + std::string(error.what());
            return result;
        } catch (const std::exception& error) {
            wipeAll();
            result.message
                = "La riparazione della tabella dei contatti non è riuscita e la tabella è rimasta com'era:\n"
                + std::string(error.what());
            return result;
        }
    }
    // Written for every outcome, even when nothing needed repair; its path is then in
    // `result.report` though the message does not mention it.
    result.report = writeReport(table, report);
    // The backup is a group of files sharing one base name, so the user is shown a pattern for all
    // of them.
    const std::string backup = report.backup.empty() ? std::string() : report.backup.string() + ".*";
    switch (report.outcome) {
    case paradox::RepairOutcome::Consistent:
        result.opens = true;
        result.message = "La tabella dei contatti non aveva bisogno di riparazioni: non è stata cambiata.";
        return result;
    case paradox::RepairOutcome::CannotRepair:
        result.message = "La tabella dei contatti non può essere riparata ed è rimasta com'era; non è stata fatta "
                         "nessuna copia, perché nulla è cambiato."
            + whereReport(result.report);
        return result;
    case paradox::RepairOutcome::Repaired:
    case paradox::RepairOutcome::RepairedWithDrops:
        break;
    }
    result.droppedSomething = report.outcome == paradox::RepairOutcome::RepairedWithDrops;
    // Findings that remain outweigh the outcome: even a table reported as repaired keeps `opens`
    // false here, and the launcher will not start the program on it.
    if (!report.remaining.empty()) {
        result.message = "La tabella dei contatti è stata riparata solo in parte e non si può ancora aprire.\n\n"
                         "La tabella com'era prima è salvata in:\n"
            + backup + whereReport(result.report);
        return result;
    }
    result.opens = true;
    // One record gives "1 contatto recuperato.", 1234 give "1.234 contatti recuperati."
    result.message = "La tabella dei contatti è stata riparata: " + italianCount(report.recordsKept)
        + (report.recordsKept == 1 ? " contatto recuperato." : " contatti recuperati.");
    if (result.droppedSomething)
        result.message += "\n\nUna parte della tabella non era leggibile ed è stata tolta; quello che è stato tolto, "
                          "con i suoi byte originali, è in:\n"
            + report.sideFile.string();
    result.message += "\n\nLa tabella com'era prima è salvata in:\n" + backup + whereReport(result.report);
    return result;
}

Home homeOfTable(const fs::path& pointed)
{
    std::error_code error;
    // A file stands for the folder that holds it. A bare file name has an empty parent, which
    // means the current folder.
    fs::path folder = fs::is_directory(pointed, error) ? pointed : pointed.parent_path();
    if (folder.empty())
        folder = ".";
    // Made absolute so that the folder has a real name to compare: "." alone says nothing, and
    // normalising also resolves "..".
    folder = fs::absolute(folder, error).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path(); // a trailing separator
    // Folds ASCII letters only, which is enough for the name compared and does not depend on the
    // locale.
    auto folded = [](std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return name;
    };
    if (folded(folder.filename().string()) != "PENNADEX")
        throw LaunchError("La tabella dei contatti " + quoted(pointed)
                          + " non è in una cartella chiamata \"Pennadex\": Pennadex la cerca in ..\\Pennadex");
    // With `work` set, the work folder and the table folder are both this folder, so nothing is
    // laid out beside the user's table.
    Home home{folder.parent_path(), folder};
    // What was pointed to only selects the folder; the table must be there under its fixed name,
    // because the program looks for no other.
    if (!fs::is_regular_file(home.table(), error))
        throw LaunchError("Nella cartella " + quoted(folder) + " non c'è la tabella dei contatti "
                          + contacts::tableFileName);
    return home;
}

} // namespace launcher

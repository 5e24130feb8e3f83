// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher's home for the contact table: a folder under the user's data directory (XDG_DATA_HOME on Linux, the
// local application data on Windows), laid out so that the program, started in its "work" folder, finds its table
// at "../Pennadex/PennadexParadox.DB"; or the folder of a table the user points the launcher to.
#ifndef PENNADEX_APP_LAUNCHER_HOME_H
#define PENNADEX_APP_LAUNCHER_HOME_H

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace launcher {

// A failure the launcher reports to the user; what() is the message as its error output says it. When the operating
// system said why (SYSTEMERROR, an errno value), what() ends with the system's own text of it after HEAD, and the
// windows give their own description of it instead.
class LaunchError : public std::runtime_error
{
public:
    explicit LaunchError(const std::string& message)
        : std::runtime_error(message)
        , m_head(message)
    { }
    LaunchError(const std::string& head, int systemError);

    const std::string& head() const { return m_head; }
    int systemError() const { return m_systemError; }

private:
    std::string m_head;
    int m_systemError = 0;
};

struct Home
{
    std::filesystem::path root; // DATA/pennadex
    // Where the program starts; empty for ROOT/work. The table's own folder for a table pointed to: from there too
    // "../Pennadex" is that folder.
    std::filesystem::path work = {};

    std::filesystem::path workFolder() const { return work.empty() ? root / "work" : work; }
    std::filesystem::path tableFolder() const { return work.empty() ? root / "Pennadex" : work; }
    std::filesystem::path table() const;
};

// DATA is XDG_DATA_HOME when it is an absolute path, otherwise HOME/.local/share (the XDG base directory rule).
// Either may be null (not set).
Home homeFor(const char* xdgDataHome, const char* home);

// The user's own home on this system: homeFor() of the environment on Linux, LOCALAPPDATA\Pennadex on Windows (the
// local application data, which no cloud service synchronises: two copies of a table written at once are not a
// table).
Home userHome();

// The home of an existing contact table the user points to: its file, or the folder "Pennadex" that holds it, where
// the old program's users keep it. Throws with the reason when POINTED is no such table.
Home homeOfTable(const std::filesystem::path& pointed);

// Creates an empty contact table at PATH, laid out as the address book lays it out; throws with the reason when it
// cannot (among others when something is at PATH already).
void createContactTable(const std::filesystem::path& path);

// Makes the work and table folders (those it makes are private to the user) and, when there is nothing at the
// table's name yet, creates the contact table with CREATE. An existing table, or anything else at its name, is left
// as it is. True when the table was created.
bool prepare(const Home& home, const std::function<void(const std::filesystem::path&)>& create = createContactTable);

// Damage of the contact table that a repair mends.
struct Damage
{
    std::string engineMessage; // the engine's message, for the launcher's error output
    std::filesystem::path file; // the table's file the engine found damaged (the .DB, .PX, .MB or .VAL)
    // What the repair offer says of it, in the windows' language: the table is damaged, and which file.
    std::string offer() const;
};
// Why the contact table at TABLE cannot be used because of damage that a repair mends: opening it or reading its
// first and last records fails with a damaged table's error. nullopt when it reads, or fails for another reason
// (busy, protected, not readable by the user), which the program reports itself. A header that names a password
// when the blocks are plain is damage.
std::optional<Damage> damage(const std::filesystem::path& table);

// A repair the user agreed to, and what to tell them of it: MESSAGE in the windows' language, with where the backup
// and the report are. OPENS when the table was repaired and the program can start on it.
struct RepairResult
{
    bool opens = false;
    bool droppedSomething = false;
    std::string message;
    std::filesystem::path report; // the repair's findings and actions, one per line; empty when none was written
};
// Repairs the contact table at TABLE. When the repair needs the table's password (a protected table whose header is
// damaged; a plain one never asks), ASKPASSWORD is asked for it, again after a wrong one, until it gives none. Never
// throws: a repair that fails leaves the table as it was and says why.
RepairResult repairTable(const std::filesystem::path& table,
                         const std::function<std::optional<std::string>()>& askPassword = {});

// Starts PROGRAM in the work folder: it replaces this process on Linux, and on Windows, which has no such step, this
// process ends once it is started. Returns only by throwing.
[[noreturn]] void startProgram(const Home& home, const std::filesystem::path& program);

// The folder of the running executable, where the installed programs lie side by side.
std::filesystem::path ownFolder();

// Command-line argument N (ARGV as main() has it) as a path, in the characters the user gave: Windows hands main()
// only the ANSI code page's, so there it is read again from the system's own UTF-16 command line.
std::filesystem::path argumentPath(char** argv, int n);

// The program's file beside the launcher: NAME, with the system's suffix for programs.
std::filesystem::path programIn(const std::filesystem::path& folder, const std::string& name);

// Makes FOLDER and any missing folder above it, private to the user (mode 0700 on Linux, as the XDG base directory
// rules ask; on Windows the user's application data is private already). Throws with the reason.
void makeFolder(const std::filesystem::path& folder);

// Overwrites SECRET (a password typed for a repair) with zeros in a way the compiler keeps, and empties it.
void wipe(std::string& secret);

} // namespace launcher

#endif

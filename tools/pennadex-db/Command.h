// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of pennadex-db, callable in-process with their own streams.
#ifndef PENNADEX_TOOLS_COMMAND_H
#define PENNADEX_TOOLS_COMMAND_H

#include "paradox/Table.h"
#include "tools/pennadex-db/CommandLine.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pennadexdb {

// Exit codes: success, a failure (the error went to err), a command line we do not understand (the mistake and where
// to read the command's help on err).
// sync also ends with ExitConflicts when it left conflicts for the user.
enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitConflicts = 3 };

using Args = std::vector<std::string>;

struct Streams
{
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // --password-stdin: a protected table's password is the first line of IN instead of being typed on the terminal.
    bool passwordFromInput = false;
};

// A failure of the tool's own (a read-only table, a field the table lacks); those of reading and writing contacts
// are contacts::ContactsError, those of the engine paradox::Error. All three end as a message and ExitFailure.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Opens the table at PATH with OPTIONS. When it is protected, asks for its password (typed on the terminal without
// echo, or the first line of standard input with --password-stdin) and tries once more; a wrong or missing password
// fails with the engine's error. The password is never shown, and the copies made here are wiped after use.
std::unique_ptr<paradox::Table> openTable(const std::string& path, paradox::OpenOptions options, Streams io);
// For the commands that open the table through the table component: the password a protected table needs, asked for
// and checked as openTable() does; nullopt when the table is not protected.
std::optional<std::string> passwordFor(const std::string& path, Streams io);
// The password for the table at PATH, asked for as openTable() asks, without opening the table (whose header may be
// too damaged to open); nullopt when none was given.
std::optional<std::string> askTablePassword(const std::string& path, Streams io);
// A secret other than a table's password (a server's), asked for after PROMPT as the table's password is asked for.
std::optional<std::string> askSecret(const std::string& prompt, Streams io);
// Overwrites a secret's bytes before it is cleared.
void wipe(std::string& secret);
// Wipes the passwords of a set of open options when it goes.
struct WipedPasswords
{
    paradox::OpenOptions& options;
    ~WipedPasswords();
};

// Fails before a write to TABLE (opened at PATH) as its first write would: a read-only table ("Table is read only."),
// or one whose lock files another Paradox program holds (the engine's refusal, naming the file).
void requireWritable(const paradox::Table& table, const std::string& path);

// Runs "pennadex-db ARGS..." (ARGS without the program name) and returns the exit code. Never throws.
int run(const Args& args, Streams io);

// What "pennadex-db --help" prints: the summary of every command.
const char* usageText();

// One function per command; ARGS are the command's own arguments. They throw UsageError, Failure,
// contacts::ContactsError or paradox::Error; run() turns those into messages and exit codes.
int createCommand(const Args& args, Streams io);
int infoCommand(const Args& args, Streams io);
int exportCommand(const Args& args, Streams io);
int importCommand(const Args& args, Streams io);
int checkCommand(const Args& args, Streams io);
int repairCommand(const Args& args, Streams io);
int searchCommand(const Args& args, Streams io);
int filterCommand(const Args& args, Streams io);
int updateCommand(const Args& args, Streams io);
int deleteCommand(const Args& args, Streams io);
int syncCommand(const Args& args, Streams io);

} // namespace pennadexdb

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of pennadex-db and their options, in one table: the option parser every command uses, the usage
// text of --help and the manual page are all made from it.
#ifndef PENNADEX_TOOLS_COMMANDLINE_H
#define PENNADEX_TOOLS_COMMANDLINE_H

#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pennadexdb {

// A command line that does not make sense; the message says what is wrong, and a line after it where to read how the
// command is used (helpPointer()).
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec
{
    std::string_view name; // with its dashes: "--format"
    // What the value is, as the usage shows it ("LIST", "csv|tsv"); empty for an option that takes none.
    std::string_view value;
    bool repeatable = false; // shown as "[--map COLUMN=FIELD]..."; every option may be given again, the last wins
    // Plain text, one line of the usage text per line: what the option does, under it in its command's --help.
    std::string_view description = {};
};

struct CommandSpec
{
    std::string_view name;
    std::span<const OptionSpec> options;
    std::string_view arguments; // "TABLE FILE"
    // Plain text, one line of the usage text per line; the manual page fills it into paragraphs.
    std::string_view description;
    // Whole command lines, one a line, each beginning "pennadex-db NAME": what the command's --help shows last.
    std::string_view example;
};

// Every command, in the order the usage text lists them ("help" among them).
std::span<const CommandSpec> commandSpecs();
// The options that every command takes, anywhere before "--": --password-stdin and --help.
std::span<const OptionSpec> globalOptions();
const CommandSpec* findCommand(std::string_view name);
// What the exit codes mean, one sentence.
std::string_view exitStatusText();

// The command with its options and arguments, as "create [--fields LIST] TABLE".
std::string synopsis(const CommandSpec& command);
// "pennadex-db --help": the summary of every command.
std::string usage();
// "pennadex-db COMMAND --help": the command's synopsis, description, options (its own, then those of every command)
// and example.
std::string commandUsage(const CommandSpec& command);
// The one line that follows the message of a usage error: where to read how COMMAND is used, or, for a mistake
// before any command (none given, an unknown one), where to read the summary.
std::string helpPointer(const CommandSpec* command);

// Fills the manual page TEMPLATE: "@COMMANDS@", "@OPTIONS@" and "@EXIT_STATUS@" on a line of their own become the
// commands (each with its options and example, as its --help shows them), the options of every command and the
// exit status, in roff.
std::string manualPage(std::string_view pageTemplate);

// The options and arguments of one command line. An option's value follows it ("--format csv") or is joined to it
// with '=' ("--format=csv"); "--" ends the options and whatever follows is an argument. Options and arguments mix
// in any order. Anything else beginning with "--" that the command does not know is a usage error naming it, as is
// an option without its value or a value given to an option that takes none.
class CommandLine
{
public:
    // Throws UsageError.
    CommandLine(const CommandSpec& command, const std::vector<std::string>& args);
    // For the command named NAME in the table.
    CommandLine(std::string_view name, const std::vector<std::string>& args);

    bool has(std::string_view option) const;
    // The value given last, or nullopt when the option was not given.
    std::optional<std::string> value(std::string_view option) const;
    // Every value given, in order.
    std::vector<std::string> values(std::string_view option) const;
    const std::vector<std::string>& arguments() const { return m_arguments; }

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_arguments;
};

// An argument that is an option: "--" followed by at least one character. "-" and "-x" are arguments.
bool isOption(std::string_view arg);
// "--name=value" split into "--name" and "value"; "--name" into "--name" and nullopt.
std::pair<std::string, std::optional<std::string>> splitOption(std::string_view arg);

} // namespace pennadexdb

#endif

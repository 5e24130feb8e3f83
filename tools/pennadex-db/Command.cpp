// SPDX-License-Identifier: GPL-3.0-or-later
// Dispatches a pennadex-db command line and turns errors into messages and exit codes.
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace pennadexdb {

namespace {

// Pairs the word typed on the command line with its function, which receives the arguments without
// that word.
struct CommandEntry
{
    const char* name;
    int (*function)(const Args&, Streams);
};

// A command also needs an entry in CommandLine.cpp's table, because a CommandLine built by name
// throws std::logic_error when the name is not there. "help" has no row here: run() answers it
// before the search.
constexpr CommandEntry commands[] = {
    {"create", createCommand},
    {"info", infoCommand},
    {"export", exportCommand},
    {"import", importCommand},
    {"check", checkCommand},
    {"repair", repairCommand},
    {"search", searchCommand},
    {"filter", filterCommand},
    {"update", updateCommand},
    {"delete", deleteCommand},
    {"sync", syncCommand},
};

// A name that is none of our commands: the help it points to is the summary of them all.
class UnknownCommand : public UsageError
{
public:
    explicit UnknownCommand(const std::string& name)
        : UsageError("unknown command '" + name + "'")
    { }
};

const CommandSpec& knownCommand(const std::string& name)
{
    const CommandSpec* command = findCommand(name);
    if (!command)
        throw UnknownCommand(name);
    return *command;
}

// What "help [COMMAND]" and --help ask for, REST being the command line without the options of every command: the
// command whose usage to show, or nullptr for the summary of all.
const CommandSpec* helpTopic(const Args& rest, bool helpOption)
{
    if (rest.empty() || rest[0] == "-h")
        return nullptr;
    if (rest[0] != "help")
        return &knownCommand(rest[0]);
    const Args topic = CommandLine("help", Args(rest.begin() + 1, rest.end())).arguments();
    if (topic.empty())
        return helpOption ? &knownCommand("help") : nullptr;
    if (topic.size() > 1)
        throw UsageError("help takes one command, not also '" + topic[1] + "'");
    return &knownCommand(topic[0]);
}

} // namespace

void requireWritable(const paradox::Table& table, const std::string& path)
{
    if (table.isReadOnly() && table.otherProgramLock().empty())
        throw Failure("Table is read only.\n" + path);
    table.checkWritable();
}

const char* usageText()
{
    // Static, so the text is built once and the pointer returned stays valid after the call.
    static const std::string text = usage();
    return text.c_str();
}

int run(const Args& args, Streams io)
{
    // The command a usage error points to for its help; none before a command is known.
    const CommandSpec* pointTo = nullptr;
    try {
        // The options of every command may stand anywhere before "--"; the command sees the rest.
        Args rest;
        bool help = false;
        std::optional<std::string> misused;
        bool optionsEnded = false;
        for (const std::string& arg : args) {
            const auto [name, value]
                = isOption(arg) ? splitOption(arg) : std::pair<std::string, std::optional<std::string>>();
            const bool global = !optionsEnded && (name == "--password-stdin" || name == "--help");
            // A value given to one is a usage error, reported once the command it points to is known.
            if (global && value)
                misused = misused.value_or(name + " takes no value");
            else if (global && name == "--help")
                help = true;
            else if (global)
                io.passwordFromInput = true;
            else
                rest.push_back(arg);
            optionsEnded = optionsEnded || arg == "--";
        }
        if (!rest.empty())
            pointTo = findCommand(rest[0]);
        if (misused)
            throw UsageError(*misused);
        if (help || (!rest.empty() && (rest[0] == "-h" || rest[0] == "help"))) {
            const CommandSpec* topic = helpTopic(rest, help);
            io.out << (topic ? commandUsage(*topic) : std::string(usageText()));
            return ExitOk;
        }
        if (rest.empty())
            throw UsageError("no command given");
        for (const CommandEntry& command : commands) {
            if (rest[0] == command.name)
                return command.function(Args(rest.begin() + 1, rest.end()), io);
        }
        throw UnknownCommand(rest[0]);
    } catch (const UsageError& e) {
        io.out.flush();
        io.err << "pennadex-db: " << e.what() << '\n'
               << helpPointer(dynamic_cast<const UnknownCommand*>(&e) ? nullptr : pointTo) << '\n';
        return ExitUsage;
    } catch (const std::exception& e) {
        io.out.flush();
        io.err << e.what() << '\n';
        return ExitFailure;
    }
}

} // namespace pennadexdb

// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of pennadex-db's command line: the option parser every command uses, the options of every command, and the
// agreement of --help, the manual page and the README on the commands and their options.
#include "tests/tools/ToolRun.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using namespace pennadexdb;
using namespace tooltest;

namespace {

// Qt Test's data tables hold a QStringList, while the parser and runTool() take Args of
// std::string. The order is kept and the text is passed on as UTF-8; an empty list gives an empty
// Args, a command line with no words.
Args toArgs(const QStringList& list)
{
    Args args;
    for (const QString& arg : list)
        args.push_back(arg.toStdString());
    return args;
}

// What the parser made of a command line, as one line: "--map=A=B --strict | T F", or the usage error.
QString parsed(const CommandSpec& command, const Args& args)
{
    // A usage error becomes text like a normal result, so one expected column can hold either
    // outcome. An exception of another type is not caught here and ends the test as a failure.
    try {
        const CommandLine line(command, args);
        QStringList words;
        // The outer loop follows the table's order of options, not the order on the command line.
        // So "--strict T --map A=B F --dry-run" gives "--map=A=B --strict --dry-run | T F", and
        // reordering an entry in the table changes the expected texts. Repeated values of one
        // option keep the order in which they were given.
        for (const OptionSpec& option : command.options) {
            // An option without a value prints its bare name once for each entry that values()
            // returns for it. The expected texts therefore rely on such an option having an entry
            // there when it was given; what the entry holds is not looked at.
            for (const std::string& value : line.values(option.name))
                words << QString::fromUtf8(option.name)
                        + (option.value.empty() ? "" : "=" + QString::fromStdString(value));
        }
        // The bar is written even when one side is empty. It separates a real option from an
        // argument that looks like one: "T -- --strict F" gives "| T --strict F", with --strict on
        // the argument side.
        words << "|";
        for (const std::string& argument : line.arguments())
            words << QString::fromStdString(argument);
        return words.join(' ');
    } catch (const UsageError& e) {
        return QStringLiteral("error: ") + e.what();
    }
}

// Commands and their options, and the options of every command, as one of the three descriptions states them.
struct Described
{
    // Map and sets sort their names, so the order in which the help, the manual page or the README
    // lists things does not count, nor does naming an option twice. A command without options
    // still has its key here, with an empty set.
    std::map<QString, std::set<QString>> commands;
    std::set<QString> global;
};

// Flattens a description into one string, so that a failed QCOMPARE shows both sides as text. A
// command "a" with options --x and --y, and --help for every command, reads "a: --x --y; every
// command: --help".
QString render(const Described& described)
{
    QString text;
    for (const auto& [command, options] : described.commands) {
        text += command + ":";
        for (const QString& option : options)
            text += " " + option;
        text += "; ";
    }
    text += "every command:";
    for (const QString& option : described.global)
        text += " " + option;
    return text;
}

std::set<QString> optionsIn(const QString& text)
{
    // The lookbehind refuses dashes that follow a word character or another dash, so "a--b" and
    // "---x" give nothing. The name ends at the first character that is neither a lower-case
    // letter nor a dash: "[--map=COLUMN=FIELD]" gives "--map".
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    std::set<QString> found;
    for (const QRegularExpressionMatch& match : option.globalMatch(text))
        found.insert(match.captured());
    return found;
}

// The reference side of the comparison: what the parser itself works from. The three functions
// after it read the same facts out of text written for people.
Described fromTable()
{
    Described described;
    for (const CommandSpec& command : commandSpecs()) {
        // The reference is taken before the inner loop, which creates the key even when the
        // command has no options. Without it such a command would be missing here and present in
        // the other descriptions.
        std::set<QString>& options = described.commands[QString::fromUtf8(command.name)];
        for (const OptionSpec& option : command.options)
            options.insert(QString::fromUtf8(option.name));
    }
    for (const OptionSpec& option : globalOptions())
        described.global.insert(QString::fromUtf8(option.name));
    return described;
}

// --help: a command's line is indented by two blanks, its description by more; the options of every command follow
// their heading.
Described fromHelp(const QString& help)
{
    Described described;
    // Once the heading has been met, the flag stays set to the end of the text. Entries after it
    // are taken as options, so the section on the options of every command has to come last in the
    // help.
    bool global = false;
    // A third blank fails the \S, so the deeper-indented description lines do not match, and
    // neither does an unindented heading. The first group is the command or, after the heading,
    // the option; the second is the rest of the synopsis.
    static const QRegularExpression entry(QStringLiteral("^  (\\S+)(.*)$"));
    for (const QString& line : help.split('\n')) {
        if (line.startsWith(QLatin1String("Options of every command")))
            global = true;
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch())
            continue;
        if (global)
            described.global.insert(match.captured(1));
        else
            described.commands[match.captured(1)] = optionsIn(match.captured(2));
    }
    return described;
}

// The manual page: under COMMANDS and OPTIONS, the line after each .TP names the command or the option (a command's
// own options are indented under it, between .RS and .RE).
Described fromManualPage(const QString& page)
{
    Described described;
    QString section;
    bool tag = false;
    int depth = 0;
    for (QString line : page.split('\n')) {
        if (line.startsWith(QLatin1String(".SH "))) {
            section = line.mid(4).trimmed();
            continue;
        }
        depth += line == QLatin1String(".RS") ? 1 : line == QLatin1String(".RE") ? -1 : 0;
        if (line == QLatin1String(".TP") && depth == 0) {
            tag = true;
            continue;
        }
        if (!tag)
            continue;
        tag = false;
        line.remove(QRegularExpression(QStringLiteral("\\\\f[BIR]")));
        line.replace(QLatin1String("\\-"), QLatin1String("-"));
        if (section == QLatin1String("COMMANDS")) {
            const QString name = line.section(' ', 0, 0);
            described.commands[name] = optionsIn(line.mid(name.size()));
        } else if (section == QLatin1String("OPTIONS")) {
            described.global.insert(line.trimmed());
        }
    }
    return described;
}

// The README: the lines "pennadex-db COMMAND ..." of its block of commands, without their comments, and the options
// that the sentence after the block gives every command.
Described fromReadme(const QString& readme)
{
    Described described;
    // The block is found by its fence together with the first command, so an earlier sh block that
    // starts with something else is passed over. If there is no such block the result stays empty,
    // which cannot equal the table and fails the comparison.
    const qsizetype block = readme.indexOf(QLatin1String("```sh\npennadex-db "));
    if (block < 0)
        return described;
    const qsizetype blockEnd = readme.indexOf(QLatin1String("```\n"), block + 5);
    for (QString line : readme.mid(block, blockEnd - block).split('\n')) {
        if (!line.startsWith(QLatin1String("pennadex-db ")))
            continue;
        // Cuts a trailing shell comment, which needs white space on both sides of its '#'. A field
        // type such as '#2' in an argument has none after it and stays.
        line = line.section(QRegularExpression(QStringLiteral("\\s+#\\s")), 0, 0);
        const QString name = line.section(' ', 1, 1);
        described.commands[name] = optionsIn(line.section(' ', 2));
    }
    // The four characters skipped are the closing fence and its line end. What remains begins with
    // the blank line after the block, hence the line break at the start of the text tested below.
    // With no ". " in it, left(-1) gives the whole rest.
    const QString after = readme.mid(blockEnd + 4);
    const QString sentence = after.left(after.indexOf(QLatin1String(". ")));
    if (sentence.startsWith(QLatin1String("\nEvery command also takes")))
        described.global = optionsIn(sentence);
    return described;
}

// One command's own help as its --help or its manual page entry states it: its synopsis, the options it describes
// (each with a description), the description's words and its example lines.
struct CommandHelp
{
    QString synopsis;
    QStringList options;
    QStringList examples;
    QString text; // all of it, as plain words
};

QString render(const CommandHelp& help)
{
    return "synopsis: " + help.synopsis + "\noptions: " + help.options.join(' ') + "\nexamples:\n"
        + help.examples.join('\n');
}

CommandHelp fromTable(const CommandSpec& command, bool withGlobals)
{
    CommandHelp help;
    help.synopsis = QString::fromStdString(synopsis(command));
    for (const OptionSpec& option : command.options)
        help.options << QString::fromUtf8(option.name);
    if (withGlobals) {
        for (const OptionSpec& option : globalOptions())
            help.options << QString::fromUtf8(option.name);
    }
    help.examples = QString::fromUtf8(command.example).split('\n');
    return help;
}

QString words(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// "pennadex-db COMMAND --help": "Usage: pennadex-db SYNOPSIS", the description, "Options:" with each option at two
// blanks and what it does under it, then "Example:" or "Examples:" with the command lines at two blanks.
CommandHelp fromCommandHelp(const QString& text)
{
    CommandHelp help;
    help.text = words(text);
    const QStringList lines = text.split('\n');
    if (lines.isEmpty() || !lines[0].startsWith(QLatin1String("Usage: pennadex-db ")))
        return help;
    help.synopsis = lines[0].mid(19);
    QString section;
    bool described = true;
    for (const QString& line : lines.mid(1)) {
        if (line == QLatin1String("Options:") || line.startsWith(QLatin1String("Example"))) {
            section = line;
            continue;
        }
        if (section == QLatin1String("Options:") && line.startsWith(QLatin1String("  --"))) {
            // An option without a line of description under it is not described.
            if (!described)
                help.options << QStringLiteral("(no description)");
            help.options << line.mid(2).section(' ', 0, 0);
            described = false;
        } else if (section == QLatin1String("Options:") && line.startsWith(QLatin1String("        "))
                   && !line.trimmed().isEmpty()) {
            described = true;
        } else if (section.startsWith(QLatin1String("Example")) && line.startsWith(QLatin1String("  "))) {
            help.examples << line.mid(2);
        }
    }
    if (!described)
        help.options << QStringLiteral("(no description)");
    return help;
}

// The command's entry under COMMANDS: the .TP line naming it, its options indented under it (each .TP line with a
// description after it), and the example between .EX and .EE.
CommandHelp fromManualPageEntry(const QString& page, const QString& name)
{
    CommandHelp help;
    const auto plain = [](QString line) {
        line.remove(QRegularExpression(QStringLiteral("\\\\f[BIR]|\\\\&")));
        return line.replace(QLatin1String("\\-"), QLatin1String("-")).replace(QLatin1String("\\e"), "\\");
    };
    const QStringList lines = page.split('\n');
    qsizetype at = lines.indexOf(QStringLiteral(".SH COMMANDS"));
    if (at < 0)
        return help;
    for (++at; at + 1 < lines.size() && !lines[at].startsWith(QLatin1String(".SH ")); ++at) {
        if (lines[at] == QLatin1String(".TP") && plain(lines[at + 1]).section(' ', 0, 0) == name)
            break;
    }
    if (at + 1 >= lines.size() || lines[at] != QLatin1String(".TP"))
        return help;
    help.synopsis = plain(lines[++at]);
    int depth = 0;
    bool inExample = false;
    QStringList text;
    for (++at; at < lines.size(); ++at) {
        const QString& line = lines[at];
        if (line.startsWith(QLatin1String(".SH ")) || (depth == 0 && line == QLatin1String(".TP")))
            break;
        if (line == QLatin1String(".RS") || line == QLatin1String(".RE")) {
            depth += line == QLatin1String(".RS") ? 1 : -1;
        } else if (line == QLatin1String(".EX") || line == QLatin1String(".EE")) {
            inExample = line == QLatin1String(".EX");
        } else if (inExample) {
            help.examples << plain(line);
        } else if (depth == 1 && line == QLatin1String(".TP") && at + 2 < lines.size()
                   && !lines[at + 2].startsWith('.')) {
            help.options << plain(lines[++at]).section(' ', 0, 0);
        } else if (!line.startsWith('.')) {
            text << plain(line);
        }
    }
    help.text = words(text.join(' '));
    return help;
}

// A line of an example as the shell splits it: words, quotes ('...', "...") taken off; after an unquoted '>' the
// file standard output goes to.
struct ShellLine
{
    Args words;
    std::string output;
};

ShellLine shellWords(const std::string& line)
{
    ShellLine parsed;
    std::string word;
    bool inWord = false;
    bool toOutput = false;
    char quote = 0;
    const auto end = [&] {
        if (!inWord)
            return;
        (toOutput ? parsed.output : parsed.words.emplace_back()) = word;
        word.clear();
        inWord = false;
    };
    for (const char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ') {
            end();
        } else if (c == '>' && !inWord) {
            toOutput = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    end();
    return parsed;
}

// A row of test data for each command of the table, "help" among them.
void addEveryCommand()
{
    QTest::addColumn<QString>("command");
    for (const CommandSpec& command : commandSpecs())
        QTest::newRow(std::string(command.name).c_str()) << QString::fromUtf8(command.name);
}

// A file that cannot be opened reads as empty text. The callers test for that first, so a wrong
// path fails under its own name and not as a long difference between descriptions.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void everyOptionTakesBothSpellings_data();
    void everyOptionTakesBothSpellings();
    void parses_data();
    void parses();
    void everyCommandReadsItsOptionsFromTheTable_data();
    void everyCommandReadsItsOptionsFromTheTable();
    void usageErrors_data();
    void usageErrors();
    void bothSpellingsReachTheCommand();
    void helpShowsTheSummaryOrOneCommand_data();
    void helpShowsTheSummaryOrOneCommand();
    void helpManualPageAndReadmeAgree();
    void eachCommandsHelpAndManualPageEntryAgree_data();
    void eachCommandsHelpAndManualPageEntryAgree();
    void everyExampleWorks_data();
    void everyExampleWorks();
    void manualPageNamesEveryCommand();
    void manualPageIsValidRoff();
};

// The rows come from the command table itself, so an option added there is tested in both
// spellings without a change here.
void TestCommandLine::everyOptionTakesBothSpellings_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("option");
    for (const CommandSpec& command : commandSpecs()) {
        for (const OptionSpec& option : command.options) {
            const QString name = QString::fromUtf8(command.name) + " " + QString::fromUtf8(option.name);
            QTest::newRow(name.toUtf8()) << QString::fromUtf8(command.name) << QString::fromUtf8(option.name);
        }
    }
}

// "--name value" and "--name=value" give the same value, before or after the arguments; an option without a value
// is present with either nothing after it or refuses "=value".
void TestCommandLine::everyOptionTakesBothSpellings()
{
    QFETCH(QString, command);
    QFETCH(QString, option);
    // Both lookups are dereferenced without a test, because the row's names were taken from the
    // same table that is searched here.
    const CommandSpec& entry = *findCommand(command.toStdString());
    const OptionSpec& described = *std::find_if(entry.options.begin(), entry.options.end(), [&](const OptionSpec& o) {
        return QString::fromUtf8(o.name) == option;
    });
    const std::string name = option.toStdString();
    if (described.value.empty()) {
        QCOMPARE(parsed(entry, {name, "T"}), option + " | T");
        QCOMPARE(parsed(entry, {"T", name}), option + " | T");
        QCOMPARE(parsed(entry, {name + "=yes", "T"}), "error: " + option + " takes no value");
        return;
    }
    // "v1" passes for every option because the parser does not judge values. Whether a level or a
    // format makes sense is decided later by the command.
    const QString expected = option + "=v1 | T";
    QCOMPARE(parsed(entry, {name, "v1", "T"}), expected);
    QCOMPARE(parsed(entry, {name + "=v1", "T"}), expected);
    QCOMPARE(parsed(entry, {"T", name, "v1"}), expected);
    QCOMPARE(parsed(entry, {"T", name + "=v1"}), expected);
    QCOMPARE(parsed(entry, {"T", name}), "error: " + option + " needs a value");
}

void TestCommandLine::parses_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("arguments only") << "import" << QStringList{"T", "F"} << "| T F";
    QTest::newRow("options among the arguments")
        << "import" << QStringList{"--strict", "T", "--map", "A=B", "F", "--dry-run"}
        << "--map=A=B --strict --dry-run | T F";
    QTest::newRow("repeated option keeps every value in order")
        << "import" << QStringList{"--map", "A=B", "T", "--map=C=D", "F"} << "--map=A=B --map=C=D | T F";
    // A joined option is split at its first '='. Here the value is "a=b=c", which --map later
    // divides by its own rule.
    QTest::newRow("an = in a joined value belongs to the value")
        << "import" << QStringList{"--map=a=b=c", "T", "F"} << "--map=a=b=c | T F";
    QTest::newRow("joined empty value") << "export" << QStringList{"--format=", "T"} << "--format= | T";
    QTest::newRow("-- ends the options") << "import" << QStringList{"T", "--", "--strict", "F"} << "| T --strict F";
    QTest::newRow("a second -- is an argument") << "search" << QStringList{"--", "T", "--"} << "| T --";
    QTest::newRow("options before --") << "search" << QStringList{"--format", "tsv", "--", "T", "--format"}
                                       << "--format=tsv | T --format";
    QTest::newRow("single dash is an argument") << "filter" << QStringList{"T", "-", "-5"} << "| T - -5";
    QTest::newRow("unknown option") << "export" << QStringList{"--all", "T"} << "error: export: unknown option '--all'";
    // The message leaves out what follows the '=', so a password typed this way is not repeated on
    // the screen or in a log.
    QTest::newRow("unknown option is named without its value")
        << "export" << QStringList{"--password=secret", "T"} << "error: export: unknown option '--password'";
    QTest::newRow("stray option after the arguments")
        << "search" << QStringList{"T", "ros", "--x"} << "error: search: unknown option '--x'";
    QTest::newRow("an option of another command")
        << "check" << QStringList{"T", "--format", "csv"} << "error: check: unknown option '--format'";
    QTest::newRow("missing value at the end")
        << "create" << QStringList{"T", "--fields"} << "error: --fields needs a value";
    // The word after --fields begins with two dashes, so it is not taken as the value. Otherwise
    // "--level" would become the field list and "4" a table name.
    QTest::newRow("an option is not a value")
        << "create" << QStringList{"--fields", "--level", "4", "T"} << "error: --fields needs a value";
    QTest::newRow("-- is not a value") << "create" << QStringList{"--fields", "--", "T"}
                                       << "error: --fields needs a value";
    QTest::newRow("option without value given one")
        << "import" << QStringList{"--dry-run=no", "T", "F"} << "error: --dry-run takes no value";
}

void TestCommandLine::parses()
{
    QFETCH(QString, command);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QCOMPARE(parsed(*findCommand(command.toStdString()), toArgs(args)), expected);
}

void TestCommandLine::everyCommandReadsItsOptionsFromTheTable_data()
{
    QTest::addColumn<QString>("command");
    for (const CommandSpec& command : commandSpecs()) {
        if (command.name == "help")
            continue;
        QTest::newRow(std::string(command.name).c_str()) << QString::fromUtf8(command.name);
    }
}

// Each command refuses an option that is not in its entry and accepts every one that is, before it opens anything:
// its own parser is the table's.
void TestCommandLine::everyCommandReadsItsOptionsFromTheTable()
{
    QFETCH(QString, command);
    const CommandSpec& entry = *findCommand(command.toStdString());
    const Result unknown = runTool({command.toStdString(), "--no-such-option"});
    QCOMPARE(unknown.code, int(ExitUsage));
    QCOMPARE(QString::fromStdString(unknown.err.substr(0, unknown.err.find('\n'))),
             "pennadex-db: " + command + ": unknown option '--no-such-option'");
    for (const OptionSpec& option : entry.options) {
        // The command gets its option and no table. It may well fail, over the missing table or
        // the value "x"; what counts is that the failure is not about an unknown option.
        Args args{command.toStdString(), std::string(option.name)};
        if (!option.value.empty())
            args.emplace_back("x");
        const Result result = runTool(args);
        QVERIFY2(result.err.find("unknown option") == std::string::npos, result.err.c_str());
    }
}

void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("pointer"); // the line after it
    const QString summary = QStringLiteral("Try 'pennadex-db --help' for the commands.");
    const auto about = [](const char* command) {
        return QStringLiteral("Try 'pennadex-db %1 --help' for its usage, options and an example.").arg(command);
    };
    QTest::newRow("stray option after the table")
        << QStringList{"export", "a.DB", "--all"} << "pennadex-db: export: unknown option '--all'" << about("export");
    QTest::newRow("joined value of an option that takes none")
        << QStringList{"import", "--strict=1", "a.DB", "a.csv"} << "pennadex-db: --strict takes no value"
        << about("import");
    QTest::newRow("password-stdin takes no value") << QStringList{"export", "--password-stdin=secret", "a.DB"}
                                                   << "pennadex-db: --password-stdin takes no value" << about("export");
    QTest::newRow("an option of every command misused before the command")
        << QStringList{"--help=yes", "import", "a.DB", "a.csv"} << "pennadex-db: --help takes no value"
        << about("import");
    QTest::newRow("help after -- is an argument")
        << QStringList{"export", "a.DB", "--", "--help"} << "pennadex-db: export takes one table, not also '--help'"
        << about("export");
    QTest::newRow("password-stdin after -- is an argument")
        << QStringList{"info", "a.DB", "--", "--password-stdin"} << "pennadex-db: info takes exactly one table"
        << about("info");
    QTest::newRow("check takes no option")
        << QStringList{"check", "--quick", "a.DB"} << "pennadex-db: check: unknown option '--quick'" << about("check");
    QTest::newRow("no command") << QStringList{} << "pennadex-db: no command given" << summary;
    QTest::newRow("unknown command") << QStringList{"drop", "a.DB"} << "pennadex-db: unknown command 'drop'" << summary;
    QTest::newRow("help of an unknown command")
        << QStringList{"drop", "--help"} << "pennadex-db: unknown command 'drop'" << summary;
    QTest::newRow("help on an unknown command")
        << QStringList{"help", "drop"} << "pennadex-db: unknown command 'drop'" << summary;
    QTest::newRow("help on two commands") << QStringList{"help", "export", "import"}
                                          << "pennadex-db: help takes one command, not also 'import'" << about("help");
}

// Usage errors exit 2 with the message and one line saying where to read the command's help, on standard error:
// nothing more (the summary would push the message off the screen), nothing on standard output.
void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QString, pointer);
    const Result result = runTool(toArgs(args));
    QCOMPARE(result.code, int(ExitUsage));
    QCOMPARE(QString::fromStdString(result.err), message + '\n' + pointer + '\n');
    QVERIFY(result.out.empty());
}

// The complaint that started the shared parser: "--fields=LIST" was taken for a table name.
void TestCommandLine::bothSpellingsReachTheCommand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string joined = dir.filePath("Joined.DB").toStdString();
    const std::string separate = dir.filePath("Separate.DB").toStdString();
    QCOMPARE(runTool({"create", joined, "--fields=Id +*, Name A30", "--level=4"}).code, int(ExitOk));
    QCOMPARE(runTool({"create", "--fields", "Id +*, Name A30", "--level", "4", separate}).code, int(ExitOk));
    const Result joinedInfo = runTool({"info", joined});
    const Result separateInfo = runTool({"info", separate});
    QCOMPARE(joinedInfo.code, int(ExitOk));
    // Guards the comparison that follows: two tables that had both ignored the field list would
    // also have equal designs.
    QVERIFY2(joinedInfo.out.find("Name") != std::string::npos, joinedInfo.out.c_str());
    // The same design either way; only the file names differ.
    QCOMPARE(QString::fromStdString(joinedInfo.out).replace("Joined", "X"),
             QString::fromStdString(separateInfo.out).replace("Separate", "X"));

    const Result tsv = runTool({"export", "--format=tsv", "--", joined});
    QCOMPARE(tsv.code, int(ExitOk));
    QCOMPARE(QString::fromStdString(tsv.out), QStringLiteral("Id\tName\n"));
}

void TestCommandLine::helpShowsTheSummaryOrOneCommand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("topic"); // the command whose help is shown; empty for the summary
    QTest::newRow("--help alone") << QStringList{"--help"} << "";
    QTest::newRow("help alone") << QStringList{"help"} << "";
    QTest::newRow("-h") << QStringList{"-h"} << "";
    QTest::newRow("after the command's arguments") << QStringList{"export", "a.DB", "--help"} << "export";
    QTest::newRow("before the command") << QStringList{"--help", "import"} << "import";
    QTest::newRow("in a command line that is wrong otherwise") << QStringList{"import", "--map", "--help"} << "import";
    QTest::newRow("help COMMAND") << QStringList{"help", "sync"} << "sync";
    QTest::newRow("help --help") << QStringList{"help", "--help"} << "help";
}

// --help (anywhere before "--") and "help COMMAND" show that command's help; with no command, the summary. Only
// standard output is written, and the exit status is 0.
void TestCommandLine::helpShowsTheSummaryOrOneCommand()
{
    QFETCH(QStringList, args);
    QFETCH(QString, topic);
    const Result result = runTool(toArgs(args));
    QCOMPARE(result.code, int(ExitOk));
    QVERIFY(result.err.empty());
    if (topic.isEmpty()) {
        QCOMPARE(result.out, std::string(usageText()));
        return;
    }
    const CommandHelp shown = fromCommandHelp(QString::fromStdString(result.out));
    QCOMPARE(shown.synopsis, QString::fromStdString(synopsis(*findCommand(topic.toStdString()))));
}

void TestCommandLine::helpManualPageAndReadmeAgree()
{
    const Described table = fromTable();

    const Result help = runTool({"--help"});
    QCOMPARE(help.code, int(ExitOk));
    QCOMPARE(render(fromHelp(QString::fromStdString(help.out))), render(table));

    // The Windows build makes no manual page (PENNADEX_DB_MANPAGE is empty there); the Linux build always does.
    if (!QStringLiteral(PENNADEX_DB_MANPAGE).isEmpty()) {
        const QString page = readText(QStringLiteral(PENNADEX_DB_MANPAGE));
        QVERIFY2(!page.isEmpty(), PENNADEX_DB_MANPAGE);
        QCOMPARE(render(fromManualPage(page)), render(table));
    }

    const QString readme = readText(QStringLiteral(PENNADEX_SOURCE_DIR "/README.md"));
    QVERIFY(!readme.isEmpty());
    QCOMPARE(render(fromReadme(readme)), render(table));
}

void TestCommandLine::eachCommandsHelpAndManualPageEntryAgree_data()
{
    addEveryCommand();
}

// "pennadex-db COMMAND --help" shows the command's synopsis, its description, each of its options (and those of
// every command) with what it does, and its example; the manual page's entry for it shows the same options and
// example under the same synopsis and description.
void TestCommandLine::eachCommandsHelpAndManualPageEntryAgree()
{
    QFETCH(QString, command);
    const CommandSpec& entry = *findCommand(command.toStdString());
    const QString description = words(QString::fromUtf8(entry.description));

    const Result result = runTool({command.toStdString(), "--help"});
    QCOMPARE(result.code, int(ExitOk));
    const CommandHelp help = fromCommandHelp(QString::fromStdString(result.out));
    QCOMPARE(render(help), render(fromTable(entry, true)));
    QVERIFY2(help.text.contains(description), qPrintable(help.text));

    if (QStringLiteral(PENNADEX_DB_MANPAGE).isEmpty())
        QSKIP("the Windows build makes no manual page");
    const CommandHelp page = fromManualPageEntry(readText(QStringLiteral(PENNADEX_DB_MANPAGE)), command);
    QCOMPARE(render(page), render(fromTable(entry, false)));
    QVERIFY2(page.text.contains(description), qPrintable(page.text));
}

void TestCommandLine::everyExampleWorks_data()
{
    addEveryCommand();
}

// The examples --help shows are run, in a folder that holds the contact table with the demo contacts (but for
// create's, which makes it) and a CSV file of the columns import's example maps: each must succeed, and what it
// sends to a file must be there. sync's needs a server, so its command line is only read.
void TestCommandLine::everyExampleWorks()
{
    QFETCH(QString, command);
    const CommandSpec& entry = *findCommand(command.toStdString());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString table = dir.filePath(QStringLiteral("PennadexParadox.DB"));
    if (command != QLatin1String("create")) {
        QCOMPARE(runTool({"create", table.toStdString()}).code, int(ExitOk));
        QCOMPARE(runTool({"import", table.toStdString(), PENNADEX_SOURCE_DIR "/scripts/demo-contacts.csv"}).code,
                 int(ExitOk));
    }
    QFile csv(dir.filePath(QStringLiteral("kontakte.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("Nome,Cognome,Handy\nJürgen,Weiß,0171 555\n");
    csv.close();

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const struct Back
    {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{before};
    for (const QString& line : QString::fromUtf8(entry.example).split('\n')) {
        const ShellLine example = shellWords(line.toStdString());
        QVERIFY2(example.words.size() > 2, qPrintable(line));
        QCOMPARE(QString::fromStdString(example.words[0]), QStringLiteral("pennadex-db"));
        QCOMPARE(QString::fromStdString(example.words[1]), command);
        const Args args(example.words.begin() + 1, example.words.end());
        if (command == QLatin1String("sync")) {
            QCOMPARE(CommandLine(entry, Args(args.begin() + 1, args.end())).arguments().size(), std::size_t(1));
            continue;
        }
        const Result result = runTool(args);
        QVERIFY2(result.code == ExitOk, qPrintable(line + ": " + QString::fromStdString(result.err)));
        QVERIFY2(!result.out.empty() || !result.err.empty(), qPrintable(line));
        if (!example.output.empty()) {
            QFile file(QString::fromStdString(example.output));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray::fromStdString(result.out)), qint64(result.out.size()));
        }
    }
    QCOMPARE(runTool({"check", table.toStdString()}).code, int(ExitOk));
}

// The NAME line, what whatis and apropos show, names every command but help.
void TestCommandLine::manualPageNamesEveryCommand()
{
    if (QStringLiteral(PENNADEX_DB_MANPAGE).isEmpty())
        QSKIP("the Windows build makes no manual page");
    const QStringList lines = readText(QStringLiteral(PENNADEX_DB_MANPAGE)).split('\n');
    const qsizetype at = lines.indexOf(QStringLiteral(".SH NAME"));
    QVERIFY(at >= 0 && at + 1 < lines.size());
    QString name = lines[at + 1];
    name.replace(QLatin1String("\\-"), QLatin1String("-"));
    QVERIFY2(name.startsWith(QLatin1String("pennadex-db - ")), qPrintable(name));
    const QStringList named = name.mid(14).split(QRegularExpression(QStringLiteral("[^a-z-]+")), Qt::SkipEmptyParts);
    for (const CommandSpec& command : commandSpecs()) {
        if (command.name != "help")
            QVERIFY2(named.contains(QString::fromUtf8(command.name)), std::string(command.name).c_str());
    }
}

// The page is built, not written by hand: groff must read it without a warning, and what it prints must hold each
// command's synopsis as --help shows it.
void TestCommandLine::manualPageIsValidRoff()
{
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        QSKIP("groff is not installed");
    QProcess process;
    process.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }());
    process.start(groff,
                  {QStringLiteral("-man"),
                   QStringLiteral("-ww"),
                   QStringLiteral("-Tutf8"),
                   QStringLiteral("-P-cbou"),
                   QStringLiteral("-rLL=200n"),
                   QStringLiteral(PENNADEX_DB_MANPAGE)});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString warnings = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    // Bold and underline are overstrikes in groff's terminal output; without them the text is plain.
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    text.remove(QRegularExpression(QStringLiteral(".\b")));
    text.replace(QChar(0x2010), '-').replace(QChar(0x2212), '-');
    for (const CommandSpec& command : commandSpecs())
        QVERIFY2(text.contains(QString::fromStdString(synopsis(command))), synopsis(command).c_str());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"

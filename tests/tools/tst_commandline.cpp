// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of pennadex-db's command line: the option parser every command uses, the options of every command, and the
// agreement of --help, the manual page and the README on the commands and their options.
#include "tests/tools/ToolRun.h"
#include "tools/pennadex-db/Command.h"
#include "tools/pennadex-db/CommandLine.h"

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
    try {
        const CommandLine line(command, args);
        QStringList words;
        for (const OptionSpec& option : command.options) {
            for (const std::string& value : line.values(option.name))
                words << QString::fromUtf8(option.name)
                        + (option.value.empty() ? "" : "=" + QString::fromStdString(value));
        }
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
    std::map<QString, std::set<QString>> commands;
    std::set<QString> global;
};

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
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    std::set<QString> found;
    for (const QRegularExpressionMatch& match : option.globalMatch(text))
        found.insert(match.captured());
    return found;
}

Described fromTable()
{
    Described described;
    for (const CommandSpec& command : commandSpecs()) {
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
    bool global = false;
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

// The manual page: under COMMANDS and OPTIONS, the line after each .TP names the command or the option.
Described fromManualPage(const QString& page)
{
    Described described;
    QString section;
    bool tag = false;
    for (QString line : page.split('\n')) {
        if (line.startsWith(QLatin1String(".SH "))) {
            section = line.mid(4).trimmed();
            continue;
        }
        if (line == QLatin1String(".TP")) {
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
    const qsizetype block = readme.indexOf(QLatin1String("```sh\npennadex-db "));
    if (block < 0)
        return described;
    const qsizetype blockEnd = readme.indexOf(QLatin1String("```\n"), block + 5);
    for (QString line : readme.mid(block, blockEnd - block).split('\n')) {
        if (!line.startsWith(QLatin1String("pennadex-db ")))
            continue;
        line = line.section(QRegularExpression(QStringLiteral("\\s+#\\s")), 0, 0);
        const QString name = line.section(' ', 1, 1);
        described.commands[name] = optionsIn(line.section(' ', 2));
    }
    const QString after = readme.mid(blockEnd + 4);
    const QString sentence = after.left(after.indexOf(QLatin1String(". ")));
    if (sentence.startsWith(QLatin1String("\nEvery command also takes")))
        described.global = optionsIn(sentence);
    return described;
}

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
    void optionsOfEveryCommandStopAtTheEndOfOptions();
    void helpManualPageAndReadmeAgree();
    void manualPageIsValidRoff();
};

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
    QTest::newRow("an = in a joined value belongs to the value")
        << "import" << QStringList{"--map=a=b=c", "T", "F"} << "--map=a=b=c | T F";
    QTest::newRow("joined empty value") << "export" << QStringList{"--format=", "T"} << "--format= | T";
    QTest::newRow("-- ends the options") << "import" << QStringList{"T", "--", "--strict", "F"} << "| T --strict F";
    QTest::newRow("a second -- is an argument") << "search" << QStringList{"--", "T", "--"} << "| T --";
    QTest::newRow("options before --") << "search" << QStringList{"--format", "tsv", "--", "T", "--format"}
                                       << "--format=tsv | T --format";
    QTest::newRow("single dash is an argument") << "filter" << QStringList{"T", "-", "-5"} << "| T - -5";
    QTest::newRow("unknown option") << "export" << QStringList{"--all", "T"} << "error: export: unknown option '--all'";
    QTest::newRow("unknown option is named without its value")
        << "export" << QStringList{"--password=secret", "T"} << "error: export: unknown option '--password'";
    QTest::newRow("stray option after the arguments")
        << "search" << QStringList{"T", "ros", "--x"} << "error: search: unknown option '--x'";
    QTest::newRow("an option of another command")
        << "check" << QStringList{"T", "--format", "csv"} << "error: check: unknown option '--format'";
    QTest::newRow("missing value at the end")
        << "create" << QStringList{"T", "--fields"} << "error: --fields needs a value";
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
    QTest::newRow("stray option after the table")
        << QStringList{"export", "a.DB", "--all"} << "pennadex-db: export: unknown option '--all'";
    QTest::newRow("joined value of an option that takes none")
        << QStringList{"import", "--strict=1", "a.DB", "a.csv"} << "pennadex-db: --strict takes no value";
    QTest::newRow("password-stdin takes no value")
        << QStringList{"export", "--password-stdin=secret", "a.DB"} << "pennadex-db: --password-stdin takes no value";
    QTest::newRow("help after -- is an argument")
        << QStringList{"export", "a.DB", "--", "--help"} << "pennadex-db: export takes one table, not also '--help'";
    QTest::newRow("password-stdin after -- is an argument")
        << QStringList{"info", "a.DB", "--", "--password-stdin"} << "pennadex-db: info takes exactly one table";
    QTest::newRow("check takes no option")
        << QStringList{"check", "--quick", "a.DB"} << "pennadex-db: check: unknown option '--quick'";
}

// Usage errors exit 2 with the message and the usage text on standard error, nothing on standard output.
void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result result = runTool(toArgs(args));
    QCOMPARE(result.code, int(ExitUsage));
    QCOMPARE(QString::fromStdString(result.err.substr(0, result.err.find('\n'))), message);
    QVERIFY(result.err.find(usageText()) != std::string::npos);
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
    QVERIFY2(joinedInfo.out.find("Name") != std::string::npos, joinedInfo.out.c_str());
    // The same design either way; only the file names differ.
    QCOMPARE(QString::fromStdString(joinedInfo.out).replace("Joined", "X"),
             QString::fromStdString(separateInfo.out).replace("Separate", "X"));

    const Result tsv = runTool({"export", "--format=tsv", "--", joined});
    QCOMPARE(tsv.code, int(ExitOk));
    QCOMPARE(QString::fromStdString(tsv.out), QStringLiteral("Id\tName\n"));
}

// --help and --password-stdin are taken anywhere before "--", also after the command's arguments.
void TestCommandLine::optionsOfEveryCommandStopAtTheEndOfOptions()
{
    for (const Args& args : {Args{"--help"}, Args{"export", "a.DB", "--help"}, Args{"help"}, Args{"-h"}}) {
        const Result result = runTool(args);
        QCOMPARE(result.code, int(ExitOk));
        QCOMPARE(result.out, std::string(usageText()));
        QVERIFY(result.err.empty());
    }
}

void TestCommandLine::helpManualPageAndReadmeAgree()
{
    const Described table = fromTable();

    const Result help = runTool({"--help"});
    QCOMPARE(help.code, int(ExitOk));
    QCOMPARE(render(fromHelp(QString::fromStdString(help.out))), render(table));

    const QString page = readText(QStringLiteral(PENNADEX_DB_MANPAGE));
    QVERIFY2(!page.isEmpty(), PENNADEX_DB_MANPAGE);
    QCOMPARE(render(fromManualPage(page)), render(table));

    const QString readme = readText(QStringLiteral(PENNADEX_SOURCE_DIR "/README.md"));
    QVERIFY(!readme.isEmpty());
    QCOMPARE(render(fromReadme(readme)), render(table));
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
    QVERIFY(process.waitForFinished(30000));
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

// SPDX-License-Identifier: GPL-3.0-or-later
// The table of commands and options, the parser of a command's arguments, and the usage text and manual page
// written from the table.
#include "tools/pennadex-db/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace pennadexdb {

namespace {

// Each option's description is a line or two of plain text, shown under it in its command's --help and on the
// manual page; the command's own description says how the options work together.
constexpr OptionSpec createOptions[] = {
    {"--fields", "LIST", false, "The fields and the key, e.g. \"Id +*, Name A30\"; by default the contact table's."},
    {"--code-page", "N", false, "The code page of the table's text, by default 1252."},
    {"--level", "N", false, "The table's level: 3, 4, 5 or 7 (the default)."},
    {"--block-size", "KB", false, "The size of the table's blocks: 1, 2, 3, 4, 8, 16 (the default) or 32 KB."},
};
// The second field is what usage shows after the option's name, and an empty one makes the option
// a switch that takes no value. CommandLine looks only at whether it is empty: it does not compare
// a given value with choices such as csv|tsv.
constexpr OptionSpec exportOptions[] = {
    {"--format", "csv|tsv|vcard|vcard4", false, "CSV (the default), TSV, vCard 3.0 or vCard 4.0."},
    {"--separator", "';'|,|tab", false, "What separates the cells of a CSV file: a comma (the default), ';' or a tab."},
    {"--encoding", "utf-8|windows-1252", false, "The text of a CSV or TSV file: UTF-8 (the default) or Windows-1252."},
};
// The flag set on --map adds "..." after it in the synopsis. It does not limit the parser, which
// records every occurrence of any option; a command reads a repeated one with values(), as value()
// gives only the last.
constexpr OptionSpec importOptions[] = {
    {"--format",
     "csv|tsv|vcard",
     false,
     "Reads the file as CSV, TSV or vCards; without it the file's name (.vcf, .vcard) and first line tell."},
    {"--map",
     "COLUMN=FIELD",
     true,
     "Reads COLUMN of the file into FIELD: a field of the table, or a column name the import knows (\"Cellulare\",\n"
     "\"Mobile Phone\", \"E-mail\"). Once per column."},
    {"--strict", "", false, "Turns every warning into an error: then nothing is imported."},
    {"--dry-run",
     "",
     false,
     "Prints the records that would be added, as export writes them, and writes nothing to the table."},
    {"--skip-duplicates", "", false, "Leaves out the contacts already in the table or earlier in the file."},
};
// An all-capital run in a value text, such as OTHER and DB in "OTHER.DB", is also what
// isPlaceholder() looks up, so those words come out in italics in this command's part of the
// manual page.
constexpr OptionSpec repairOptions[] = {
    {"--structure-from",
     "OTHER.DB",
     false,
     "Takes the fields from OTHER.DB when the table's header cannot be trusted."},
    {"--dry-run", "", false, "Reports what would be done and changes nothing."},
};
constexpr OptionSpec syncOptions[] = {
    {"--url", "URL", false, "The server, the user's principal or the address book; needed the first time."},
    {"--user", "NAME", false, "The user on the server; needed the first time."},
    {"--addressbook", "NAME", false, "Which of the account's address books, by its name or the end of its URL."},
    {"--ca-file", "FILE", false, "Trusts the certificate authority in FILE (PEM) for the server's certificate."},
    {"--prefer",
     "local|server",
     false,
     "Which side's version wins a conflict; without it a conflict is left as it is."},
    {"--timeout", "SECONDS", false, "How long one request may take, 60 seconds by default."},
    {"--dry-run", "", false, "Lists what would be done and writes nothing."},
    {"--force", "", false, "Lets a run delete more than half of one side's contacts."},
    {"--verbose", "", false, "Also reports the requests made and the time spent waiting on the server."},
};
// Shared by search and filter, so a change here changes the parsing, help and manual page of both.
constexpr OptionSpec selectOptions[] = {
    {"--format", "csv|tsv", false, "CSV (the default) or TSV, as export writes them."},
};

// Each entry holds the name, options, arguments, description and examples, and the order here is
// the order in the summary and the manual page. A command needs an entry here and one in the
// dispatch table of Command.cpp: without this one, building its CommandLine by name throws. "help"
// stands only here, because run() answers it before it dispatches. Descriptions and examples carry
// no final line break; the functions that print them add it.
constexpr CommandSpec commands[] = {
    {"create",
     createOptions,
     "TABLE",
     "Creates a new table, by default the contact table; it fails when the table exists already.\n"
     "LIST names the fields, e.g. \"Id +*, Name A30, Born D, Notes M20\"\n"
     "(A alpha, D date, S short, I long, $ currency, N number, L logical, T time, @ timestamp,\n"
     "+ autoincrement, #2 BCD with 2 decimals, Y8 bytes, M memo, F formatted memo, B binary,\n"
     "G graphic, O OLE; the number after a blob letter is its leader size; * marks a key field,\n"
     "key fields come first). --level is 3, 4, 5 or 7; --block-size is 1, 2, 3, 4, 8, 16 or 32.",
     "pennadex-db create PennadexParadox.DB\n"
     "pennadex-db create --fields \"Id +*, Name A30, Born D, Notes M20\" Amici.DB"},
    {"info",
     {},
     "TABLE",
     "Shows the table's level, block size, code page, sort order, key, fields and record count.",
     "pennadex-db info PennadexParadox.DB"},
    {"export",
     exportOptions,
     "TABLE",
     "Writes every record to standard output: CSV (the default) or TSV with a header row of field names, or\n"
     "one vCard 3.0 (vcard) or 4.0 (vcard4) per contact. CSV cells are separated by commas, or as --separator\n"
     "says: ';' (what spreadsheets expect where the decimal mark is a comma) or tab. Text is UTF-8, or for CSV\n"
     "and TSV Windows-1252 with --encoding windows-1252; a value Windows-1252 cannot hold is then an error\n"
     "naming the record and the field, and nothing is written. Dates are written YYYY-MM-DD, years counted as\n"
     "astronomers do (0000 is 1 BC, -001 the year before), times HH:MM:SS with .mmm when there are\n"
     "milliseconds, timestamps as a date and a time joined by a space; import reads them back in the same forms.",
     "pennadex-db export --separator ';' --encoding windows-1252 PennadexParadox.DB > rubrica.csv"},
    {"import",
     importOptions,
     "TABLE FILE",
     "Appends the contacts of a CSV, TSV or vCard file (2.1, 3.0, 4.0): all of them, or none on any error.\n"
     "CSV cells are separated by commas, semicolons or tabs, whichever the header line and the first records\n"
     "show. Columns go to the fields their header names, or by the header names, in English or Italian, of\n"
     "address books' and mail programs' CSV exports (letter case and accents aside), or as --map says, once\n"
     "per column. The file is UTF-8 (with or without byte order mark) or Windows-1252.\n"
     "What has no place in the table is reported as a warning (an error with --strict), on standard error\n"
     "with the count of records imported; --dry-run prints the records that would be added on standard output\n"
     "and writes nothing; contacts already in the table are reported, and left out with --skip-duplicates.",
     "pennadex-db import --map Handy=Cellulare PennadexParadox.DB kontakte.csv"},
    {"check",
     {},
     "TABLE",
     "Reads every record as the program does, walks the table's blocks, its primary index and its memo file,\n"
     "and reports what is inconsistent or what the program cannot read. A protected table is checked with its\n"
     "password, asked for as the other commands ask.",
     "pennadex-db check PennadexParadox.DB"},
    {"repair",
     repairOptions,
     "TABLE",
     "Makes a damaged table usable again, keeping every record that can still be read: it rebuilds the primary\n"
     "index, the header's counts and the block chain, and reads the records of every block that is not free,\n"
     "in key order on a keyed table. First it copies the table's files to TABLE.backup-YYYYMMDD-HHMMSS.DB (.PX,\n"
     ".MB, .VAL) beside them; what it cannot read (a block, a record, a blob pointer, a second record with a key\n"
     "already kept) is listed and its bytes go to TABLE.backup-...dropped.txt. A header whose fields cannot be\n"
     "trusted is read with those of --structure-from, an intact table of the same layout (a contact table named\n"
     "PennadexParadox.DB takes the contact table's own); without one nothing is changed. A table that another\n"
     "program has open is refused. --dry-run reports what would be done and changes nothing. Exit status 0 when\n"
     "the table was sound or is repaired with nothing dropped, 1 when something was dropped or it cannot be\n"
     "repaired.",
     "pennadex-db repair --dry-run PennadexParadox.DB\n"
     "pennadex-db repair PennadexParadox.DB"},
    {"search",
     selectOptions,
     "TABLE TEXT",
     "Prints the records the quick search finds for TEXT, as export prints them.",
     "pennadex-db search PennadexParadox.DB rossi"},
    {"filter",
     selectOptions,
     "TABLE EXPRESSION",
     "Prints the records a filter expression selects, e.g. \"Cognome = 'Ros*'\", as export prints them.",
     "pennadex-db filter --format tsv PennadexParadox.DB \"Cognome = 'Ros*'\""},
    {"update",
     {},
     "TABLE EXPRESSION FIELD=VALUE...",
     "Sets FIELD to VALUE (written as export writes it; empty for a blank field) in every record that\n"
     "EXPRESSION selects, as filter selects them, all in one write: every record or, on any error, none.\n"
     "Prints how many records changed; a record that already holds the values is not written.",
     "pennadex-db update PennadexParadox.DB \"Cognome = 'Rossi'\" \"Telefono=06 555 0101\""},
    {"delete",
     {},
     "TABLE EXPRESSION",
     "Deletes every record that EXPRESSION selects, as filter selects them, all in one write: every record\n"
     "or, on any error, none. Prints how many records were deleted.",
     "pennadex-db delete PennadexParadox.DB \"Cognome = 'Rossi'\""},
    {"sync",
     syncOptions,
     "TABLE",
     "Synchronises the contacts of TABLE both ways with a CardDAV address book. The first run needs --url (the\n"
     "server, a principal or the address book itself) and --user; later runs take them from TABLE's state file\n"
     "(PennadexParadox.sync beside PennadexParadox.DB), which holds no password. The server's password is asked\n"
     "for on the terminal, or read from standard input with --password-stdin (after a protected table's own).\n"
     "--addressbook picks one of several books by name; with none, one is created. A contact changed on one\n"
     "side is changed on the other; changed differently on both, it is a conflict and left as it is on both\n"
     "sides, unless --prefer says which side wins. A run that would delete more than half of one side's\n"
     "contacts (5 or more) stops unless --force is given. --timeout is how long one request may take (60\n"
     "seconds by default). --dry-run lists what would be done and writes nothing; --verbose also reports the\n"
     "requests made and the time spent waiting on the server. Exit status 3 when conflicts are left.",
     "pennadex-db sync --url https://dav.example.org/ --user anna PennadexParadox.DB\n"
     "pennadex-db sync --dry-run PennadexParadox.DB"},
    {"help",
     {},
     "[COMMAND]",
     "Shows a summary of the commands, or COMMAND's usage, options and an example.",
     "pennadex-db help import"},
};

// run() takes these out of the command line, by names spelled out there, before a command sees its
// arguments. They are in no command's own options, so a CommandLine that met one before "--" would
// refuse it as unknown.
constexpr OptionSpec globals[] = {
    {"--password-stdin",
     "",
     false,
     "A protected table's password (and sync's password for the server) is asked for on the terminal; with\n"
     "--password-stdin it is read from the first line of standard input instead (the server's from the next\n"
     "line after a protected table's). It is never taken from the command line."},
    {"--help",
     "",
     false,
     "Shows the usage, options and an example of the command it is given to; without a command, a summary of the\n"
     "commands."},
};

// Opens the summary from usage() only; the manual page does not take it from here.
constexpr std::string_view usageIntroduction
    = "Usage: pennadex-db COMMAND ARGUMENTS\n"
      "pennadex-db COMMAND --help shows one command's usage, its options and an example.\n";

// Ends with a line break, unlike exitStatus, because usage() appends it as it stands.
constexpr std::string_view optionRules
    = "Options and arguments come in any order. An option's value is the next argument or follows an '='\n"
      "(--format csv, --format=csv); \"--\" ends the options, and what follows it is taken as arguments.\n";

// The numbers are those of the ExitCode enum in Command.h and must be kept in step with it by
// hand. There is no final line break: usage() adds one, and roffParagraph() ends each line itself.
constexpr std::string_view exitStatus
    = "0 success, 1 failure (an export whose output cannot be written among them), an\n"
      "inconsistency that check found, or a repair that dropped something or could not be made, 2 wrong\n"
      "command line, 3 conflicts left by sync.";

// Eight spaces, to set descriptions deeper than the command and option names, which are printed
// after two.
constexpr std::string_view descriptionIndent = "        ";

// A command of ours that is missing from the table is a mistake in the program, not in the command line.
const CommandSpec& commandNamed(std::string_view name)
{
    const CommandSpec* found = findCommand(name);
    // A std::logic_error, so that run() reports it through its general handler with exit code 1
    // instead of blaming the user's command line with code 2.
    if (!found)
        throw std::logic_error("pennadex-db: no command '" + std::string(name) + "' in the table of commands");
    return *found;
}

const OptionSpec* findOption(std::span<const OptionSpec> options, std::string_view name)
{
    // The whole name must match, letter case included; abbreviations such as "--form" are not
    // accepted. The pointer leads into the caller's span, so it lives as long as the table behind
    // that span.
    const auto found
        = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
    return found == options.end() ? nullptr : &*found;
}

// "--format csv|tsv", "--strict".
std::string optionWithValue(const OptionSpec& option)
{
    std::string text(option.name);
    // A switch has an empty value text and gets no trailing space.
    if (!option.value.empty())
        text += " " + std::string(option.value);
    return text;
}

std::string optionUsage(const OptionSpec& option)
{
    // For --map this gives "[--map COLUMN=FIELD]...", for --strict "[--strict]".
    return "[" + optionWithValue(option) + "]" + (option.repeatable ? "..." : "");
}

// The words of the synopsis: the command, its options, its arguments.
std::vector<std::string> synopsisWords(const CommandSpec& command)
{
    // The name has to come first: roffCommands() cuts it off the front of the finished synopsis by
    // its length to print it in bold.
    std::vector<std::string> words{std::string(command.name)};
    for (const OptionSpec& option : command.options)
        words.push_back(optionUsage(option));
    // All the arguments go in as one entry, so "TABLE FILE" is a single word here; help has
    // "[COMMAND]", brackets included.
    if (!command.arguments.empty())
        words.emplace_back(command.arguments);
    return words;
}

// Calls EACH with every line of TEXT, without its line break.
template <typename Each> void forEachLine(std::string_view text, Each each)
{
    // Empty text gives no call at all, and a final line break gives no extra empty line: "a\nb"
    // and "a\nb\n" both yield "a" and "b". An empty line in the middle is passed on as an empty
    // view.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        // The last line needs its own case: npos + 1 wraps round to 0, so substr() would return
        // the same text again and the loop would never end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

void appendIndented(std::string& text, std::string_view lines, std::string_view indent = descriptionIndent)
{
    // Every line gets a line break, the last one too, so callers can pass text without a final one
    // and go on with a new line.
    forEachLine(lines, [&](std::string_view line) {
        text += indent;
        text += line;
        text += '\n';
    });
}

std::string_view exampleHeading(const CommandSpec& command)
{
    // A line break inside the example text is what tells several examples from one, so a single
    // example must not end with one.
    return command.example.find('\n') == std::string_view::npos ? "Example:" : "Examples:";
}

// roff: a hyphen that is a minus sign or an option's dash is "\-", a backslash "\e", and a line must not begin with
// a control character.
std::string roffEscape(std::string_view text)
{
    // "--dry-run" becomes "\-\-dry\-run". Only characters within the line are handled here; the
    // control character at the start of a line is dealt with in roffLine(). Example lines come
    // here directly, so they must not begin with '.' or an apostrophe.
    std::string out;
    for (const char c : text) {
        if (c == '-')
            out += "\\-";
        else if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

// The capitalised words of a command's synopsis: TABLE, FILE, LIST, COLUMN, FIELD, N.
bool isPlaceholder(std::string_view word, const CommandSpec* command)
{
    // Without a command, as for the global options and the exit status, there is no synopsis to
    // take words from and nothing is set in italics.
    if (!command)
        return false;
    // The value texts count as well as the arguments, so for import the placeholders are TABLE and
    // FILE, and COLUMN and FIELD from --map.
    std::vector<std::string_view> texts{command->arguments};
    for (const OptionSpec& option : command->options)
        texts.push_back(option.value);
    for (std::string_view text : texts) {
        std::size_t start = 0;
        while (start < text.size()) {
            // The cast matters: std::isupper() is undefined for a negative char, which a byte
            // above 127 can be.
            if (!std::isupper(static_cast<unsigned char>(text[start]))) {
                ++start;
                continue;
            }
            // Takes the longest run of capitals, so "COLUMN=FIELD" is compared as COLUMN and then
            // as FIELD. WORD must equal a whole run: "COL" is not a placeholder.
            std::size_t end = start;
            while (end < text.size() && std::isupper(static_cast<unsigned char>(text[end])))
                ++end;
            if (text.substr(start, end - start) == word)
                return true;
            start = end;
        }
    }
    return false;
}

bool isWordCharacter(char c)
{
    // The hyphen counts so that "--dry-run" is read as one word and roffLine() can recognise it as
    // an option.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// One line of plain text in roff: options in bold, the command's placeholders in italics. In a description a
// placeholder of one letter is taken for an ordinary word ("N number"), so SHORTEST is 2 there.
std::string roffLine(std::string_view line, const CommandSpec* command, std::size_t shortest)
{
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        const bool wordStart = i == 0 || !isWordCharacter(line[i - 1]);
        std::size_t end = i;
        while (end < line.size() && isWordCharacter(line[end]))
            ++end;
        const std::string_view word = line.substr(i, end - i);
        // Tested before the placeholders and on the whole word; a bare "--" is too short for
        // isOption() and stays plain text.
        if (wordStart && isOption(word)) {
            out += "\\fB" + roffEscape(word) + "\\fR";
            i = end;
        } else if (wordStart && word.size() >= shortest && isPlaceholder(word, command)) {
            // Needs no escaping, since a placeholder consists of capitals only and can hold
            // neither a hyphen nor a backslash.
            out += "\\fI" + std::string(word) + "\\fR";
            i = end;
        } else if (wordStart && !word.empty()) {
            out += roffEscape(word);
            i = end;
        } else {
            out += roffEscape(line.substr(i, 1));
            ++i;
        }
    }
    // "\&" prints nothing but keeps the character from being first on the line. The description of
    // repair has a line that begins with ".MB, .VAL)", which roff would otherwise take for a
    // request and not print.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string roffParagraph(std::string_view lines, const CommandSpec* command)
{
    std::string out;
    // The limit of 2 keeps single letters in running text plain; synopsis and option lines pass 1,
    // so that the N of "--level N" is italic there.
    forEachLine(lines, [&](std::string_view line) { out += roffLine(line, command, 2) + '\n'; });
    return out;
}

std::string roffCommands()
{
    std::string out;
    for (const CommandSpec& command : commands) {
        // For info the heading line comes out as "\fBinfo\fR \fITABLE\fR". Cutting the name off
        // before roffLine() leaves the space that follows it in place.
        const std::string line = synopsis(command);
        // The command's name is bold too.
        out += ".TP\n\\fB" + std::string(command.name) + "\\fR"
            + roffLine(std::string_view(line).substr(command.name.size()), &command, 1) + '\n';
        out += roffParagraph(command.description, &command);
        // The command's options, indented under it, and its example, as its --help shows them.
        if (!command.options.empty()) {
            // Each .RS needs its .RE further down, or the commands after this one would be
            // indented too.
            out += ".RS\n";
            for (const OptionSpec& option : command.options) {
                out += ".TP\n" + roffLine(optionWithValue(option), &command, 1) + '\n';
                out += roffParagraph(option.description, &command);
            }
            out += ".RE\n";
        }
        // Two levels are opened here, one for the heading and one for the example itself, and the
        // two .RE after the .EE close them. Between .EX and .EE roff keeps the line breaks, so
        // each example stays on its own line.
        out += ".RS\n.PP\n" + std::string(exampleHeading(command)) + "\n.RS\n.EX\n";
        forEachLine(command.example, [&](std::string_view example) { out += roffEscape(example) + '\n'; });
        out += ".EE\n.RE\n.RE\n";
    }
    return out;
}

std::string roffOptions()
{
    std::string out;
    for (const OptionSpec& option : globals) {
        // The name alone is enough because neither global option takes a value; one that did would
        // need optionWithValue(), as in roffCommands().
        out += ".TP\n" + roffLine(option.name, nullptr, 1) + '\n';
        out += roffParagraph(option.description, nullptr);
    }
    return out;
}

} // namespace

std::span<const CommandSpec> commandSpecs()
{
    // The span refers to the static table, so it stays valid for the whole run of the program.
    return commands;
}

std::span<const OptionSpec> globalOptions()
{
    return globals;
}

const CommandSpec* findCommand(std::string_view name)
{
    // An exact comparison, letter case included, over the whole table, "help" among its entries.
    // The caller decides what nullptr means: a wrong command line for knownCommand(), a mistake in
    // the program for commandNamed().
    const auto found
        = std::find_if(std::begin(commands), std::end(commands), [&](const CommandSpec& c) { return c.name == name; });
    return found == std::end(commands) ? nullptr : &*found;
}

std::string_view exitStatusText()
{
    return exitStatus;
}

std::string synopsis(const CommandSpec& command)
{
    std::string text;
    // TEXT is empty only before the first word, so the space goes between words and not in front:
    // "info TABLE".
    for (const std::string& word : synopsisWords(command))
        text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string usage()
{
    std::string text(usageIntroduction);
    text += '\n';
    // Here a command's options appear only within its synopsis; their descriptions are left to
    // commandUsage().
    for (const CommandSpec& command : commands) {
        text += "  " + synopsis(command) + '\n';
        appendIndented(text, command.description);
    }
    // The line break in front leaves an empty line after the last command's description, which
    // appendIndented() has already ended.
    text += "\nOptions of every command:\n";
    for (const OptionSpec& option : globals) {
        text += "  " + std::string(option.name) + '\n';
        appendIndented(text, option.description);
    }
    text += '\n';
    text += optionRules;
    text += "\nExit status: " + std::string(exitStatus) + '\n';
    return text;
}

std::string commandUsage(const CommandSpec& command)
{
    std::string text = "Usage: pennadex-db " + synopsis(command) + "\n\n";
    // Not indented, unlike in the summary, because here it is the body of the text; the two line
    // breaks after it end its last line and leave one empty.
    text += command.description;
    text += "\n\nOptions:\n";
    // The command's own options come first, then the global ones, so the heading has entries under
    // it even for a command without options. The array is wrapped in a span because the elements
    // of the braced list must have one type.
    for (const std::span<const OptionSpec> options : {command.options, std::span<const OptionSpec>(globals)}) {
        for (const OptionSpec& option : options) {
            text += "  " + optionWithValue(option) + '\n';
            appendIndented(text, option.description);
        }
    }
    text += "\n" + std::string(exampleHeading(command)) + "\n";
    appendIndented(text, command.example, "  ");
    return text;
}

std::string helpPointer(const CommandSpec* command)
{
    // run() passes nullptr when the command line names no known command, where there is no usage
    // of one command to point to.
    if (!command)
        return "Try 'pennadex-db --help' for the commands.";
    return "Try 'pennadex-db " + std::string(command->name) + " --help' for its usage, options and an example.";
}

std::string manualPage(std::string_view pageTemplate)
{
    std::string out;
    // Copies the template line by line and replaces the marker lines with text made from the
    // tables. A marker must fill its line exactly; with a space beside it, it is copied like other
    // text. A last line without a line break gets one.
    while (!pageTemplate.empty()) {
        const std::size_t end = pageTemplate.find('\n');
        const std::string_view line = pageTemplate.substr(0, end);
        if (line == "@COMMANDS@")
            out += roffCommands();
        else if (line == "@OPTIONS@")
            out += roffOptions() + ".PP\n" + roffParagraph(optionRules, nullptr);
        else if (line == "@EXIT_STATUS@")
            out += roffParagraph(exitStatus, nullptr);
        else
            out += std::string(line) + '\n';
        pageTemplate = end == std::string_view::npos ? std::string_view() : pageTemplate.substr(end + 1);
    }
    return out;
}

bool isOption(std::string_view arg)
{
    // The length test leaves out "--", which ends the options. Words with a single dash are not
    // options either: CommandLine takes "-x" as an argument, and run() looks for "-h" itself.
    return arg.size() > 2 && arg.starts_with("--");
}

std::pair<std::string, std::optional<std::string>> splitOption(std::string_view arg)
{
    // Splits at the first '=' only, so "--map=Handy=Cellulare" gives "--map" and
    // "Handy=Cellulare". "--map=" gives an empty value, which is not the same as nullopt, the sign
    // that no value was attached.
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos)
        return {std::string(arg), std::nullopt};
    return {std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1))};
}

CommandLine::CommandLine(const CommandSpec& command, const std::vector<std::string>& args)
{
    // ARGS must not include the command's name. Arguments and options are kept apart, each in the
    // order given, and the first mistake throws UsageError. How many arguments a command needs is
    // for the command to check.
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !isOption(arg)) {
            // Only the first "--" is dropped; a second one is an argument like everything else
            // after the first.
            if (!optionsEnded && arg == "--")
                optionsEnded = true;
            else
                m_arguments.push_back(arg);
            continue;
        }
        auto [name, value] = splitOption(arg);
        // Only the name: a mistyped --password=... must not show the password.
        const OptionSpec* option = findOption(command.options, name);
        if (!option)
            throw UsageError(std::string(command.name) + ": unknown option '" + name + "'");
        // A switch refuses even an empty value, so "--strict=" is an error as well as
        // "--strict=yes".
        if (option->value.empty()) {
            if (value)
                throw UsageError(name + " takes no value");
            // Recorded with an empty string, so has() finds it; value() would return that empty
            // string, not nullopt.
            m_options.emplace_back(name, std::string());
            continue;
        }
        if (!value) {
            // The next argument, unless there is none or it is an option or the end of the options itself.
            if (i + 1 == args.size() || args[i + 1] == "--" || isOption(args[i + 1]))
                throw UsageError(name + " needs a value");
            value = args[++i];
        }
        // Earlier occurrences are kept, not replaced, which is what lets values() return every
        // --map.
        m_options.emplace_back(name, *value);
    }
}

// For commands that know their own name, as check does. A name that is not in the table throws
// std::logic_error, not UsageError, before any argument is looked at.
CommandLine::CommandLine(std::string_view name, const std::vector<std::string>& args)
    : CommandLine(commandNamed(name), args)
{ }

bool CommandLine::has(std::string_view option) const
{
    // OPTION is the full name with its dashes, as in the tables. A name that the command does not
    // have simply gives false here, so a misspelt one in the code goes unnoticed.
    return std::any_of(m_options.begin(), m_options.end(), [&](const auto& given) { return given.first == option; });
}

std::optional<std::string> CommandLine::value(std::string_view option) const
{
    // Searched from the end so that the last occurrence wins: after "--format csv --format tsv"
    // the value is "tsv".
    for (auto given = m_options.rbegin(); given != m_options.rend(); ++given) {
        if (given->first == option)
            return given->second;
    }
    return std::nullopt;
}

std::vector<std::string> CommandLine::values(std::string_view option) const
{
    // In the order of the command line, and empty when the option was not given.
    std::vector<std::string> found;
    for (const auto& given : m_options) {
        if (given.first == option)
            found.push_back(given.second);
    }
    return found;
}

} // namespace pennadexdb

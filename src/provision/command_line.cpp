/*
 * Turns the program's arguments into ProvisionOptions, or into help, version or error text. Two
 * tables drive it: kCommands names the commands, and kOptions ties options to them by bit mask,
 * with a function in most rows that checks a value and stores it. ParseCommandLine lets
 * QCommandLineParser split the words, applies the values in the order given, then has
 * CheckProvisionOptions judge the result. ApplyRunOption sends a single option through the same
 * rows. Both record names in options.given, which is how a repeated option is noticed.
 */
#include "command_line.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <optional>

#include "console.hpp"
#include "escape.hpp"
#include "job.hpp"
#include "label.hpp"
#include "station.hpp"

namespace beacon {

namespace {

// One bit per command, so that a row of kOptions can belong to several: kRun | kRelease is 5, and
// a test with & finds it for either command.
enum CommandBit : unsigned { kRun = 1, kReport = 2, kRelease = 4, kScan = 8, kLabels = 16 };
// Used by the help and version rows. The bit of a new command has to be added here too, or that
// command would have neither.
constexpr unsigned kEvery = kRun | kReport | kRelease | kScan | kLabels;

// One row per command. The bit links it to its options in kOptions, so it must differ from the
// bits of the other rows.
struct CommandSpec {
    const char* name;  // "" for provisioning
    ProvisionCommand command;
    unsigned bit;
    const char* synopsis;
};

// The provisioning row must stay first, because CommandOf falls back to index 0. A line break in a
// synopsis separates two forms of the command, and UsageText puts the usage prefix before each.
const CommandSpec kCommands[] = {
    {"", ProvisionCommand::Run, kRun,
     QT_TRANSLATE_NOOP(
         "Provision",
         "--port PORT [--port PORT ...] --uuid UUID --major N --minor FROM-TO --ledger LEDGER "
         "[options]\n"
         "--port PORT ... --units FILE.csv --ledger LEDGER [options]   (rows: name,uuid,major,minor)")},
    {"report", ProvisionCommand::Report, kReport,
     QT_TRANSLATE_NOOP("Provision", "report --ledger LEDGER [--uuid UUID --major N] [--json | --inventory]")},
    {"release", ProvisionCommand::Release, kRelease,
     QT_TRANSLATE_NOOP("Provision", "release --ledger LEDGER --station NAME")},
    {"scan", ProvisionCommand::Scan, kScan,
     QT_TRANSLATE_NOOP("Provision", "scan [SECONDS] [--ledger LEDGER] [--json]")},
    {"labels", ProvisionCommand::Labels, kLabels,
     QT_TRANSLATE_NOOP("Provision",
                       "labels --ledger LEDGER [--uuid UUID --major N] [--minor LIST] (--pdf FILE | "
                       "--label-printer NAME) [options]")},
};

// Declared ahead because HelpText uses both before their definitions.
QString UsageText(const CommandSpec& command);
QString Tr(const char* text);

// How an option's value is applied to the options: nothing when it holds,
// else the rule it breaks.
using Apply = std::optional<UsageError::Rule> (*)(const Text& value, ProvisionOptions& options,
                                                  UsageError& fault);

// One row per option and meaning. The same name may stand in two rows as long as their command
// bits do not overlap, as with minor. The order of the rows is the order of the help text.
struct OptionSpec {
    const char* name;
    const char* valueName;  // nullptr: a switch
    unsigned commands;
    const char* description;
    Apply apply;            // nullptr: help and version, which end the parse
    bool repeated = false;  // given once per station
};

// The rules of the values, for the table below.
std::optional<UsageError::Rule> Number(const Text& value, int low, int high, UsageError& fault, int& into)
{
    // The bounds are stored before the value is parsed, so that RuleText can name them when it
    // fails.
    fault.low = low;
    fault.high = high;
    // low only picks the parser and fills the message. With 0 the value goes to ParseField16,
    // which is not told high, so a row that starts at 0 has to pass the limit that parser keeps.
    // No other low than 0 or 1 is handed on to a parser.
    const std::optional<int> number = low == 0 ? ParseField16(value) : ParsePositive(value, high);
    if (!number) return UsageError::Number;
    into = *number;
    return std::nullopt;
}

std::optional<UsageError::Rule> NotBlank(const Text& value, Text& into)
{
    // Trimming serves the test alone: the value is stored with its spaces, as it was given.
    if (Trim(value).empty()) return UsageError::Blank;
    into = value;
    return std::nullopt;
}

// One of the words a choice takes; choices names them for the message.
std::optional<UsageError::Rule> OneOf(const Text& value, const std::vector<Text>& words, const char* choices,
                                      UsageError& fault, Text& into)
{
    // Set before the search, since a failure returns at once and RuleText puts this list into its
    // message.
    fault.detail = choices;
    if (std::find(words.begin(), words.end(), value) == words.end()) return UsageError::Choice;
    into = value;
    return std::nullopt;
}

// A port or station name: not blank, and not the same twice.
std::optional<UsageError::Rule> OnePerStation(const Text& value, std::vector<Text>& into)
{
    if (Trim(value).empty()) return UsageError::Blank;
    // The comparison is byte for byte, so ttyUSB0 and /dev/ttyUSB0 count as two different names
    // here.
    if (std::find(into.begin(), into.end(), value) != into.end()) return UsageError::Twice;
    into.push_back(value);
    return std::nullopt;
}

// The functions take the value, the options to fill and the fault to explain. They return only the
// broken rule. The caller has already put the option's name and value into the fault, and copies
// the rule into it afterwards.
const OptionSpec kOptions[] = {
    {"port", "PORT", kRun,
     QT_TRANSLATE_NOOP("Provision",
                       "A port name (ttyUSB0) or a device path; each --port is a station of its own."),
     [](const Text& value, ProvisionOptions& options, UsageError&) {
         return OnePerStation(value, options.ports);
     },
     true},
    {"station", "NAME", kRun | kRelease,
     QT_TRANSLATE_NOOP(
         "Provision",
         "The station's name in the ledger, one per --port in the same order (default: PC:port)."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) -> std::optional<UsageError::Rule> {
         // Of the faults NameFault can report, only the control byte bars a station name. The
         // others, such as the length limit for a module's name, do not apply here and are let
         // through.
         if (NameFault(value) == "control byte") {
             fault.detail = "control byte";
             return UsageError::Name;
         }
         return OnePerStation(value, options.stations);
     },
     true},
    {"uuid", "UUID", kRun | kReport | kLabels,
     QT_TRANSLATE_NOOP("Provision", "The iBeacon UUID: 32 hex digits once the dashes are removed."),
     [](const Text& value, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         // The result is stored before it is tested, so a bad value leaves options.uuid empty
         // rather than as it was.
         options.uuid = IbeaconUuidArgument(value);
         if (options.uuid.empty()) return UsageError::Uuid;
         return std::nullopt;
     }},
    {"major", "N", kRun | kReport | kLabels, QT_TRANSLATE_NOOP("Provision", "The major, 0 to 65535."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         return Number(value, 0, kFieldMax, fault, options.major);
     }},
    {"minor", "FROM-TO", kRun, QT_TRANSLATE_NOOP("Provision", "The range of minors to hand out."),
     [](const Text& value, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         const std::optional<MinorRange> range = ParseMinorRange(value);
         if (!range) return UsageError::Range;
         options.minors = *range;
         return std::nullopt;
     }},
    {"minor", "LIST", kLabels,
     QT_TRANSLATE_NOOP("Provision", "Only these minors: FROM-TO, or several joined by commas (3,5,8-9)."),
     [](const Text& value, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         // This row shares its name with the one above. FindOption tells them apart by command, so
         // labels fills labelMinors and provisioning fills minors.
         const std::optional<std::vector<MinorRange>> list = ParseMinorList(value);
         if (!list) return UsageError::MinorList;
         options.labelMinors = *list;
         return std::nullopt;
     }},
    {"name", "PATTERN", kRun,
     QT_TRANSLATE_NOOP("Provision", "Also write the Bluetooth name; {minor}, {major} and {n} are filled in."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) -> std::optional<UsageError::Rule> {
         // The detail has two uses: it is either the words "control byte" or the unknown field
         // that RuleText quotes. The control byte must be tested first, or it would be reported as
         // a field.
         fault.detail = NamePatternFault(value);
         if (fault.detail == "control byte") return UsageError::Name;
         if (!fault.detail.empty()) return UsageError::NameField;
         // The longest name the pattern can give: each field at its widest.
         fault.detail = NameFault(Trim(ExpandNamePattern(value, 65535, 65535, 65536)));
         // The widest numbers have five digits, so B-{n} is measured as 7 bytes. A pattern that
         // passes therefore cannot outgrow the limit in the middle of a run, when the numbers gain
         // digits.
         if (!fault.detail.empty()) return UsageError::Name;
         options.namePattern = value;
         return std::nullopt;
     }},
    {"units", "FILE.csv", kRun,
     QT_TRANSLATE_NOOP("Provision",
                       "One unit per row (name,uuid,major,minor) in place of --uuid, --major, --minor."),
     [](const Text& value, ProvisionOptions& options, UsageError&) {
         return NotBlank(value, options.unitsFile);
     }},
    {"job", "FILE.job", kRun,
     QT_TRANSLATE_NOOP("Provision", "Run a job saved by the line's window: its options, as if given here."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) -> std::optional<UsageError::Rule> {
         // The job is loaded on top of a copy of the options gathered so far. That copy already
         // has --job in its given list, since the caller records a name before it applies the
         // value.
         Job job;
         job.options = options;
         JobFault why;
         if (!LoadJob(FromUtf8(value), job, why)) {
             // The detail is a finished sentence about the file here, which RuleText passes on
             // unchanged.
             fault.detail = JobFaultText(FromUtf8(value), why).toStdString();
             return UsageError::JobFile;
         }
         // The options are replaced as a whole, and only after a successful load. Options that
         // follow on the command line are then checked for repeats against the given list that
         // came back with the job.
         options = job.options;
         return std::nullopt;
     }},
    {"ledger", "LEDGER", kRun | kReport | kRelease | kScan | kLabels,
     QT_TRANSLATE_NOOP("Provision", "The ledger: a CSV file, or a PostgreSQL URI (postgresql://...)."),
     [](const Text& value, ProvisionOptions& options, UsageError&) {
         return NotBlank(value, options.ledger);
     }},
    {"next", "enter|replug|none", kRun,
     QT_TRANSLATE_NOOP("Provision",
                       "What starts the next unit: Enter (default), a replugged adapter, or nothing."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) -> std::optional<UsageError::Rule> {
         const std::pair<const char*, NextMode> modes[] = {
             {"enter", NextMode::Enter}, {"replug", NextMode::Replug}, {"none", NextMode::None}};
         for (const auto& [word, mode] : modes) {
             // The words are matched exactly, so Enter with a capital is refused.
             if (value != word) continue;
             options.next = mode;
             return std::nullopt;
         }
         fault.detail = "enter, replug, none";
         return UsageError::Choice;
     }},
    {"count", "N", kRun, QT_TRANSLATE_NOOP("Provision", "Stop after N units."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         int count = 0;
         // The upper bound is one more than kFieldMax because the values from 0 to kFieldMax are
         // that many.
         const auto rule = Number(value, 1, kFieldMax + 1, fault, count);
         if (!rule) options.count = count;
         return rule;
     }},
    {"expect", "TEXT", kRun,
     QT_TRANSLATE_NOOP("Provision",
                       "The text each reply line must begin with (default OK; \"\" checks nothing)."),
     [](const Text& value, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         // Nothing is checked or trimmed, because an empty text is a valid choice here: it turns
         // the check of the replies off.
         options.expect = value;
         return std::nullopt;
     }},
    {"reply-timeout", "MS", kRun,
     QT_TRANSLATE_NOOP("Provision", "How long to wait for each reply (default 1000)."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         return Number(value, 1, 600000, fault, options.replyTimeoutMs);
     }},
    {"verify-advert", "SECONDS", kRun,
     QT_TRANSLATE_NOOP("Provision", "After the reboot, wait this long for the unit's iBeacon advertisement."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         int seconds = 0;
         // Parsed into a local first, so that verifyAdvertSeconds is touched only by a value that
         // keeps the rule.
         const auto rule = Number(value, 1, 600, fault, seconds);
         if (!rule) options.verifyAdvertSeconds = seconds;
         return rule;
     }},
    {"label-printer", "NAME", kRun | kLabels,
     QT_TRANSLATE_NOOP("Provision",
                       "Print a label for each unit recorded ok on this CUPS printer (its queue's name)."),
     [](const Text& value, ProvisionOptions& options, UsageError&) {
         return NotBlank(value, options.labelPrinter);
     }},
    {"label-format", "pdf|zpl", kRun | kLabels,
     QT_TRANSLATE_NOOP(
         "Provision",
         "What the printer is sent: a PDF page (default), or ZPL for a thermal printer's raw queue."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         return OneOf(value, {"pdf", "zpl"}, "pdf, zpl", fault, options.labelFormat);
     }},
    {"label-size", "40x30|50x25", kRun | kLabels,
     QT_TRANSLATE_NOOP("Provision", "The label's width and height in mm (default 40x30)."),
     [](const Text& value, ProvisionOptions& options, UsageError& fault) {
         // The accepted words come from LabelSizes(), so a new size is taken without a change
         // here. The value name 40x30|50x25 in this row is fixed text for the help and has to be
         // kept in step by hand.
         static const Text names = LabelSizeNames(", ");
         std::vector<Text> sizes;
         for (const LabelSize& size : LabelSizes()) sizes.push_back(size.name);
         return OneOf(value, sizes, names.c_str(), fault, options.labelSize);
     }},
    {"pdf", "FILE", kLabels, QT_TRANSLATE_NOOP("Provision", "Write the labels to this PDF file, one a page."),
     [](const Text& value, ProvisionOptions& options, UsageError&) {
         return NotBlank(value, options.pdfFile);
     }},
    {"dry-run", nullptr, kRun,
     QT_TRANSLATE_NOOP("Provision", "Show the bytes of the first units; send nothing."),
     [](const Text&, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         // A switch has no value: the function gets an empty text and ignores it, as being called
         // at all means the switch was given.
         options.dryRun = true;
         return std::nullopt;
     }},
    {"inventory", nullptr, kReport, QT_TRANSLATE_NOOP("Provision", "The ok units as CSV."),
     [](const Text&, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         options.inventory = true;
         return std::nullopt;
     }},
    {"json", nullptr, kRun | kReport | kScan, QT_TRANSLATE_NOOP("Provision", "One JSON object per line."),
     [](const Text&, ProvisionOptions& options, UsageError&) -> std::optional<UsageError::Rule> {
         options.json = true;
         return std::nullopt;
     }},
    {"help", nullptr, kEvery, QT_TRANSLATE_NOOP("Provision", "Show this help."), nullptr},
    {"version", nullptr, kEvery, QT_TRANSLATE_NOOP("Provision", "Show the program's version."), nullptr},
};

// scan's positional argument, SECONDS.
std::optional<UsageError::Rule> ScanSeconds(const Text& value, ProvisionOptions& options, UsageError& fault)
{
    // It has the signature of Apply without being a row of kOptions, so ParseCommandLine can send
    // the argument through the same steps as an option's value.
    return Number(value, 1, 3600, fault, options.scanSeconds);
}

// The help text: the command's synopsis, then its options, wrapped.
QString HelpText(const CommandSpec& command)
{
    QString help = UsageText(command);
    if (command.command == ProvisionCommand::Run) {
        help += Provision::tr(
            "\nWrites the name and iBeacon identity of module after module and keeps a ledger.\n"
            "Other commands: report, release, scan, labels (beacon-provision COMMAND --help).\n");
    }
    if (command.command == ProvisionCommand::Labels)
        help += Provision::tr(
            "\nPrints the labels of the units recorded ok in the ledger, one job or page each.\n");
    help += Provision::tr("\nOptions:\n");
    // Descriptions start at column 30 and lines end by column 79. "  --port PORT" has 13
    // characters and is padded to 29, plus one space. A name of 29 characters or more gets a line
    // of its own, with the description below it.
    constexpr int kColumn = 30;
    constexpr int kWidth = 79;
    for (const OptionSpec& option : kOptions) {
        if ((option.commands & command.bit) == 0) continue;
        QString name = QStringLiteral("  --") + QLatin1String(option.name);
        // Converted to std::string because == between two char pointers would compare addresses,
        // not text.
        if (option.name == std::string("help")) name = QStringLiteral("  -h, --help");
        if (option.valueName != nullptr) name += QLatin1Char(' ') + QLatin1String(option.valueName);
        QString line = name.leftJustified(kColumn - 1) + QLatin1Char(' ');
        if (name.size() >= kColumn - 1) line = name + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        int used = kColumn;
        for (const QString& word : Tr(option.description).split(QLatin1Char(' '))) {
            // With 74 columns used, a word of 4 fits, since 74 + 1 + 4 is 79, and a word of 5
            // moves to the next line. The first test keeps a word too long for any line from
            // leaving an empty line before it.
            if (used > kColumn && used + 1 + word.size() > kWidth) {
                line += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
                used = kColumn;
            } else if (used > kColumn) {
                line += QLatin1Char(' ');
                ++used;
            }
            line += word;
            used += static_cast<int>(word.size());
        }
        help += line + QLatin1Char('\n');
    }
    return help;
}

QString Tr(const char* text)
{
    // The tables only mark their texts for translation, and this looks them up when they are
    // shown, so a translator installed after start-up still counts. The context must stay the one
    // used in the marks, or the lookup finds nothing.
    return QCoreApplication::translate("Provision", text);
}

// The row of a command's option by its name as the parser knows it ("h" for help).
const OptionSpec* FindOption(const QString& name, unsigned command)
{
    for (const OptionSpec& option : kOptions) {
        // The bit decides between rows of one name: minor with kRun finds the FROM-TO row, with
        // kLabels the LIST row. No row is called h, so that name gives nullptr.
        if (name == QLatin1String(option.name) && (option.commands & command) != 0) return &option;
    }
    return nullptr;
}

const CommandSpec& CommandOf(const std::vector<Text>& arguments)
{
    // Index 0 is the program itself, and a command counts only directly after it. Any other word
    // falls back to provisioning, so a mistyped command ends up as a positional argument, which
    // ParseCommandLine reports as unknown.
    if (arguments.size() > 1) {
        for (const CommandSpec& command : kCommands) {
            if (*command.name != '\0' && arguments[1] == command.name) return command;
        }
    }
    return kCommands[0];
}

QString UsageText(const CommandSpec& command)
{
    QString usage;
    for (const QString& line : Tr(command.synopsis).split(QLatin1Char('\n'))) {
        usage += Provision::tr("usage: beacon-provision %1\n").arg(line);
    }
    return usage;
}

// What the value must be, for the message of a bad one.
QString RuleText(const UsageError& error)
{
    // What the detail means depends on the rule: a field name, a list of choices, a fault of
    // NameFault or a whole sentence. Whoever sets a rule must fill the detail, or low and high, to
    // match.
    const QString detail = FromUtf8(error.detail);
    switch (error.rule) {
        case UsageError::Twice:
            return Provision::tr("it may be given once only");
        case UsageError::Blank:
            return Provision::tr("it is empty");
        case UsageError::Number:
            return Provision::tr("a whole number from %1 to %2 is needed").arg(error.low).arg(error.high);
        case UsageError::Range:
            return Provision::tr(
                "FROM-TO or one number is needed, each from 0 to 65535, FROM no greater than TO");
        case UsageError::Uuid:
            return Provision::tr("32 hex digits are needed (dashes may be left in)");
        case UsageError::NameField:
            return Provision::tr("%1 is not a field of the pattern: the fields are {minor}, {major} and {n}")
                .arg(detail);
        case UsageError::Name:
            // These strings must match what NameFault returns. Any other detail is taken to mean a
            // name that is too long, so a new kind of fault needs a branch of its own here.
            if (error.detail == "control byte")
                return Provision::tr("it holds a control byte (a line end or tab)");
            if (error.detail == "not UTF-8") return Provision::tr("it is not UTF-8 text");
            return Provision::tr("the name would be longer than %1 bytes, more than a module takes")
                .arg(static_cast<int>(kMaxNameBytes));
        case UsageError::Choice:
            return Provision::tr("one of %1 is needed").arg(detail);
        case UsageError::MinorList:
            return Provision::tr(
                "FROM-TO or one number is needed, or several joined by commas, each from 0 to 65535, FROM no "
                "greater than TO");
        case UsageError::NotUtf8:
            return Provision::tr("it is not UTF-8 text");
        case UsageError::JobFile:
            return detail;
        case UsageError::NoRule:
            break;
    }
    return QString();
}

QString UsageMessage(const UsageError& error)
{
    const QString argument = FromUtf8(error.argument);
    switch (error.kind) {
        case UsageError::Unknown:
            return Provision::tr("unknown argument %1").arg(argument);
        case UsageError::MissingValue:
            return Provision::tr("%1 needs a value").arg(argument);
        // For this kind, value holds no input but the name of an alternative, which turns the
        // message into "A or B is required".
        case UsageError::Missing:
            if (!error.value.empty())
                return Provision::tr("%1 or %2 is required").arg(argument, FromUtf8(error.value));
            return Provision::tr("%1 is required").arg(argument);
        case UsageError::BadValue:
            return Provision::tr("%1: \"%2\" is not valid: %3")
                .arg(argument, FromUtf8(error.value), RuleText(error));
        case UsageError::Conflict:
            // For a conflict, value normally names the other option. The word enter is a marker
            // instead, and selects the message about --next enter with several ports.
            if (error.value != "enter") {
                return Provision::tr("%1 does not go with %2").arg(argument, FromUtf8(error.value));
            }
            return Provision::tr("%1: --next enter serves one port only; use --next replug or none")
                .arg(argument);
    }
    return QString();
}

CommandLine Failed(const CommandSpec& command, const UsageError& error)
{
    // The result starts afresh, so options applied before the fault do not reach the caller.
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.error = error;
    // The pieces are the message, the usage lines and a hint. The name in the hint brings its own
    // space, giving "report --help" for report and plain "--help" for provisioning, whose name is
    // empty.
    result.text =
        QStringLiteral("beacon-provision: ") + UsageMessage(error) + QLatin1Char('\n') + UsageText(command) +
        Provision::tr("Try beacon-provision %1--help for more.\n")
            .arg(*command.name != '\0' ? QLatin1String(command.name) + QLatin1Char(' ') : QString());
    return result;
}

// The way back from QString::fromStdString: both use UTF-8, so text that passed IsUtf8 comes out
// with the same bytes.
Text Bytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

// Gives the bare message, without the program's name and the usage lines that Failed adds for a
// terminal.
QString UsageErrorText(const UsageError& error)
{
    return UsageMessage(error);
}

// The name comes without dashes and is looked up among the provisioning options only. On a fault
// the options may already be changed, as the name is recorded before the value is applied, so a
// caller that wants to go on should work on a copy.
std::optional<UsageError> ApplyRunOption(const Text& name, const Text& value, ProvisionOptions& options)
{
    const Text option = "--" + name;
    const OptionSpec* spec = FindOption(QString::fromStdString(name), kRun);
    // Besides unknown names this turns away help, version and the switches, such as dry-run and
    // json, which have no value to apply.
    if (spec == nullptr || spec->apply == nullptr || spec->valueName == nullptr)
        return UsageError{UsageError::Unknown, option, value};
    // Tested before the name is recorded, since an option would otherwise count as its own repeat.
    // Ports and stations pass, and OnePerStation refuses equal values among them.
    if (options.Given(option) && !spec->repeated)
        return UsageError{UsageError::BadValue, option, value, UsageError::Twice};
    if (!options.Given(option)) options.given.push_back(option);
    UsageError fault{UsageError::BadValue, option, value};
    if (const std::optional<UsageError::Rule> broken = spec->apply(value, options, fault)) {
        fault.rule = *broken;
        return fault;
    }
    return std::nullopt;
}

// The first name is empty and stands for provisioning. OptionNames takes it in that form.
std::vector<QString> CommandNames()
{
    std::vector<QString> names;
    for (const CommandSpec& command : kCommands) names.push_back(QLatin1String(command.name));
    return names;
}

// Only the long names are listed, so -h is absent. A command that is not in the table gives an
// empty list.
QStringList OptionNames(const QString& command)
{
    QStringList names;
    for (const CommandSpec& spec : kCommands) {
        if (command != QLatin1String(spec.name)) continue;
        for (const OptionSpec& option : kOptions) {
            if ((option.commands & spec.bit) != 0) names << QStringLiteral("--") + QLatin1String(option.name);
        }
    }
    return names;
}

CommandLine ParseCommandLine(const std::vector<Text>& arguments)
{
    const CommandSpec& command = CommandOf(arguments);
    // Every value reaches the module or the ledger as the bytes given, so
    // each must survive the parser's text untouched.
    QStringList words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The command word is left out because the parser would hand it back as a positional
        // argument. The program's name at index 0 stays, as the parser skips its first word.
        if (i == 1 && *command.name != '\0') continue;
        if (!IsUtf8(arguments[i])) {
            // A bad word after one that begins with a dash is blamed on that option: for --name
            // and then broken bytes, the message names --name and shows the bytes escaped.
            // Otherwise the word itself is named.
            const Text option =
                i > 1 && arguments[i - 1].compare(0, 1, "-") == 0 ? arguments[i - 1] : arguments[i];
            return Failed(command,
                          {UsageError::BadValue, option, EscapeBytes(arguments[i]), UsageError::NotUtf8});
        }
        words << QString::fromStdString(arguments[i]);
    }

    QCommandLineParser parser;
    // Without this, -port would be read as the four short options p, o, r and t. Now it means the
    // same as --port.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec& option : kOptions) {
        // Registering only the command's own options makes another command's option come out as
        // unknown. It also keeps the two minor rows apart, since the parser accepts a name only
        // once.
        if ((option.commands & command.bit) == 0) continue;
        QStringList names{QLatin1String(option.name)};
        if (names.first() == QLatin1String("help")) names << QStringLiteral("h");
        parser.addOption(option.valueName != nullptr
                             ? QCommandLineOption(names, QString(), QLatin1String(option.valueName))
                             : QCommandLineOption(names, QString()));
    }

    const bool parsed = parser.parse(words);
    // Asked before the result of parse, which is false for unknown options as well and would lead
    // to the wrong message.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return Failed(command, {UsageError::Unknown, Bytes((name.size() == 1 ? "-" : "--") + name), Text()});
    }
    if (!parsed) {
        // The one other failure: the last word is an option that needs a value.
        return Failed(command, {UsageError::MissingValue, Bytes(words.last()), Text()});
    }
    CommandLine result;
    // Help comes before version, and both before any value is checked, so "report --uuid xyz
    // --help" shows the help instead of complaining about the UUID.
    if (parser.isSet(QStringLiteral("help"))) {
        result.action = CommandLine::Action::Help;
        result.text = HelpText(command);
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("beacon-provision %1\n").arg(QCoreApplication::applicationVersion());
        return result;
    }

    // A reference into the result: what the rows store below is what the caller receives, unless
    // Failed builds a new result.
    ProvisionOptions& options = result.options;
    options.command = command.command;
    // Applies one value by its row's rule; the first fault is the one named.
    const auto apply = [&options](Apply rule, const Text& option,
                                  const Text& value) -> std::optional<UsageError> {
        UsageError fault{UsageError::BadValue, option, value};
        if (const std::optional<UsageError::Rule> broken = rule(value, options, fault)) {
            fault.rule = *broken;
            return fault;
        }
        return std::nullopt;
    };
    QStringList positional = parser.positionalArguments();
    if (command.command == ProvisionCommand::Scan && !positional.isEmpty()) {
        // A positional argument has no option name, so its text serves as both name and value. A
        // refused 0 is reported as 0: "0" is not valid, followed by the range 1 to 3600.
        const Text seconds = Bytes(positional.takeFirst());
        if (auto error = apply(ScanSeconds, seconds, seconds)) return Failed(command, *error);
    }
    // Runs after scan has taken its one argument, so a second word after the seconds is refused,
    // as is any such word for the other commands.
    if (!positional.isEmpty())
        return Failed(command, {UsageError::Unknown, Bytes(positional.first()), Text()});
    // In the order given, so that the first fault is the one named.
    std::map<QString, int> taken;
    for (const QString& name : parser.optionNames()) {
        const OptionSpec* spec = FindOption(name, command.bit);
        if (spec == nullptr || spec->apply == nullptr) continue;  // help and version are handled above
        const Text option = Bytes((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        const QStringList values = parser.values(name);
        // optionNames repeats a name for each time it was given, while values returns the whole
        // list every time. The counter pairs them: for --port A --station X --port B, the first
        // port takes index 0, A, and the second index 1, B.
        const int index = taken[name]++;
        // A switch has no values, so the index is past the end and the value stays empty.
        const Text value = index < values.size() ? Bytes(values[index]) : Text();
        // Every option but a station's is given at most once.
        if (options.Given(option) && !spec->repeated)
            return Failed(command, {UsageError::BadValue, option, value, UsageError::Twice});
        // A repeated --port is recorded once, so given tells which options were used, not how
        // often.
        if (!options.Given(option)) options.given.push_back(option);
        if (auto error = apply(spec->apply, option, value)) return Failed(command, *error);
    }
    // Comes after the loop because it judges the options together, and an option it depends on may
    // be the last one on the command line.
    if (const auto error = CheckProvisionOptions(options)) return Failed(command, *error);
    result.action = CommandLine::Action::Proceed;
    return result;
}

}  // namespace beacon

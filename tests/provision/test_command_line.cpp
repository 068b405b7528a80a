// beacon-provision's command line through its one table of options: each
// option's rule, the checks across options, and the commands.
#include <gtest/gtest.h>

#include <set>

#include "command_line.hpp"

namespace beacon {

namespace {

// Written without dashes, the form in which the parsed options are expected to hold it, so it
// serves as input and as expected value.
const Text kUuidValue = "fda50693a4e24fb1afcfc6eb07647825";

using Arguments = std::vector<std::pair<Text, Text>>;

// The arguments of a command: an option and its value, a switch alone.
CommandLine Parse(const Text& command, const Arguments& options)
{
    // A switch used in a case must be listed here, or its empty filler value would be passed as an
    // argument of its own. An option such as "--expect" is left out on purpose: its empty text is
    // a real value and has to reach the parser.
    static const std::set<Text> switches = {"--json", "--dry-run", "--inventory"};
    // The parser expects the program's name first, as in argv.
    std::vector<Text> arguments{"beacon-provision"};
    // No command means a provisioning run. An empty text must not be passed in its place, as it
    // would be an argument itself.
    if (!command.empty()) arguments.push_back(command);
    for (const auto& [option, value] : options) {
        arguments.push_back(option);
        if (switches.count(option) == 0) arguments.push_back(value);
    }
    return ParseCommandLine(arguments);
}

// Each case: the options as the command line gives them, in order, and the
// argument the fault must name, with its kind and rule (empty: accepted).
TEST(CommandLineTest, EachOptionByItsRule)
{
    // A smallest accepted run: the first case passes it unchanged, and the last five cases take
    // out one option each and expect that option to be named as missing.
    const Arguments base = {{"--port", "ttyUSB0"},
                            {"--uuid", kUuidValue},
                            {"--major", "1"},
                            {"--minor", "1-5"},
                            {"--ledger", "l.csv"}};
    // The base with a value replaced, or options added (ports and stations always added).
    const auto with = [&](const Arguments& more) {
        Arguments options = base;
        for (const auto& pair : more) {
            // The search is in the growing copy, not in base, so a later pair in more also
            // replaces an earlier one of the same name.
            const auto given = std::find_if(options.begin(), options.end(),
                                            [&](const auto& other) { return other.first == pair.first; });
            // These two may be repeated, once per port, so they are appended: {"--port",
            // "ttyUSB1"} makes a run with two ports, while {"--major", "65536"} takes the place of
            // "1".
            if (given != options.end() && pair.first != "--port" && pair.first != "--station") {
                given->second = pair.second;
            } else {
                options.push_back(pair);
            }
        }
        return options;
    };
    const auto without = [&](const Text& option) {
        Arguments options;
        for (const auto& pair : base) {
            if (pair.first != option) options.push_back(pair);
        }
        return options;
    };
    // The helper above would replace the ledger, so the second one is appended by hand to get an
    // option given twice.
    Arguments twice = base;
    twice.push_back({"--ledger", "other.csv"});
    // "{n}" is counted as five bytes, not the three it is written with: 243 letters and 5 make
    // 248, which passes, and the case with one "x" more makes 249 and is refused.
    const Text longName(kMaxNameBytes - 5, 'n');  // with "{n}" at its widest: 248 bytes
    // For an accepted case the kind is a filler that is not looked at. The cases with several
    // ports show how options depend on each other: two ports pass with "--next replug" and two
    // stations, but are refused with no next mode, with "enter", or with one station for both. A
    // units file likewise excludes "--uuid" and "--name", and label options need a printer.
    const struct {
        Arguments options;
        UsageError::Kind kind;
        Text argument;
        // Left out where no rule on a value was broken; the check then expects NoRule, so a stray
        // rule on a missing or conflicting option fails too.
        UsageError::Rule rule = UsageError::NoRule;
    } cases[] = {
        {base, UsageError::Unknown, ""},
        {with({{"--name", "B-{minor}"},
               {"--next", "none"},
               {"--count", "3"},
               {"--expect", ""},
               {"--json", ""},
               {"--dry-run", ""}}),
         UsageError::Unknown, ""},
        {with({{"--port", "ttyUSB1"}, {"--next", "replug"}, {"--station", "A"}, {"--station", "B"}}),
         UsageError::Unknown, ""},
        {with({{"--name", longName + "{n}"}}), UsageError::Unknown, ""},
        {with({{"--name", longName + "x{n}"}}), UsageError::BadValue, "--name", UsageError::Name},
        {with({{"--name", "\xE8\x93\x9D"}}), UsageError::Unknown, ""},
        {with({{"--name", "B\xFF"}}), UsageError::BadValue, "--name", UsageError::NotUtf8},
        {with({{"--name", "B-{serial}"}}), UsageError::BadValue, "--name", UsageError::NameField},
        {with({{"--major", "65536"}}), UsageError::BadValue, "--major", UsageError::Number},
        {with({{"--major", "-1"}}), UsageError::BadValue, "--major", UsageError::Number},
        {with({{"--minor", "9-3"}}), UsageError::BadValue, "--minor", UsageError::Range},
        {with({{"--minor", "1-70000"}}), UsageError::BadValue, "--minor", UsageError::Range},
        {with({{"--uuid", "1234"}}), UsageError::BadValue, "--uuid", UsageError::Uuid},
        {with({{"--next", "later"}}), UsageError::BadValue, "--next", UsageError::Choice},
        {with({{"--count", "0"}}), UsageError::BadValue, "--count", UsageError::Number},
        {with({{"--reply-timeout", "abc"}}), UsageError::BadValue, "--reply-timeout", UsageError::Number},
        {with({{"--ledger", " "}}), UsageError::BadValue, "--ledger", UsageError::Blank},
        {with({{"--port", "ttyUSB0"}, {"--next", "none"}}), UsageError::BadValue, "--port",
         UsageError::Twice},
        {twice, UsageError::BadValue, "--ledger", UsageError::Twice},
        {with({{"--port", "ttyUSB1"}}), UsageError::Conflict, "--port"},
        {with({{"--port", "ttyUSB1"}, {"--next", "enter"}}), UsageError::Conflict, "--next"},
        {with({{"--station", "A"}, {"--port", "ttyUSB1"}, {"--next", "none"}}), UsageError::Conflict,
         "--station"},
        {with({{"--units", "u.csv"}}), UsageError::Conflict, "--uuid"},
        {with({{"--label-printer", "q"}, {"--label-format", "zpl"}, {"--label-size", "50x25"}}),
         UsageError::Unknown, ""},
        {with({{"--label-size", "50x25"}}), UsageError::Missing, "--label-printer"},
        {with({{"--label-format", "pdf"}}), UsageError::Missing, "--label-printer"},
        {with({{"--pdf", "l.pdf"}}), UsageError::Unknown, "--pdf"},
        {{{"--port", "ttyUSB0"}, {"--units", "u.csv"}, {"--ledger", "l.csv"}, {"--next", "none"}},
         UsageError::Unknown,
         ""},
        {{{"--port", "ttyUSB0"}, {"--units", "u.csv"}, {"--ledger", "l.csv"}, {"--name", "x"}},
         UsageError::Conflict,
         "--name"},
        {{{"--port", "ttyUSB0"}, {"--fast", "x"}}, UsageError::Unknown, "--fast"},
        {without("--port"), UsageError::Missing, "--port"},
        {without("--uuid"), UsageError::Missing, "--uuid"},
        {without("--major"), UsageError::Missing, "--major"},
        {without("--minor"), UsageError::Missing, "--minor"},
        {without("--ledger"), UsageError::Missing, "--ledger"},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse("", c.options);
        // An empty argument marks a case that must be accepted. It has no error to look into,
        // hence the continue.
        if (c.argument.empty()) {
            EXPECT_EQ(line.action, CommandLine::Action::Proceed) << line.text.toStdString();
            continue;
        }
        // Fatal, because the next lines read the error: a case wrongly accepted ends the test here
        // and the later cases are not run.
        ASSERT_TRUE(line.error.has_value()) << c.argument;
        EXPECT_EQ(line.error->kind, c.kind) << c.argument;
        EXPECT_EQ(line.error->argument, c.argument);
        EXPECT_EQ(line.error->rule, c.rule) << c.argument;
    }

    // The table checks acceptance alone, so one more accepted line is parsed to see that the
    // values arrive in the options.
    const CommandLine line = Parse(
        "",
        with({{"--name", "B-{minor}"}, {"--next", "none"}, {"--expect", ""}, {"--reply-timeout", "$64"}}));
    ASSERT_EQ(line.action, CommandLine::Action::Proceed) << line.text.toStdString();
    const ProvisionOptions& options = line.options;
    EXPECT_EQ(options.ports, std::vector<Text>{"ttyUSB0"});
    EXPECT_EQ(options.uuid, kUuidValue);
    EXPECT_EQ(std::make_pair(options.minors.first, options.minors.last), std::make_pair(1, 5));
    EXPECT_EQ(options.next, NextMode::None);
    // An empty text is a value of its own here, unlike for "--ledger", where a blank one is
    // refused.
    EXPECT_EQ(options.expect, "");
    // The "$" marks a hexadecimal number: $64 is 6 * 16 + 4 = 100.
    EXPECT_EQ(options.replyTimeoutMs, 100);
}

// Report, release, scan and labels: the ledger, for release the one
// station, for scan the seconds, for labels a PDF file or a printer.
TEST(CommandLineTest, EachCommandTakesItsOwn)
{
    // The label cases fix how the outputs exclude each other: a PDF file or a printer must be
    // given, not both, and with neither the fault names "--pdf". The format and size belong to the
    // printer, so "--label-format" beside "--pdf" is refused even with the value "pdf".
    const struct {
        Text command;
        Arguments options;
        Text named;  // empty: accepted
    } cases[] = {
        {"report", {{"--ledger", "l.csv"}, {"--uuid", kUuidValue}, {"--major", "2"}}, ""},
        {"report", {{"--uuid", kUuidValue}}, "--ledger"},
        {"report", {{"--ledger", "l"}, {"--inventory", ""}, {"--json", ""}}, "--inventory"},
        {"report", {{"--ledger", "l"}, {"--port", "ttyUSB0"}}, "--port"},
        {"release", {{"--ledger", "l.csv"}, {"--station", "pc:ttyUSB0"}}, ""},
        {"release", {{"--ledger", "l.csv"}}, "--station"},
        {"release", {{"--ledger", "l"}, {"--station", "a"}, {"--station", "b"}}, "--station"},
        {"labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}}, ""},
        {"labels",
         {{"--ledger", "l"},
          {"--uuid", kUuidValue},
          {"--major", "2"},
          {"--minor", "3,5,8-9"},
          {"--label-printer", "q"},
          {"--label-format", "zpl"},
          {"--label-size", "50x25"}},
         ""},
        {"labels", {{"--pdf", "l.pdf"}}, "--ledger"},
        {"labels", {{"--ledger", "l"}}, "--pdf"},
        {"labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}, {"--label-printer", "q"}}, "--pdf"},
        {"labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}, {"--label-format", "pdf"}}, "--label-format"},
        {"labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}, {"--minor", "3,,5"}}, "--minor"},
        {"labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}, {"--minor", "1-5"}, {"--port", "x"}}, "--port"},
        {"labels",
         {{"--ledger", "l"}, {"--label-printer", "q"}, {"--label-format", "png"}},
         "--label-format"},
        {"labels", {{"--ledger", "l"}, {"--label-printer", "q"}, {"--label-size", "30x20"}}, "--label-size"},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.command, c.options);
        // One comparison covers both outcomes, since a line without an error yields an empty text,
        // the mark of an accepted case. Kind and rule are not compared here.
        EXPECT_EQ(line.error ? line.error->argument : Text(), c.named) << c.command;
    }
    const CommandLine labels = Parse("labels", {{"--ledger", "l"}, {"--pdf", "l.pdf"}, {"--minor", "8-9,3"}});
    ASSERT_EQ(labels.action, CommandLine::Action::Proceed) << labels.text.toStdString();
    // The list is kept as ranges in the order given, neither sorted nor spread out: "8-9,3" makes
    // two entries, the second beginning at 3.
    ASSERT_EQ(labels.options.labelMinors.size(), 2u);
    EXPECT_EQ(labels.options.labelMinors[1].first, 3);
    // No size was given, so this is the default.
    EXPECT_EQ(labels.options.labelSize, "40x30");
    // The seconds stand alone without an option's name, which does not fit the pairs Parse takes,
    // so the parser is called directly.
    EXPECT_EQ(ParseCommandLine({"beacon-provision", "scan", "30"}).options.scanSeconds, 30);
    // One above the limit. The error also carries the upper bound, 3600, beside the rule that was
    // broken.
    const CommandLine tooLong = ParseCommandLine({"beacon-provision", "scan", "3601"});
    ASSERT_TRUE(tooLong.error.has_value());
    EXPECT_EQ(tooLong.error->rule, UsageError::Number);
    EXPECT_EQ(tooLong.error->high, 3600);
}

}  // namespace

}  // namespace beacon

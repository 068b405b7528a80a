#include <gtest/gtest.h>

#include "provision_ledger.hpp"
#include "provision_rules.hpp"

namespace {

using beacon::LedgerRow;
using beacon::MinorAllocator;
using beacon::MinorRange;
using beacon::ProvisionOptions;
using beacon::UnitListAllocator;
using beacon::UsageError;

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

TEST(ProvisionRules, Field16AndRange)
{
    const struct {
        Text text;
        std::optional<int> value;
    } fields[] = {
        {"0", 0},      {"65535", 65535},  {"$FFFF", 65535}, {"0x10", 16},  {" 007 ", 7},
        {"65536", {}}, {"-1", {}},        {"$10000", {}},   {"", {}},      {"1e3", {}},
        {"+5", 5},     {"$FFFFFFFF", {}}, {"12 34", {}},    {"-0x10", {}},
    };
    for (const auto& c : fields) EXPECT_EQ(beacon::ParseField16(c.text), c.value) << c.text;

    const struct {
        Text text;
        bool valid;
        int first, last;
    } ranges[] = {
        {"1-10", true, 1, 10},       {"5", true, 5, 5},        {"0x10-0x1F", true, 16, 31},
        {"0-65535", true, 0, 65535}, {"7-7", true, 7, 7},      {"10-1", false, 0, 0},
        {"-1-5", false, 0, 0},       {"1-65536", false, 0, 0}, {"1-", false, 0, 0},
        {"-", false, 0, 0},          {"1-2-3", false, 0, 0},   {"", false, 0, 0},
    };
    for (const auto& c : ranges) {
        const std::optional<MinorRange> range = beacon::ParseMinorRange(c.text);
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        if (range) {
            EXPECT_EQ(std::make_pair(range->first, range->last), std::make_pair(c.first, c.last));
        }
    }
}

TEST(ProvisionRules, UuidAndNamePattern)
{
    EXPECT_EQ(beacon::IbeaconUuidArgument(" fda50693-a4e2-4fb1-afcf-c6eb07647825 "), kUuid);
    EXPECT_EQ(beacon::IbeaconUuidArgument("FDA50693A4E24FB1AFCFC6EB07647825"),
              "FDA50693A4E24FB1AFCFC6EB07647825");
    for (const Text bad : {"", "fda50693", "fda50693a4e24fb1afcfc6eb0764782g",
                           "fda50693a4e24fb1afcfc6eb076478250", "fda50693 a4e24fb1afcfc6eb07647825"}) {
        EXPECT_EQ(beacon::IbeaconUuidArgument(bad), "") << bad;
    }

    const struct {
        Text pattern;
        Text fault;
        Text expanded;  // major 7, minor 42, n 3
    } names[] = {
        {"B-{minor}", "", "B-42"},
        {"{major}.{minor}#{n}", "", "7.42#3"},
        {"plain", "", "plain"},
        {"\xE8\x93\x9D{minor}", "",
         "\xE8\x93\x9D"
         "42"},
        {"B-{mini}", "{mini}", ""},
        {"B-{minor", "{minor", ""},
        {"B-minor}", "}", ""},
        {"A\r\nAT+RST", "control byte", ""},
    };
    for (const auto& c : names) {
        EXPECT_EQ(beacon::NamePatternFault(c.pattern), c.fault) << c.pattern;
        if (c.fault.empty()) {
            EXPECT_EQ(beacon::ExpandNamePattern(c.pattern, 7, 42, 3), c.expanded);
        }
    }
}

TEST(ProvisionRules, ReplyLines)
{
    EXPECT_TRUE(beacon::ReplyMatches("OK", "OK"));
    EXPECT_TRUE(beacon::ReplyMatches("+OK set", "OK"));
    EXPECT_FALSE(beacon::ReplyMatches("ERROR", "OK"));
    EXPECT_FALSE(beacon::ReplyMatches("", "OK"));
    EXPECT_TRUE(beacon::ReplyMatches("", ""));
    EXPECT_EQ(beacon::FirstReplyLine("OK\r\nERROR\r\n"), "OK");
    EXPECT_EQ(beacon::FirstReplyLine("O"), "O");
    EXPECT_TRUE(beacon::HasWholeLine("ERROR\r\n"));
    EXPECT_FALSE(beacon::HasWholeLine("OK\r"));
}

// Each case: the arguments after the program name, and the argument the
// error must name (empty: accepted).
TEST(ProvisionRules, ArgumentsTable)
{
    const std::vector<Text> base = {"--port", "ttyUSB0", "--uuid", kUuid,      "--major",
                                    "1",      "--minor", "1-5",    "--ledger", "l.csv"};
    const auto with = [&](std::vector<Text> more) {
        std::vector<Text> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const auto without = [&](const Text& option) {
        std::vector<Text> args;
        for (std::size_t i = 0; i < base.size(); i += 2) {
            if (base[i] != option) args.insert(args.end(), {base[i], base[i + 1]});
        }
        return args;
    };
    const struct {
        std::vector<Text> args;
        UsageError::Kind kind;
        Text argument;
    } cases[] = {
        {base, UsageError::Unknown, ""},
        {with({"--name", "B-{minor}", "--next", "none", "--count", "3", "--expect", "", "--json",
               "--dry-run"}),
         UsageError::Unknown, ""},
        {with({"--port", "ttyUSB1", "--next", "replug"}), UsageError::Unknown, ""},
        {with({"--major", "65536"}), UsageError::BadValue, "--major"},
        {with({"--major", "-1"}), UsageError::BadValue, "--major"},
        {with({"--minor", "9-3"}), UsageError::BadValue, "--minor"},
        {with({"--minor", "1-70000"}), UsageError::BadValue, "--minor"},
        {with({"--uuid", "1234"}), UsageError::BadValue, "--uuid"},
        {with({"--name", "B-{serial}"}), UsageError::BadValue, "--name"},
        {with({"--next", "later"}), UsageError::BadValue, "--next"},
        {with({"--count", "0"}), UsageError::BadValue, "--count"},
        {with({"--reply-timeout", "abc"}), UsageError::BadValue, "--reply-timeout"},
        {with({"--port", "ttyUSB0", "--next", "none"}), UsageError::BadValue, "--port"},
        {with({"--verbose"}), UsageError::Unknown, "--verbose"},
        {with({"--count"}), UsageError::MissingValue, "--count"},
        {with({"--port", "ttyUSB1"}), UsageError::Conflict, "--port"},
        {with({"--port", "ttyUSB1", "--next", "enter"}), UsageError::Conflict, "--next"},
        {with({"--units", "u.csv"}), UsageError::Conflict, "--uuid"},
        {{"--port", "ttyUSB0", "--units", "u.csv", "--ledger", "l.csv", "--next", "none"},
         UsageError::Unknown,
         ""},
        {{"--port", "ttyUSB0", "--units", "u.csv", "--ledger", "l.csv", "--name", "x"},
         UsageError::Conflict,
         "--name"},
        {without("--port"), UsageError::Missing, "--port"},
        {without("--uuid"), UsageError::Missing, "--uuid"},
        {without("--major"), UsageError::Missing, "--major"},
        {without("--minor"), UsageError::Missing, "--minor"},
        {without("--ledger"), UsageError::Missing, "--ledger"},
    };
    for (const auto& c : cases) {
        ProvisionOptions options;
        const std::optional<UsageError> error = beacon::ParseProvisionArguments(c.args, options);
        if (c.argument.empty()) {
            EXPECT_FALSE(error.has_value()) << error->argument;
            continue;
        }
        ASSERT_TRUE(error.has_value()) << c.argument;
        EXPECT_EQ(error->kind, c.kind) << c.argument;
        EXPECT_EQ(error->argument, c.argument);
    }

    ProvisionOptions options;
    ASSERT_FALSE(beacon::ParseProvisionArguments(
        with({"--name", "B-{minor}", "--next", "none", "--expect", "", "--reply-timeout", "$64"}), options));
    EXPECT_EQ(options.ports, std::vector<Text>{"ttyUSB0"});
    EXPECT_EQ(options.uuid, kUuid);
    EXPECT_EQ(std::make_pair(options.minors.first, options.minors.last), std::make_pair(1, 5));
    EXPECT_EQ(options.next, beacon::NextMode::None);
    EXPECT_EQ(options.expect, "");
    EXPECT_EQ(options.replyTimeoutMs, 100);
}

TEST(ProvisionLedger, RowsSurviveTheRoundTrip)
{
    const LedgerRow rows[] = {
        {"2026-12-15T06:50:00Z", "ttyUSB0", "B-1", kUuid, 1, 1, "ok", "", "OK\r\nOK\r\n"},
        {"2026-12-15T06:50:00Z", "/dev/pts/3", "a,\"b\"\\c", kUuid, 65535, 0, "failed", "AT+MAJOR",
         std::string("ERR\0\x7F\t,\"x\"", 11)},
        {"t", "p", "\xE8\x93\x9D", kUuid, 0, 65535, "started", "", ""},
    };
    for (const LedgerRow& row : rows) {
        const Text line = beacon::FormatLedgerRow(row);
        ASSERT_EQ(line.back(), '\n');
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one row, one line";
        LedgerRow back;
        Text error;
        ASSERT_TRUE(beacon::ParseLedgerRow(line.substr(0, line.size() - 1), back, error)) << error << line;
        EXPECT_EQ(beacon::FormatLedgerRow(back), line);
        EXPECT_EQ(back.replies, row.replies);
        EXPECT_EQ(back.name, row.name);
        EXPECT_EQ(back.minor, row.minor);
    }
    for (const Text damaged :
         {"t,p,n,u,1,2,ok,,,", "t,p,n,u,1,2,ok,", "t,p,n,u,1,x,ok,,", "t,p,n,u,1,2,maybe,,",
          "t,p,n,u,1,65536,ok,,", "t,p,n,u,-1,2,ok,,", "t,p,\"n,u,1,2,ok,,", "t,p,n,u,1,2,ok,,\\q",
          "t,p,n,u,1,2,ok,,\\x4", "t,p,n\"x\",u,1,2,ok,,", ""}) {
        LedgerRow row;
        Text error;
        EXPECT_FALSE(beacon::ParseLedgerRow(damaged, row, error)) << damaged;
        EXPECT_FALSE(error.empty());
    }
}

// Allocation and resume over ledgers read back: range 1..5, uuid kUuid,
// major 1.
TEST(ProvisionLedger, AllocationAndResumeTable)
{
    const auto row = [](int minor, const Text& result, const Text& uuid = kUuid, int major = 1) {
        return LedgerRow{"t", "ttyUSB0", "", uuid, major, minor, result, "", ""};
    };
    const struct {
        const char* what;
        std::vector<LedgerRow> ledger;
        std::vector<int> handedOut;  // all the allocator gives, in order
        std::vector<int> cutOff;
    } cases[] = {
        {"empty", {}, {1, 2, 3, 4, 5}, {}},
        {"some ok", {row(1, "started"), row(1, "ok"), row(3, "started"), row(3, "ok")}, {2, 4, 5}, {}},
        {"failed minors come again", {row(1, "started"), row(1, "failed"), row(2, "ok")}, {1, 3, 4, 5}, {}},
        {"interrupted attempt is redone, not skipped", {row(1, "ok"), row(2, "started")}, {2, 3, 4, 5}, {2}},
        {"ok after an earlier failure",
         {row(2, "failed"), row(2, "started"), row(2, "ok")},
         {1, 3, 4, 5},
         {}},
        {"another uuid or major counts for nothing",
         {row(1, "ok", "FDA50693A4E24FB1AFCFC6EB07647826"), row(2, "ok", kUuid, 2),
          row(3, "started", kUuid, 9)},
         {1, 2, 3, 4, 5},
         {}},
        {"uuid letter case is the same uuid",
         {row(4, "ok", "FDA50693A4E24FB1AFCFC6EB07647825")},
         {1, 2, 3, 5},
         {}},
        {"ok outside the range", {row(9, "ok")}, {1, 2, 3, 4, 5}, {}},
        {"all done", {row(1, "ok"), row(2, "ok"), row(3, "ok"), row(4, "ok"), row(5, "ok")}, {}, {}},
    };
    for (const auto& c : cases) {
        MinorAllocator allocator(kUuid, 1, MinorRange{1, 5});
        for (const LedgerRow& r : c.ledger) allocator.Replay(r);
        EXPECT_EQ(allocator.CutOff(), c.cutOff) << c.what;
        EXPECT_EQ(allocator.Left(), static_cast<int>(c.handedOut.size())) << c.what;
        std::vector<int> handedOut;
        while (const std::optional<int> minor = allocator.Take()) handedOut.push_back(*minor);
        EXPECT_EQ(handedOut, c.handedOut) << c.what;
    }
}

TEST(ProvisionLedger, HandedOutMinorsWaitForTheirResult)
{
    MinorAllocator allocator(kUuid, 1, MinorRange{1, 3});
    EXPECT_EQ(allocator.Take(), 1);
    EXPECT_EQ(allocator.Take(), 2);  // 1 is with another station
    allocator.Finish(1, false);
    EXPECT_EQ(allocator.Take(), 1);  // a failed minor is the lowest free again
    allocator.Finish(2, true);
    allocator.Finish(1, true);
    EXPECT_EQ(allocator.Take(), 3);
    EXPECT_EQ(allocator.Take(), std::nullopt);
    EXPECT_EQ(allocator.Left(), 1);
}

}  // namespace

namespace {

TEST(ProvisionUnits, UnitsFileTable)
{
    const struct {
        Text content;
        Text error;  // empty: accepted
        std::size_t units;
    } cases[] = {
        {"name,uuid,major,minor\nB-1," + kUuid +
             ",1,1\n\"B,2\",FDA50693-A4E2-4FB1-AFCF-C6EB07647825,1,$2\r\n\n",
         "", 2},
        {",fda50693-a4e2-4fb1-afcf-c6eb07647825,0,65535", "", 1},
        {"", "", 0},
        {"B-1," + kUuid + ",1\n", "line 1: 3 fields instead of 4", 0},
        {"B-1," + kUuid + ",1,1\nB-2,xyz,1,2\n", "line 2: bad uuid", 0},
        {"B-1," + kUuid + ",65536,1\n", "line 1: bad major", 0},
        {"B-1," + kUuid + ",1,-1\n", "line 1: bad minor", 0},
        {"B-1," + kUuid + ",1,1\nB-2," + kUuid + ",1,1\n", "line 2: uuid, major and minor given before", 0},
        {"B\t1," + kUuid + ",1,1\n", "line 1: control byte in the name", 0},
    };
    for (const auto& c : cases) {
        std::vector<beacon::UnitSpec> units;
        Text error;
        EXPECT_EQ(beacon::ParseUnitsFile(c.content, units, error), c.error.empty()) << c.content;
        EXPECT_EQ(error, c.error) << c.content;
        if (c.error.empty()) {
            EXPECT_EQ(units.size(), c.units);
        }
    }
    std::vector<beacon::UnitSpec> units;
    Text error;
    ASSERT_TRUE(beacon::ParseUnitsFile("\"B,2\", " + kUuid + " ,7,0x10\n", units, error));
    EXPECT_EQ(units[0].name, "B,2");
    EXPECT_EQ(units[0].uuid, kUuid);
    EXPECT_EQ(units[0].minor, 16);
}

TEST(ProvisionUnits, ListAllocationAndResume)
{
    const Text other = "00000000000000000000000000000000";
    UnitListAllocator allocator(
        {{"A", kUuid, 1, 5}, {"B", kUuid, 2, 5}, {"C", other, 1, 5}, {"D", kUuid, 1, 6}});
    const auto row = [](const Text& uuid, int major, int minor, const Text& result) {
        return LedgerRow{"t", "p", "", uuid, major, minor, result, "", ""};
    };
    allocator.Replay(row("FDA50693A4E24FB1AFCFC6EB07647825", 1, 5, "ok"));  // A, any letter case
    allocator.Replay(row(kUuid, 2, 5, "started"));                          // B cut off
    allocator.Replay(row(other, 1, 5, "failed"));                           // C failed: again
    allocator.Replay(row(kUuid, 9, 9, "ok"));                               // not listed
    EXPECT_EQ(allocator.Left(), 3);
    ASSERT_EQ(allocator.CutOff().size(), 1u);
    EXPECT_EQ(allocator.CutOff()[0].major, 2);
    std::vector<Text> names;
    while (const auto unit = allocator.Take()) names.push_back(unit->name);
    EXPECT_EQ(names, (std::vector<Text>{"B", "C", "D"}));
    allocator.Finish({"C", other, 1, 5}, false);
    EXPECT_EQ(allocator.Take()->name, "C");
    allocator.Finish({"C", other, 1, 5}, true);
    EXPECT_EQ(allocator.Take(), std::nullopt);
    EXPECT_EQ(allocator.Left(), 2);
}

}  // namespace

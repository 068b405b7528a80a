/*
 * Checks the rules of a provisioning run, mostly as tables of input and expected outcome. Parsers
 * for fields, ranges, lists, uuids and names are tested on accepted and refused text. Ledger rows
 * are formatted to a line and parsed back, and damaged lines must name their fault. The claim
 * tests then feed rows in order to a LedgerBook built on a UnitPlan and draw units from it until
 * none is left. Those loops end only because each drawn unit is reported "ok" before the next is
 * asked for.
 */
#include <gtest/gtest.h>

#include "escape.hpp"
#include "ledger.hpp"
#include "provision_rules.hpp"

namespace {

using beacon::LedgerRow;
using beacon::MinorRange;
using beacon::ProvisionOptions;
using beacon::UsageError;

// The usual uuid in lower case. Tests also write it in upper case or with dashes, which must still
// mean the same unit.
const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

TEST(ProvisionRules, Field16AndRange)
{
    // An empty value means the text is refused. Accepted are 0 to 65535 in decimal or in hex with
    // $ or 0x, with blanks around the number but not inside it. $10000 is 65536, one past the top,
    // and $FFFFFFFF must be refused rather than wrapped or cut to 16 bits.
    const struct {
        Text text;
        std::optional<int> value;
    } fields[] = {
        {"0", 0},      {"65535", 65535},  {"$FFFF", 65535}, {"0x10", 16},  {" 007 ", 7},
        {"65536", {}}, {"-1", {}},        {"$10000", {}},   {"", {}},      {"1e3", {}},
        {"+5", 5},     {"$FFFFFFFF", {}}, {"12 34", {}},    {"-0x10", {}},
    };
    for (const auto& c : fields) EXPECT_EQ(beacon::ParseField16(c.text), c.value) << c.text;

    // Both ends belong to the range, and each may be hex: 0x10-0x1F is 16 to 31. A single number
    // is a range of one, and a reversed range is refused, not swapped. For refused rows first and
    // last are only fillers.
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
        // Settles whether the text was accepted at all; the ends are compared only when there is a
        // range to look into.
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        if (range) {
            EXPECT_EQ(std::make_pair(range->first, range->last), std::make_pair(c.first, c.last));
        }
    }
}

// The list labels --minor takes, and the one the reprint command is given.
TEST(ProvisionRules, MinorListBothWays)
{
    // Ranges come back in the order written, neither sorted nor merged: "9-10,1" gives 9-10 and
    // then 1. One bad item refuses the whole list, so "1,70000" does not yield a list with just 1.
    const struct {
        Text text;
        std::vector<std::pair<int, int>> ranges;  // empty: refused
    } lists[] = {
        {"3", {{3, 3}}},
        {"3,5,8-9", {{3, 3}, {5, 5}, {8, 9}}},
        {"9-10,1", {{9, 10}, {1, 1}}},
        {"", {}},
        {"3,", {}},
        {",3", {}},
        {"3,,5", {}},
        {"5-3", {}},
        {"1,70000", {}},
    };
    for (const auto& c : lists) {
        const std::optional<std::vector<MinorRange>> list = beacon::ParseMinorList(c.text);
        // An empty expected list stands for refusal, so a value must be present exactly when the
        // row names ranges.
        ASSERT_EQ(list.has_value(), !c.ranges.empty()) << c.text;
        if (!list) continue;
        std::vector<std::pair<int, int>> ranges;
        for (const MinorRange& range : *list) ranges.emplace_back(range.first, range.last);
        EXPECT_EQ(ranges, c.ranges) << c.text;
        EXPECT_TRUE(beacon::MinorListed(*list, c.ranges.back().second));
        // 7 lies outside all the accepted lists above, so one number serves as the counterexample
        // for each of them.
        EXPECT_FALSE(beacon::MinorListed(*list, 7)) << c.text;
    }
    // An empty list sets no limit: any minor counts as listed.
    EXPECT_TRUE(beacon::MinorListed({}, 7));
    // The text is sorted, freed of repeats and folded into runs: 9,3,4,5,8,12,4 becomes
    // 3,4,5,8,9,12 and then "3-5,8-9,12".
    EXPECT_EQ(beacon::MinorListText({9, 3, 4, 5, 8, 12, 4}), "3-5,8-9,12");
    EXPECT_EQ(beacon::MinorListText({65535}), "65535");
    // The text made from a list must be accepted back. 2 and 3 fold into one run, so four numbers
    // return as three ranges.
    EXPECT_EQ(beacon::ParseMinorList(beacon::MinorListText({0, 2, 3, 65535}))->size(), 3u);
}

TEST(ProvisionRules, UuidAndNamePattern)
{
    // Surrounding blanks and the dashes are removed, but letter case is kept, as the next check
    // shows. Code that compares uuids therefore has to ignore case itself.
    EXPECT_EQ(beacon::IbeaconUuidArgument(" fda50693-a4e2-4fb1-afcf-c6eb07647825 "), kUuid);
    EXPECT_EQ(beacon::IbeaconUuidArgument("FDA50693A4E24FB1AFCFC6EB07647825"),
              "FDA50693A4E24FB1AFCFC6EB07647825");
    // Refusal is an empty string. The rows are nothing at all, too few digits, a letter that is no
    // hex digit, 33 digits, and a blank inside the number.
    for (const Text bad : {"", "fda50693", "fda50693a4e24fb1afcfc6eb0764782g",
                           "fda50693a4e24fb1afcfc6eb076478250", "fda50693 a4e24fb1afcfc6eb07647825"}) {
        EXPECT_EQ(beacon::IbeaconUuidArgument(bad), "") << bad;
    }

    // The fault is the offending piece of the pattern itself, such as an unknown {mini}, an
    // unclosed {minor or a stray }, and it is empty for a good pattern. In the row with Chinese
    // bytes the expected literal is split before 42, because a hex escape would otherwise take the
    // digits 4 and 2 as its own.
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
        // Only a pattern without a fault is expanded; the refused rows have no expected name.
        if (c.fault.empty()) {
            EXPECT_EQ(beacon::ExpandNamePattern(c.pattern, 7, 42, 3), c.expanded);
        }
    }
}

TEST(ProvisionRules, ReplyLines)
{
    // A reply is whole once a non-empty line has its line end, so "\r\n" alone is not one. The
    // match looks at the start of the line: "OK+NAME" passes for "OK", while "NOT OK" and "+OK
    // set" do not. A half-received "OK" already matches, so a match alone does not show that the
    // reply is complete.
    const struct {
        Text received;
        bool whole;
        Text line;
        bool ok;  // against "OK"
    } cases[] = {
        {"OK\r\n", true, "OK", true},
        {"OK+NAME\r\nERROR\r\n", true, "OK+NAME", true},
        {"\r\nOK\r\n", true, "OK", true},  // an empty line before the reply
        {"NOT OK\r\n", true, "NOT OK", false},
        {"+OK set\r\n", true, "+OK set", false},
        {"ERROR\r\n", true, "ERROR", false},
        {"OK", false, "OK", true},  // without its line end: not yet a reply
        {"OK\r", false, "OK\r", true},
        {"\r\n", false, "", false},
        {"", false, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beacon::HasWholeLine(c.received), c.whole) << beacon::EscapeBytes(c.received);
        EXPECT_EQ(beacon::FirstReplyLine(c.received), c.line) << beacon::EscapeBytes(c.received);
        EXPECT_EQ(beacon::ReplyMatches(beacon::FirstReplyLine(c.received), "OK"), c.ok)
            << beacon::EscapeBytes(c.received);
        // An empty expectation accepts whatever line came, even an empty one.
        EXPECT_TRUE(beacon::ReplyMatches(c.line, ""));
    }
}

TEST(ProvisionRules, NamesAreShortWellFormedUtf8)
{
    EXPECT_EQ(beacon::NameFault("B-1"), "");
    EXPECT_EQ(beacon::NameFault("\xE8\x93\x9D\xE7\x89\x99 \xF0\x9F\x98\x80"), "");  // 蓝牙 and an emoji
    // The limit counts bytes, not characters. A name of exactly the limit passes and one byte more
    // is refused.
    EXPECT_EQ(beacon::NameFault(Text(beacon::kMaxNameBytes, 'x')), "");
    EXPECT_EQ(beacon::NameFault(Text(beacon::kMaxNameBytes + 1, 'x')), "longer than 248 bytes");
    // In turn: a byte that UTF-8 never uses, an overlong form, a character cut short, a surrogate,
    // a code point above U+10FFFF, and a continuation byte with no lead byte.
    for (const Text bad : {"\xFF", "\xC0\xAF", "\xE8\x93", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_EQ(beacon::NameFault("B" + bad), "not UTF-8") << beacon::EscapeBytes(bad);
    }
    EXPECT_EQ(beacon::NameFault("A\r\nAT+RST"), "control byte");
}

TEST(ProvisionLedger, RowsSurviveTheRoundTrip)
{
    // The braces fill the nine columns of the older format. The later ones (station, pc, address,
    // signal strength) are set by name below.
    LedgerRow full{"2026-12-15T06:50:00Z", "ttyUSB0", "B-1", kUuid, 1, 1, "ok", "", "OK\r\nOK\r\n"};
    full.station = "pc:ttyUSB0";
    full.pc = "pc";
    full.address = "C4:7C:8D:6A:11:02";
    full.rssi = -61;
    // Comma, quotes and backslash in one name exercise the quoting of a field and the escaping
    // inside it together.
    LedgerRow kept{"t", "/dev/pts/3", "a,\"b\"\\c", kUuid, 65535, 0, "failed", "AT+RST", "ERROR\r\n"};
    kept.claim = "kept";
    // The explicit length of 12 in the third row keeps the inner NUL and also takes the literal's
    // closing NUL as the last byte, so the replies column must carry arbitrary bytes.
    const LedgerRow rows[] = {
        full,
        kept,
        {"2026-12-15T06:50:00Z", "/dev/pts/3", "a,\"b\"\\c", kUuid, 65535, 0, "failed", "AT+MAJOR",
         std::string("ERR\0\x7F\t,\"x\"\xFF", 12)},
        {"t", "p", "\xE8\x93\x9D", kUuid, 0, 65535, "started", "", ""},
    };
    for (const LedgerRow& row : rows) {
        const Text line = beacon::FormatLedgerRow(row);
        ASSERT_EQ(line.back(), '\n');
        // The only newline is the one ending the row, so CR and LF inside the replies must have
        // been escaped. Otherwise one row would read back as several.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one row, one line";
        LedgerRow back;
        beacon::RowFault fault;
        // The parser takes the line without its newline.
        ASSERT_TRUE(beacon::ParseLedgerRow(line.substr(0, line.size() - 1), back, fault)) << line;
        // Formatting the parsed row again covers all columns at once. The field checks that follow
        // catch a column the formatter itself drops, which would be missing from both lines alike.
        EXPECT_EQ(beacon::FormatLedgerRow(back), line);
        EXPECT_EQ(back.replies, row.replies);
        EXPECT_EQ(back.name, row.name);
        EXPECT_EQ(back.minor, row.minor);
        EXPECT_EQ(back.claim, row.claim);
        EXPECT_EQ(back.rssi, row.rssi);
        EXPECT_EQ(back.address, row.address);
    }
    // A row of a ledger written before the later columns reads with them empty.
    LedgerRow old;
    beacon::RowFault fault;
    ASSERT_TRUE(beacon::ParseLedgerRow("t,ttyUSB0,B-1," + kUuid + ",1,2,ok,,OK\\r\\n", old, fault));
    EXPECT_EQ(old.minor, 2);
    EXPECT_EQ(old.station, "");
    // A missing signal strength stays empty instead of becoming 0, which would look like a
    // reading.
    EXPECT_EQ(old.rssi, std::nullopt);
    using beacon::RowFault;
    // The number depends on the reason: for a wrong field count it is the count found, for a bad
    // escape the column counted from 1, and otherwise 0. An empty line counts as one field. Ten
    // fields are refused because a row has either the nine older columns or all fourteen.
    const struct {
        Text line;
        RowFault::Reason reason;
        int number;
    } damaged[] = {
        {"t,p,n,u,1,2,ok,,,", RowFault::FieldCount, 10},
        {"t,p,n,u,1,2,ok,", RowFault::FieldCount, 8},
        {"", RowFault::FieldCount, 1},
        {"t,p,n,u,1,x,ok,,", RowFault::Minor, 0},
        {"t,p,n,u,1,65536,ok,,", RowFault::Minor, 0},
        {"t,p,n,u,-1,2,ok,,", RowFault::Major, 0},
        {"t,p,n,u,1,2,maybe,,", RowFault::Result, 0},
        {"t,p,\"n,u,1,2,ok,,", RowFault::Quoting, 0},
        {"t,p,n\"x\",u,1,2,ok,,", RowFault::Quoting, 0},
        {"t,p,n,u,1,2,ok,,\\q", RowFault::Escape, 9},
        {"t,p,n,u,1,2,ok,,\\x4", RowFault::Escape, 9},
        {"t,p,n,u,1,2,failed,,,s,pc,lost,,", RowFault::Claim, 0},
        {"t,p,n,u,1,2,ok,,,s,pc,,a,-6x", RowFault::Rssi, 0},
        {"t,p,n,u,1,2,ok,,,s,pc,,a,0x10", RowFault::Rssi, 0},
    };
    for (const auto& c : damaged) {
        LedgerRow row;
        // The same fault object goes through all rows, so the parser must set reason and number
        // afresh each time; a count left from an earlier row would show up here.
        EXPECT_FALSE(beacon::ParseLedgerRow(c.line, row, fault)) << c.line;
        EXPECT_EQ(fault.reason, c.reason) << c.line;
        EXPECT_EQ(fault.number, c.number) << c.line;
    }
}

// What the rows say of each unit, with a range 1..5 of kUuid and major 1:
// the claims a station is given, in order, after the rows.
TEST(ProvisionLedger, BookTable)
{
    // Builds a row of the plan's uuid and major, by default from station pc:S1. The port is S1
    // throughout, which matters only when the station is left empty.
    const auto row = [](int minor, const Text& result, const Text& station = "pc:S1",
                        const Text& uuid = kUuid, int major = 1) {
        LedgerRow r{"t", "S1", "", uuid, major, minor, result, "", ""};
        r.station = station;
        return r;
    };
    // A failed row with the claim column filled: "kept" leaves the unit with its station, "freed"
    // returns it to everyone.
    const auto failed = [&](int minor, const Text& claim) {
        LedgerRow r = row(minor, "failed");
        r.claim = claim;
        return r;
    };
    LedgerRow legacy = row(4, "started", "");  // before the station column: this PC's station on its port
    // Failed rows written before the claim column: the failing command says
    // whether the module may hold the unit.
    const auto failedAt = [&](int minor, const Text& command, const Text& station = "pc:S1") {
        LedgerRow r = row(minor, "failed", station);
        r.command = command;
        return r;
    };
    // A station first gets back its own unfinished units and then the free ones, both in ascending
    // order. In the row "older failure is resumed by its station", unit 2 failed at AT+MAJOR and
    // is free, while 3 and 5 failed later and still belong to pc:S1, hence 3, 5, 1, 2, 4. A unit
    // once "ok" stays done, whatever rows follow.
    const struct {
        const char* what;
        std::vector<LedgerRow> rows;
        Text station;
        std::vector<int> claims;  // all the station is given, taking each in turn
        // Units of the plan already done according to the rows, before a claim is made.
        int ok;
    } cases[] = {
        {"empty", {}, "pc:S1", {1, 2, 3, 4, 5}, 0},
        {"some ok", {row(1, "started"), row(1, "ok"), row(3, "ok")}, "pc:S1", {2, 4, 5}, 2},
        {"own unfinished unit first", {row(1, "ok"), row(4, "started")}, "pc:S1", {4, 2, 3, 5}, 1},
        {"another station's unfinished unit is not handed out",
         {row(2, "started", "pc:S2")},
         "pc:S1",
         {1, 3, 4, 5},
         0},
        {"kept failure stays with its station", {failed(2, "kept")}, "pc:S2", {1, 3, 4, 5}, 0},
        {"unverified stays with its station", {row(2, "unverified")}, "pc:S1", {2, 1, 3, 4, 5}, 0},
        {"freed failure is free", {row(2, "started"), failed(2, "freed")}, "pc:S2", {1, 2, 3, 4, 5}, 0},
        {"released is free", {row(2, "started"), row(2, "released")}, "pc:S2", {1, 2, 3, 4, 5}, 0},
        {"ok stays ok", {row(2, "ok"), row(2, "started"), row(2, "released")}, "pc:S1", {1, 3, 4, 5}, 1},
        {"rows before the station column", {legacy}, "pc:S1", {4, 1, 2, 3, 5}, 0},
        {"older failure before the minor command is free",
         {failedAt(1, "AT+NAME"), failedAt(2, "AT+IBUUID"), failedAt(3, "AT+MAJOR")},
         "pc:S2",
         {1, 2, 3, 4, 5},
         0},
        {"older failure at the minor command or after it stays with its station",
         {failedAt(1, "AT+MINOR"), failedAt(2, "AT+HOSTEN3"), failedAt(3, "AT+RST"),
          failedAt(4, "interrupted")},
         "pc:S2",
         {5},
         0},
        {"older failure is resumed by its station",
         {failedAt(2, "AT+MAJOR"), failedAt(3, "AT+RST"), failedAt(5, "interrupted")},
         "pc:S1",
         {3, 5, 1, 2, 4},
         0},
        {"older failure before the station column stays with this PC's station on its port",
         {failedAt(2, "AT+HOSTEN3", "")},
         "pc:S1",
         {2, 1, 3, 4, 5},
         0},
        {"another uuid or major counts for nothing",
         {row(1, "ok", "pc:S1", "FDA50693A4E24FB1AFCFC6EB07647826"), row(2, "ok", "pc:S1", kUuid, 2)},
         "pc:S1",
         {1, 2, 3, 4, 5},
         0},
        {"uuid letter case is the same uuid",
         {row(4, "ok", "pc:S1", "FDA50693A4E24FB1AFCFC6EB07647825")},
         "pc:S1",
         {1, 2, 3, 5},
         1},
        {"ok outside the range", {row(9, "ok")}, "pc:S1", {1, 2, 3, 4, 5}, 0},
    };
    const beacon::UnitPlan plan = beacon::UnitPlan::Range(kUuid, 1, MinorRange{1, 5}, "B-{n}");
    for (const auto& c : cases) {
        // Each case gets a fresh book. The PC name lets it read a row without a station as that
        // PC's station on the row's port, here pc:S1.
        beacon::LedgerBook book(plan, "pc");
        for (const LedgerRow& r : c.rows) book.Apply(r);
        // Checked before the loop below, which adds "ok" rows of its own.
        EXPECT_EQ(book.PlanOk(), c.ok) << c.what;
        std::vector<int> claims;
        bool resumed = false;
        // Each claim is reported started and then ok. Without the ok the unit would remain the
        // station's own unfinished one and be handed out again, and the loop would not end.
        while (const auto unit = book.Next(c.station, resumed)) {
            claims.push_back(unit->minor);
            book.Apply(row(unit->minor, "started", c.station));
            book.Apply(row(unit->minor, "ok", c.station));
        }
        EXPECT_EQ(claims, c.claims) << c.what;
    }
}

}  // namespace

namespace {

TEST(ProvisionUnits, UnitsFileTable)
{
    const Text bom = "\xEF\xBB\xBF";
    using beacon::UnitsFileFault;
    // Builds the expected fault. The field count and the detail default to the values expected for
    // faults that do not use them.
    const auto bad = [](int line, UnitsFileFault::Reason reason, int fields = 0, Text detail = Text()) {
        return std::optional<UnitsFileFault>(UnitsFileFault{reason, line, fields, std::move(detail)});
    };
    const std::optional<UnitsFileFault> accepted;
    // Lines are counted from 1. The first row mixes LF and CR LF, quotes a name containing a
    // comma, writes a uuid with dashes and a minor in hex, and ends with an empty line, yet gives
    // two units. The units column is read only for accepted content.
    const struct {
        Text content;
        std::optional<UnitsFileFault> fault;
        std::size_t units;
    } cases[] = {
        {"name,uuid,major,minor\nB-1," + kUuid +
             ",1,1\n\"B,2\",FDA50693-A4E2-4FB1-AFCF-C6EB07647825,1,$2\r\n\n",
         accepted, 2},
        {",fda50693-a4e2-4fb1-afcf-c6eb07647825,0,65535", accepted, 1},
        // Saved by a spreadsheet: a byte-order mark before the header or the first row.
        {bom + "name,uuid,major,minor\r\nB-1," + kUuid + ",1,1\r\n", accepted, 1},
        {bom + "B-1," + kUuid + ",1,1\n", accepted, 1},
        // No units: the caller says so.
        {"", accepted, 0},
        {bom, accepted, 0},
        {"name,uuid,major,minor\n\n  \n", accepted, 0},
        {"B-1," + kUuid + ",1\n", bad(1, UnitsFileFault::FieldCount, 3), 0},
        {"B-1," + kUuid + ",1,1\nB-2,xyz,1,2\n", bad(2, UnitsFileFault::Uuid), 0},
        {"B-1," + kUuid + ",65536,1\n", bad(1, UnitsFileFault::Major), 0},
        {"B-1," + kUuid + ",1,-1\n", bad(1, UnitsFileFault::Minor), 0},
        {"B-1," + kUuid + ",1,1\nB-2," + kUuid + ",1,1\n", bad(2, UnitsFileFault::Twice), 0},
        {"B\t1," + kUuid + ",1,1\n", bad(1, UnitsFileFault::Name, 0, "control byte"), 0},
        {"\"B,1," + kUuid + ",1,1\n", bad(1, UnitsFileFault::Quoting), 0},
    };
    for (const auto& c : cases) {
        std::vector<beacon::UnitSpec> units;
        UnitsFileFault fault;
        EXPECT_EQ(beacon::ParseUnitsFile(c.content, units, fault), !c.fault) << c.content;
        if (!c.fault) {
            EXPECT_EQ(units.size(), c.units);
            // A fault is meaningful only after a refusal, so accepted rows stop here.
            continue;
        }
        EXPECT_EQ(fault.reason, c.fault->reason) << c.content;
        EXPECT_EQ(fault.line, c.fault->line) << c.content;
        EXPECT_EQ(fault.fields, c.fault->fields) << c.content;
        EXPECT_EQ(fault.detail, c.fault->detail) << c.content;
    }
    std::vector<beacon::UnitSpec> units;
    UnitsFileFault fault;
    // Must succeed before units[0] is touched, as the vector would otherwise be empty. Blanks
    // around the quoted name and the uuid do not count, and 0x10 is minor 16.
    ASSERT_TRUE(beacon::ParseUnitsFile("\"B,2\", " + kUuid + " ,7,0x10\n", units, fault));
    EXPECT_EQ(units[0].name, "B,2");
    EXPECT_EQ(units[0].uuid, kUuid);
    EXPECT_EQ(units[0].minor, 16);
}

TEST(ProvisionUnits, ListPlanGoesInFileOrder)
{
    // With this second uuid, C has the same major and minor as A and is still a unit of its own.
    const Text other = "00000000000000000000000000000000";
    const beacon::UnitPlan plan = beacon::UnitPlan::List({{"A", kUuid, 1, 5},
                                                          {"B", kUuid, 2, 5},
                                                          {"C", other, 1, 5},
                                                          {"D", "FDA50693A4E24FB1AFCFC6EB07647825", 1, 6}});
    // The key is made from the lower-case uuid while D is listed in upper case, and it must still
    // find index 3, counted from 0.
    EXPECT_EQ(plan.IndexOf(beacon::KeyOf(kUuid, 1, 6)), 3u) << "any letter case";
    EXPECT_EQ(plan.NameFor(plan.At(1), 7), "B") << "a file's names are its own";
    beacon::LedgerBook book(plan, "pc");
    const auto row = [](const Text& uuid, int major, int minor, const Text& result) {
        LedgerRow r{"t", "S1", "", uuid, major, minor, result, "", ""};
        r.station = "pc:S1";
        return r;
    };
    // Upper case in the ledger marks A, listed in lower case, as done.
    book.Apply(row("FDA50693A4E24FB1AFCFC6EB07647825", 1, 5, "ok"));  // A
    // A unit outside the plan must not raise the count, so it stays at 1.
    book.Apply(row(kUuid, 9, 9, "ok"));                               // not listed
    EXPECT_EQ(book.PlanOk(), 1);
    std::vector<Text> names;
    bool resumed = false;
    // Claims follow the order of the list rather than that of the numbers. A is already ok, so B,
    // C and D remain, and the ok row for each moves the loop on.
    while (const auto unit = book.Next("pc:S1", resumed)) {
        names.push_back(unit->name);
        book.Apply(row(unit->uuid, unit->major, unit->minor, "ok"));
    }
    EXPECT_EQ(names, (std::vector<Text>{"B", "C", "D"}));
}

}  // namespace

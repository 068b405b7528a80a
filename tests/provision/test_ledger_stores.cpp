// The CSV ledger through the ledger's face: the table of claims every store
// runs, and several processes on one file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "csv_ledger.hpp"
#include "ledger_cases.hpp"
#include "test_support.hpp"

namespace beacon {

namespace {

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

std::atomic<bool> notInterrupted{false};

StationInfo Info(const Text& station)
{
    StationInfo info;
    info.name = station;
    info.port = "/dev/" + station;
    info.pc = "pc";
    info.interrupted = &notInterrupted;
    return info;
}

// The table of claims every store runs, over a file of its own for each case.
class CsvLedgerCases : public ::testing::TestWithParam<ledgercases::Case> {};

TEST_P(CsvLedgerCases, ClaimsAsTheTableSays)
{
    testsupport::TempDir dir;
    ledgercases::Run(GetParam(), [&] {
        return std::unique_ptr<Ledger>(
            std::make_unique<CsvLedger>(dir.Path() + "ledger.csv", "pc1", &notInterrupted));
    });
}

INSTANTIATE_TEST_SUITE_P(Table, CsvLedgerCases, ::testing::ValuesIn(ledgercases::Cases()),
                         [](const auto& info) { return ledgercases::CaseName(info.param); });

// Three processes of two stations each claim from one file until the range
// is used up: every minor ok exactly once, none skipped, every row whole.
TEST(LedgerStores, ProcessesOnOneFileNeverShareAUnit)
{
    testsupport::TempDir dir;
    const Text path = dir.Path() + "ledger.csv";
    const UnitPlan range = UnitPlan::Range(kUuid, 7, MinorRange{1, 150}, "");
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            CsvLedger ledger(path, "pc", &notInterrupted);
            if (ledger.Open(range)) ::_exit(1);
            std::atomic<int> faults{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([&, t] {
                    auto station = ledger.ForStation(Info("P" + std::to_string(p) + "S" + std::to_string(t)));
                    for (int n = 1;; ++n) {
                        std::optional<beacon::Claim> claim;
                        if (station->ClaimNext(n, claim)) ++faults;
                        if (!claim) return;
                        UnitEnd end;
                        end.result = n % 5 == 0 ? results::kFailed : results::kOk;  // failures come again
                        if (station->Finish(*claim, end)) ++faults;
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
            ::_exit(faults == 0 ? 0 : 2);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Every row whole; a unit started again only after its earlier attempt
    // ended, and ok once.
    SharedFile file;
    Text bytes;
    std::uint64_t end = 0;
    ASSERT_FALSE(file.Open(path, SharedFile::Mode::Read));
    ASSERT_FALSE(file.ReadFrom(0, bytes, end));
    std::map<int, Text> holder;  // minor: the station working on it
    std::map<int, int> ok;
    std::size_t start = bytes.find('\n') + 1;  // after the header
    for (std::size_t lineEnd; (lineEnd = bytes.find('\n', start)) != Text::npos; start = lineEnd + 1) {
        LedgerRow row;
        RowFault fault;
        ASSERT_TRUE(ParseLedgerRow(bytes.substr(start, lineEnd - start), row, fault));
        if (row.result == results::kStarted) {
            EXPECT_EQ(holder.count(row.minor), 0u) << "minor " << row.minor << " claimed twice";
            holder[row.minor] = row.station;
            continue;
        }
        EXPECT_EQ(holder[row.minor], row.station) << "minor " << row.minor;
        holder.erase(row.minor);
        if (row.result == results::kOk) ++ok[row.minor];
    }
    EXPECT_EQ(start, bytes.size());
    EXPECT_TRUE(holder.empty());
    ASSERT_EQ(ok.size(), 150u) << "none skipped";
    EXPECT_EQ(ok.begin()->first, 1);
    EXPECT_EQ(ok.rbegin()->first, 150);
    for (const auto& [minor, times] : ok) EXPECT_EQ(times, 1) << "minor " << minor;
}

// A unit recorded ok by another station while this one wrote it (rows that a
// lock not kept let in): its ok is taken as one module too many, never as a
// second ok, and the report counts it; rows of an older version with two
// oks count the same.
TEST(LedgerStores, ASecondOkIsRecordedAsADuplicate)
{
    testsupport::TempDir dir;
    const Text path = dir.Path() + "ledger.csv";
    const UnitPlan range = UnitPlan::Range(kUuid, 7, MinorRange{1, 2}, "");
    CsvLedger ledger(path, "pc", &notInterrupted);
    ASSERT_FALSE(ledger.Open(range));
    auto a = ledger.ForStation(Info("A"));
    std::optional<Claim> claim;
    ASSERT_FALSE(a->ClaimNext(1, claim));
    const auto row = [](const char* station, const char* result, int minor) {
        LedgerRow made;
        made.time = "2026-01-01T00:00:00.000Z";
        made.uuid = kUuid;
        made.major = 7;
        made.minor = minor;
        made.result = result;
        made.station = station;
        return FormatLedgerRow(made);
    };
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << row("A", results::kReleased, 1) << row("B", results::kStarted, 1) << row("B", results::kOk, 1)
            << row("C", results::kStarted, 2) << row("C", results::kOk, 2) << row("D", results::kOk, 2);
    }
    UnitEnd ok;
    ok.result = results::kOk;
    const LedgerFault fault = a->Finish(*claim, ok);
    EXPECT_EQ(fault.kind, LedgerFault::Duplicate);
    ASSERT_EQ(fault.units.size(), 1u);
    EXPECT_EQ(fault.units[0].station, "B");
    EXPECT_NE(ledgercases::Words(fault).find("station B"), std::string::npos) << ledgercases::Words(fault);
    std::vector<UnitStatus> units;
    ASSERT_FALSE(ledger.Report({}, units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].station, "B");
    EXPECT_EQ(units[0].duplicates, std::vector<Text>{"A"});
    EXPECT_EQ(units[1].duplicates, std::vector<Text>{"D"});
    std::ifstream in(path, std::ios::binary);
    const Text file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find(",failed,duplicate,,A,pc,kept,"), Text::npos) << file;
}

}  // namespace

}  // namespace beacon

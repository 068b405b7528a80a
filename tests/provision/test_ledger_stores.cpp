// The ledger's stores through their one face: claims, resumes and releases
// after a history of units, each history run over every store; several
// processes on one file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "csv_ledger.hpp"
#include "test_support.hpp"

namespace beacon {

namespace {

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

std::atomic<bool> notInterrupted{false};

// A store of its own for each history.
class LedgerStore {
public:
    virtual ~LedgerStore() = default;
    virtual const char* Name() const = 0;
    // A new face on the same store, as a process started afresh opens it.
    virtual std::unique_ptr<Ledger> Make() = 0;
};

class CsvStore : public LedgerStore {
public:
    const char* Name() const override { return "csv"; }
    std::unique_ptr<Ledger> Make() override
    {
        return std::make_unique<CsvLedger>(dir_.Path() + "ledger.csv", "pc", notInterrupted);
    }

private:
    testsupport::TempDir dir_;
};

std::vector<std::function<std::unique_ptr<LedgerStore>()>> LedgerStores()
{
    return {[] { return std::make_unique<CsvStore>(); }};
}

StationInfo Info(const Text& station)
{
    StationInfo info;
    info.name = station;
    info.port = "/dev/" + station;
    info.pc = "pc";
    info.interrupted = &notInterrupted;
    return info;
}

// One step of a history: a station claims (expecting a minor, or -1 for
// none) or finishes its claim; a restart opens the store afresh, as a new
// process does.
struct Step {
    enum Op { Claim, Ok, Failed, Kept, Unverified, Release, Restart } op;
    Text station;
    int minor = -1;
    bool resumed = false;
};

struct History {
    const char* what;
    std::vector<Step> steps;
};

void RunHistory(LedgerStore& store, const UnitPlan& plan, const History& history)
{
    SCOPED_TRACE(std::string(store.Name()) + ": " + history.what);
    std::unique_ptr<Ledger> ledger = store.Make();
    ASSERT_FALSE(ledger->Open(plan, false));
    std::map<Text, std::unique_ptr<StationLedger>> stations;
    std::map<Text, beacon::Claim> claims;
    int n = 0;
    const auto station = [&](const Text& name) -> StationLedger& {
        auto& face = stations[name];
        if (!face) face = ledger->ForStation(Info(name));
        return *face;
    };
    for (const Step& step : history.steps) {
        UnitEnd end;
        switch (step.op) {
            case Step::Claim: {
                std::optional<beacon::Claim> claim;
                ASSERT_FALSE(station(step.station).ClaimNext(++n, claim));
                ASSERT_EQ(claim ? claim->unit.minor : -1, step.minor)
                    << "claim " << n << " of " << step.station;
                if (!claim) continue;
                EXPECT_EQ(claim->resumed, step.resumed) << "minor " << step.minor;
                claims[step.station] = *claim;
                continue;
            }
            case Step::Restart:
                stations.clear();
                ledger = store.Make();
                ASSERT_FALSE(ledger->Open(plan, false));
                continue;
            case Step::Release: {
                std::vector<UnitStatus> freed;
                stations.erase(step.station);  // it has stopped
                ASSERT_FALSE(ledger->Release(step.station, "pc", freed));
                ASSERT_EQ(freed.size(), step.minor < 0 ? 0u : 1u);
                if (step.minor >= 0) {
                    EXPECT_EQ(freed[0].unit.minor, step.minor);
                }
                continue;
            }
            case Step::Ok:
                end.result = results::kOk;
                break;
            case Step::Failed:
                end.result = results::kFailed;
                break;
            case Step::Kept:
                end.result = results::kFailed;
                end.keep = true;
                break;
            case Step::Unverified:
                end.result = results::kUnverified;
                break;
        }
        ASSERT_FALSE(station(step.station).Finish(claims.at(step.station), end));
    }
}

TEST(LedgerStores, AllocationAndResumeTable)
{
    using S = Step;
    const History histories[] = {
        {"empty", {{S::Claim, "A", 1}, {S::Claim, "B", 2}, {S::Ok, "A"}, {S::Claim, "A", 3}}},
        {"some ok",
         {{S::Claim, "A", 1},
          {S::Ok, "A"},
          {S::Claim, "A", 2},
          {S::Ok, "A"},
          {S::Restart, ""},
          {S::Claim, "B", 3}}},
        {"an interrupted started is resumed by its own station, not handed to another",
         {{S::Claim, "A", 1},
          {S::Restart, ""},
          {S::Claim, "B", 2},
          {S::Ok, "B"},
          {S::Claim, "A", 1, true},
          {S::Ok, "A"},
          {S::Claim, "A", 3}}},
        {"a failure frees the unit, a kept failure and unverified keep it",
         {{S::Claim, "A", 1},
          {S::Failed, "A"},
          {S::Claim, "B", 1},
          {S::Kept, "B"},
          {S::Claim, "A", 2},
          {S::Unverified, "A"},
          {S::Claim, "C", 3},
          {S::Claim, "B", 1, true},
          {S::Claim, "A", 2, true}}},
        {"release frees a station's units",
         {{S::Claim, "A", 1},
          {S::Kept, "A"},
          {S::Release, "B"},
          {S::Release, "A", 1},
          {S::Claim, "B", 1},
          {S::Ok, "B"},
          {S::Release, "A"}}},
        {"the range runs out",
         {{S::Claim, "A", 1},
          {S::Ok, "A"},
          {S::Claim, "A", 2},
          {S::Ok, "A"},
          {S::Claim, "A", 3},
          {S::Ok, "A"},
          {S::Claim, "B", -1}}},
    };
    const UnitPlan range = UnitPlan::Range(kUuid, 7, MinorRange{1, 3}, "B-{minor}");
    for (const auto& make : LedgerStores()) {
        for (const History& history : histories) {
            const std::unique_ptr<LedgerStore> store = make();
            RunHistory(*store, range, history);
        }
    }
}

// Another uuid or major in the same store, and a units file in its own
// order; progress counts the plan's units only.
TEST(LedgerStores, PlansShareAStore)
{
    using S = Step;
    const UnitPlan other = UnitPlan::Range("FDA50693A4E24FB1AFCFC6EB07647825", 8, MinorRange{1, 3}, "");
    const UnitPlan list = UnitPlan::List(
        {{"Z", kUuid, 7, 9}, {"Y", kUuid, 7, 2}, {"X", "00000000000000000000000000000000", 7, 2}});
    const UnitPlan range = UnitPlan::Range(kUuid, 7, MinorRange{1, 3}, "B-{minor}");
    for (const auto& make : LedgerStores()) {
        const std::unique_ptr<LedgerStore> store = make();
        RunHistory(*store, range,
                   {"range", {{S::Claim, "A", 1}, {S::Ok, "A"}, {S::Claim, "A", 2}, {S::Ok, "A"}}});
        RunHistory(*store, other, {"another major", {{S::Claim, "A", 1}, {S::Ok, "A"}}});
        RunHistory(*store, list,
                   {"a units file skips what is ok", {{S::Claim, "A", 9}, {S::Ok, "A"}, {S::Claim, "A", 2}}});
        std::unique_ptr<Ledger> ledger = store->Make();
        ASSERT_FALSE(ledger->Open(list, false));
        int ok = 0;
        int total = 0;
        ASSERT_FALSE(ledger->Progress(ok, total));
        EXPECT_EQ(std::make_pair(ok, total), std::make_pair(2, 3)) << store->Name();
        std::vector<UnitStatus> units;
        ASSERT_FALSE(ledger->Report(ReportFilter{"FDA50693A4E24FB1AFCFC6EB07647825", 7}, units));
        std::set<int> minors;
        for (const UnitStatus& unit : units) {
            if (unit.state == UnitState::Ok) minors.insert(unit.unit.minor);
        }
        EXPECT_EQ(minors, (std::set<int>{1, 2, 9})) << store->Name();
    }
}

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
            CsvLedger ledger(path, "pc", notInterrupted);
            if (ledger.Open(range, false)) ::_exit(1);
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
        Text error;
        ASSERT_TRUE(ParseLedgerRow(bytes.substr(start, lineEnd - start), row, error)) << error;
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

}  // namespace

}  // namespace beacon

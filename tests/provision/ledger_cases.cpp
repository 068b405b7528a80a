/*
 * Holds a table of claim scenarios and the runner that plays one of them against the ledger a
 * factory makes. Small builders turn each expectation into a Step, so a case reads as a list of
 * claims, endings and restarts. Run opens the first plan, then takes the steps in order, carrying
 * the ledger, the station ledgers, each station's last claim and a claim counter between them.
 * Later steps build on what earlier ones recorded, so a changed step can alter every expectation
 * after it.
 */
#include "ledger_cases.hpp"

#include <gtest/gtest.h>

#include <map>

#include <ostream>
#include "ledger_words.hpp"

namespace beacon::ledgercases {

namespace {

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";
// The same digits as kUuid in capitals, so a plan made with it must find the units already
// recorded under kUuid.
const Text kUuidUpper = "FDA50693A4E24FB1AFCFC6EB07647825";

// The name template takes the minor and the number passed to ClaimNext: minor 3 on the third claim
// since the plan was opened gives "B-3-3".
UnitPlan Range(int first, int last, int major = 10, const Text& uuid = kUuid)
{
    return UnitPlan::Range(uuid, major, MinorRange{first, last}, "B-{minor}-{n}");
}

// The defaults leave name and major unchecked, but resumed is always compared, so a plain Claim
// also states that the unit was not held before.
Step Claim(const char* station, int minor, const char* name = nullptr, bool resumed = false, int major = -1)
{
    return Step{Step::Claim, station, minor, resumed, major, name};
}

// The name is required here because a resumed unit must keep the one it was first given, not one
// made from the current claim number.
Step Resume(const char* station, int minor, const char* name)
{
    return Claim(station, minor, name, true);
}

Step Do(Step::Op op, const char* station = "", int value = 0)
{
    return Step{op, station, value};
}

}  // namespace

StationInfo Station(const std::string& name, const std::string& pc)
{
    StationInfo info;
    info.name = name;
    info.port = "tty" + name;
    info.pc = pc;
    return info;
}

UnitEnd Ended(const char* result, bool keep, const char* command)
{
    UnitEnd end;
    end.result = result;
    end.keep = keep;
    end.command = command;
    return end;
}

// Built on the first call and kept until the program ends, so references to its cases stay valid.
const std::vector<Case>& Cases()
{
    using S = Step;
    // Expected values depend on the whole history. In UnitsFileInFileOrder, Range(3, 6) opens with
    // 10/5 ok and 10/3 still held by A, so B gets 4 and C gets 6. Progress is 1, as the other ok
    // unit, 11/3, lies outside that range.
    static const std::vector<Case> cases = {
        {"Empty",
         {Range(1, 3)},
         {Claim("A", 1, "B-1-1"), Claim("B", 2, "B-2-2"), Do(S::Ok, "A"), Do(S::Ok, "B"),
          Claim("A", 3, "B-3-3"), Do(S::Ok, "A"), Claim("A", kNone), Claim("B", kNone),
          Do(S::Progress, "", 3)}},
        {"SomeOkBeforeARestart",
         {Range(1, 3)},
         {Claim("A", 1), Do(S::Ok, "A"), Claim("A", 2), Do(S::Ok, "A"), Do(S::Restart),
          Do(S::Progress, "", 2), Claim("A", 3, "B-3-1")}},
        // Killed between its started row and its end: the unit goes back to
        // the same station, with the name it was given, and to no other.
        {"InterruptedStartedResumes",
         {Range(1, 3)},
         {Claim("A", 1, "B-1-1"), Do(S::Restart), Claim("B", 2, "B-2-1"), Resume("A", 1, "B-1-1"),
          Do(S::Ok, "A"), Claim("A", 3, "B-3-3"), Do(S::Progress, "", 1)}},
        {"KeptFailureStaysWithItsStation",
         {Range(1, 3)},
         {Claim("A", 1), Do(S::FailKeep, "A"), Claim("B", 2), Resume("A", 1, "B-1-1"), Do(S::FailKeep, "A"),
          Do(S::Restart), Resume("A", 1, "B-1-1"), Do(S::Ok, "A"), Claim("A", 3)}},
        {"FreedFailureIsFreeAgain",
         {Range(1, 3)},
         {Claim("A", 1, "B-1-1"), Do(S::FailFree, "A"), Claim("B", 1, "B-1-2"), Do(S::Ok, "B"),
          Claim("A", 2)}},
        {"UnverifiedStaysWithItsStation",
         {Range(1, 2)},
         {Claim("A", 1), Do(S::Unverified, "A"), Do(S::Restart), Claim("B", 2), Resume("A", 1, "B-1-1"),
          Do(S::Ok, "A"), Claim("A", kNone)}},
        {"ReleasedUnitGoesToTheNextClaim",
         {Range(1, 2)},
         {Claim("A", 1), Do(S::FailKeep, "A"), Do(S::Restart), Do(S::Release, "A", 1), Do(S::Release, "A", 0),
          Claim("B", 1, "B-1-1"), Claim("A", 2)}},
        // The identity is uuid (any letter case), major and minor.
        {"AnotherUuidOrMajor",
         {Range(1, 2), Range(1, 2, 11), Range(1, 2, 10, kUuidUpper),
          Range(1, 2, 10, "00000000000000000000000000000001")},
         {Claim("A", 1), Do(S::Ok, "A"), Do(S::Restart, "", 1), Claim("A", 1, nullptr, false, 11),
          Do(S::Restart, "", 2), Claim("A", 2, nullptr, false, 10), Do(S::Restart, "", 3), Claim("A", 1)}},
        // A units file goes in file order, with its own names, and shares
        // the identities with any range over them.
        {"UnitsFileInFileOrder",
         {UnitPlan::List({{"five", kUuid, 10, 5}, {"three", kUuid, 10, 3}, {"other major", kUuid, 11, 3}}),
          Range(3, 6)},
         {Claim("A", 5, "five"), Do(S::Ok, "A"), Claim("B", 3, "three", false, 10), Do(S::FailFree, "B"),
          Claim("A", 3, "three", false, 10), Claim("B", 3, "other major", false, 11), Do(S::Ok, "B"),
          Do(S::Restart, "", 1), Claim("B", 4, "B-4-1"), Claim("C", 6, "B-6-2"), Do(S::Progress, "", 1)}},
        // A name a claim recorded belongs to its identity: a units file
        // must keep it, and a range must keep one a units file gave, also
        // to a unit it claims after a release.
        {"NamesStayWithTheirIdentities",
         {UnitPlan::List({{"first", kUuid, 10, 1}, {"second", kUuid, 10, 2}}),
          UnitPlan::List({{"other", kUuid, 10, 1}, {"second", kUuid, 10, 2}}), Range(1, 3), Range(2, 3)},
         {Claim("A", 1, "first"), Do(S::Ok, "A"), Claim("A", 2, "second"), Do(S::FailFree, "A"),
          Do(S::Refused, "", 1), Do(S::Refused, "", 2), Do(S::Restart, "", 0), Claim("A", 2, "second"),
          Do(S::FailKeep, "A"), Do(S::Restart, "", 3), Claim("B", 3, "B-3-1"), Do(S::Ok, "B"),
          Do(S::Release, "A", 1), Claim("B", 2, "second")}},
        {"NothingLeft",
         {Range(7, 7)},
         {Claim("A", 7), Do(S::Ok, "A"), Claim("B", kNone), Do(S::Restart), Claim("A", kNone),
          Do(S::Progress, "", 1)}},
    };
    return cases;
}

// GoogleTest builds test names from this, so case names must be unique and hold only letters,
// digits and underscores.
std::string CaseName(const Case& c)
{
    return c.name;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string Words(const LedgerFault& fault)
{
    return LedgerFaultText(fault).toStdString();
}

void Run(const Case& c, const LedgerFactory& make)
{
    std::unique_ptr<Ledger> ledger;
    std::map<std::string, std::unique_ptr<StationLedger>> stations;
    // Qualified because plain Claim names the step builder above. Entries survive a restart, while
    // the station ledgers do not.
    std::map<std::string, beacon::Claim> claims;
    const UnitPlan* plan = nullptr;
    int n = 0;
    // Returns a bool and uses EXPECT because GoogleTest's ASSERT macros need a function returning
    // void.
    const auto open = [&](int index) {
        // Station ledgers go before the ledger that made them, and the old ledger goes before
        // make() runs, so two never overlap on a restart.
        stations.clear();
        ledger.reset();
        ledger = make();
        plan = &c.plans.at(static_cast<std::size_t>(index));
        n = 0;
        const LedgerFault fault = ledger->Open(*plan);
        EXPECT_FALSE(fault) << Words(fault);
        return !fault;
    };
    if (!open(0)) return;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        // A station comes to life with its first claim; a release or a
        // restart leaves it be.
        std::unique_ptr<StationLedger>& station = stations[step.station];
        // Opening a plan empties the map, so a station's first claim after a restart gets its
        // object from the new ledger.
        if (!station && step.op == Step::Claim) {
            station = ledger->ForStation(Station(step.station));
        }
        LedgerFault fault;
        UnitEnd end;
        // Cases that continue are complete in themselves; those that break have filled end and go
        // on to Finish below.
        switch (step.op) {
            case Step::Restart:
                // Opening clears the map that station refers into, so nothing may use station
                // after this call.
                if (!open(step.value)) return;
                continue;
            case Step::Refused: {
                // A temporary ledger tries the plan beside the open one; ledger, plan and n stay
                // as they were for the next steps.
                fault = make()->Open(c.plans.at(static_cast<std::size_t>(step.value)));
                EXPECT_EQ(fault.kind, LedgerFault::Conflict) << Words(fault);
                continue;
            }
            case Step::Claim: {
                std::optional<beacon::Claim> claim;
                // The counter rises even when nothing is left or a unit is resumed. In
                // InterruptedStartedResumes the resume takes number 2, so the next new name is
                // B-3-3.
                fault = station->ClaimNext(++n, claim);
                ASSERT_FALSE(fault) << Words(fault);
                if (step.value == kNone) {
                    EXPECT_FALSE(claim) << "claimed minor " << claim->unit.minor;
                    continue;
                }
                ASSERT_TRUE(claim) << "nothing claimed";
                EXPECT_EQ(claim->unit.minor, step.value);
                EXPECT_EQ(claim->resumed, step.resumed);
                if (step.major >= 0) {
                    EXPECT_EQ(claim->unit.major, step.major);
                }
                if (step.name != nullptr) {
                    EXPECT_EQ(claim->unit.name, step.name);
                }
                EXPECT_FALSE(claim->attemptId.empty());
                // Finish needs this very claim, so the copy is kept until the station's next
                // successful one.
                claims[step.station] = *claim;
                continue;
            }
            case Step::Ok:
                end = Ended(results::kOk);
                break;
            case Step::FailKeep:
            case Step::FailFree:
                // Both failures carry the same result and command; only keep decides whether the
                // unit stays with its station.
                end = Ended(results::kFailed, step.op == Step::FailKeep, "AT+MINOR");
                end.replies = "ERROR\r\n";
                break;
            case Step::Unverified:
                end = Ended(results::kUnverified, false, "advert");
                // keep is false, yet UnverifiedStaysWithItsStation expects the unit back at the
                // same station, so the result alone must hold it there.
                break;
            case Step::Release: {
                std::vector<UnitStatus> freed;
                // Goes through the ledger, so it works after a restart before the station has
                // claimed again. A second release in a row frees 0.
                fault = ledger->Release(step.station, freed);
                ASSERT_FALSE(fault) << Words(fault);
                EXPECT_EQ(static_cast<int>(freed.size()), step.value);
                continue;
            }
            case Step::Progress: {
                // No case expects -1, so a Progress that leaves either value unset fails the
                // checks.
                int ok = -1;
                int total = -1;
                fault = ledger->Progress(ok, total);
                ASSERT_FALSE(fault) << Words(fault);
                EXPECT_EQ(ok, step.value);
                EXPECT_EQ(total, static_cast<int>(plan->Size()));
                continue;
            }
        }
        // An ending step needs an earlier claim by the same station since the last open; without
        // one station is null, and at() throws if it never claimed.
        fault = station->Finish(claims.at(step.station), end);
        ASSERT_FALSE(fault) << Words(fault);
    }
}

}  // namespace beacon::ledgercases

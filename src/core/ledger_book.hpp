// Where each unit of the ledger stands, read from its rows: the book the
// CSV store keeps in memory, and the rule of what a row means.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "ledger_row.hpp"
#include "unit_plan.hpp"

namespace beacon {

// Where a unit stands.
enum class UnitState { Free, Claimed, Ok };

struct UnitStatus {
    UnitSpec unit;
    UnitState state = UnitState::Free;
    Text station;     // Claimed: who holds it; Ok: who wrote it
    Text since;       // Claimed: when it was claimed; Ok: when it was finished
    Text lastResult;  // the last row's result: a claim may be kept after "failed" or "unverified"
    Text address;     // Ok after a seen advertisement
    std::optional<int> rssi;
    int failedAttempts = 0;
    bool named = false;      // a claim recorded its name
    bool nameFixed = false;  // ... and it came from a units file
    // Ok: the stations that recorded the identity ok on a further module
    // (a second ok, or a refused one): every entry is one beacon too many.
    std::vector<Text> duplicates;
};

// Whether the plan would give a unit another name than the ledger recorded
// for it: a units file must keep a recorded name; a range must keep a name
// a units file gave to a free unit (it resumes a claimed unit with its name,
// and never claims an ok one; a unit freed later in the run keeps its name).
bool PlanRenames(const UnitPlan& plan, const UnitStatus& stored);

// The rows read so far, unit by unit: what the file store keeps in memory and
// what its claims are decided on. Rows are applied in file order.
class LedgerBook {
public:
    // localPc names this PC: rows written before the station column belong
    // to the station "localPc:port", so a station resumes them by its
    // default name.
    LedgerBook(const UnitPlan& plan, Text localPc);

    void Apply(const LedgerRow& row);

    // This station's unfinished unit of the plan first (the lowest in plan
    // order; resumed is set), else the lowest free one; nothing when none is
    // left. Marks nothing: the claim is the started row, applied like any other.
    std::optional<UnitSpec> Next(const Text& station, bool& resumed) const;
    const UnitPlan& Plan() const { return plan_; }
    // Units of the plan recorded ok, and all units of the plan.
    int PlanOk() const { return planOk_; }
    int PlanSize() const { return static_cast<int>(plan_.Size()); }
    // Every unit the rows name, in identity order.
    std::vector<UnitStatus> Units() const;
    // What the rows say of one unit; nothing when none names it.
    const UnitStatus* Find(const UnitKey& key) const;
    // The units a station holds.
    std::vector<UnitStatus> HeldBy(const Text& station) const;

private:
    UnitStatus& StatusOf(const LedgerRow& row);

    const UnitPlan& plan_;
    const Text localPc_;
    std::map<UnitKey, UnitStatus> units_;
    std::vector<UnitState> planState_;                           // by plan index
    std::map<Text, std::map<std::size_t, UnitKey>> heldInPlan_;  // station: plan index, unit
    int planOk_ = 0;
    // No plan unit below this one is free; moved on by Next, back by Apply.
    mutable std::size_t firstMaybeFree_ = 0;
};

}  // namespace beacon

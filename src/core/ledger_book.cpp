#include "ledger_book.hpp"

#include <algorithm>

#include "commands.hpp"
#include "module_sequence.hpp"

namespace beacon {

namespace {

// Whether a unit that failed at this command never sent its minor: the name
// command and the steps before the minor's. Anything else (the minor command,
// a later one, an interrupt) may have left the identity on the module.
bool FailedBeforeTheMinor(const Text& command)
{
    if (command == kNameKeyword) return true;
    for (const SequenceStep& step : IbeaconSequence()) {
        if (step.command == StepCommand::IbeaconMinor) return false;
        if (command == step.keyword) return true;
    }
    return false;
}

// Whether a failed row leaves its unit with its station: as its claim column
// says, or, in a row written before that column, unless it failed before the
// minor command went out.
bool KeptAfterFailure(const LedgerRow& row)
{
    if (!row.claim.empty()) return row.claim == claims::kKept;
    return !FailedBeforeTheMinor(row.command);
}

}  // namespace

bool PlanRenames(const UnitPlan& plan, const UnitStatus& stored)
{
    if (!stored.named) return false;
    if (plan.NamesFixed()) return plan.FixedNameFor(stored.unit) != stored.unit.name;
    // A range resumes a claimed unit with its name, and never claims an ok one.
    if (!stored.nameFixed || stored.state != UnitState::Free) return false;
    const std::optional<Text> name = plan.FixedNameFor(stored.unit);
    return !name || *name != stored.unit.name;
}

LedgerBook::LedgerBook(const UnitPlan& plan, Text localPc)
    : plan_(plan), localPc_(std::move(localPc)), planState_(plan.Size(), UnitState::Free)
{
}

UnitStatus& LedgerBook::StatusOf(const LedgerRow& row)
{
    const UnitKey key = KeyOf(row.uuid, row.major, row.minor);
    const auto found = units_.find(key);
    if (found != units_.end()) return found->second;
    UnitStatus& status = units_[key];
    status.unit = UnitSpec{row.name, row.uuid, row.major, row.minor};
    return status;
}

void LedgerBook::Apply(const LedgerRow& row)
{
    UnitStatus& status = StatusOf(row);
    const UnitKey key = KeyOf(status.unit);
    const std::optional<std::size_t> index = plan_.IndexOf(key);
    // Rows written before the station column: the station on that port of this PC.
    const Text station =
        row.station.empty() && row.result != results::kReleased ? localPc_ + ":" + row.port : row.station;
    const Text& result = row.result;
    if (result == results::kFailed) ++status.failedAttempts;
    // An ok unit is never handed out again, whatever follows; a further ok
    // of it is one more module with the identity.
    if (status.state == UnitState::Ok) {
        if (result == results::kOk || (result == results::kFailed && row.command == marks::kDuplicate))
            status.duplicates.push_back(station);
        return;
    }
    if (status.state == UnitState::Claimed && index) heldInPlan_[status.station].erase(*index);

    status.lastResult = result;
    if (result == results::kStarted) {
        status.unit.name = row.name;
        status.named = true;
        status.nameFixed = row.command == marks::kUnitsFile;
        status.state = UnitState::Claimed;
        status.station = station;
        status.since = row.time;
    } else if (result == results::kOk) {
        status.state = UnitState::Ok;
        status.station = station;
        status.since = row.time;
        status.address = row.address;
        status.rssi = row.rssi;
    } else if (result == results::kUnverified || (result == results::kFailed && KeptAfterFailure(row))) {
        // The module may hold the unit: it stays with the station that wrote it.
        if (status.state != UnitState::Claimed) status.since = row.time;
        status.state = UnitState::Claimed;
        status.station = station;
    } else {
        // Failed and freed, or released: free again.
        status.state = UnitState::Free;
        status.station.clear();
        status.since.clear();
    }

    if (!index) return;
    planState_[*index] = status.state;
    if (status.state == UnitState::Claimed) heldInPlan_[status.station].emplace(*index, key);
    if (status.state == UnitState::Ok) ++planOk_;
    if (status.state == UnitState::Free) firstMaybeFree_ = std::min(firstMaybeFree_, *index);
}

std::optional<UnitSpec> LedgerBook::Next(const Text& station, bool& resumed) const
{
    const auto held = heldInPlan_.find(station);
    resumed = held != heldInPlan_.end() && !held->second.empty();
    if (resumed) return units_.at(held->second.begin()->second).unit;
    while (firstMaybeFree_ < planState_.size() && planState_[firstMaybeFree_] != UnitState::Free)
        ++firstMaybeFree_;
    if (firstMaybeFree_ == planState_.size()) return std::nullopt;
    return plan_.At(firstMaybeFree_);
}

const UnitStatus* LedgerBook::Find(const UnitKey& key) const
{
    const auto found = units_.find(key);
    return found == units_.end() ? nullptr : &found->second;
}

std::vector<UnitStatus> LedgerBook::Units() const
{
    std::vector<UnitStatus> units;
    units.reserve(units_.size());
    for (const auto& entry : units_) units.push_back(entry.second);
    return units;
}

std::vector<UnitStatus> LedgerBook::HeldBy(const Text& station) const
{
    std::vector<UnitStatus> held;
    for (const auto& entry : units_) {
        if (entry.second.state == UnitState::Claimed && entry.second.station == station)
            held.push_back(entry.second);
    }
    return held;
}

}  // namespace beacon

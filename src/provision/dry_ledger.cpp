/*
 * Rehearses a run in memory. Open loads the state of the real ledger into a book of its own, and
 * claims, ends and releases then change only that book. The real ledger is asked only whether it
 * can be run and what it holds. Open or OpenToRead must come first, since the other calls use the
 * book, which they share under one mutex.
 */
#include "dry_ledger.hpp"

#include <string>

namespace beacon {

class DryLedger::Station : public StationLedger {
public:
    Station(DryLedger& ledger, StationInfo info) : ledger_(ledger), info_(std::move(info)) {}

    LedgerFault ClaimNext(int n, std::optional<Claim>& claim) override
    {
        std::lock_guard<std::mutex> lock(ledger_.mutex_);
        bool nameFixed = false;
        claim = ClaimFromBook(*ledger_.book_, info_.name, n, nameFixed);
        if (!claim) return {};
        // The count belongs to the ledger and is raised under its mutex, so two stations do not
        // get the same number.
        claim->attemptId = "dry-" + std::to_string(++ledger_.attempts_);
        // Applied to the book so that the next claim sees this unit as taken; the time stays
        // empty.
        ledger_.book_->Apply(StartedRow(*claim, nameFixed, info_, Text()));
        return {};
    }

    LedgerFault Finish(const Claim& claim, const UnitEnd& end) override
    {
        std::lock_guard<std::mutex> lock(ledger_.mutex_);
        ledger_.book_->Apply(EndedRow(claim, end, info_, Text()));
        return {};
    }

private:
    DryLedger& ledger_;
    const StationInfo info_;
};

DryLedger::DryLedger(Ledger& real, Text pc) : real_(real), pc_(std::move(pc)) {}

LedgerFault DryLedger::Open(const UnitPlan& plan)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = plan;
    book_.emplace(plan_, pc_);
    std::vector<UnitStatus> units;
    // Asked separately because opening to read need not check it: CsvLedger::OpenToRead does not.
    if (const LedgerFault fault = real_.Runnable()) return fault;
    LedgerFault fault = real_.OpenToRead();
    // A ledger not made yet holds nothing: the run would begin with it.
    if (fault.reason == LedgerFault::NoSuchLedger) return {};
    if (!fault) fault = real_.Report(ReportFilter(), units);
    if (fault) return fault;
    // Each unit as the row that put it where it stands.
    for (const UnitStatus& status : units) {
        if (plan_.IndexOf(KeyOf(status.unit)) && PlanRenames(plan_, status))
            return RenameFault(plan_, status);
        // A free unit needs no row, since only held and finished units differ from a new book.
        if (status.state == UnitState::Free) continue;
        StationInfo holder;
        holder.name = status.station;
        Claim held;
        held.unit = status.unit;
        LedgerRow row = StartedRow(held, status.nameFixed, holder, status.since);
        // A finished unit is replayed as a started row with its result replaced by ok, under the
        // station that held it. Other units that are not free stay started.
        if (status.state == UnitState::Ok) row.result = results::kOk;
        book_->Apply(row);
    }
    return {};
}

// Unlike CsvLedger, this accepts a ledger that does not exist and leaves the book empty.
LedgerFault DryLedger::OpenToRead()
{
    return Open(UnitPlan());
}

std::unique_ptr<StationLedger> DryLedger::ForStation(const StationInfo& station)
{
    return std::make_unique<Station>(*this, station);
}

LedgerFault DryLedger::Progress(int& ok, int& total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ok = book_->PlanOk();
    total = book_->PlanSize();
    return {};
}

LedgerFault DryLedger::Report(const ReportFilter& filter, std::vector<UnitStatus>& units)
{
    std::lock_guard<std::mutex> lock(mutex_);
    units.clear();
    for (UnitStatus& status : book_->Units()) {
        if (filter.Takes(status.unit)) units.push_back(std::move(status));
    }
    return {};
}

LedgerFault DryLedger::Release(const Text& station, std::vector<UnitStatus>& freed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is taken before the rows are applied, since each one changes who holds what.
    freed = book_->HeldBy(station);
    for (const UnitStatus& unit : freed) book_->Apply(ReleasedRow(unit.unit, station, pc_, Text()));
    return {};
}

}  // namespace beacon

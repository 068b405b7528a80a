// A dry run as a store of its own over any store: it reads the real store
// once, then claims and ends units in its memory alone, writing nothing.
#pragma once

#include <mutex>
#include <optional>

#include "ledger.hpp"

namespace beacon {

class DryLedger : public Ledger {
public:
    // real is read, never written; it outlives this store. pc names this PC.
    DryLedger(Ledger& real, Text pc);

    // Reads what the real store holds (a ledger not made yet reads as empty)
    // and refuses a plan that would rename a unit, as the store would.
    LedgerFault Open(const UnitPlan& plan) override;
    LedgerFault OpenToRead() override;
    std::unique_ptr<StationLedger> ForStation(const StationInfo& station) override;
    LedgerFault Progress(int& ok, int& total) override;
    LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) override;
    LedgerFault Release(const Text& station, std::vector<UnitStatus>& freed) override;

private:
    class Station;

    Ledger& real_;
    const Text pc_;
    std::mutex mutex_;  // the stations' threads take turns
    UnitPlan plan_;
    std::optional<LedgerBook> book_;
    int attempts_ = 0;
};

}  // namespace beacon

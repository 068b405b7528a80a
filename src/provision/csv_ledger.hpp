// The ledger as a CSV file that only ever grows, shared by the processes of
// one PC: every claim and every row is made under the file's lock, after
// reading what the others appended, and is on the disk before the call
// returns.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "ledger.hpp"
#include "shared_file.hpp"

namespace beacon {

// A fault of the shared file at path as a ledger fault, with what was done.
LedgerFault FileFault(const Text& path, const SharedFile::Fault& fault, LedgerFault::Step step);

class CsvLedger : public Ledger {
public:
    // How long a call waits for another process to let go of the file.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // pc names this PC: rows written before the station column belong to its
    // stations, and a release is recorded as its. interrupted ends a wait for
    // the lock.
    CsvLedger(Text path, Text pc, const std::atomic<bool>* interrupted);
    ~CsvLedger() override;

    // A missing file is an empty ledger, created with its header; a ledger on
    // a network file system is refused. A last row without its line end (an
    // append cut short by a crash or a full disk) is cut off, its bytes first
    // copied to TornCopyPath().
    LedgerFault Open(const UnitPlan& plan) override;
    // A missing file is refused (NoSuchLedger); a torn last row is left in
    // place and out of the count.
    LedgerFault OpenToRead() override;
    std::unique_ptr<StationLedger> ForStation(const StationInfo& station) override;
    LedgerFault Progress(int& ok, int& total) override;
    LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) override;
    LedgerFault Release(const Text& station, std::vector<UnitStatus>& freed) override;
    // A ledger on a network file system: its lock does not hold across PCs.
    LedgerFault Runnable() const override;

    std::vector<LedgerNotice> Notices() const override;

    // Where torn rows go: beside the ledger.
    Text TornCopyPath() const { return path_ + ".torn"; }

private:
    class Station;
    friend class Station;

    LedgerFault OpenFile(const UnitPlan& plan, bool writable);
    // Takes the lock, reads the rows appended since the last read, runs work
    // and lets go.
    LedgerFault Locked(const std::function<LedgerFault()>& work);
    // Takes the file's lock, once the path is seen to name the file still.
    LedgerFault TakeLock();
    LedgerFault ReadNewRows();
    LedgerFault CutTornTail(std::uint64_t rowStart, const Text& bytes);
    LedgerFault Append(const LedgerRow& row);
    LedgerFault Failure(const SharedFile::Fault& fault) const;
    static std::uint64_t StationKey(const Text& station);

    const Text path_;
    const Text pc_;
    const std::atomic<bool>* const interrupted_;
    std::mutex mutex_;  // one thread at a time: the threads of a process share the lock
    SharedFile file_;
    UnitPlan plan_;
    std::optional<LedgerBook> book_;
    bool writable_ = false;
    bool cutTornRow_ = false;
    std::uint64_t readTo_ = 0;
    int linesRead_ = 0;
};

}  // namespace beacon

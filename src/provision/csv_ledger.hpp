// The ledger as a CSV file that only ever grows, shared by the processes of
// one PC: every claim and every row is made under the file's lock, after
// reading what the others appended, and is on the disk before the call
// returns.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "provision_ledger.hpp"
#include "shared_file.hpp"

namespace beacon {

// Why the file at path cannot be used, naming it: "PATH: not a regular file",
// "PATH is a symbolic link to ...", or the system's reason after the path.
Text FileFaultText(const Text& path, const SharedFile::Fault& fault);

class CsvLedger : public Ledger {
public:
    // How long a call waits for another process to let go of the file.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // interrupted ends a wait for the lock.
    CsvLedger(Text path, Text localPc, const std::atomic<bool>& interrupted);
    ~CsvLedger() override;

    // A missing file is an empty ledger, created with its header; a dry run
    // reads it as empty, and a report (an empty plan) is refused. A last row without its line end (an append
    // cut short by a crash or a full disk) is cut off, its bytes first copied to TornCopyPath(); a report
    // leaves it in place and out of the count.
    LedgerFault Open(const UnitPlan& plan, bool dryRun) override;
    std::unique_ptr<StationLedger> ForStation(const StationInfo& station) override;
    LedgerFault Progress(int& ok, int& total) override;
    LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) override;
    LedgerFault Release(const Text& station, const Text& pc, std::vector<UnitStatus>& freed) override;

    std::vector<LedgerNotice> Notices() const override;

    // Where torn rows go: beside the ledger.
    Text TornCopyPath() const { return path_ + ".torn"; }

private:
    class Station;
    friend class Station;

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
    const Text localPc_;
    const std::atomic<bool>& interrupted_;
    std::mutex mutex_;  // one thread at a time: the threads of a process share the lock
    SharedFile file_;
    UnitPlan plan_;
    std::optional<LedgerBook> book_;
    bool dryRun_ = false;
    bool writable_ = false;
    bool cutTornRow_ = false;
    std::uint64_t readTo_ = 0;
    int linesRead_ = 0;
};

}  // namespace beacon

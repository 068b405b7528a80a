// The ledger as a CSV file that only ever grows: each row is appended and
// synced to disk before the call returns.
#pragma once

#include <mutex>

#include "provision_ledger.hpp"

namespace beacon {

class FileLedger : public Ledger {
public:
    FileLedger(Text path, Text uuid, int major, MinorRange range);
    ~FileLedger() override;
    FileLedger(const FileLedger&) = delete;
    FileLedger& operator=(const FileLedger&) = delete;

    // A missing file is an empty ledger; it is created on the first row.
    void ReadBack() override;
    std::optional<int> NextMinor() override;
    void Record(const LedgerRow& row) override;

    // A minor handed out but never started goes back unused.
    void Release(int minor);
    std::vector<int> CutOff() const;
    int Left() const;
    // True when the file ended in a row cut short by a crash, which was left
    // out; the next row starts on a line of its own.
    bool HadTornRow() const { return tornRow_; }

private:
    void OpenForAppend();
    void WriteAll(const Text& bytes);

    const Text path_;
    mutable std::mutex mutex_;
    MinorAllocator allocator_;
    int fd_ = -1;
    bool empty_ = true;
    bool tornRow_ = false;
    bool needsLineEnd_ = false;
};

}  // namespace beacon

// The ledger as a CSV file that only ever grows: each row is appended and
// synced to disk before the call returns.
#pragma once

#include <mutex>

#include "provision_ledger.hpp"

namespace beacon {

class FileLedger : public Ledger {
public:
    // A range of minors for one uuid and major.
    FileLedger(Text path, Text uuid, int major, MinorRange range);
    // The units of a units file.
    FileLedger(Text path, std::vector<UnitSpec> units);
    ~FileLedger() override;
    FileLedger(const FileLedger&) = delete;
    FileLedger& operator=(const FileLedger&) = delete;

    // A missing file is an empty ledger; it is created on the first row.
    void ReadBack() override;
    std::optional<int> NextMinor() override;
    std::optional<UnitSpec> NextUnit() override;
    void Record(const LedgerRow& row) override;

    void Release(const UnitSpec& unit) override;
    std::vector<UnitSpec> CutOff() const override;
    int Left() const override;
    int Total() const override { return total_; }
    // True when the file ended in a row cut short by a crash, which was left
    // out; the next row starts on a line of its own.
    bool HadTornRow() const { return tornRow_; }

private:
    void OpenForAppend();
    void WriteAll(const Text& bytes);

    const Text path_;
    mutable std::mutex mutex_;
    std::optional<MinorAllocator> range_;
    std::optional<UnitListAllocator> list_;
    Text uuid_;
    int major_ = 0;
    int total_ = 0;
    int fd_ = -1;
    bool empty_ = true;
    bool tornRow_ = false;
    bool needsLineEnd_ = false;
};

}  // namespace beacon

// A station's results that could not reach the database yet: a file of its
// own on this PC, only appended to (each row synced) until every row in it is
// written, then emptied. Rows are the ledger's CSV rows, each after the id of
// its attempt.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "ledger.hpp"
#include "shared_file.hpp"

namespace beacon {

class LedgerSpool {
public:
    struct Entry {
        Text attemptId;
        LedgerRow row;
    };

    LedgerSpool(Text path, const std::atomic<bool>* interrupted);
    const Text& Path() const { return path_; }

    // True when rows wait in the file (read from the file on first use).
    bool Pending();
    // Appends one row and syncs it; makes the folder and the file when needed.
    LedgerFault Append(const Entry& entry);
    // Hands every row to write, in order, and empties the file once all were
    // written; the first fault stops it with the file as it was. A last row
    // cut short by a crash was never acknowledged: it is left out.
    LedgerFault Drain(const std::function<LedgerFault(const Entry&)>& write);

private:
    LedgerFault OpenFile(bool create);
    LedgerFault FileFault(const SharedFile::Fault& fault, LedgerFault::Step step) const;

    const Text path_;
    const std::atomic<bool>* const interrupted_;
    SharedFile file_;
    int pending_ = -1;  // unknown until the file is first looked at
};

}  // namespace beacon

// The store the ledger option names: a PostgreSQL database or a CSV file.
// Apart from run_setup.* because it is the one function that needs the
// PostgreSQL store, which the provisioning library does not link.
#pragma once
#include <atomic>
#include <memory>

#include "ledger.hpp"

namespace beacon {

// The only place that knows which store a ledger option names. interrupted
// ends its waits. Null when this build has no such store (PostgreSQL in the
// Windows build).
std::unique_ptr<Ledger> ChooseLedger(const Text& ledger, const Text& pc,
                                     const std::atomic<bool>* interrupted);

}  // namespace beacon

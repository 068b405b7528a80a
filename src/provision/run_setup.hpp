// What a run needs before its stations start, for the terminal and the
// line's window alike: its plan, ports that are distinct devices, and the
// store the ledger option names. Faults come back in the operator's words.
#pragma once

#include <QString>
#include <atomic>
#include <memory>

#include "ledger.hpp"
#include "provision_rules.hpp"

namespace beacon {

struct BluetoothStatus;

// The units of the run: a range, or the rows of the units file. Empty when
// the plan was made, else why not.
QString MakePlan(const ProvisionOptions& options, UnitPlan& plan);

// Two names of one adapter (a link and its target) would put two stations'
// commands on one module. Empty when every port is a device of its own.
QString SamePortsFault(const ProvisionOptions& options);

// "the ledger cannot be used: ..." and "--verify-advert: ...", as both
// faces say them.
QString UnusableLedgerText(const LedgerFault& fault);
QString ScannerText(const BluetoothStatus& status);

// The store the ledger option names: a PostgreSQL database or a CSV file;
// the only place that knows which. interrupted ends its waits. Null when this
// build has no such store (PostgreSQL in the Windows build).
std::unique_ptr<Ledger> ChooseLedger(const Text& ledger, const Text& pc,
                                     const std::atomic<bool>* interrupted);

}  // namespace beacon

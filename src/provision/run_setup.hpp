// What a run needs before its stations start, for the terminal and the
// line's window alike: its plan and ports that are distinct devices (the
// store the ledger option names is ledger_choice.*). Faults come back in the
// operator's words.
#pragma once

#include <QString>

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

}  // namespace beacon

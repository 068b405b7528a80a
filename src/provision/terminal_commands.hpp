// beacon-provision's commands as the terminal runs them: what each prints and
// the exit status it ends with, over the store the program chose.
#pragma once

#include <atomic>

#include "ledger.hpp"
#include "provision_rules.hpp"

namespace beacon {

enum ExitCode { kAllOk = 0, kSomeFailed = 1, kUsage = 2, kOpenFailed = 3 };

// Provisions units (or shows the first ones with --dry-run). pc names this
// PC; interrupted is raised by the program's signals.
int ProvisionUnits(const ProvisionOptions& options, Ledger& ledger, std::atomic<bool>& interrupted,
                   const Text& pc);
// What the ledger holds; exits 1 when a unit is on more than one beacon.
int ReportLedger(const ProvisionOptions& options, Ledger& ledger);
// Frees a station's units.
int ReleaseStation(const ProvisionOptions& options, Ledger& ledger);
// The iBeacons in range, strongest first; with a ledger (or nullptr), each
// marked known (ok in the ledger), unknown, or duplicate (one identity from
// two addresses), which ends it with status 1.
int ScanBeacons(const ProvisionOptions& options, Ledger* ledger, const std::atomic<bool>& interrupted);
// The labels of the units the ledger records ok (those the options pick),
// to a PDF file or a print queue; exits 1 when one was not printed or none
// was picked.
int PrintLabels(const ProvisionOptions& options, Ledger& ledger);

}  // namespace beacon

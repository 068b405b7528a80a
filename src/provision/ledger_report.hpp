// What the report and release commands print, for either store.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "ledger.hpp"

namespace beacon {

// The units of one uuid and major, as the report counts them.
struct Batch {
    int ok = 0;
    int free = 0;
    int unverified = 0;  // of the claimed: kept after an unverified end
    int failedAttempts = 0;
    std::vector<const UnitStatus*> claimed;
    std::vector<const UnitStatus*> duplicated;  // ok on more than one module
};
// Units by uuid (lower case) and major, in that order; pointing into units.
std::map<std::pair<Text, int>, Batch> Batches(const std::vector<UnitStatus>& units);

// Per uuid and major: units ok, free, claimed (by whom, since when),
// unverified, failed attempts, and the units on more than one beacon; one
// JSON object per uuid and major with json.
void PrintReport(const std::vector<UnitStatus>& units, bool json);
// The units recorded ok on more than one module.
int DuplicatedUnits(const std::vector<UnitStatus>& units);
// The ok units as plain CSV (RFC 4180, no escapes): uuid,major,minor,name,station,time.
Text InventoryCsv(const std::vector<UnitStatus>& units);
void PrintInventory(const std::vector<UnitStatus>& units);
void PrintReleased(const Text& station, const std::vector<UnitStatus>& freed);

}  // namespace beacon

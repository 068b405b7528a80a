// What the report and release commands print, for either store.
#pragma once

#include <vector>

#include "ledger.hpp"

namespace beacon {

// Per uuid and major: units ok, free, claimed (by whom, since when),
// unverified, failed attempts, and the units on more than one beacon; one
// JSON object per uuid and major with json.
void PrintReport(const std::vector<UnitStatus>& units, bool json);
// The units recorded ok on more than one module.
int DuplicatedUnits(const std::vector<UnitStatus>& units);
// The ok units as plain CSV (RFC 4180, no escapes): uuid,major,minor,name,station,time.
void PrintInventory(const std::vector<UnitStatus>& units);
void PrintReleased(const Text& station, const std::vector<UnitStatus>& freed);

}  // namespace beacon

// The order of the module's commands when its identity is written, and the
// wait after each: written once here, walked by the window's iBeacon button
// and by the stations of beacon-provision.
#pragma once

#include <vector>

#include "text.hpp"

namespace beacon {

// What a step of the sequence writes; its argument comes from whoever walks it.
enum class StepCommand { IbeaconUuid, IbeaconMajor, IbeaconMinor, Closing, Reboot };

struct SequenceStep {
    StepCommand command;
    const char* keyword;  // "AT+IBUUID", ...: the start of the bytes, and the name in records
    int waitMs;           // after writing it, before anything else is written
    bool pumpAfter;       // the window serves its waiting events once the wait is over
};

// The iBeacon write sequence: UUID, major, minor, "AT+HOSTEN3", then the
// reboot, paced by fixed waits that never depend on the module's answers.
const std::vector<SequenceStep>& IbeaconSequence();

// One command of a unit as beacon-provision writes it: the step's keyword,
// its bytes, and the step's wait and pump point.
struct UnitStep {
    Text keyword;
    Text bytes;
    int waitMs = 0;
    bool pumpAfter = false;
};

// The name command when utf8Name is not blank (written alone, no wait), then
// the iBeacon sequence with these values, byte for byte as the window sends it.
std::vector<UnitStep> UnitSteps(const Text& utf8Name, const Text& uuid, int major, int minor);

// The sum of the fixed waits of a unit.
int UnitWaitMs(const std::vector<UnitStep>& steps);

}  // namespace beacon

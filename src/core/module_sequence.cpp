/*
 * Holds the fixed order and waits of the identity commands and fills them with one unit's values.
 * UnitSteps walks the shared table, so a change of order or wait there reaches every unit, and
 * UnitWaitMs adds up the result.
 */
#include "module_sequence.hpp"

#include "commands.hpp"

namespace beacon {

// The order also carries meaning for the ledger: FailedBeforeTheMinor walks this table to decide
// whether an older failed row, with no claim recorded, frees its unit.
const std::vector<SequenceStep>& IbeaconSequence()
{
    // The waits give the module time to take each command; the window lets
    // its events run only after these three.
    static const std::vector<SequenceStep> steps = {
        {StepCommand::IbeaconUuid, kIbeaconUuidKeyword, 1000, true},
        {StepCommand::IbeaconMajor, kIbeaconMajorKeyword, 500, false},
        {StepCommand::IbeaconMinor, kIbeaconMinorKeyword, 500, true},
        {StepCommand::Closing, kClosingKeyword, 1000, true},
        {StepCommand::Reboot, kRebootKeyword, 100, false},
    };
    return steps;
}

std::vector<UnitStep> UnitSteps(const Text& utf8Name, const Text& uuid, int major, int minor)
{
    std::vector<UnitStep> steps;
    // The name button writes its command alone and waits for nothing.
    const Text name = Trim(utf8Name);
    if (!name.empty()) steps.push_back({kNameKeyword, SetNameCommand(name), 0, false});
    for (const SequenceStep& step : IbeaconSequence()) {
        Text bytes;
        // There is no default case: a command added to the table without a case here would be
        // pushed with empty bytes.
        switch (step.command) {
            case StepCommand::IbeaconUuid:
                bytes = IbeaconUuidCommand(uuid);
                break;
            case StepCommand::IbeaconMajor:
                bytes = IbeaconMajorCommand(major);
                break;
            case StepCommand::IbeaconMinor:
                bytes = IbeaconMinorCommand(minor);
                break;
            case StepCommand::Closing:
                bytes = ClosingCommand();
                break;
            case StepCommand::Reboot:
                bytes = RebootCommand();
                break;
        }
        steps.push_back({step.keyword, bytes, step.waitMs, step.pumpAfter});
    }
    return steps;
}

// With the present table this gives 1000 + 500 + 500 + 1000 + 100 = 3100, named or not, since the
// name step waits 0.
int UnitWaitMs(const std::vector<UnitStep>& steps)
{
    int total = 0;
    for (const UnitStep& step : steps) total += step.waitMs;
    return total;
}

}  // namespace beacon

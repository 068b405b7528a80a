// One provisioning station: a serial port worked on a thread of its own,
// unit after unit, each claimed from the ledger before its first byte.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "ledger.hpp"
#include "provision_rules.hpp"
#include "run.hpp"

namespace beacon {

class AdvertScanner;
class SerialPort;

// Shared by every station of a run.
struct RunContext {
    const ProvisionOptions& options;
    RunListener& listener;
    const std::atomic<bool>& interrupted;  // the units in progress end
    RunStop& stop;
    OperatorGate* gate = nullptr;  // the operator's go, for NextMode::Enter
    // With --verify-advert: the one scanner every station asks.
    const AdvertScanner* scanner = nullptr;
    std::atomic<int> unitsStarted{0};
};

class Station {
public:
    using Clock = std::chrono::steady_clock;

    // Every method runs on the station's own thread, which runs no event
    // loop of its own: the waits below serve its events.
    // name: the station's name in the ledger.
    Station(Text port, Text name, RunContext& run, std::unique_ptr<StationLedger> ledger);
    ~Station();

    // The device a --port reaches.
    static Text DevicePathOf(const Text& port);

    // Opens the port, or says why it could not.
    OpenResult Open();
    // Works units until the plan, the count, the operator or the run's stop
    // ends it; a fault of the ledger ends it too, and is given back. A lost
    // Bluetooth scan stops the run. Tells the listener how the station ended.
    LedgerFault Work();

private:
    bool RunUntil(Clock::time_point deadline, const std::function<bool()>& done);
    UnitOutcome RunUnit(const UnitSpec& unit);
    static UnitEnd EndOf(const UnitOutcome& outcome);
    // After the reboot went out at `rebooted`: waits for the unit's
    // advertisement and finishes the outcome by what was seen.
    void VerifyAdvert(const UnitSpec& unit, Clock::time_point rebooted, UnitOutcome& outcome);
    void WaitForSilence();
    LedgerFault WorkUnits(StationEnd& end, int& failuresInARow);
    bool WaitForNext();
    bool WaitForReplug();
    bool WaitForEnter();
    Text DevicePath() const;

    const Text port_;
    const Text station_;
    RunContext& run_;
    std::unique_ptr<StationLedger> ledger_;
    std::unique_ptr<beacon::SerialPort> link_;
    Text received_;
    Clock::time_point acceptFrom_;  // chunks that began before this are dropped
    Clock::time_point lastChunk_;   // when the last chunk came in
    bool lost_ = false;
    bool keptLast_ = false;  // the last unit failed and stays with the station
};

}  // namespace beacon

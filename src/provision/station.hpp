// One provisioning station: a serial port worked on a thread of its own,
// unit after unit, each claimed from the ledger before its first byte.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "console_session.hpp"
#include "provision_ledger.hpp"
#include "provision_rules.hpp"
#include "reporter.hpp"

namespace beacon {

class AdvertScanner;
class SerialPort;
struct BluetoothStatus;

// Why the Bluetooth scan cannot run and what to do about it, in this
// program's words, then what the system said when it said something.
QString BluetoothProblem(const BluetoothStatus& status);

// How opening a port went: the serial layer's message, empty when the port is
// open, and what the operator can do about it when the system gave a reason.
struct OpenResult {
    QString message;
    QString advice;
    bool Opened() const { return message.isEmpty(); }
};

// Why a run stopped before its plan was done: the first cause given.
class RunStop {
public:
    enum class Cause { None, Signal, OutputClosed, ScanFailed, LedgerFault };

    // `interrupted` is raised by a signal, and by Stop.
    explicit RunStop(std::atomic<bool>& interrupted) : interrupted_(interrupted) {}
    // Stops the run: no further unit starts. A lost scan lets the units in
    // progress finish (their check fails on its own); every other cause ends
    // them too, as a signal does, by raising `interrupted`.
    void Stop(Cause cause);
    // None while the run goes on. A signal raises `interrupted` alone, so a
    // run interrupted before any cause was given was stopped by one.
    Cause Why() const;
    bool Stopping() const { return interrupted_ || cause_ != Cause::None; }

private:
    std::atomic<bool>& interrupted_;
    std::atomic<Cause> cause_{Cause::None};
};

// Shared by every station of a run.
struct RunContext {
    const ProvisionOptions& options;
    Reporter& reporter;
    const std::atomic<bool>& interrupted;  // the units in progress end
    RunStop& stop;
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
    // Bluetooth scan stops the run.
    LedgerFault Work();

private:
    bool RunUntil(Clock::time_point deadline, const std::function<bool()>& done);
    UnitOutcome RunUnit(const UnitSpec& unit);
    static UnitEnd EndOf(const UnitOutcome& outcome);
    // After the reboot went out at `rebooted`: waits for the unit's
    // advertisement and finishes the outcome by what was seen.
    void VerifyAdvert(const UnitSpec& unit, Clock::time_point rebooted, UnitOutcome& outcome);
    void WaitForSilence();
    // Says why a claim gives the station a unit it held already.
    void NoteResume(const Claim& claim);
    bool WaitForNext();
    bool WaitForReplug();
    bool WaitForEnter();
    Text DevicePath() const;

    const Text port_;
    const Text station_;
    RunContext& run_;
    std::unique_ptr<StationLedger> ledger_;
    std::unique_ptr<beacon::SerialPort> link_;
    OperatorInput input_;
    Text received_;
    Clock::time_point acceptFrom_;  // chunks that began before this are dropped
    Clock::time_point lastChunk_;   // when the last chunk came in
    bool lost_ = false;
    bool keptLast_ = false;  // the last unit failed and stays with the station
};

}  // namespace beacon

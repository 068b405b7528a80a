// A provisioning run as a library: its stations, each a serial port worked on
// a thread of its own, the one Bluetooth scanner they share, and the end of
// the run. It tells what happens through one listener; the terminal's lines,
// its JSON objects and a window's tiles are each one.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "label_printer.hpp"
#include "ledger.hpp"
#include "module_sequence.hpp"
#include "provision_rules.hpp"

namespace beacon {

class AdvertScannerThread;
struct BluetoothStatus;

// The translation context of the program's messages.
struct Provision {
    Q_DECLARE_TR_FUNCTIONS(Provision)
};

// How opening a port went: the serial layer's message, empty when the port is
// open, and what the operator can do about it when the system gave a reason.
struct OpenResult {
    QString message;
    QString advice;
    bool Opened() const { return message.isEmpty(); }
};

// What a unit came to.
struct UnitOutcome {
    Text port;
    Text uuid;  // as sent
    int major = 0;
    int minor = 0;
    Text name;
    Text result;        // "ok", "failed" or "unverified"
    bool kept = false;  // failed: the station keeps the unit (the module may hold it)
    Text command;       // the failing command's keyword or one of marks::
    Text replies;       // every byte the module sent during the unit
    Text reply;         // what came back to the failing command
    bool portLost = false;
    // The advertiser, when seen; unverified: every beacon that advertised the
    // identity, joined by ";", when more than one did.
    Text address;
    int rssi = 0;  // ok: the advertiser's
    double seconds = 0;
    // What became of an ok unit's label, told by the listener that prints
    // labels (LabelingListener) to those after it; the unit's result and
    // its row never depend on it.
    enum class Label { None, Printed, NotPrinted } label = Label::None;
    LabelFault labelFault;  // NotPrinted: why
    bool Ok() const { return result == "ok"; }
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

// The operator's go for the next unit (--next enter): the terminal's Enter,
// a window's button. Asked by one station at a time.
class OperatorGate {
public:
    enum class Answer { Go, Nothing, Closed };
    virtual ~OperatorGate() = default;
    // Forgets a go given before the question was asked.
    virtual void Forget() = 0;
    // Waits up to ms for the go; Closed: none will ever come.
    virtual Answer Wait(int ms) = 0;
};

// What a station waits for before its next unit.
enum class ModuleWait {
    Enter,   // the operator's go, with the next module in place
    Unplug,  // the adapter to go, as the module is taken off
    PlugIn,  // the adapter to come back with the next module
};

// Why a station ended.
enum class StationEnd {
    Done,            // the plan, the count or the run's stop
    PortLost,        // its adapter went, and nothing waits for it again
    FailuresInARow,  // units failed one after the other with nobody to swap modules
    ScanStopped,     // the Bluetooth scan it checks with stopped
    LedgerFault,     // the ledger could not take a claim or a result
};

// What the Bluetooth check heard beside the unit's own beacon.
enum class AdvertNote {
    HeldBefore,   // these addresses advertised the identity before the reboot
    MoreThanOne,  // more than one address advertised it since: the unit is unverified
};

// Told what the stations do, from their threads (several at once): a listener
// keeps itself safe. Every call but the last names the station by its port.
class RunListener {
public:
    virtual ~RunListener() = default;
    // The run's ports as each opened, before anything is sent.
    virtual void PortOpened(const Text& port, const OpenResult& result) = 0;
    // station: its name in the ledger; a claim it held already is resumed.
    virtual void UnitClaimed(const Text& port, const Text& station, const Claim& claim) = 0;
    // Step index of count, about to be written.
    virtual void CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int index,
                             int count) = 0;
    // A command's reply line as it came (without its line end).
    virtual void ReplyReceived(const Text& port, const UnitStep& step, const Text& reply) = 0;
    virtual void AdvertWaiting(const Text& port, const UnitSpec& unit) = 0;
    virtual void AdvertHeard(const Text& port, const UnitSpec& unit, AdvertNote note,
                             const std::vector<Text>& addresses) = 0;
    virtual void ScanStopped(const Text& port, const BluetoothStatus& status) = 0;
    virtual void WaitingForQuiet(const Text& port) = 0;
    // recorded: false when the ledger could not take the unit's end.
    virtual void UnitEnded(const UnitOutcome& outcome, bool recorded) = 0;
    virtual void LedgerWaiting(const Text& port, bool waiting) = 0;
    // sameModule: the last unit stays with the station; its module must come back.
    virtual void WaitingForModule(const Text& port, ModuleWait wait, bool sameModule) = 0;
    virtual void PortReopenFailed(const Text& port, const OpenResult& result) = 0;
    // failures: the units failed in a row, for FailuresInARow.
    virtual void StationEnded(const Text& port, StationEnd end, int failures) = 0;
};

// Passes every event to the next listener: the base of a listener that adds
// to some events (counts the units, prints their labels) and passes them on.
class ForwardingListener : public RunListener {
public:
    explicit ForwardingListener(RunListener& next) : next_(next) {}
    void PortOpened(const Text& port, const OpenResult& result) override;
    void UnitClaimed(const Text& port, const Text& station, const Claim& claim) override;
    void CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int index,
                     int count) override;
    void ReplyReceived(const Text& port, const UnitStep& step, const Text& reply) override;
    void AdvertWaiting(const Text& port, const UnitSpec& unit) override;
    void AdvertHeard(const Text& port, const UnitSpec& unit, AdvertNote note,
                     const std::vector<Text>& addresses) override;
    void ScanStopped(const Text& port, const BluetoothStatus& status) override;
    void WaitingForQuiet(const Text& port) override;
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override;
    void LedgerWaiting(const Text& port, bool waiting) override;
    void WaitingForModule(const Text& port, ModuleWait wait, bool sameModule) override;
    void PortReopenFailed(const Text& port, const OpenResult& result) override;
    void StationEnded(const Text& port, StationEnd end, int failures) override;

private:
    RunListener& next_;
};

// How a run went, once it ended.
struct RunSummary {
    bool allOpened = false;  // false: nothing was sent
    int ok = 0;
    int failed = 0;           // failed or unverified
    std::optional<int> left;  // units of the plan not ok; nothing when the ledger could not tell
    int total = 0;            // units of the plan
    double unitsPerMinute = 0;
    RunStop::Cause stopped = RunStop::Cause::None;
    std::optional<LedgerFault> ledgerFault;    // the first fault that stopped a station
    std::optional<LedgerFault> progressFault;  // why the units left are not known
};

// One run over an opened ledger. Made, then Run once, on any thread but the
// stations' own; Stop from any thread.
class ProvisionRun {
public:
    // interrupted: raised by the program's signals; the run raises it too
    // when it stops for a cause of its own. gate: the operator's go, for
    // NextMode::Enter. Nothing here outlives the run.
    ProvisionRun(const ProvisionOptions& options, Ledger& ledger, RunListener& listener,
                 std::atomic<bool>& interrupted, OperatorGate* gate, Text pc);
    ~ProvisionRun();

    // Each station's name in the ledger: given, or this PC's name and the port.
    static std::vector<Text> StationNames(const ProvisionOptions& options, const Text& pc);

    // With --verify-advert: starts the one scanner the stations share,
    // before anything is sent; gives why it cannot run.
    BluetoothStatus StartScanner();
    // Opens every port; when all opened, works the stations until each ends,
    // then counts what is left.
    RunSummary Run();
    void Stop(RunStop::Cause cause);

private:
    const ProvisionOptions& options_;
    Ledger& ledger_;
    RunListener& listener_;
    OperatorGate* gate_;
    const Text pc_;
    std::atomic<bool>& interrupted_;
    RunStop stop_;
    std::unique_ptr<AdvertScannerThread> scanner_;
};

}  // namespace beacon

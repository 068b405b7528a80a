/*
 * Works one station per serial port, each on its own thread, and sums up how the units went.
 * StartScanner, when the advert check is wanted, has to come before Run, which hands the scanner
 * to the stations as it starts. Run holds the stations at a gate until each open has been
 * reported, then releases them together or sends them all home. Events pass from the station
 * threads through a counting listener to the caller's, while a shared stop object carries the
 * first cause for ending from any station to the rest.
 */
#include "run.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "advert_scanner.hpp"
#include "station.hpp"

namespace beacon {

namespace {

// Passes every event on, counting the units as they end.
class CountingListener : public ForwardingListener {
public:
    explicit CountingListener(RunListener& next) : ForwardingListener(next) {}

    void UnitEnded(const UnitOutcome& outcome, bool recorded) override
    {
        // Whatever is not "ok" counts as failed, so an unverified unit does too, and so does one
        // the ledger could not record.
        ++(outcome.Ok() ? ok : failed);
        ForwardingListener::UnitEnded(outcome, recorded);
    }

    // Atomic because stations end units on several threads at once.
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
};

}  // namespace

// The forwarding calls run on the caller's thread and take no lock, so next_ must itself cope with
// several stations calling at once.
void ForwardingListener::PortOpened(const Text& port, const OpenResult& result)
{
    next_.PortOpened(port, result);
}

void ForwardingListener::UnitClaimed(const Text& port, const Text& station, const Claim& claim)
{
    next_.UnitClaimed(port, station, claim);
}

void ForwardingListener::CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int index,
                                     int count)
{
    next_.CommandSent(port, unit, step, index, count);
}

void ForwardingListener::ReplyReceived(const Text& port, const UnitStep& step, const Text& reply)
{
    next_.ReplyReceived(port, step, reply);
}

void ForwardingListener::AdvertWaiting(const Text& port, const UnitSpec& unit)
{
    next_.AdvertWaiting(port, unit);
}

void ForwardingListener::AdvertHeard(const Text& port, const UnitSpec& unit, AdvertNote note,
                                     const std::vector<Text>& addresses)
{
    next_.AdvertHeard(port, unit, note, addresses);
}

void ForwardingListener::ScanStopped(const Text& port, const BluetoothStatus& status)
{
    next_.ScanStopped(port, status);
}

void ForwardingListener::WaitingForQuiet(const Text& port)
{
    next_.WaitingForQuiet(port);
}

void ForwardingListener::UnitEnded(const UnitOutcome& outcome, bool recorded)
{
    next_.UnitEnded(outcome, recorded);
}

void ForwardingListener::LedgerWaiting(const Text& port, bool waiting)
{
    next_.LedgerWaiting(port, waiting);
}

void ForwardingListener::WaitingForModule(const Text& port, ModuleWait wait, bool sameModule)
{
    next_.WaitingForModule(port, wait, sameModule);
}

void ForwardingListener::PortReopenFailed(const Text& port, const OpenResult& result)
{
    next_.PortReopenFailed(port, result);
}

void ForwardingListener::StationEnded(const Text& port, StationEnd end, int failures)
{
    next_.StationEnded(port, end, failures);
}

void RunStop::Stop(Cause cause)
{
    // The exchange succeeds only while no cause is set, so the first one stays: ScanFailed
    // followed by LedgerFault still reads ScanFailed, though the second call raises interrupted_.
    Cause none = Cause::None;
    // After a signal the cause is that signal.
    if (!interrupted_) cause_.compare_exchange_strong(none, cause);
    // Raised after the cause is stored; the other way round, the check above would drop the cause
    // and Why would report a signal. A failed scan leaves the flag down, yet Stopping() turns true
    // through cause_.
    if (cause != Cause::ScanFailed) interrupted_ = true;
}

RunStop::Cause RunStop::Why() const
{
    // Read once, so that the value tested is the value returned even if another thread sets a
    // cause in between.
    const Cause cause = cause_;
    return cause == Cause::None && interrupted_ ? Cause::Signal : cause;
}

ProvisionRun::ProvisionRun(const ProvisionOptions& options, Ledger& ledger, RunListener& listener,
                           std::atomic<bool>& interrupted, OperatorGate* gate, Text pc)
    : options_(options),
      ledger_(ledger),
      listener_(listener),
      gate_(gate),
      pc_(std::move(pc)),
      interrupted_(interrupted),
      stop_(interrupted)
{
}

// Defined here because the header only forward-declares AdvertScannerThread, and unique_ptr needs
// the complete type to delete it.
ProvisionRun::~ProvisionRun() = default;

std::vector<Text> ProvisionRun::StationNames(const ProvisionOptions& options, const Text& pc)
{
    // Given names are used as they stand; otherwise pc "bench" with port "ttyUSB0" gives
    // "bench:ttyUSB0". Names and ports are paired by index in Run, so there must be a port for
    // each name.
    if (!options.stations.empty()) return options.stations;
    std::vector<Text> names;
    for (const Text& port : options.ports) names.push_back(pc + ":" + port);
    return names;
}

BluetoothStatus ProvisionRun::StartScanner()
{
    if (!options_.verifyAdvertSeconds) return {};
    scanner_ = std::make_unique<AdvertScannerThread>();
    const BluetoothStatus status = scanner_->Start();
    // A scanner that did not start is dropped, so a later Run would pass the stations none and
    // they would skip the advert check.
    if (!status.Ok()) scanner_.reset();
    return status;
}

void ProvisionRun::Stop(RunStop::Cause cause)
{
    stop_.Stop(cause);
}

RunSummary ProvisionRun::Run()
{
    const std::vector<Text> names = StationNames(options_, pc_);
    CountingListener counting(listener_);
    RunContext run{options_, counting, interrupted_, stop_, gate_};
    if (scanner_) run.scanner = &scanner_->Scanner();
    // Every station opens its port first; units start only once all are open.
    struct OpenGate {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<OpenResult>> results;
        std::optional<bool> go;
    } gate;
    // Sized before any thread starts: each station then fills its own slot and the vector never
    // reallocates under them.
    gate.results.resize(names.size());
    std::mutex faultMutex;
    RunSummary summary;
    std::vector<std::thread> threads;
    const auto started = Station::Clock::now();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A plain thread: its first event loop gives it Qt's event dispatcher.
        threads.emplace_back([&, i] {
            StationInfo info;
            info.name = names[i];
            info.defaultName = options_.stations.empty();
            info.port = options_.ports[i];
            info.pc = pc_;
            info.interrupted = &interrupted_;
            info.waiting = [&counting, port = options_.ports[i]](bool waiting) {
                counting.LedgerWaiting(port, waiting);
            };
            // Built, used and destroyed on this thread, since the Qt objects a station makes
            // belong to the thread that creates them.
            Station station(options_.ports[i], names[i], run, ledger_.ForStation(info));
            const OpenResult result = station.Open();
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.results[i] = result;
            // The main thread and the waiting stations share this condition variable, so waking
            // just one could wake a station and leave the main thread asleep.
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.go.has_value(); });
            // Leaving here destroys the station, which closes its port with nothing sent.
            if (!*gate.go) return;
            // Released before the work starts; held any longer, it would keep the other stations
            // at the gate until this one had finished.
            lock.unlock();
            if (const LedgerFault fault = station.Work()) {
                // Without its record no further unit may start, on any station.
                std::lock_guard<std::mutex> faultLock(faultMutex);
                if (!summary.ledgerFault) summary.ledgerFault = fault;
                stop_.Stop(RunStop::Cause::LedgerFault);
            }
        });
    }
    bool allOpened = true;
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        // Waits for every port even after one has failed, so each result is reported, in the order
        // of the options and not in the order of opening.
        for (std::size_t i = 0; i < gate.results.size(); ++i) {
            gate.changed.wait(lock, [&] { return gate.results[i].has_value(); });
            counting.PortOpened(options_.ports[i], *gate.results[i]);
            allOpened = allOpened && gate.results[i]->Opened();
        }
        gate.go = allOpened;
        gate.changed.notify_all();
    }
    // The threads use this function's locals by reference, so none may outlive it. Joining also
    // makes ledgerFault readable below without faultMutex.
    for (std::thread& thread : threads) thread.join();
    summary.allOpened = allOpened;
    if (!allOpened) return summary;
    summary.stopped = stop_.Why();
    summary.ok = counting.ok;
    summary.failed = counting.failed;
    // The clock started before the ports were opened, so that time counts too: 27 ok and 3 failed
    // in 15 minutes give 2.0 units per minute.
    const double minutes = std::chrono::duration<double>(Station::Clock::now() - started).count() / 60.0;
    summary.unitsPerMinute = minutes > 0 ? (summary.ok + summary.failed) / minutes : 0.0;
    // The units left are the ledger's to tell; a ledger that cannot does not guess.
    int ok = 0;
    const LedgerFault fault = ledger_.Progress(ok, summary.total);
    if (fault) {
        summary.progressFault = fault;
    } else {
        // Uses the ledger's ok count, not summary.ok, which covers this run alone: with 100 in the
        // plan and 97 ok in the ledger, 3 are left.
        summary.left = summary.total - ok;
    }
    return summary;
}

}  // namespace beacon

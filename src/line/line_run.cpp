/*
 * Carries out a run on a worker thread and reports it to a window through Qt signals. Start
 * launches Work, which makes the plan, opens the ledger, starts the scanner and then stays in
 * ProvisionRun until the run ends, while a listener turns its callbacks into events. The window
 * steers through ButtonGate and Stop, which share mutex-guarded state with the worker. A run that
 * cannot begin emits Failed and then Finished with an empty summary.
 */
#include "line_run.hpp"

#include <chrono>

#include "advert_scanner.hpp"
#include "labeling.hpp"
#include "ledger_choice.hpp"
#include "run_setup.hpp"

namespace beacon {

namespace {

// The run's listener: each call becomes an event, queued to the window's thread.
class EventListener : public RunListener {
public:
    explicit EventListener(LineRun& run) : run_(run) {}

    void PortOpened(const Text& port, const OpenResult& result) override
    {
        StationEvent event = Make(StationEvent::Opened, port);
        event.message = result.message;
        if (!result.advice.isEmpty()) event.message += QLatin1Char('\n') + result.advice;
        Send(event);
    }
    void UnitClaimed(const Text& port, const Text&, const Claim& claim) override
    {
        StationEvent event = Make(StationEvent::Claimed, port);
        event.minor = claim.unit.minor;
        event.name = claim.unit.name;
        event.resumed = claim.resumed;
        Send(event);
    }
    void CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int index,
                     int count) override
    {
        StationEvent event = Make(StationEvent::Step, port);
        event.minor = unit.minor;
        event.command = step.keyword;
        event.index = index;
        event.count = count;
        Send(event);
    }
    // The empty overrides are callbacks that raise no event for the window.
    void ReplyReceived(const Text&, const UnitStep&, const Text&) override {}
    void AdvertWaiting(const Text& port, const UnitSpec& unit) override
    {
        StationEvent event = Make(StationEvent::Listening, port);
        event.minor = unit.minor;
        Send(event);
    }
    void AdvertHeard(const Text&, const UnitSpec&, AdvertNote, const std::vector<Text>&) override {}
    void ScanStopped(const Text&, const BluetoothStatus&) override {}
    void WaitingForQuiet(const Text&) override {}
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override
    {
        StationEvent event = Make(StationEvent::Ended, outcome.port);
        event.outcome = outcome;
        event.recorded = recorded;
        Send(event);
    }
    void LedgerWaiting(const Text& port, bool waiting) override
    {
        StationEvent event = Make(StationEvent::LedgerWaiting, port);
        event.waiting = waiting;
        Send(event);
    }
    void WaitingForModule(const Text& port, ModuleWait wait, bool sameModule) override
    {
        StationEvent event = Make(StationEvent::Waiting, port);
        event.wait = wait;
        event.sameModule = sameModule;
        Send(event);
    }
    void PortReopenFailed(const Text& port, const OpenResult& result) override
    {
        StationEvent event = Make(StationEvent::ReopenFailed, port);
        event.message = result.message;
        Send(event);
    }
    void StationEnded(const Text& port, StationEnd end, int failures) override
    {
        StationEvent event = Make(StationEvent::Stopped, port);
        event.end = end;
        event.failures = failures;
        Send(event);
    }

private:
    // Sets only what the events have in common; fields that a kind does not use keep their
    // defaults.
    static StationEvent Make(StationEvent::Kind kind, const Text& port)
    {
        StationEvent event;
        event.kind = kind;
        event.port = port;
        return event;
    }
    // A queued signal: delivered in order on the window's thread.
    void Send(const StationEvent& event) { emit run_.Event(event); }

    // Must outlive the listener: that lives on Work's stack, and the LineRun destructor joins the
    // thread first.
    LineRun& run_;
};

}  // namespace

// The press is remembered until a Wait takes it, so one made before anybody waits is not lost, and
// several before that count as one.
void ButtonGate::Go()
{
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    changed_.notify_all();
}

// Nothing here opens the gate again: each later Wait answers Closed at once.
void ButtonGate::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

// Drops a press that no Wait has taken yet; a closed gate stays closed.
void ButtonGate::Forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = false;
}

OperatorGate::Answer ButtonGate::Wait(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping and after each wake-up, so an earlier press returns
    // at once and a spurious wake-up does not end the wait.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return go_ || closed_; });
    // Closing wins over a press that is also pending.
    if (closed_) return Answer::Closed;
    if (!go_) return Answer::Nothing;
    // Taking the press lets one waiter through; another woken by the same press finds the flag
    // down and waits on.
    go_ = false;
    return Answer::Go;
}

LineRun::LineRun(ProvisionOptions options, Text pc, QObject* parent)
    : QObject(parent), options_(std::move(options)), pc_(std::move(pc))
{
    // Queued signals copy their arguments between threads, which needs these types registered.
    qRegisterMetaType<StationEvent>();
    qRegisterMetaType<RunSummary>();
}

LineRun::~LineRun()
{
    // Destroying a std::thread that is still joinable would end the program.
    StopAndWait();
}

void LineRun::Start()
{
    // The thread stays joinable after Work returns, so a second Start does nothing until
    // StopAndWait has joined it.
    if (thread_.joinable()) return;
    // Set before the thread exists, so that a run failing at once cannot have its false
    // overwritten.
    running_ = true;
    thread_ = std::thread([this] { Work(); });
}

void LineRun::Stop()
{
    // The flag goes up before run_ is looked at, and Work publishes run_ before it looks at the
    // flag. Whichever comes first, the stop reaches the run.
    interrupted_ = true;
    gate_.Close();
    std::lock_guard<std::mutex> lock(runMutex_);
    if (run_ != nullptr) run_->Stop(RunStop::Cause::Signal);
}

void LineRun::StopAndWait()
{
    // Must not be called on the worker thread, which cannot join itself.
    Stop();
    if (thread_.joinable()) thread_.join();
}

void LineRun::Work()
{
    const auto fail = [this](const QString& why) {
        emit Failed(why);
        emit Finished(RunSummary());
        running_ = false;
    };
    UnitPlan plan;
    QString why = SamePortsFault(options_);
    if (why.isEmpty()) why = MakePlan(options_, plan);
    if (!why.isEmpty()) return fail(why);
    const std::unique_ptr<Ledger> ledger = ChooseLedger(options_.ledger, pc_, &interrupted_);
    if (const LedgerFault fault = ledger->Open(plan)) {
        return fail(UnusableLedgerText(fault));
    }
    int ok = 0;
    int total = 0;
    // Progress fills ok first, while Planned takes the total first. A fault here only leaves
    // Planned unsent, and the run goes on.
    if (!ledger->Progress(ok, total)) emit Planned(total, ok);
    EventListener events(*this);
    // With a label printer, each ok unit's label is printed before the window hears of it.
    std::unique_ptr<LabelPrinter> printer;
    // Declared after the printer and the events it refers to, so it is destroyed before them.
    std::unique_ptr<LabelingListener> labeling;
    if (!options_.labelPrinter.empty()) {
        printer = MakeLabelPrinter(options_);
        labeling = std::make_unique<LabelingListener>(events, *printer);
    }
    RunListener& listener = labeling ? static_cast<RunListener&>(*labeling) : events;
    ProvisionRun run(options_, *ledger, listener, interrupted_, &gate_, pc_);
    const BluetoothStatus status = run.StartScanner();
    if (!status.Ok()) return fail(ScannerText(status));
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        run_ = &run;
        // A stop asked for before the run existed.
        if (interrupted_) run.Stop(RunStop::Cause::Signal);
    }
    const RunSummary summary = run.Run();
    {
        // Cleared under the lock while the run still exists, so Stop never calls a run that has
        // been destroyed.
        std::lock_guard<std::mutex> lock(runMutex_);
        run_ = nullptr;
    }
    running_ = false;
    emit Finished(summary);
}

}  // namespace beacon

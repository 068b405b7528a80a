#include "station.hpp"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "advert_scanner.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "device_path.hpp"
#include "open_failure.hpp"
#include "serial_port.hpp"

namespace beacon {

namespace {

// Added to every wait of the sequence, so that a late hand-over of one command
// to the writer thread never brings two commands closer than the window's waits.
constexpr auto kWaitMargin = std::chrono::milliseconds(10);
// A station stops after this many failed units in a row when nobody swaps
// modules by hand: a fixture that keeps failing would otherwise loop forever.
constexpr int kFailuresInARow = 3;
constexpr auto kPollStep = std::chrono::milliseconds(50);

// What the operator can do about a failed open, in this program's words.
QString OpenAdvice(const OpenFailure& failure)
{
    return OpenFailureAdvice(
        failure,
        {Provision::tr(
             "no permission to use the port: install this tool's package and plug the USB device in "
             "again, or add the user to the group dialout (sudo adduser USER dialout) and log in again"),
         Provision::tr("the port is held by another program; close that program first"),
         Provision::tr("the port is held by another program (%1); close that program first"),
         Provision::tr("there is no device behind the port; it may have been unplugged: plug the "
                       "USB device in and start again")});
}

// The advertisers' addresses.
std::vector<Text> Addresses(const std::vector<AdvertSighting>& sightings)
{
    std::vector<Text> addresses;
    for (const AdvertSighting& sighting : sightings) addresses.push_back(sighting.address);
    return addresses;
}

}  // namespace

Station::Station(Text port, Text name, RunContext& run, std::unique_ptr<StationLedger> ledger)
    : port_(std::move(port)), station_(std::move(name)), run_(run), ledger_(std::move(ledger))
{
}

Station::~Station()
{
    if (link_) link_->Close();
}

Text Station::DevicePathOf(const Text& port)
{
    return PortDevicePath(FromUtf8(port)).toStdString();
}

Text Station::DevicePath() const
{
    return DevicePathOf(port_);
}

OpenResult Station::Open()
{
    if (!link_) {
        link_ = std::make_unique<beacon::SerialPort>();
        QObject::connect(link_.get(), &SerialPort::Received, [this](const QByteArray& chunk) {
            lastChunk_ = Clock::now();
            // Bytes that began arriving before the command went out answer
            // something else.
            if (link_->ChunkArrival() >= acceptFrom_) received_.append(chunk.constData(), chunk.size());
        });
        QObject::connect(link_.get(), &SerialPort::HungUp, [this] { lost_ = true; });
    }
    lost_ = false;
    // A device path is opened as it stands; a bare name in the device folder.
    if (const std::optional<OpenFailure> failure = link_->Open(FromUtf8(DevicePath())))
        return {failure->message, OpenAdvice(*failure)};
    return {};
}

bool Station::RunUntil(Clock::time_point deadline, const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (done()) return true;
        if (run_.interrupted) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        timer.start(static_cast<int>(std::min<std::chrono::milliseconds>(left, kPollStep).count()));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

UnitOutcome Station::RunUnit(const UnitSpec& unit)
{
    const ProvisionOptions& options = run_.options;
    UnitOutcome outcome;
    outcome.port = port_;
    outcome.uuid = unit.uuid;
    outcome.major = unit.major;
    outcome.minor = unit.minor;
    outcome.name = unit.name;
    // Once the minor command has gone out, the module may hold the whole
    // identity, unless it answered that command with something else.
    bool minorSent = false;
    const auto start = Clock::now();
    const auto finish = [&](const Text& result, const Text& command) {
        outcome.result = result;
        outcome.command = command;
        outcome.kept = result != results::kOk && minorSent;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome;
    };
    const auto failed = [&](const Text& command) { return finish(results::kFailed, command); };
    const std::vector<UnitStep> steps = UnitSteps(unit.name, unit.uuid, unit.major, unit.minor);
    Clock::time_point rebooted;
    for (const UnitStep& step : steps) {
        run_.listener.CommandSent(port_, unit, step, static_cast<int>(&step - steps.data()),
                                  static_cast<int>(steps.size()));
        if (run_.interrupted) return failed(marks::kInterrupted);
        // Whatever came before this command answers none of it.
        RunUntil(Clock::now(), [] { return false; });
        received_.clear();
        acceptFrom_ = Clock::now();
        // When the reboot (the last command) went out: taken before the write,
        // as the module may take the command before Write returns.
        rebooted = acceptFrom_;
        // Never a part of a command: what does not fit one write is not sent.
        if (lost_ || !link_->Write(QByteArray::fromStdString(step.bytes))) {
            outcome.portLost = true;
            return failed(step.keyword);
        }
        const auto written = Clock::now();
        const bool minorCommand = step.keyword == kIbeaconMinorKeyword;
        minorSent = minorSent || minorCommand;
        // Only a whole line within the time counts as the reply; an empty
        // expectation turns off the check of its text, not the reply.
        const bool line = RunUntil(written + std::chrono::milliseconds(options.replyTimeoutMs),
                                   [&] { return HasWholeLine(received_) || lost_; });
        outcome.replies += received_;
        if (run_.interrupted && !line) return failed(marks::kInterrupted);
        if (!line || lost_ || !ReplyMatches(FirstReplyLine(received_), options.expect)) {
            // A module that answered the minor command with another line did not take it.
            if (minorCommand && line && !lost_) minorSent = false;
            outcome.reply = received_;
            outcome.portLost = lost_;
            return failed(step.keyword);
        }
        run_.listener.ReplyReceived(port_, step, FirstReplyLine(received_));
        received_.clear();
        RunUntil(written + std::chrono::milliseconds(step.waitMs) + kWaitMargin, [] { return false; });
        outcome.replies += received_;
        // Once the reboot is written and answered, the unit is complete.
        if (run_.interrupted && &step != &steps.back()) return failed(marks::kInterrupted);
    }
    finish(results::kOk, Text());
    if (run_.scanner != nullptr) VerifyAdvert(unit, rebooted, outcome);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

void Station::VerifyAdvert(const UnitSpec& unit, Clock::time_point rebooted, UnitOutcome& outcome)
{
    run_.listener.AdvertWaiting(port_, unit);
    // Only what is heard after the reboot went out, from an address that was
    // not advertising the identity before it: the service's memory of the
    // module's old identity never counts, nor another beacon that held the
    // new one already.
    const auto deadline = rebooted + std::chrono::seconds(*run_.options.verifyAdvertSeconds);
    const AdvertWait wait = run_.scanner->WaitFor({IbeaconUuidKey(unit.uuid), unit.major, unit.minor},
                                                  rebooted, deadline, run_.interrupted);
    if (!wait.heldBefore.empty())
        run_.listener.AdvertHeard(port_, unit, AdvertNote::HeldBefore, Addresses(wait.heldBefore));
    // The module took the whole identity: whatever happens now, it stays with this station.
    outcome.kept = true;
    switch (wait.outcome) {
        case AdvertWait::Seen: {
            if (wait.sightings.size() > 1) {
                // Which of them is this module cannot be told: the row names them all.
                std::vector<AdvertSighting> all = wait.sightings;
                std::sort(all.begin(), all.end(), [](const AdvertSighting& a, const AdvertSighting& b) {
                    return a.address < b.address;
                });
                outcome.result = results::kUnverified;
                outcome.command = marks::kAdvert;
                for (const Text& address : Addresses(all))
                    outcome.address += (outcome.address.empty() ? "" : ";") + address;
                run_.listener.AdvertHeard(port_, unit, AdvertNote::MoreThanOne, Addresses(all));
                return;
            }
            const AdvertSighting& seen = wait.sightings.front();
            outcome.address = seen.address;
            outcome.rssi = seen.rssi;
            return;
        }
        case AdvertWait::TimedOut:
            outcome.result = results::kUnverified;
            outcome.command = marks::kAdvert;
            return;
        case AdvertWait::Interrupted:
            outcome.result = results::kFailed;
            outcome.command = marks::kInterrupted;
            return;
        case AdvertWait::Failed:
            outcome.result = results::kUnverified;
            outcome.command = marks::kAdvert;
            run_.stop.Stop(RunStop::Cause::ScanFailed);
            run_.listener.ScanStopped(port_, wait.failure);
            return;
    }
}

void Station::WaitForSilence()
{
    // A late reply of the failed unit must not answer the next unit's first
    // command: the line must be quiet for as long as a reply may take,
    // counted from the last byte, and from now when that came earlier. A
    // reply later than that after the failed command is not told apart.
    const auto quiet = std::chrono::milliseconds(run_.options.replyTimeoutMs);
    const auto failedAt = Clock::now();
    run_.listener.WaitingForQuiet(port_);
    RunUntil(Clock::time_point::max(),
             [&] { return lost_ || Clock::now() - std::max(lastChunk_, failedAt) >= quiet; });
}

UnitEnd Station::EndOf(const UnitOutcome& outcome)
{
    UnitEnd end;
    end.result = outcome.result;
    end.keep = outcome.kept;
    end.command = outcome.command;
    end.replies = outcome.replies;
    end.address = outcome.address;
    if (outcome.Ok() && !outcome.address.empty()) end.rssi = outcome.rssi;
    return end;
}

LedgerFault Station::Work()
{
    StationEnd end = StationEnd::Done;
    int failuresInARow = 0;
    const LedgerFault fault = WorkUnits(end, failuresInARow);
    if (fault) end = StationEnd::LedgerFault;
    if (end == StationEnd::Done && run_.stop.Why() == RunStop::Cause::ScanFailed)
        end = StationEnd::ScanStopped;
    run_.listener.StationEnded(port_, end, failuresInARow);
    return fault;
}

LedgerFault Station::WorkUnits(StationEnd& end, int& failuresInARow)
{
    const ProvisionOptions& options = run_.options;
    while (!run_.stop.Stopping()) {
        const int n = ++run_.unitsStarted;
        if (options.count && n > *options.count) break;
        std::optional<Claim> claim;
        if (LedgerFault fault = ledger_->ClaimNext(n, claim)) {
            if (fault.kind == LedgerFault::Interrupted) break;
            return fault;
        }
        if (!claim) break;
        run_.listener.UnitClaimed(port_, station_, *claim);
        UnitOutcome outcome = RunUnit(claim->unit);
        const LedgerFault recorded = ledger_->Finish(*claim, EndOf(outcome));
        if (recorded.kind == LedgerFault::Duplicate) {
            // Recorded, as one module too many: the unit failed for this module.
            outcome.result = results::kFailed;
            outcome.command = marks::kDuplicate;
            outcome.kept = true;
        }
        // A unit not in the ledger: the listener says what the module holds.
        run_.listener.UnitEnded(outcome, !recorded || recorded.kind == LedgerFault::Duplicate);
        if (recorded) return recorded;
        keptLast_ = !outcome.Ok() && outcome.kept;
        failuresInARow = outcome.Ok() ? 0 : failuresInARow + 1;
        if (!outcome.Ok() && !run_.interrupted) WaitForSilence();

        if (run_.stop.Stopping()) break;
        if (options.count && run_.unitsStarted.load() >= *options.count) break;
        if (lost_) {
            link_->Close();
            if (options.next != NextMode::Replug) {
                end = StationEnd::PortLost;
                break;
            }
        }
        if (options.next == NextMode::None && failuresInARow >= kFailuresInARow) {
            end = StationEnd::FailuresInARow;
            break;
        }
        if (!WaitForNext()) break;
    }
    return {};
}

bool Station::WaitForNext()
{
    switch (run_.options.next) {
        case NextMode::None:
            return true;
        case NextMode::Enter:
            return WaitForEnter();
        case NextMode::Replug:
            return WaitForReplug();
    }
    return false;
}

bool Station::WaitForEnter()
{
    // A kept unit goes to the module that may hold it, never to another.
    run_.listener.WaitingForModule(port_, ModuleWait::Enter, keptLast_);
    if (run_.gate == nullptr) return false;
    run_.gate->Forget();
    for (;;) {
        if (run_.stop.Stopping()) return false;
        const OperatorGate::Answer answer = run_.gate->Wait(static_cast<int>(kPollStep.count()));
        // Events of the link (a hang-up) are served while waiting.
        RunUntil(Clock::now(), [] { return false; });
        if (answer == OperatorGate::Answer::Closed) return false;  // no operator left
        if (answer == OperatorGate::Answer::Nothing) continue;
        if (lost_ || !link_->IsOpen()) {
            link_->Close();
            const OpenResult result = Open();
            if (!result.Opened()) {
                run_.listener.PortReopenFailed(port_, result);
                continue;
            }
        }
        return true;
    }
}

bool Station::WaitForReplug()
{
    const QString path = QString::fromStdString(DevicePath());
    run_.listener.WaitingForModule(port_, ModuleWait::Unplug, keptLast_);
    // Hang-ups of the old port are served while waiting. A port already lost
    // has been unplugged: what is there now is the next board.
    while (!lost_ && link_->IsOpen() && PortDevicePresent(path)) {
        if (!RunUntil(Clock::now() + kPollStep * 2, [] { return false; }) && run_.stop.Stopping())
            return false;
    }
    link_->Close();
    run_.listener.WaitingForModule(port_, ModuleWait::PlugIn, keptLast_);
    for (;;) {
        while (!PortDevicePresent(path)) {
            if (!RunUntil(Clock::now() + kPollStep * 2, [] { return false; }) && run_.stop.Stopping())
                return false;
        }
        // The device node may appear a moment before it can be opened.
        RunUntil(Clock::now() + kPollStep * 4, [] { return false; });
        if (run_.stop.Stopping()) return false;
        if (Open().Opened()) return true;
    }
}

}  // namespace beacon

#include "station.hpp"

#include <QEventLoop>
#include <QFileInfo>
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

// The advertisers' addresses, joined by `separator`.
QString Addresses(const std::vector<AdvertSighting>& sightings, const QString& separator)
{
    QStringList addresses;
    for (const AdvertSighting& sighting : sightings) addresses << FromUtf8(sighting.address);
    return addresses.join(separator);
}

}  // namespace

QString BluetoothProblem(const BluetoothStatus& status)
{
    QString reason;
    switch (status.fault) {
        case BluetoothFault::NoService:
            reason = Provision::tr("the Bluetooth service is not running (systemctl start bluetooth)");
            break;
        case BluetoothFault::NoPermission:
            reason = Provision::tr("this user may not use the Bluetooth service");
            break;
        case BluetoothFault::NoAdapter:
            reason = Provision::tr("there is no Bluetooth adapter");
            break;
        case BluetoothFault::PoweredOff:
            reason = Provision::tr(
                "the Bluetooth adapter is switched off (bluetoothctl power on; if blocked, rfkill unblock "
                "bluetooth)");
            break;
        case BluetoothFault::ScanFailed:
        case BluetoothFault::Stopped:
        case BluetoothFault::None:
            reason = Provision::tr("the Bluetooth scan cannot run");
            break;
    }
    return status.detail.isEmpty() ? reason : reason + QStringLiteral(": ") + status.detail;
}

void RunStop::Stop(Cause cause)
{
    Cause none = Cause::None;
    // After a signal the cause is that signal.
    if (!interrupted_) cause_.compare_exchange_strong(none, cause);
    if (cause != Cause::ScanFailed) interrupted_ = true;
}

RunStop::Cause RunStop::Why() const
{
    const Cause cause = cause_;
    return cause == Cause::None && interrupted_ ? Cause::Signal : cause;
}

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
        run_.reporter.Status(port_, Provision::tr("minor %1 %2").arg(unit.minor).arg(FromUtf8(step.keyword)));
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
    run_.reporter.Status(port_, Provision::tr("minor %1 waiting for its advertisement").arg(unit.minor));
    // Only what is heard after the reboot went out, from an address that was
    // not advertising the identity before it: the service's memory of the
    // module's old identity never counts, nor another beacon that held the
    // new one already.
    const auto deadline = rebooted + std::chrono::seconds(*run_.options.verifyAdvertSeconds);
    const AdvertWait wait = run_.scanner->WaitFor({IbeaconUuidKey(unit.uuid), unit.major, unit.minor},
                                                  rebooted, deadline, run_.interrupted);
    if (!wait.heldBefore.empty()) {
        run_.reporter.Note(Provision::tr("minor %1 is also advertised by %2, which did so before the reboot: "
                                         "another beacon holds this identity already, or this module did")
                               .arg(unit.minor)
                               .arg(Addresses(wait.heldBefore, QStringLiteral(", "))));
    }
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
                outcome.address = Addresses(all, QStringLiteral(";")).toStdString();
                run_.reporter.Note(Provision::tr("minor %1 is advertised by more than one beacon since the "
                                                 "reboot: %2")
                                       .arg(unit.minor)
                                       .arg(Addresses(all, QStringLiteral(", "))));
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
            // A failed scan has only the system's words to add.
            const QString why = wait.failure.fault == BluetoothFault::ScanFailed
                                    ? wait.failure.detail
                                    : BluetoothProblem(wait.failure);
            run_.reporter.Note(
                why.isEmpty()
                    ? Provision::tr("%1: the Bluetooth scan stopped; this station stops").arg(FromUtf8(port_))
                    : Provision::tr("%1: the Bluetooth scan stopped: %2; this station stops")
                          .arg(FromUtf8(port_), why));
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
    run_.reporter.Status(port_, Provision::tr("waiting for the line to be quiet"));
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
    const ProvisionOptions& options = run_.options;
    int failuresInARow = 0;
    while (!run_.stop.Stopping()) {
        const int n = ++run_.unitsStarted;
        if (options.count && n > *options.count) break;
        std::optional<Claim> claim;
        if (LedgerFault fault = ledger_->ClaimNext(n, claim)) {
            if (fault.kind == LedgerFault::Interrupted) break;
            return fault;
        }
        if (!claim) break;
        if (claim->resumed) NoteResume(*claim);
        UnitOutcome outcome = RunUnit(claim->unit);
        const LedgerFault recorded = ledger_->Finish(*claim, EndOf(outcome));
        if (recorded.kind == LedgerFault::Duplicate) {
            // Recorded, as one module too many: the unit failed for this module.
            outcome.result = results::kFailed;
            outcome.command = marks::kDuplicate;
            outcome.kept = true;
        }
        run_.reporter.Unit(outcome);
        if (recorded) {
            // The unit is not in the ledger: say what the module holds.
            if (recorded.kind != LedgerFault::Duplicate) {
                run_.reporter.Note(
                    Provision::tr("Not recorded in the ledger: %1").arg(Reporter::UnitLine(outcome)));
            }
            return recorded;
        }
        keptLast_ = !outcome.Ok() && outcome.kept;
        failuresInARow = outcome.Ok() ? 0 : failuresInARow + 1;
        if (!outcome.Ok() && !run_.interrupted) WaitForSilence();

        if (run_.stop.Stopping()) break;
        if (options.count && run_.unitsStarted.load() >= *options.count) break;
        if (lost_) {
            link_->Close();
            if (options.next != NextMode::Replug) {
                run_.reporter.Note(
                    Provision::tr("%1: the port was lost; this station stops").arg(FromUtf8(port_)));
                break;
            }
        }
        if (options.next == NextMode::None && failuresInARow >= kFailuresInARow) {
            run_.reporter.Note(Provision::tr("%1: %2 units in a row failed; this station stops")
                                   .arg(FromUtf8(port_))
                                   .arg(failuresInARow));
            break;
        }
        if (!WaitForNext()) break;
    }
    run_.reporter.Status(port_, Provision::tr("done"));
    return {};
}

void Station::NoteResume(const Claim& claim)
{
    const UnitSpec& unit = claim.unit;
    if (claim.lastResult == results::kStarted) {
        run_.reporter.Note(
            Provision::tr("Minor %1 (major %2) was in progress on %3 when the program stopped; no "
                          "result of it is kept on this PC, so it is written again.")
                .arg(unit.minor)
                .arg(unit.major)
                .arg(FromUtf8(station_)));
    } else {
        run_.reporter.Note(
            Provision::tr("Minor %1 (major %2) was in progress on %3 when it last stopped, and "
                          "its module may hold it; it is written again.")
                .arg(unit.minor)
                .arg(unit.major)
                .arg(FromUtf8(station_)));
    }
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
    run_.reporter.Note(
        keptLast_
            ? Provision::tr("Put the same module back on %1 (it may hold its minor, which is "
                            "written again) and press Enter (Ctrl+C ends).")
                  .arg(FromUtf8(port_))
            : Provision::tr("Put the next module on %1 and press Enter (Ctrl+C ends).").arg(FromUtf8(port_)));
    input_.DiscardTypedAhead();
    for (;;) {
        if (run_.stop.Stopping()) return false;
        const OperatorInput::Answer answer = input_.WaitForLine(static_cast<int>(kPollStep.count()));
        // Events of the link (a hang-up) are served while waiting.
        RunUntil(Clock::now(), [] { return false; });
        if (answer == OperatorInput::Answer::Closed) return false;  // no operator left
        if (answer == OperatorInput::Answer::Nothing) continue;
        if (lost_ || !link_->IsOpen()) {
            link_->Close();
            const OpenResult result = Open();
            if (!result.Opened()) {
                QString note = Provision::tr("%1 cannot be opened: %2").arg(FromUtf8(port_), result.message);
                if (!result.advice.isEmpty()) note += QLatin1Char('\n') + result.advice;
                run_.reporter.Note(note);
                continue;
            }
        }
        return true;
    }
}

bool Station::WaitForReplug()
{
    const QString path = QString::fromStdString(DevicePath());
    run_.reporter.Status(port_, keptLast_
                                    ? Provision::tr("waiting for the same module to be plugged in again")
                                    : Provision::tr("waiting for the adapter to be unplugged"));
    // Hang-ups of the old port are served while waiting. A port already lost
    // has been unplugged: what is there now is the next board.
    while (!lost_ && link_->IsOpen() && QFileInfo::exists(path)) {
        if (!RunUntil(Clock::now() + kPollStep * 2, [] { return false; }) && run_.stop.Stopping())
            return false;
    }
    link_->Close();
    run_.reporter.Status(port_, Provision::tr("waiting for the adapter to come back"));
    for (;;) {
        while (!QFileInfo::exists(path)) {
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

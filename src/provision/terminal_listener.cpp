/*
 * Turns the events of a run into console output, either as text or as one JSON object a line.
 * ConsoleListener words what both forms share and sends notes to standard error; TextListener adds
 * a status line that is redrawn in place, JsonListener writes objects. Stations report from
 * threads of their own, so mutex_ guards both the output and the status. Out, ClearStatus and
 * DrawStatus expect the caller to hold it, while Note, Status and EndStatus take it themselves and
 * must never be called with it held, as a std::mutex cannot be locked twice by one thread.
 */
#include "terminal_listener.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "advert_scanner.hpp"
#include "console.hpp"
#include "labeling.hpp"
#include "ledger_words.hpp"

namespace beacon {

namespace {

// Compact form has no line breaks of its own, so a reader can take one line as one object.
QString JsonLine(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QString Joined(const std::vector<Text>& texts)
{
    QStringList joined;
    for (const Text& text : texts) joined << FromUtf8(text);
    return joined.join(QStringLiteral(", "));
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
        case BluetoothFault::NotBuilt:
            reason = Provision::tr(
                "this build of beacon-provision has no Bluetooth scanner (the Windows build has none); "
                "check the advertisements with the Linux build");
            break;
        // These three have no remedy to name and share one text; what is known beyond it comes
        // from the detail added below.
        case BluetoothFault::ScanFailed:
        case BluetoothFault::Stopped:
        case BluetoothFault::None:
            reason = Provision::tr("the Bluetooth scan cannot run");
            break;
    }
    // The detail follows the reason after a colon, and the colon is left out when there is none.
    return status.detail.isEmpty() ? reason : reason + QStringLiteral(": ") + status.detail;
}

ConsoleListener::ConsoleListener(std::function<void()> outputClosed) : outputClosed_(std::move(outputClosed))
{
}

QString ConsoleListener::UnitLine(const UnitOutcome& outcome)
{
    QString result;
    // The order of these tests matters: the special cases must come before the general "failed
    // at", which takes command for the name of a step.
    if (outcome.Ok()) {
        result = Provision::tr("ok");
        // An ok unit without an address was not matched to an advertisement, so nothing is said of
        // one.
        if (!outcome.address.empty()) {
            result +=
                Provision::tr(", seen from %1 at %2 dBm").arg(FromUtf8(outcome.address)).arg(outcome.rssi);
        }
    } else if (outcome.result == results::kUnverified && !outcome.address.empty()) {
        // For an unverified unit the address tells the two cases apart: one is set when several
        // beacons advertised the identity, none when nothing was seen.
        result = Provision::tr("unverified: advertised by more than one beacon; the station keeps the minor");
    } else if (outcome.result == results::kUnverified) {
        result = Provision::tr("unverified: no advertisement seen; the station keeps the minor");
    } else if (outcome.command == marks::kInterrupted) {
        // Here command holds a mark in place of a command. Were this tested later, the line would
        // read as a failure at a command of that name.
        result = Provision::tr("failed: interrupted");
    } else if (outcome.command == marks::kDuplicate) {
        result = Provision::tr("failed: another beacon was recorded ok with this identity already");
    } else if (outcome.portLost) {
        result = Provision::tr("failed at %1: the port was lost").arg(FromUtf8(outcome.command));
    } else {
        result = Provision::tr("failed at %1: reply \"%2\"")
                     .arg(FromUtf8(outcome.command), Readable(outcome.reply));
    }
    if (!outcome.Ok() && outcome.kept)
        result += Provision::tr("; the module may hold it: the station keeps the minor");
    // A unit without a name gets a dash, so the line keeps its columns. Seconds have one decimal:
    // 3.27 is shown as 3.3.
    QString line = Provision::tr("%1  minor %2  %3  %4  %5 s")
                       .arg(FromUtf8(outcome.port))
                       .arg(outcome.minor)
                       .arg(outcome.name.empty() ? QStringLiteral("-") : FromUtf8(outcome.name), result)
                       .arg(outcome.seconds, 0, 'f', 1);
    if (outcome.label == UnitOutcome::Label::NotPrinted)
        line += QStringLiteral("  ") +
                Provision::tr("label not printed: %1").arg(LabelFaultText(outcome.labelFault));
    return line;
}

void ConsoleListener::Note(const QString& message)
{
    // Clearing, printing and drawing again happen under one lock, so no other station can write in
    // between. Without the clearing, a message in the same terminal would run on from the status
    // line.
    std::lock_guard<std::mutex> lock(mutex_);
    ClearStatus();
    Print(stderr, message + QLatin1Char('\n'));
    DrawStatus();
}

void ConsoleListener::Out(const QString& text)
{
    // After the first failed write nothing more is tried, so outputClosed_ is called once at most.
    // It is called with mutex_ held and must therefore not come back to this listener with
    // something to print.
    if (closed_) return;
    if (!Print(stdout, text)) {
        closed_ = true;
        outputClosed_();
    }
}

// Progress is dropped here, which is enough for a listener without a status line; TextListener
// overrides this to show it.
void ConsoleListener::Status(const Text&, const QString&) {}

void ConsoleListener::PortOpened(const Text& port, const OpenResult& result)
{
    // Only a failure is worth a line. Message and advice are two notes, each with the program's
    // name in front, so another station's note may come between them.
    if (result.Opened()) return;
    Note(QStringLiteral("beacon-provision: ") +
         Provision::tr("%1 cannot be opened: %2").arg(FromUtf8(port), result.message));
    // The reason on a line of its own, as the window logs it.
    if (!result.advice.isEmpty()) Note(QStringLiteral("beacon-provision: ") + result.advice);
}

void ConsoleListener::UnitClaimed(const Text&, const Text& station, const Claim& claim)
{
    // A fresh claim needs no words; only a unit taken up again is explained to the operator.
    if (!claim.resumed) return;
    const UnitSpec& unit = claim.unit;
    // kStarted as the last result means that the unit was begun and no outcome of it was recorded.
    // With any other result an outcome is known, and the text says that the module may hold the
    // minor.
    if (claim.lastResult == results::kStarted) {
        Note(Provision::tr("Minor %1 (major %2) was in progress on %3 when the program stopped; no "
                           "result of it is kept on this PC, so it is written again.")
                 .arg(unit.minor)
                 .arg(unit.major)
                 .arg(FromUtf8(station)));
    } else {
        Note(Provision::tr("Minor %1 (major %2) was in progress on %3 when it last stopped, and "
                           "its module may hold it; it is written again.")
                 .arg(unit.minor)
                 .arg(unit.major)
                 .arg(FromUtf8(station)));
    }
}

void ConsoleListener::CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int, int)
{
    Status(port, Provision::tr("minor %1 %2").arg(unit.minor).arg(FromUtf8(step.keyword)));
}

void ConsoleListener::ReplyReceived(const Text&, const UnitStep&, const Text&) {}

void ConsoleListener::AdvertWaiting(const Text& port, const UnitSpec& unit)
{
    Status(port, Provision::tr("minor %1 waiting for its advertisement").arg(unit.minor));
}

void ConsoleListener::AdvertHeard(const Text&, const UnitSpec& unit, AdvertNote note,
                                  const std::vector<Text>& addresses)
{
    // These notes only name the addresses. The unit's result comes later, through UnitEnded.
    switch (note) {
        case AdvertNote::HeldBefore:
            Note(Provision::tr("minor %1 is also advertised by %2, which did so before the reboot: "
                               "another beacon holds this identity already, or this module did")
                     .arg(unit.minor)
                     .arg(Joined(addresses)));
            return;
        case AdvertNote::MoreThanOne:
            Note(Provision::tr("minor %1 is advertised by more than one beacon since the reboot: %2")
                     .arg(unit.minor)
                     .arg(Joined(addresses)));
            return;
    }
}

void ConsoleListener::ScanStopped(const Text& port, const BluetoothStatus& status)
{
    // A failed scan has only the system's words to add.
    const QString why = status.fault == BluetoothFault::ScanFailed ? status.detail : BluetoothProblem(status);
    // The reason is empty only for a failed scan without a detail; the shorter sentence then
    // avoids a colon with nothing after it.
    Note(why.isEmpty()
             ? Provision::tr("%1: the Bluetooth scan stopped; this station stops").arg(FromUtf8(port))
             : Provision::tr("%1: the Bluetooth scan stopped: %2; this station stops")
                   .arg(FromUtf8(port), why));
}

void ConsoleListener::WaitingForQuiet(const Text& port)
{
    Status(port, Provision::tr("waiting for the line to be quiet"));
}

void ConsoleListener::WaitingForModule(const Text& port, ModuleWait wait, bool sameModule)
{
    // Waiting for Enter is a note, because the operator has to act and must see it even where no
    // status line is drawn. The waits for the adapter end by themselves once it is moved, so a
    // status is enough.
    switch (wait) {
        case ModuleWait::Enter:
            Note(sameModule ? Provision::tr("Put the same module back on %1 (it may hold its minor, which is "
                                            "written again) and press Enter (Ctrl+C ends).")
                                  .arg(FromUtf8(port))
                            : Provision::tr("Put the next module on %1 and press Enter (Ctrl+C ends).")
                                  .arg(FromUtf8(port)));
            return;
        case ModuleWait::Unplug:
            Status(port, sameModule ? Provision::tr("waiting for the same module to be plugged in again")
                                    : Provision::tr("waiting for the adapter to be unplugged"));
            return;
        case ModuleWait::PlugIn:
            Status(port, Provision::tr("waiting for the adapter to come back"));
            return;
    }
}

void ConsoleListener::PortReopenFailed(const Text& port, const OpenResult& result)
{
    // The advice goes into the same note after a line break, so the two stay together even when
    // other stations print.
    QString note = Provision::tr("%1 cannot be opened: %2").arg(FromUtf8(port), result.message);
    if (!result.advice.isEmpty()) note += QLatin1Char('\n') + result.advice;
    Note(note);
}

void ConsoleListener::StationEnded(const Text& port, StationEnd end, int failures)
{
    // Only two ends are explained here. A stopped scan was told by ScanStopped, and a ledger fault
    // is told once for the whole run after its summary. Whatever the end, the status becomes
    // "done".
    switch (end) {
        case StationEnd::PortLost:
            Note(Provision::tr("%1: the port was lost; this station stops").arg(FromUtf8(port)));
            break;
        case StationEnd::FailuresInARow:
            Note(Provision::tr("%1: %2 units in a row failed; this station stops")
                     .arg(FromUtf8(port))
                     .arg(failures));
            break;
        case StationEnd::Done:
        case StationEnd::ScanStopped:
        case StationEnd::LedgerFault:
            break;
    }
    Status(port, Provision::tr("done"));
}

TextListener::TextListener(bool terminal, std::function<void()> outputClosed)
    : ConsoleListener(std::move(outputClosed)), terminal_(terminal)
{
}

void TextListener::UnitEnded(const UnitOutcome& outcome, bool recorded)
{
    {
        // The lock has a block of its own because Note below takes the same mutex; calling it
        // inside would hang the station. Within the block the status line makes way for the result
        // and is drawn again under it.
        std::lock_guard<std::mutex> lock(mutex_);
        ClearStatus();
        Out(UnitLine(outcome) + QLatin1Char('\n'));
        DrawStatus();
    }
    // The unit is not in the ledger: say what the module holds.
    if (!recorded) Note(Provision::tr("Not recorded in the ledger: %1").arg(UnitLine(outcome)));
}

void TextListener::LedgerWaiting(const Text& port, bool waiting)
{
    const QString status = waiting ? Provision::tr("waiting for the ledger to answer")
                                   : Provision::tr("the ledger answers again");
    // Said twice on purpose: the note stays on the screen and also appears without a terminal,
    // while the status holds until the port's next one replaces it.
    Note(FromUtf8(port) + QLatin1String(": ") + status);
    Status(port, status);
}

void TextListener::Summary(const RunSummary& summary)
{
    // Must come first: it empties the status, so the note below does not draw the line again under
    // the final output.
    EndStatus();
    if (summary.progressFault) {
        Note(QStringLiteral("beacon-provision: ") +
             Provision::tr("cannot count the units left: %1").arg(LedgerFaultText(*summary.progressFault)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A question mark stands for a count of units left that could not be had. The rate is rounded
    // to one decimal: 4.26 becomes 4.3.
    Out(Provision::tr("ok %1, failed %2, minors left %3 of %4, %5 units per minute\n")
            .arg(summary.ok)
            .arg(summary.failed)
            .arg(summary.left ? QString::number(*summary.left) : QStringLiteral("?"))
            .arg(summary.total)
            .arg(summary.unitsPerMinute, 0, 'f', 1));
}

void TextListener::EndStatus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearStatus();
    // With no entries left, DrawStatus returns at once, so the line stays away until a new status
    // is set.
    status_.clear();
}

void TextListener::Status(const Text& port, const QString& status)
{
    // Without a terminal no status is kept at all, which keeps the control sequences out of a file
    // or pipe.
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // One entry for each port: a new status replaces the port's old one and leaves those of the
    // others.
    status_[port] = status;
    DrawStatus();
}

void TextListener::ClearStatus()
{
    // Does nothing unless a line is drawn. Carriage return goes to the first column, and the
    // escape sequence erases from there to the end of the line.
    if (!statusShown_) return;
    Out(QStringLiteral("\r\033[K"));
    statusShown_ = false;
}

void TextListener::DrawStatus()
{
    if (!terminal_ || status_.empty()) return;
    QStringList parts;
    for (const auto& [port, status] : status_) parts << FromUtf8(port) + QLatin1String(": ") + status;
    // Erases before writing, so a shorter text leaves no rest of a longer one. No line break
    // follows: the cursor must stay on this line for the next redraw or clearing to hit it. Two
    // ports give a line such as "A: done | B: done".
    Out(QStringLiteral("\r\033[K") + parts.join(QLatin1String(" | ")));
    statusShown_ = true;
}

JsonListener::JsonListener(std::function<void()> outputClosed) : ConsoleListener(std::move(outputClosed)) {}

void JsonListener::UnitEnded(const UnitOutcome& outcome, bool recorded)
{
    QJsonObject object;
    object[QStringLiteral("station")] = FromUtf8(outcome.port);
    object[QStringLiteral("minor")] = outcome.minor;
    object[QStringLiteral("name")] = FromUtf8(outcome.name);
    object[QStringLiteral("result")] = FromUtf8(outcome.result);
    object[QStringLiteral("command")] = FromUtf8(outcome.command);
    object[QStringLiteral("replies")] = FromUtf8(outcome.replies);
    object[QStringLiteral("kept")] = outcome.kept;
    if (!outcome.address.empty()) object[QStringLiteral("address")] = FromUtf8(outcome.address);
    // The signal strength is given only for an ok unit; an unverified one may have an address and
    // still gets no rssi.
    if (outcome.Ok() && !outcome.address.empty()) object[QStringLiteral("rssi")] = outcome.rssi;
    // Rounded to hundredths: 3.276 becomes 327.6, then 328, then 3.28. Dividing by 100.0 and not
    // by 100 keeps the decimals.
    object[QStringLiteral("seconds")] = qRound(outcome.seconds * 100) / 100.0;
    // The key is absent when the outcome has no label state, so a reader can tell "no label
    // wanted" from "not printed".
    if (outcome.label != UnitOutcome::Label::None)
        object[QStringLiteral("label")] = outcome.label == UnitOutcome::Label::Printed
                                              ? QStringLiteral("printed")
                                              : QStringLiteral("not printed");
    if (outcome.label == UnitOutcome::Label::NotPrinted)
        object[QStringLiteral("label_fault")] = LabelFaultText(outcome.labelFault);
    {
        // Released before the note below, which takes the same mutex. That note is plain text on
        // standard error, so standard output stays pure JSON.
        std::lock_guard<std::mutex> lock(mutex_);
        Out(JsonLine(object));
    }
    if (!recorded) Note(Provision::tr("Not recorded in the ledger: %1").arg(UnitLine(outcome)));
}

void JsonListener::LedgerWaiting(const Text& port, bool waiting)
{
    // This object has no result; a reader knows it from a unit's line by the "ledger" key.
    QJsonObject object;
    object[QStringLiteral("station")] = FromUtf8(port);
    object[QStringLiteral("ledger")] = waiting ? QStringLiteral("waiting") : QStringLiteral("answering");
    std::lock_guard<std::mutex> lock(mutex_);
    Out(JsonLine(object));
}

void JsonListener::Summary(const RunSummary& summary)
{
    // The note comes before the lock is taken, since it locks by itself.
    if (summary.progressFault) {
        Note(QStringLiteral("beacon-provision: ") +
             Provision::tr("cannot count the units left: %1").arg(LedgerFaultText(*summary.progressFault)));
    }
    QJsonObject values;
    values[QStringLiteral("ok")] = summary.ok;
    values[QStringLiteral("failed")] = summary.failed;
    // An unknown count is written as null, so the key is there in every summary.
    values[QStringLiteral("left")] = summary.left ? QJsonValue(*summary.left) : QJsonValue();
    values[QStringLiteral("units_per_minute")] = qRound(summary.unitsPerMinute * 10) / 10.0;
    QJsonObject line;
    // The values sit under one "summary" key, which sets this line apart from the lines of the
    // units.
    line[QStringLiteral("summary")] = values;
    std::lock_guard<std::mutex> lock(mutex_);
    Out(JsonLine(line));
}

}  // namespace beacon

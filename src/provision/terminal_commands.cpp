/*
 * Runs beacon-provision's commands and turns what comes of each into output and an exit code.
 * Provisioning checks the options, makes the plan, opens the ledger with it, and then either
 * prints a dry run or hands everything to a ProvisionRun whose events reach a console listener.
 * The other commands read or release units of the ledger, scan for beacons, or make labels.
 * Results go to standard output; faults and notes go to standard error, so that a program reading
 * the JSON lines is not disturbed by them. A fault met before any work was done ends in kUsage.
 */
#include "terminal_commands.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <map>
#include <memory>

#include "advert_scanner.hpp"
#include "console.hpp"
#include "console_session.hpp"
#include "csv_ledger.hpp"
#include "dry_ledger.hpp"
#include "labeling.hpp"
#include "ledger_report.hpp"
#include "ledger_words.hpp"
#include "run.hpp"
#include "run_setup.hpp"
#include "terminal_listener.hpp"

namespace beacon {

namespace {

void Fail(const QString& message)
{
    Print(stderr, QStringLiteral("beacon-provision: ") + message + QLatin1Char('\n'));
}

// The operator's Enter on standard input.
class EnterGate : public OperatorGate {
public:
    void Forget() override { input_.DiscardTypedAhead(); }
    Answer Wait(int ms) override
    {
        // Closed leaves the switch and shares the last return, so a closed input ends the wait for
        // good, while Nothing only means that no line came within ms.
        switch (input_.WaitForLine(ms)) {
            case OperatorInput::Answer::Line:
                return Answer::Go;
            case OperatorInput::Answer::Nothing:
                return Answer::Nothing;
            case OperatorInput::Answer::Closed:
                break;
        }
        return Answer::Closed;
    }

private:
    OperatorInput input_;
};

// The units --uuid and --major pick; every unit when they are not given.
ReportFilter FilterOf(const ProvisionOptions& options)
{
    // Given() decides, not the value: a --major of 0 still filters, and a field left unset picks
    // everything.
    ReportFilter filter;
    if (options.Given("--uuid")) filter.uuid = options.uuid;
    if (options.Given("--major")) filter.major = options.major;
    return filter;
}

void NoteWhatTheLedgerMended(const Ledger& ledger)
{
    for (const LedgerNotice& notice : ledger.Notices())
        Print(stderr, LedgerNoticeText(notice) + QLatin1Char('\n'));
}

// The units --uuid and --major pick, as the ledger holds them, for report
// and labels; false, said, when the ledger cannot be read.
bool ReadUnits(const ProvisionOptions& options, Ledger& ledger, std::vector<UnitStatus>& units)
{
    // The report is asked for only after a good open, and the first fault is the one told.
    LedgerFault fault = ledger.OpenToRead();
    if (!fault) fault = ledger.Report(FilterOf(options), units);
    if (fault) {
        Fail(UnusableLedgerText(fault));
        return false;
    }
    NoteWhatTheLedgerMended(ledger);
    return true;
}

// Units this run's stations hold outside this run's plan: they stay held.
// (A station says so of its own units of the plan when it takes them up.)
bool NoteUnitsHeldElsewhere(Ledger& ledger, const UnitPlan& plan, const std::vector<Text>& stations)
{
    // Needs the ledger opened already. The filter is empty on purpose: the units looked for lie
    // outside the plan. With a plan of minors 1 to 10, a minor 12 still claimed by one of these
    // stations is noted; one claimed by another station is not. Nothing is changed in the ledger.
    std::vector<UnitStatus> units;
    if (const LedgerFault fault = ledger.Report(ReportFilter(), units)) {
        Fail(UnusableLedgerText(fault));
        return false;
    }
    for (const UnitStatus& status : units) {
        if (status.state != UnitState::Claimed) continue;
        if (std::find(stations.begin(), stations.end(), status.station) == stations.end()) continue;
        if (!plan.IndexOf(KeyOf(status.unit))) {
            Print(stderr,
                  Provision::tr("%1 holds minor %2 (major %3), which is not in this run; it stays held until "
                                "it is written again or released.\n")
                      .arg(FromUtf8(status.station))
                      .arg(status.unit.minor)
                      .arg(status.unit.major));
        }
    }
    return true;
}

// The bytes and times the first units would get, with prompt replies, taken
// the way the stations take them.
int PrintDryRun(const ProvisionOptions& options, Ledger& ledger, const std::vector<Text>& stations,
                const Text& pc)
{
    // ledgers, stations, options.ports and clock below share one index, so there must be a port
    // for each station name.
    std::vector<std::unique_ptr<StationLedger>> ledgers;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        StationInfo info;
        info.name = stations[i];
        info.defaultName = options.stations.empty();
        info.port = options.ports[i];
        info.pc = pc;
        ledgers.push_back(ledger.ForStation(info));
    }
    // Milliseconds since the start, one clock for each station, because the stations work side by
    // side and not one after another.
    std::vector<int> clock(stations.size(), 0);
    // At most three units are shown: no count gives 3, a count of 2 gives 2, a count of 10 gives
    // 3.
    const int units = std::min(options.count.value_or(3), 3);
    for (int n = 1; n <= units; ++n) {
        // The units go round the stations: with two of them, units 1, 2 and 3 fall to index 0, 1
        // and 0. The list must not be empty, or this divides by zero.
        const std::size_t station = static_cast<std::size_t>(n - 1) % stations.size();
        std::optional<Claim> claim;
        if (const LedgerFault fault = ledgers[station]->ClaimNext(n, claim)) {
            Fail(UnusableLedgerText(fault));
            return kUsage;
        }
        // No claim and no fault means there is no further unit to give; a dry run that ends early
        // for this is still a success.
        if (!claim) break;
        // Shown as if it went well, so that the next unit is the next minor.
        UnitEnd ok;
        ok.result = results::kOk;
        if (const LedgerFault fault = ledgers[station]->Finish(*claim, ok)) {
            Fail(UnusableLedgerText(fault));
            return kUsage;
        }
        const UnitSpec& unit = claim->unit;
        Print(stdout, Provision::tr("unit %1 on %2: minor %3\n")
                          .arg(n)
                          .arg(FromUtf8(options.ports[station]))
                          .arg(unit.minor));
        for (const UnitStep& step : UnitSteps(unit.name, unit.uuid, unit.major, unit.minor)) {
            Print(stdout, QStringLiteral("  +%1 ms  %2\n").arg(clock[station], 5).arg(Readable(step.bytes)));
            // Added after the line is printed, so a step shows when it is sent and its wait moves
            // the next one. Waits of 100 and 50 print +0, +100 and +150, and the station's next
            // unit goes on from there.
            clock[station] += step.waitMs;
        }
    }
    return kAllOk;
}

// The run in the terminal: every station opens its port first, units start
// only once all are open; the summary, and why the run stopped.
int RunStations(const ProvisionOptions& options, Ledger& ledger, std::atomic<bool>& interrupted,
                const Text& pc)
{
    // The listener needs its callback before the run exists, and the run needs the listener to be
    // built. The callback therefore reads this pointer through a reference, and a closed output
    // does nothing until the pointer is set below.
    ProvisionRun* running = nullptr;
    // Every unit begun is still recorded.
    const auto outputClosed = [&running] {
        if (running != nullptr) running->Stop(RunStop::Cause::OutputClosed);
    };
    std::unique_ptr<ConsoleListener> listener;
    if (options.json) {
        listener = std::make_unique<JsonListener>(outputClosed);
    } else {
        listener = std::make_unique<TextListener>(IsTerminal(stdout), outputClosed);
    }
    // With a label printer, each ok unit's label is printed before its line.
    std::unique_ptr<LabelPrinter> printer;
    // Wraps the console listener and refers to it and to the printer. It is declared after both,
    // and the run after all of them, so that each is destroyed before what it refers to.
    std::unique_ptr<LabelingListener> labeling;
    if (!options.labelPrinter.empty()) {
        printer = MakeLabelPrinter(options);
        labeling = std::make_unique<LabelingListener>(*listener, *printer);
    }
    EnterGate enter;
    // With labels the run speaks to the labeling listener, otherwise straight to the console one.
    // The cast gives both branches the type RunListener.
    ProvisionRun run(options, ledger, labeling ? static_cast<RunListener&>(*labeling) : *listener,
                     interrupted, &enter, pc);
    running = &run;
    // The one scanner of the run, checked before anything is sent.
    const BluetoothStatus status = run.StartScanner();
    if (!status.Ok()) {
        Fail(ScannerText(status));
        return kUsage;
    }
    const RunSummary summary = run.Run();
    // The listener was told of each port that failed to open, so there is no summary to add.
    if (!summary.allOpened) return kOpenFailed;
    // Comes before the messages below. In a terminal it also takes the status line away; they are
    // printed directly, past the listener, and would otherwise land at the end of that line.
    listener->Summary(summary);
    // The ledger holds every unit whatever its label: these are printed again from it.
    if (labeling) Print(stderr, NotPrintedText(options, labeling->NotPrinted()));
    if (summary.ledgerFault) {
        const LedgerFault& fault = *summary.ledgerFault;
        if (fault.kind == LedgerFault::Duplicate || fault.kind == LedgerFault::HoldLost) {
            Fail(LedgerFaultText(fault));
        } else {
            Fail(Provision::tr("cannot write the ledger: %1").arg(LedgerFaultText(fault)));
        }
        // Nothing was sent when the very first claim could not be recorded.
        return summary.ok + summary.failed == 0 ? kUsage : kSomeFailed;
    }
    // Reached only without a ledger fault. A run cut short returns kSomeFailed even when every
    // unit it finished was ok, so that a script does not take it for complete.
    switch (summary.stopped) {
        case RunStop::Cause::Signal:
            Print(stderr, Provision::tr("Interrupted.\n"));
            return kSomeFailed;
        case RunStop::Cause::OutputClosed:
            Print(stderr, Provision::tr("Standard output was closed; no further unit was started.\n"));
            return kSomeFailed;
        case RunStop::Cause::ScanFailed:
            // The station said why.
            Print(stderr, Provision::tr("The Bluetooth scan stopped; no further unit was started.\n"));
            return kSomeFailed;
        case RunStop::Cause::LedgerFault:  // said above
        case RunStop::Cause::None:
            break;
    }
    return summary.failed > 0 ? kSomeFailed : kAllOk;
}

}  // namespace

int ProvisionUnits(const ProvisionOptions& options, Ledger& store, std::atomic<bool>& interrupted,
                   const Text& pc)
{
    UnitPlan plan;
    // An empty text means no fault. Ports and plan are checked before the ledger is opened, so bad
    // options leave it untouched.
    QString fault = SamePortsFault(options);
    if (fault.isEmpty()) fault = MakePlan(options, plan);
    if (!fault.isEmpty()) {
        Fail(fault);
        return kUsage;
    }
    // A dry run reads the store and writes nothing.
    std::optional<DryLedger> dry;
    if (options.dryRun) dry.emplace(store, pc);
    // From here on only this reference is used: it is the dry ledger when there is one, else the
    // store. dry lives to the end of the function because the reference points into it.
    Ledger& ledger = dry ? static_cast<Ledger&>(*dry) : store;
    if (const LedgerFault fault = ledger.Open(plan)) {
        Fail(UnusableLedgerText(fault));
        return kUsage;
    }
    NoteWhatTheLedgerMended(ledger);
    const std::vector<Text> stations = ProvisionRun::StationNames(options, pc);
    if (!NoteUnitsHeldElsewhere(ledger, plan, stations)) return kUsage;
    if (options.dryRun) return PrintDryRun(options, ledger, stations, pc);
    return RunStations(options, ledger, interrupted, pc);
}

int ReportLedger(const ProvisionOptions& options, Ledger& ledger)
{
    std::vector<UnitStatus> units;
    if (!ReadUnits(options, ledger, units)) return kUsage;
    // The inventory comes first: with it, options.json plays no part.
    if (options.inventory) {
        PrintInventory(units);
    } else {
        PrintReport(units, options.json);
    }
    // One identity on two beacons breaks the ledger's promise: never a quiet report.
    if (const int duplicated = DuplicatedUnits(units)) {
        Fail(Provision::tr(
            "%n unit(s) of the ledger are on more than one beacon: each beacon of such a unit but "
            "one must be written again (see the lines marked DUPLICATE in the report)",
            nullptr, duplicated));
        return kSomeFailed;
    }
    return kAllOk;
}

int ReleaseStation(const ProvisionOptions& options, Ledger& ledger)
{
    // The caller must have made sure that a station was named; front() of an empty list is
    // undefined.
    const Text& station = options.stations.front();
    std::vector<UnitStatus> freed;
    // Releasing goes by station and not by plan, so an empty plan is enough. This is Open, not
    // OpenToRead, because Release changes the ledger.
    LedgerFault fault = ledger.Open(UnitPlan());
    if (!fault) fault = ledger.Release(station, freed);
    if (fault) {
        Fail(Provision::tr("cannot release %1: %2").arg(FromUtf8(station), LedgerFaultText(fault)));
        return kUsage;
    }
    PrintReleased(station, freed);
    return kAllOk;
}

int ScanBeacons(const ProvisionOptions& options, Ledger* ledger, const std::atomic<bool>& interrupted)
{
    // Filled before the scanner starts, so an unreadable ledger is told at once and not after the
    // scan time. Stays empty without a ledger.
    std::map<UnitKey, UnitState> known;
    if (ledger != nullptr) {
        std::vector<UnitStatus> units;
        LedgerFault fault = ledger->OpenToRead();
        if (!fault) fault = ledger->Report(ReportFilter(), units);
        if (fault) {
            Fail(UnusableLedgerText(fault));
            return kUsage;
        }
        for (const UnitStatus& status : units) known[KeyOf(status.unit)] = status.state;
    }
    AdvertScannerThread scanner;
    const BluetoothStatus status = scanner.Start();
    if (!status.Ok()) {
        Fail(Provision::tr("scan: %1").arg(BluetoothProblem(status)));
        return kUsage;
    }
    const std::vector<ScannedBeacon> beacons =
        scanner.Scan(std::chrono::seconds(options.scanSeconds), interrupted);
    // Counted in a pass of its own, since the first beacon of a pair must be marked too. If two
    // entries carry one identity, its count is 2 and both lines say duplicate.
    std::map<UnitKey, int> addresses;
    for (const ScannedBeacon& beacon : beacons) ++addresses[beacon.advert.identity];
    bool duplicate = false;
    for (const ScannedBeacon& beacon : beacons) {
        const IbeaconIdentity& identity = beacon.advert.identity;
        QString mark;
        // Duplicate goes before known and unknown, and needs no ledger.
        if (addresses[identity] > 1) {
            duplicate = true;
            mark = QStringLiteral("duplicate");
        } else if (ledger != nullptr) {
            // Only a unit recorded ok is known. One that is in the ledger in another state, such
            // as claimed, is marked unknown, just like one that is not there.
            const auto found = known.find(identity);
            mark = found != known.end() && found->second == UnitState::Ok ? QStringLiteral("known")
                                                                          : QStringLiteral("unknown");
        }
        if (options.json) {
            QJsonObject object;
            object[QStringLiteral("address")] = FromUtf8(beacon.address);
            object[QStringLiteral("uuid")] = FromUtf8(identity.uuid);
            object[QStringLiteral("major")] = identity.major;
            object[QStringLiteral("minor")] = identity.minor;
            object[QStringLiteral("power")] = beacon.advert.measuredPower;
            object[QStringLiteral("rssi")] = beacon.rssi;
            // The key is left out when there is nothing to say: no ledger, and an identity heard
            // once.
            if (!mark.isEmpty()) object[QStringLiteral("mark")] = mark;
            Print(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
                              QLatin1Char('\n'));
        } else {
            Print(stdout, QStringLiteral("%1  %2  major %3  minor %4  power %5  rssi %6%7\n")
                              .arg(FromUtf8(beacon.address), FromUtf8(identity.uuid))
                              .arg(identity.major)
                              .arg(identity.minor)
                              .arg(beacon.advert.measuredPower)
                              .arg(beacon.rssi)
                              .arg(mark.isEmpty() ? QString() : QStringLiteral("  ") + mark));
        }
    }
    return duplicate ? kSomeFailed : kAllOk;
}

int PrintLabels(const ProvisionOptions& options, Ledger& ledger)
{
    std::vector<UnitStatus> units;
    if (!ReadUnits(options, ledger, units)) return kUsage;
    std::vector<LabelContent> labels;
    for (const UnitStatus& status : units) {
        if (status.state == UnitState::Ok && MinorListed(options.labelMinors, status.unit.minor))
            labels.push_back(LabelOf(status));
    }
    // Labels come out by uuid, then major, then minor, whatever order the ledger reports them in.
    std::sort(labels.begin(), labels.end(), [](const LabelContent& a, const LabelContent& b) {
        return std::tie(a.uuid, a.major, a.minor) < std::tie(b.uuid, b.major, b.minor);
    });
    // Checked before a file or printer is touched, so an empty choice leaves no empty PDF behind.
    if (labels.empty()) {
        Fail(Provision::tr("no unit recorded ok in the ledger is among those given"));
        return kSomeFailed;
    }
    // A PDF file takes precedence; the print queue is used only when no file is named. The file
    // succeeds or fails as a whole, while the queue below takes label by label.
    if (!options.pdfFile.empty()) {
        if (const LabelFault saved = SaveLabelPdf(FromUtf8(options.pdfFile), labels, LabelSizeOf(options))) {
            Fail(FromUtf8(options.pdfFile) + QStringLiteral(": ") + LabelFaultText(saved));
            return kSomeFailed;
        }
        Print(stdout, Provision::tr("%n label(s) written to %1\n", nullptr, static_cast<int>(labels.size()))
                          .arg(FromUtf8(options.pdfFile)));
        return kAllOk;
    }
    const std::unique_ptr<LabelPrinter> printer = MakeLabelPrinter(options);
    std::vector<LabelContent> notPrinted;
    for (const LabelContent& label : labels) {
        // A label that fails does not end the loop. With five labels and one fault, the other four
        // are still tried, the count reads 4 of 5, and the exit code is kSomeFailed.
        if (const LabelFault printed = printer->Print(label)) {
            Print(stderr, Provision::tr("minor %1 (major %2): label not printed: %3\n")
                              .arg(label.minor)
                              .arg(label.major)
                              .arg(LabelFaultText(printed)));
            notPrinted.push_back(label);
        }
    }
    Print(stdout, Provision::tr("labels printed on %1: %2 of %3\n")
                      .arg(FromUtf8(options.labelPrinter))
                      .arg(labels.size() - notPrinted.size())
                      .arg(labels.size()));
    if (notPrinted.empty()) return kAllOk;
    Print(stderr, NotPrintedText(options, notPrinted));
    return kSomeFailed;
}

}  // namespace beacon

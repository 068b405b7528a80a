// beacon-provision: writes the name and iBeacon identity of module after
// module, as the window's buttons do, checks every reply and keeps a ledger;
// reports what the ledger holds and frees a station's claims.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSysInfo>
#include <QTranslator>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "advert_scanner.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "console_session.hpp"
#include "csv_ledger.hpp"
#include "ledger_report.hpp"
#include "pg_ledger.hpp"
#include "provision_rules.hpp"
#include "shared_file.hpp"
#include "station.hpp"

using namespace beacon;

namespace {

enum ExitCode { kAllOk = 0, kSomeFailed = 1, kUsage = 2, kOpenFailed = 3 };

// Set by Ctrl+C, SIGTERM and SIGHUP, and by a stop that ends the units in
// progress (RunStop); the stations look at it between steps.
std::atomic<bool> interrupted{false};

// Messages follow the locale: Chinese for zh_*, English otherwise.
bool ChineseLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return std::strncmp(value, "zh", 2) == 0;
    }
    return false;
}

Text ThisPc()
{
    return QSysInfo::machineHostName().toStdString();
}

void Fail(const QString& message)
{
    Print(stderr, QStringLiteral("beacon-provision: ") + message + QLatin1Char('\n'));
}

QString LedgerProblem(const LedgerFault& fault)
{
    if (fault.kind == LedgerFault::Interrupted) return Provision::tr("interrupted");
    return FromUtf8(fault.message);
}

// The store the ledger option names; the only place that knows which.
std::unique_ptr<Ledger> ChooseLedger(const Text& ledger)
{
    if (ledger.compare(0, 13, "postgresql://") == 0 || ledger.compare(0, 11, "postgres://") == 0) {
        return std::make_unique<PgLedger>(ledger, ThisPc(), &interrupted);
    }
    return std::make_unique<CsvLedger>(ledger, ThisPc(), interrupted);
}

// The units of the run: a range, or the rows of the units file.
bool MakePlan(const ProvisionOptions& options, UnitPlan& plan)
{
    if (options.unitsFile.empty()) {
        plan = UnitPlan::Range(options.uuid, options.major, options.minors, options.namePattern);
        return true;
    }
    SharedFile file;
    Text content;
    std::uint64_t end = 0;
    SharedFile::Fault fault = file.Open(options.unitsFile, SharedFile::Mode::Read);
    if (!fault) fault = file.ReadFrom(0, content, end);
    if (fault) {
        Fail(Provision::tr("the units file cannot be used: %1")
                 .arg(FromUtf8(FileFaultText(options.unitsFile, fault))));
        return false;
    }
    std::vector<UnitSpec> units;
    Text reason;
    if (!ParseUnitsFile(content, units, reason)) {
        Fail(Provision::tr("the units file cannot be used: %1: %2")
                 .arg(FromUtf8(options.unitsFile), FromUtf8(reason)));
        return false;
    }
    // An empty file (or a header alone) is a wrong file, not a finished run.
    if (units.empty()) {
        Fail(Provision::tr("the units file %1 holds no units").arg(FromUtf8(options.unitsFile)));
        return false;
    }
    plan = UnitPlan::List(std::move(units));
    return true;
}

// Two names of one adapter (a link and its target) would put two stations'
// commands on one module.
bool PortsAreDistinct(const ProvisionOptions& options)
{
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        for (std::size_t k = i + 1; k < options.ports.size(); ++k) {
            if (SameFile(Station::DevicePathOf(options.ports[i]).c_str(),
                         Station::DevicePathOf(options.ports[k]).c_str())) {
                Fail(Provision::tr("--port %1 and --port %2 are the same device")
                         .arg(FromUtf8(options.ports[i]), FromUtf8(options.ports[k])));
                return false;
            }
        }
    }
    return true;
}

// Each station's name in the ledger: given, or this PC's name and the port.
std::vector<Text> StationNames(const ProvisionOptions& options)
{
    if (!options.stations.empty()) return options.stations;
    std::vector<Text> names;
    for (const Text& port : options.ports) names.push_back(ThisPc() + ":" + port);
    return names;
}

StationInfo InfoFor(const ProvisionOptions& options, std::size_t i, const std::vector<Text>& names)
{
    StationInfo info;
    info.name = names[i];
    info.defaultName = options.stations.empty();
    info.port = options.ports[i];
    info.pc = ThisPc();
    info.interrupted = &interrupted;
    return info;
}

void NoteWhatTheLedgerMended(const Ledger& ledger)
{
    for (const LedgerNotice& notice : ledger.Notices()) {
        if (notice.kind == LedgerNotice::TornRowCut) {
            Print(stderr,
                  Provision::tr("The ledger's last row was cut short (a crash or a full disk) and is left "
                                "out; its bytes were put in %1.\n")
                      .arg(FromUtf8(notice.detail)));
        }
    }
}

// Units this run's stations hold outside this run's plan: they stay held.
// (A station says so of its own units of the plan when it takes them up.)
bool NoteUnitsHeldElsewhere(Ledger& ledger, const UnitPlan& plan, const std::vector<Text>& stations)
{
    std::vector<UnitStatus> units;
    if (const LedgerFault fault = ledger.Report(ReportFilter(), units)) {
        Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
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
int PrintDryRun(const ProvisionOptions& options, Ledger& ledger, const std::vector<Text>& stations)
{
    std::vector<std::unique_ptr<StationLedger>> ledgers;
    for (std::size_t i = 0; i < stations.size(); ++i)
        ledgers.push_back(ledger.ForStation(InfoFor(options, i, stations)));
    std::vector<int> clock(stations.size(), 0);
    const int units = std::min(options.count.value_or(3), 3);
    for (int n = 1; n <= units; ++n) {
        const std::size_t station = static_cast<std::size_t>(n - 1) % stations.size();
        std::optional<Claim> claim;
        if (const LedgerFault fault = ledgers[station]->ClaimNext(n, claim)) {
            Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
            return kUsage;
        }
        if (!claim) break;
        // Shown as if it went well, so that the next unit is the next minor.
        UnitEnd ok;
        ok.result = results::kOk;
        if (const LedgerFault fault = ledgers[station]->Finish(*claim, ok)) {
            Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
            return kUsage;
        }
        const UnitSpec& unit = claim->unit;
        Print(stdout, Provision::tr("unit %1 on %2: minor %3\n")
                          .arg(n)
                          .arg(FromUtf8(options.ports[station]))
                          .arg(unit.minor));
        for (const UnitStep& step : UnitSteps(unit.name, unit.uuid, unit.major, unit.minor)) {
            Print(stdout, QStringLiteral("  +%1 ms  %2\n").arg(clock[station], 5).arg(Readable(step.bytes)));
            clock[station] += step.waitMs;
        }
    }
    return kAllOk;
}

void PrintSummary(const ProvisionOptions& options, Ledger& ledger, const Reporter& reporter, double minutes)
{
    const int units = reporter.Ok() + reporter.Failed();
    const double perMinute = minutes > 0 ? units / minutes : 0.0;
    int ok = 0;
    int total = 0;
    // The units left are the ledger's to tell; a ledger that cannot does not guess.
    const LedgerFault fault = ledger.Progress(ok, total);
    if (fault) Fail(Provision::tr("cannot count the units left: %1").arg(LedgerProblem(fault)));
    const QString left = fault ? QStringLiteral("?") : QString::number(total - ok);
    if (options.json) {
        QJsonObject summary;
        summary[QStringLiteral("ok")] = reporter.Ok();
        summary[QStringLiteral("failed")] = reporter.Failed();
        summary[QStringLiteral("left")] = fault ? QJsonValue() : QJsonValue(total - ok);
        summary[QStringLiteral("units_per_minute")] = qRound(perMinute * 10) / 10.0;
        QJsonObject line;
        line[QStringLiteral("summary")] = summary;
        Print(stdout,
              QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        Print(stdout, Provision::tr("ok %1, failed %2, minors left %3 of %4, %5 units per minute\n")
                          .arg(reporter.Ok())
                          .arg(reporter.Failed())
                          .arg(left)
                          .arg(total)
                          .arg(perMinute, 0, 'f', 1));
    }
}

// Every station opens its port first; units start only once all are open.
int RunStations(const ProvisionOptions& options, Ledger& ledger, const std::vector<Text>& stations)
{
    // The one scanner of the run, checked before anything is sent.
    std::optional<AdvertScannerThread> scanner;
    if (options.verifyAdvertSeconds) {
        scanner.emplace();
        const BluetoothStatus status = scanner->Start();
        if (!status.Ok()) {
            Fail(Provision::tr("--verify-advert: %1").arg(BluetoothProblem(status)));
            return kUsage;
        }
    }
    RunStop stop(interrupted);
    // Every unit begun is still recorded.
    Reporter reporter(options.json, IsTerminal(stdout), [&stop] { stop.Stop(RunStop::Cause::OutputClosed); });
    RunContext run{options, reporter, interrupted, stop};
    if (scanner) run.scanner = &scanner->Scanner();
    struct OpenGate {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<OpenResult>> results;
        std::optional<bool> go;
    } gate;
    gate.results.resize(stations.size());
    std::mutex faultMutex;
    std::optional<LedgerFault> ledgerFault;
    std::vector<std::thread> threads;
    const auto started = Station::Clock::now();
    for (std::size_t i = 0; i < stations.size(); ++i) {
        // A plain thread: its first event loop gives it Qt's event dispatcher.
        threads.emplace_back([&, i] {
            StationInfo info = InfoFor(options, i, stations);
            info.waiting = [&reporter, port = options.ports[i]](bool waiting) {
                reporter.LedgerWaiting(port, waiting);
            };
            Station station(options.ports[i], stations[i], run, ledger.ForStation(info));
            const OpenResult result = station.Open();
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.results[i] = result;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.go.has_value(); });
            if (!*gate.go) return;
            lock.unlock();
            if (const LedgerFault fault = station.Work()) {
                // Without its record no further unit may start, on any station.
                std::lock_guard<std::mutex> faultLock(faultMutex);
                if (!ledgerFault) ledgerFault = fault;
                stop.Stop(RunStop::Cause::LedgerFault);
            }
        });
    }
    bool allOpen = true;
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        for (std::size_t i = 0; i < gate.results.size(); ++i) {
            gate.changed.wait(lock, [&] { return gate.results[i].has_value(); });
            const OpenResult& result = *gate.results[i];
            if (result.Opened()) continue;
            allOpen = false;
            Fail(Provision::tr("%1 cannot be opened: %2").arg(FromUtf8(options.ports[i]), result.message));
            // The reason on a line of its own, as the window logs it.
            if (!result.advice.isEmpty()) Fail(result.advice);
        }
        gate.go = allOpen;
        gate.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    if (!allOpen) return kOpenFailed;
    reporter.EndStatus();

    const double minutes = std::chrono::duration<double>(Station::Clock::now() - started).count() / 60.0;
    PrintSummary(options, ledger, reporter, minutes);
    const int units = reporter.Ok() + reporter.Failed();
    if (ledgerFault) {
        if (ledgerFault->kind == LedgerFault::Duplicate || ledgerFault->kind == LedgerFault::HoldLost) {
            Fail(LedgerProblem(*ledgerFault));
        } else {
            Fail(Provision::tr("cannot write the ledger: %1").arg(LedgerProblem(*ledgerFault)));
        }
        // Nothing was sent when the very first claim could not be recorded.
        return units == 0 ? kUsage : kSomeFailed;
    }
    switch (stop.Why()) {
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
    return reporter.Failed() > 0 ? kSomeFailed : kAllOk;
}

int ProvisionUnits(const ProvisionOptions& options, Ledger& ledger)
{
    UnitPlan plan;
    if (!PortsAreDistinct(options) || !MakePlan(options, plan)) return kUsage;
    if (const LedgerFault fault = ledger.Open(plan, options.dryRun)) {
        Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
        return kUsage;
    }
    NoteWhatTheLedgerMended(ledger);
    const std::vector<Text> stations = StationNames(options);
    if (!NoteUnitsHeldElsewhere(ledger, plan, stations)) return kUsage;
    if (options.dryRun) return PrintDryRun(options, ledger, stations);
    return RunStations(options, ledger, stations);
}

int Report(const ProvisionOptions& options, Ledger& ledger)
{
    ReportFilter filter;
    if (options.Given("--uuid")) filter.uuid = options.uuid;
    if (options.Given("--major")) filter.major = options.major;
    std::vector<UnitStatus> units;
    LedgerFault fault = ledger.Open(UnitPlan(), true);
    if (!fault) fault = ledger.Report(filter, units);
    if (fault) {
        Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
        return kUsage;
    }
    NoteWhatTheLedgerMended(ledger);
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

// The iBeacons in range, strongest first; with a ledger, each marked known
// (ok in the ledger), unknown, or duplicate (one identity from two addresses).
// A duplicate is a fault of the site: exit status 1.
int Scan(const ProvisionOptions& options, Ledger* ledger)
{
    std::map<UnitKey, UnitState> known;
    if (ledger != nullptr) {
        std::vector<UnitStatus> units;
        LedgerFault fault = ledger->Open(UnitPlan(), true);
        if (!fault) fault = ledger->Report(ReportFilter(), units);
        if (fault) {
            Fail(Provision::tr("the ledger cannot be used: %1").arg(LedgerProblem(fault)));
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
    std::map<UnitKey, int> addresses;
    for (const ScannedBeacon& beacon : beacons) ++addresses[beacon.advert.identity];
    bool duplicate = false;
    for (const ScannedBeacon& beacon : beacons) {
        const IbeaconIdentity& identity = beacon.advert.identity;
        QString mark;
        if (addresses[identity] > 1) {
            duplicate = true;
            mark = QStringLiteral("duplicate");
        } else if (ledger != nullptr) {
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

int Release(const ProvisionOptions& options, Ledger& ledger)
{
    const Text& station = options.stations.front();
    std::vector<UnitStatus> freed;
    LedgerFault fault = ledger.Open(UnitPlan(), false);
    if (!fault) fault = ledger.Release(station, ThisPc(), freed);
    if (fault) {
        Fail(Provision::tr("cannot release %1: %2").arg(FromUtf8(station), LedgerProblem(fault)));
        return kUsage;
    }
    PrintReleased(station, freed);
    return kAllOk;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any other thread exists, so that every thread inherits the mask.
    CatchInterrupts(interrupted);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(BEACON_VERSION));
    QTranslator translator;
    if (ChineseLocale() && translator.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm"))) {
        QCoreApplication::installTranslator(&translator);
    }

    std::vector<Text> arguments(argv, argv + argc);
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            Print(stdout, line.text);
            return kAllOk;
        case CommandLine::Action::Error:
            Print(stderr, line.text);
            return kUsage;
        case CommandLine::Action::Proceed:
            break;
    }
    const ProvisionOptions& options = line.options;
    if (options.command == ProvisionCommand::Scan && options.ledger.empty()) return Scan(options, nullptr);
    std::unique_ptr<Ledger> ledger = ChooseLedger(options.ledger);
    switch (options.command) {
        case ProvisionCommand::Run:
            return ProvisionUnits(options, *ledger);
        case ProvisionCommand::Report:
            return Report(options, *ledger);
        case ProvisionCommand::Release:
            return Release(options, *ledger);
        case ProvisionCommand::Scan:
            return Scan(options, ledger.get());
    }
    return kUsage;
}

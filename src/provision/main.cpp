// beacon-provision: writes the name and iBeacon identity of module after
// module, as the window's buttons do, checks every reply and keeps a ledger;
// reports what the ledger holds, frees a station's claims, and lists the
// iBeacons in range. Here: the command line and the choice of store.
#include <QCoreApplication>
#include <QSysInfo>
#include <QTranslator>
#include <memory>

#include "command_line.hpp"
#include "console.hpp"
#include "console_session.hpp"
#include "csv_ledger.hpp"
#include "pg_ledger.hpp"
#include "run.hpp"
#include "terminal_commands.hpp"

using namespace beacon;

namespace {

// Set by Ctrl+C, SIGTERM and SIGHUP; the stations look at it between steps.
std::atomic<bool> interrupted{false};

// The store the ledger option names; the only place that knows which. Null
// when this build has no such store.
std::unique_ptr<Ledger> ChooseLedger(const Text& ledger, const Text& pc)
{
    if (ledger.compare(0, 13, "postgresql://") == 0 || ledger.compare(0, 11, "postgres://") == 0) {
        return MakePgLedger(ledger, pc, &interrupted);
    }
    return std::make_unique<CsvLedger>(ledger, pc, &interrupted);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any other thread exists, so that every thread inherits the mask.
    CatchInterrupts(interrupted);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(BEACON_VERSION));
    QTranslator translator;
    // Messages follow the locale: Chinese for zh_*, English otherwise.
    if (ChineseMessages() && translator.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm"))) {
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
    const Text pc = QSysInfo::machineHostName().toStdString();
    if (options.command == ProvisionCommand::Scan && options.ledger.empty())
        return ScanBeacons(options, nullptr, interrupted);
    std::unique_ptr<Ledger> ledger = ChooseLedger(options.ledger, pc);
    if (!ledger) {
        Print(stderr,
              QStringLiteral("beacon-provision: ") +
                  Provision::tr("this build of beacon-provision has no PostgreSQL ledger (the Windows build "
                                "keeps its ledger in a CSV file): give a file as --ledger") +
                  QLatin1Char('\n'));
        return kUsage;
    }
    switch (options.command) {
        case ProvisionCommand::Run:
            return ProvisionUnits(options, *ledger, interrupted, pc);
        case ProvisionCommand::Report:
            return ReportLedger(options, *ledger);
        case ProvisionCommand::Release:
            return ReleaseStation(options, *ledger);
        case ProvisionCommand::Scan:
            return ScanBeacons(options, ledger.get(), interrupted);
    }
    return kUsage;
}

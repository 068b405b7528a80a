// beacon-provision: writes the name and iBeacon identity of module after
// module, as the window's buttons do, checks every reply and keeps a ledger;
// reports what the ledger holds, frees a station's claims, lists the
// iBeacons in range and prints labels. Here: the command line and the
// choice of store.
#include <QCoreApplication>
#include <QSysInfo>
#include <QTranslator>
#include <memory>

#include "command_line.hpp"
#include "console.hpp"
#include "console_session.hpp"
#include "label_application.hpp"
#include "ledger_choice.hpp"
#include "qr_code.hpp"
#include "run.hpp"
#include "run_setup.hpp"
#include "terminal_commands.hpp"

using namespace beacon;

namespace {

// Set by Ctrl+C, SIGTERM and SIGHUP; the stations look at it between steps.
std::atomic<bool> interrupted{false};

}  // namespace

int main(int argc, char* argv[])
{
    // Before any other thread exists, so that every thread inherits the mask.
    CatchInterrupts(interrupted);
    const std::vector<Text> arguments(argv, argv + argc);
    // Drawing a label takes fonts, and with them a QGuiApplication; the
    // arguments tell whether this command draws before there is one (the
    // messages are read again below, in the locale's words).
    const CommandLine untranslated = ParseCommandLine(arguments);
    const bool drawsLabels =
        untranslated.action == CommandLine::Action::Proceed && DrawsLabels(untranslated.options);
    const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv, drawsLabels);
    QCoreApplication::setApplicationVersion(QStringLiteral(BEACON_VERSION));
    QTranslator translator;
    // Messages follow the locale: Chinese for zh_*, English otherwise.
    if (ChineseMessages() && translator.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm"))) {
        QCoreApplication::installTranslator(&translator);
    }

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
    if (DrawsLabels(options) && !QrEncoderAvailable()) {
        Print(stderr,
              QStringLiteral("beacon-provision: ") +
                  Provision::tr("this build of beacon-provision draws no labels (the Windows build has "
                                "no QR encoder): print them with the Linux build's labels command") +
                  QLatin1Char('\n'));
        return kUsage;
    }
    const Text pc = QSysInfo::machineHostName().toStdString();
    if (options.command == ProvisionCommand::Scan && options.ledger.empty())
        return ScanBeacons(options, nullptr, interrupted);
    std::unique_ptr<Ledger> ledger = ChooseLedger(options.ledger, pc, &interrupted);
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
        case ProvisionCommand::Labels:
            return PrintLabels(options, *ledger);
    }
    return kUsage;
}

// beacon-provision: writes the name and iBeacon identity of module after
// module, as the window's buttons do, checks every reply and keeps a ledger;
// reports what the ledger holds, frees a station's claims, lists the
// iBeacons in range and prints labels. Here: the command line and the
// choice of store.
#include <QCoreApplication>
#include <QSysInfo>
#include <QTranslator>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "command_line.hpp"
#include "console.hpp"
#include "console_session.hpp"
#include "label_application.hpp"
#include "run_setup.hpp"
#include "terminal_commands.hpp"

using namespace beacon;

namespace {

// Set by Ctrl+C, SIGTERM and SIGHUP; the stations look at it between steps.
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
    if (ChineseLocale() && translator.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm"))) {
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
    const Text pc = QSysInfo::machineHostName().toStdString();
    if (options.command == ProvisionCommand::Scan && options.ledger.empty())
        return ScanBeacons(options, nullptr, interrupted);
    std::unique_ptr<Ledger> ledger = ChooseLedger(options.ledger, pc, &interrupted);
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

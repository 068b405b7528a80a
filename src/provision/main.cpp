// beacon-provision: writes the name and iBeacon identity of module after
// module, as the window's buttons do, checks every reply and keeps a ledger.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTranslator>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "file_ledger.hpp"
#include "integer_text.hpp"
#include "provision_rules.hpp"
#include "station.hpp"

using namespace beacon;

namespace {

enum ExitCode { kAllOk = 0, kSomeFailed = 1, kUsage = 2, kOpenFailed = 3 };

std::atomic<bool> interrupted{false};

// Ctrl+C and SIGTERM are blocked in every thread and taken by one thread of
// their own, which only raises the flag the stations look at between steps.
void CatchInterrupts()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::thread([blocked] {
        int caught = 0;
        while (sigwait(&blocked, &caught) == 0) interrupted = true;
    }).detach();
}

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString FromBytes(const Text& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Messages follow the locale: Chinese for zh_*, English otherwise.
bool ChineseLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return std::strncmp(value, "zh", 2) == 0;
    }
    return false;
}

QString Usage()
{
    return Provision::tr(
        "usage: beacon-provision --port PORT [--port PORT ...] --uuid UUID --major N --minor FROM-TO\n"
        "                        [--name PATTERN] --ledger FILE [--next enter|replug|none] [--count N]\n"
        "                        [--expect TEXT] [--reply-timeout MS] [--json] [--dry-run]\n"
        "       beacon-provision --units FILE.csv --port PORT ... --ledger FILE ...   (rows: "
        "name,uuid,major,minor)\n");
}

QString UsageMessage(const UsageError& error)
{
    const QString argument = FromBytes(error.argument);
    switch (error.kind) {
        case UsageError::Unknown:
            return Provision::tr("unknown argument %1").arg(argument);
        case UsageError::MissingValue:
            return Provision::tr("%1 needs a value").arg(argument);
        case UsageError::Missing:
            return Provision::tr("%1 is required").arg(argument);
        case UsageError::BadValue:
            return Provision::tr("%1: \"%2\" is not valid").arg(argument, FromBytes(error.value));
        case UsageError::Conflict:
            if (error.value != "enter") {
                return Provision::tr("%1 does not go with %2").arg(argument, FromBytes(error.value));
            }
            return Provision::tr("%1: --next enter serves one port only; use --next replug or none")
                .arg(argument);
        case UsageError::Unsupported:
            return Provision::tr("%1 is not supported yet").arg(argument);
    }
    return QString();
}

QString Readable(const Text& bytes)
{
    QString out;
    for (const char c : bytes) {
        if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else {
            out += QLatin1Char(c);
        }
    }
    return FromBytes(out.toLatin1().toStdString());
}

// The bytes and times the first units would get, with prompt replies.
void PrintDryRun(const ProvisionOptions& options, Ledger& ledger)
{
    const int units = std::min(options.count.value_or(3), 3);
    std::vector<int> clock(options.ports.size(), 0);
    for (int n = 1; n <= units; ++n) {
        std::optional<UnitSpec> unit;
        if (!options.unitsFile.empty()) {
            unit = ledger.NextUnit();
        } else if (const std::optional<int> minor = ledger.NextMinor()) {
            const Text name = options.namePattern.empty()
                                  ? Text()
                                  : ExpandNamePattern(options.namePattern, options.major, *minor, n);
            unit = UnitSpec{Trim(name), options.uuid, options.major, *minor};
        }
        if (!unit) break;
        const std::size_t station = static_cast<std::size_t>(n - 1) % options.ports.size();
        Print(stdout, Provision::tr("unit %1 on %2: minor %3\n")
                          .arg(n)
                          .arg(FromBytes(options.ports[station]))
                          .arg(unit->minor));
        for (const UnitStep& step : UnitSteps(unit->name, unit->uuid, unit->major, unit->minor)) {
            Print(stdout, QStringLiteral("  +%1 ms  %2\n").arg(clock[station], 5).arg(Readable(step.bytes)));
            clock[station] += step.waitMs;
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any other thread exists, so that every thread inherits the mask.
    CatchInterrupts();
    QCoreApplication app(argc, argv);
    QTranslator translator;
    if (ChineseLocale() && translator.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm"))) {
        QCoreApplication::installTranslator(&translator);
    }

    std::vector<Text> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    ProvisionOptions options;
    if (const std::optional<UsageError> error = ParseProvisionArguments(args, options)) {
        Print(stderr,
              QStringLiteral("beacon-provision: ") + UsageMessage(*error) + QLatin1Char('\n') + Usage());
        return kUsage;
    }

    std::unique_ptr<FileLedger> ledgerFile;
    if (options.unitsFile.empty()) {
        ledgerFile =
            std::make_unique<FileLedger>(options.ledger, options.uuid, options.major, options.minors);
    } else {
        std::ifstream in(options.unitsFile, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::vector<UnitSpec> units;
        Text reason = in ? Text() : std::strerror(errno);
        if (!in || !ParseUnitsFile(content.str(), units, reason)) {
            Print(stderr, Provision::tr("beacon-provision: the units file cannot be used: %1: %2\n")
                              .arg(FromBytes(options.unitsFile), QString::fromLocal8Bit(reason.c_str())));
            return kUsage;
        }
        ledgerFile = std::make_unique<FileLedger>(options.ledger, std::move(units));
    }
    FileLedger& ledger = *ledgerFile;
    try {
        ledger.ReadBack();
    } catch (const LedgerError& error) {
        Print(stderr, Provision::tr("beacon-provision: the ledger cannot be used: %1\n")
                          .arg(QString::fromLocal8Bit(error.what())));
        return kUsage;
    }
    if (ledger.HadTornRow()) {
        Print(stderr, Provision::tr("The ledger's last row was cut short by a crash; it is left out.\n"));
    }
    for (const UnitSpec& unit : ledger.CutOff()) {
        if (options.unitsFile.empty()) {
            Print(stderr,
                  Provision::tr("Minor %1 was in progress when the program stopped; it is written again.\n")
                      .arg(unit.minor));
        } else {
            Print(stderr,
                  Provision::tr("The unit with major %1 and minor %2 was in progress when the program "
                                "stopped; it is written again.\n")
                      .arg(unit.major)
                      .arg(unit.minor));
        }
    }

    if (options.dryRun) {
        PrintDryRun(options, ledger);
        return kAllOk;
    }

    const int leftAtStart = ledger.Left();
    Reporter reporter(options.json, ::isatty(STDOUT_FILENO) != 0);
    RunContext run{options, ledger, reporter, interrupted};
    // Every station opens its port first; units start only once all are open.
    struct OpenGate {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<OpenResult>> results;
        std::optional<bool> go;
    } gate;
    gate.results.resize(options.ports.size());
    std::atomic<bool> ledgerFailed{false};
    std::vector<std::thread> threads;
    const auto started = Station::Clock::now();
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        // A plain thread: its first event loop gives it Qt's event dispatcher.
        threads.emplace_back([&, i] {
            Station station(options.ports[i], run);
            const OpenResult result = station.Open();
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.results[i] = result;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.go.has_value(); });
            if (!*gate.go) return;
            lock.unlock();
            try {
                station.Work();
            } catch (const LedgerError& error) {
                // Without its record no further unit may start, on any station.
                reporter.Note(
                    Provision::tr("Cannot write the ledger: %1").arg(QString::fromLocal8Bit(error.what())));
                ledgerFailed = true;
                interrupted = true;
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
            Print(stderr, Provision::tr("beacon-provision: %1 cannot be opened: %2\n")
                              .arg(FromBytes(options.ports[i]), result.message));
            // The reason on a line of its own, as the window logs it.
            if (!result.advice.isEmpty())
                Print(stderr, QStringLiteral("beacon-provision: %1\n").arg(result.advice));
        }
        gate.go = allOpen;
        gate.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    if (!allOpen) return kOpenFailed;
    reporter.EndStatus();

    const double minutes = std::chrono::duration<double>(Station::Clock::now() - started).count() / 60.0;
    const int units = reporter.Ok() + reporter.Failed();
    const double perMinute = minutes > 0 ? units / minutes : 0.0;
    if (options.json) {
        QJsonObject summary;
        summary[QStringLiteral("ok")] = reporter.Ok();
        summary[QStringLiteral("failed")] = reporter.Failed();
        summary[QStringLiteral("left")] = ledger.Left();
        summary[QStringLiteral("units_per_minute")] = qRound(perMinute * 10) / 10.0;
        QJsonObject line;
        line[QStringLiteral("summary")] = summary;
        Print(stdout,
              QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        Print(stdout, Provision::tr("ok %1, failed %2, minors left %3 of %4, %5 units per minute\n")
                          .arg(reporter.Ok())
                          .arg(reporter.Failed())
                          .arg(ledger.Left())
                          .arg(ledger.Total())
                          .arg(perMinute, 0, 'f', 1));
    }
    if (interrupted && !ledgerFailed) Print(stderr, Provision::tr("Interrupted.\n"));
    (void)leftAtStart;
    return reporter.Failed() > 0 || ledgerFailed || (interrupted && units == 0 && leftAtStart > 0)
               ? kSomeFailed
               : kAllOk;
}

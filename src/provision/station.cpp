#include "station.hpp"

#include <poll.h>
#include <unistd.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <cstdio>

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

QString FromBytes(const Text& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Raw bytes in a readable form for the console: printable ASCII and UTF-8
// stay, CR LF and other control bytes become escapes.
QString Readable(const Text& bytes)
{
    QString out;
    for (const QChar c : FromBytes(bytes)) {
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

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

Text NowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

Reporter::Reporter(bool json, bool terminal) : json_(json), terminal_(terminal) {}

void Reporter::Unit(const Text& port, const UnitOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++(outcome.ok ? ok_ : failed_);
    ClearStatus();
    if (json_) {
        QJsonObject object;
        object[QStringLiteral("station")] = FromBytes(port);
        object[QStringLiteral("minor")] = outcome.minor;
        object[QStringLiteral("name")] = FromBytes(outcome.name);
        object[QStringLiteral("result")] = outcome.ok ? QStringLiteral("ok") : QStringLiteral("failed");
        object[QStringLiteral("command")] = FromBytes(outcome.command);
        object[QStringLiteral("replies")] = FromBytes(outcome.replies);
        object[QStringLiteral("seconds")] = qRound(outcome.seconds * 100) / 100.0;
        Print(stdout,
              QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        QString result;
        if (outcome.ok) {
            result = Provision::tr("ok");
        } else if (outcome.command == "interrupted") {
            result = Provision::tr("failed: interrupted");
        } else if (outcome.portLost) {
            result = Provision::tr("failed at %1: the port was lost").arg(FromBytes(outcome.command));
        } else {
            result = Provision::tr("failed at %1: reply \"%2\"")
                         .arg(FromBytes(outcome.command), Readable(outcome.reply));
        }
        Print(stdout, Provision::tr("%1  minor %2  %3  %4  %5 s\n")
                          .arg(FromBytes(port))
                          .arg(outcome.minor)
                          .arg(outcome.name.empty() ? QStringLiteral("-") : FromBytes(outcome.name), result)
                          .arg(outcome.seconds, 0, 'f', 1));
    }
    DrawStatus();
}

void Reporter::Status(const Text& port, const QString& status)
{
    if (!terminal_ || json_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    status_[port] = status;
    DrawStatus();
}

void Reporter::Note(const QString& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearStatus();
    Print(stderr, message + QLatin1Char('\n'));
    DrawStatus();
}

void Reporter::EndStatus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearStatus();
    status_.clear();
}

int Reporter::Ok() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
}

int Reporter::Failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

void Reporter::ClearStatus()
{
    if (!statusShown_) return;
    Print(stdout, QStringLiteral("\r\033[K"));
    statusShown_ = false;
}

void Reporter::DrawStatus()
{
    if (!terminal_ || json_ || status_.empty()) return;
    QStringList parts;
    for (const auto& [port, status] : status_) parts << FromBytes(port) + QLatin1String(": ") + status;
    Print(stdout, QStringLiteral("\r\033[K") + parts.join(QLatin1String(" | ")));
    statusShown_ = true;
}

Station::Station(Text port, RunContext& run) : port_(std::move(port)), run_(run) {}

Station::~Station()
{
    if (link_) link_->Close();
}

Text Station::DevicePath() const
{
    return PortDevicePath(FromBytes(port_)).toStdString();
}

OpenResult Station::Open()
{
    if (!link_) {
        link_ = std::make_unique<beacon::SerialPort>();
        QObject::connect(link_.get(), &SerialPort::Received, [this](const QByteArray& chunk) {
            received_.append(chunk.constData(), chunk.size());
        });
        QObject::connect(link_.get(), &SerialPort::HungUp, [this] { lost_ = true; });
    }
    lost_ = false;
    // A device path is opened as it stands; a bare name in the device folder.
    if (const std::optional<OpenFailure> failure = link_->Open(PortDevicePath(FromBytes(port_))))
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

std::optional<UnitSpec> Station::TakeUnit(int n)
{
    const ProvisionOptions& options = run_.options;
    if (!options.unitsFile.empty()) return run_.ledger.NextUnit();
    const std::optional<int> minor = run_.ledger.NextMinor();
    if (!minor) return std::nullopt;
    const Text name = options.namePattern.empty()
                          ? Text()
                          : ExpandNamePattern(options.namePattern, options.major, *minor, n);
    return UnitSpec{Trim(name), options.uuid, options.major, *minor};
}

UnitOutcome Station::RunUnit(const UnitSpec& unit)
{
    const ProvisionOptions& options = run_.options;
    const int minor = unit.minor;
    UnitOutcome outcome;
    outcome.minor = minor;
    outcome.name = unit.name;
    const auto start = Clock::now();
    const auto finish = [&](bool ok, const Text& command) {
        outcome.ok = ok;
        outcome.command = ok ? Text() : command;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome;
    };
    const std::vector<UnitStep> steps = UnitSteps(unit.name, unit.uuid, unit.major, minor);
    for (const UnitStep& step : steps) {
        run_.reporter.Status(port_, Provision::tr("minor %1 %2").arg(minor).arg(FromBytes(step.keyword)));
        received_.clear();
        if (run_.interrupted) return finish(false, "interrupted");
        const auto written = Clock::now();
        if (lost_ || !link_->Write(QByteArray::fromStdString(step.bytes))) {
            outcome.portLost = true;
            return finish(false, step.keyword);
        }
        if (!options.expect.empty()) {
            const bool line = RunUntil(written + std::chrono::milliseconds(options.replyTimeoutMs),
                                       [&] { return HasWholeLine(received_) || lost_; });
            outcome.replies += received_;
            if (run_.interrupted && !line) return finish(false, "interrupted");
            if (!ReplyMatches(FirstReplyLine(received_), options.expect)) {
                outcome.reply = received_;
                outcome.portLost = lost_;
                return finish(false, step.keyword);
            }
            received_.clear();
        }
        RunUntil(written + std::chrono::milliseconds(step.waitMs) + kWaitMargin, [] { return false; });
        outcome.replies += received_;
        // Once the reboot is written and answered, the unit is complete.
        if (run_.interrupted && &step != &steps.back()) return finish(false, "interrupted");
        if (lost_ && options.expect.empty()) {
            outcome.portLost = true;
            return finish(false, step.keyword);
        }
    }
    return finish(true, Text());
}

void Station::Work()
{
    const ProvisionOptions& options = run_.options;
    int failuresInARow = 0;
    while (!run_.interrupted) {
        const int n = ++run_.unitsStarted;
        if (options.count && n > *options.count) break;
        const std::optional<UnitSpec> unit = TakeUnit(n);
        if (!unit) break;
        LedgerRow row{NowText(), port_, unit->name, unit->uuid, unit->major, unit->minor, "started", "", ""};
        try {
            run_.ledger.Record(row);
        } catch (const LedgerError&) {
            run_.ledger.Release(*unit);
            throw;
        }
        const UnitOutcome outcome = RunUnit(*unit);
        row.time = NowText();
        row.result = outcome.ok ? "ok" : "failed";
        row.command = outcome.command;
        row.replies = outcome.replies;
        run_.ledger.Record(row);
        run_.reporter.Unit(port_, outcome);
        failuresInARow = outcome.ok ? 0 : failuresInARow + 1;

        if (run_.interrupted) break;
        if (options.count && run_.unitsStarted.load() >= *options.count) break;
        if (run_.ledger.Left() == 0) break;
        if (lost_) {
            link_->Close();
            if (options.next != NextMode::Replug) {
                run_.reporter.Note(
                    Provision::tr("%1: the port was lost; this station stops").arg(FromBytes(port_)));
                break;
            }
        }
        if (options.next == NextMode::None && failuresInARow >= kFailuresInARow) {
            run_.reporter.Note(Provision::tr("%1: %2 units in a row failed; this station stops")
                                   .arg(FromBytes(port_))
                                   .arg(failuresInARow));
            break;
        }
        if (!WaitForNext()) break;
    }
    run_.reporter.Status(port_, Provision::tr("done"));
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
    run_.reporter.Note(
        Provision::tr("Put the next module on %1 and press Enter (Ctrl+C ends).").arg(FromBytes(port_)));
    for (;;) {
        if (run_.interrupted) return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(kPollStep.count()));
        // Events of the link (a hang-up) are served while waiting.
        RunUntil(Clock::now(), [] { return false; });
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) return false;  // no operator left
        if (c != '\n') continue;
        if (lost_ || !link_->IsOpen()) {
            link_->Close();
            const OpenResult result = Open();
            if (!result.Opened()) {
                QString note = Provision::tr("%1 cannot be opened: %2").arg(FromBytes(port_), result.message);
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
    run_.reporter.Status(port_, Provision::tr("waiting for the adapter to be unplugged"));
    // Hang-ups of the old port are served while waiting. A port already lost
    // has been unplugged: what is there now is the next board.
    while (!lost_ && link_->IsOpen() && QFileInfo::exists(path)) {
        if (!RunUntil(Clock::now() + kPollStep * 2, [] { return false; }) && run_.interrupted) return false;
    }
    link_->Close();
    run_.reporter.Status(port_, Provision::tr("waiting for the adapter to come back"));
    for (;;) {
        while (!QFileInfo::exists(path)) {
            if (!RunUntil(Clock::now() + kPollStep * 2, [] { return false; }) && run_.interrupted)
                return false;
        }
        // The device node may appear a moment before it can be opened.
        RunUntil(Clock::now() + kPollStep * 4, [] { return false; });
        if (run_.interrupted) return false;
        if (Open().Opened()) return true;
    }
}

}  // namespace beacon

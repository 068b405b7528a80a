/*
 * Prints what each unit came to and keeps the tally, while on a terminal one status line for the
 * stations stays below the messages. A message goes out under the mutex in three steps: the status
 * line is erased, the text written, the line drawn again, so threads do not mix their output. The
 * private methods take no lock themselves and rely on the caller holding it.
 */
#include "reporter.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "console.hpp"
#include "provision_ledger.hpp"

namespace beacon {

Reporter::Reporter(bool json, bool terminal, std::function<void()> outputClosed)
    : json_(json), terminal_(terminal), outputClosed_(std::move(outputClosed))
{
}

// The order of the tests matters: an interrupted or duplicate unit is named as such before a lost
// port is considered, and the reply is quoted only when none of these applies.
QString Reporter::UnitLine(const UnitOutcome& outcome)
{
    QString result;
    if (outcome.Ok()) {
        result = Provision::tr("ok");
        if (!outcome.address.empty()) {
            result +=
                Provision::tr(", seen from %1 at %2 dBm").arg(FromUtf8(outcome.address)).arg(outcome.rssi);
        }
    } else if (outcome.result == "unverified" && !outcome.address.empty()) {
        result = Provision::tr("unverified: advertised by more than one beacon; the station keeps the minor");
    } else if (outcome.result == "unverified") {
        result = Provision::tr("unverified: no advertisement seen; the station keeps the minor");
    } else if (outcome.command == marks::kInterrupted) {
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
    return Provision::tr("%1  minor %2  %3  %4  %5 s")
        .arg(FromUtf8(outcome.port))
        .arg(outcome.minor)
        .arg(outcome.name.empty() ? QStringLiteral("-") : FromUtf8(outcome.name), result)
        .arg(outcome.seconds, 0, 'f', 1);
}

void Reporter::Unit(const UnitOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Whatever is not "ok" counts as failed, an unverified unit included.
    ++(outcome.Ok() ? ok_ : failed_);
    ClearStatus();
    if (json_) {
        QJsonObject object;
        object[QStringLiteral("station")] = FromUtf8(outcome.port);
        object[QStringLiteral("minor")] = outcome.minor;
        object[QStringLiteral("name")] = FromUtf8(outcome.name);
        object[QStringLiteral("result")] = FromUtf8(outcome.result);
        object[QStringLiteral("command")] = FromUtf8(outcome.command);
        object[QStringLiteral("replies")] = FromUtf8(outcome.replies);
        object[QStringLiteral("kept")] = outcome.kept;
        if (!outcome.address.empty()) object[QStringLiteral("address")] = FromUtf8(outcome.address);
        // Left out otherwise, since the field's default of 0 would read like a measured level.
        if (outcome.Ok() && !outcome.address.empty()) object[QStringLiteral("rssi")] = outcome.rssi;
        // Rounds to hundredths: 12.3456 becomes 1235 / 100.0 = 12.35, where the text line shows
        // 12.3.
        object[QStringLiteral("seconds")] = qRound(outcome.seconds * 100) / 100.0;
        Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        Out(UnitLine(outcome) + QLatin1Char('\n'));
    }
    DrawStatus();
}

void Reporter::Status(const Text& port, const QString& status)
{
    // Both flags are const, so they can be read before locking.
    if (!terminal_ || json_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    status_[port] = status;
    DrawStatus();
}

void Reporter::LedgerWaiting(const Text& port, bool waiting)
{
    const QString status = waiting ? Provision::tr("waiting for the ledger to answer")
                                   : Provision::tr("the ledger answers again");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearStatus();
        if (json_) {
            QJsonObject object;
            object[QStringLiteral("station")] = FromUtf8(port);
            object[QStringLiteral("ledger")] =
                waiting ? QStringLiteral("waiting") : QStringLiteral("answering");
            Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        } else {
            Print(stderr, FromUtf8(port) + QLatin1String(": ") + status + QLatin1Char('\n'));
        }
        DrawStatus();
    }
    // Outside the block above, as Status locks the same mutex, which is not recursive; calling it
    // with the lock held would deadlock.
    Status(port, status);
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
    // Forgotten as well as erased, or the next unit or note would draw the old statuses again.
    status_.clear();
}

int Reporter::Ok() const
{
    // Ok and Failed lock separately, so a unit may be counted between the two calls.
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
}

int Reporter::Failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

// Runs with the mutex held, and so does outputClosed_, which therefore must not call back into a
// Reporter method that locks. After the first failed write, further text for standard output is
// dropped, while notes on standard error still go out.
void Reporter::Out(const QString& text)
{
    if (closed_) return;
    if (!Print(stdout, text)) {
        closed_ = true;
        outputClosed_();
    }
}

void Reporter::ClearStatus()
{
    // Nothing is erased unless a status line is on the screen, so plain and JSON output stay free
    // of escape sequences.
    if (!statusShown_) return;
    Out(QStringLiteral("\r\033[K"));
    statusShown_ = false;
}

void Reporter::DrawStatus()
{
    if (!terminal_ || json_ || status_.empty()) return;
    QStringList parts;
    // The map is ordered by port, so stations keep their order from one drawing to the next. No
    // newline follows, which lets ClearStatus return to the start of the line and erase it.
    for (const auto& [port, status] : status_) parts << FromUtf8(port) + QLatin1String(": ") + status;
    Out(QStringLiteral("\r\033[K") + parts.join(QLatin1String(" | ")));
    statusShown_ = true;
}

}  // namespace beacon

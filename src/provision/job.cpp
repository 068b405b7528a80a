/*
 * Reads and writes job files and checks the PIN that locks them. LoadJob reads the file, lets
 * ParseJob fill the job line by line, and then turns the relative paths the file gave into paths
 * beside it. SaveJob goes the other way through FormatJob, whose keys and order must stay readable
 * to ParseJob. Faults travel in a JobFault, which JobFaultText puts into words. HashPin and
 * PinMatches share one stretching function, so a change to it makes stored PINs stop matching.
 */
#include "job.hpp"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

#include "command_line.hpp"
#include "console.hpp"
#include "escape.hpp"
#include "integer_text.hpp"
#include "ledger.hpp"
#include "run.hpp"

namespace beacon {

namespace {

constexpr char kHeader[] = "[beacon-job]";
constexpr char kPinScheme[] = "pbkdf2-sha256";
// The count is stored in each hash, so raising it here leaves older hashes checkable with their
// own count.
constexpr int kPinRounds = 100000;

// PBKDF2 (RFC 8018) with HMAC-SHA-256, one block: as long as the hash.
QByteArray Stretched(const QByteArray& pin, const QByteArray& salt, int rounds)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, pin);
    mac.addData(salt);
    // The block's index, 1, as four big-endian bytes; the length is given because the literal
    // starts with zero bytes.
    mac.addData(QByteArray("\0\0\0\1", 4));
    QByteArray round = mac.result();
    QByteArray sum = round;
    // The first round is done above, so the loop starts at 1: with rounds = 2 it runs once and the
    // result is the first MAC XOR the second. Each MAC takes the one before it as input, not the
    // running sum.
    for (int i = 1; i < rounds; ++i) {
        mac.reset();
        mac.addData(round);
        round = mac.result();
        for (int k = 0; k < sum.size(); ++k) sum[k] = static_cast<char>(sum[k] ^ round[k]);
    }
    return sum;
}

// The value goes out as it is, without escaping, which is why SaveJob refuses values that hold a
// line end.
Text Line(const char* key, const Text& value)
{
    return Text(key) + "=" + value + "\n";
}

}  // namespace

Text HashPin(const QString& pin)
{
    QByteArray salt(16, '\0');
    // fillRange counts 32-bit words, so the 16 bytes of salt are 4 words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    const QByteArray hash = Stretched(pin.toUtf8(), salt, kPinRounds);
    // Four fields parted by "$": scheme, rounds, salt in hex, hash in hex. PinMatches splits on
    // the same sign and needs exactly four; neither hex nor the scheme's name can hold it.
    return Text(kPinScheme) + "$" + std::to_string(kPinRounds) + "$" + salt.toHex().toStdString() + "$" +
           hash.toHex().toStdString();
}

bool PinMatches(const QString& pin, const Text& hash)
{
    const QList<QByteArray> parts = QByteArray::fromStdString(hash).split('$');
    if (parts.size() != 4 || parts[0] != kPinScheme) return false;
    bool number = false;
    const int rounds = parts[1].toInt(&number);
    // The count comes from the job file, so its upper limit bounds how long one check can take.
    if (!number || rounds < 1 || rounds > 10000000) return false;
    const QByteArray want = QByteArray::fromHex(parts[3]);
    const QByteArray got = Stretched(pin.toUtf8(), QByteArray::fromHex(parts[2]), rounds);
    // Compared in full, whatever differs first.
    if (want.size() != got.size()) return false;
    // Gathers the differing bits of all bytes: 0x41 against 0x43 leaves 0x02, and later equal
    // bytes cannot clear it.
    char differs = 0;
    for (int i = 0; i < got.size(); ++i) differs = static_cast<char>(differs | (got[i] ^ want[i]));
    return differs == 0;
}

// The PIN and sounds start afresh, while job.options keeps what it held and is overwritten setting
// by setting. Lines are applied as they are read, so after a fault the job holds the settings of
// the lines before it.
bool ParseJob(const Text& content, Job& job, JobFault& fault)
{
    job.pin.clear();
    job.sounds = false;
    fault = JobFault();
    if (!IsUtf8(content)) {
        fault.reason = JobFault::NotUtf8;
        return false;
    }
    bool header = false;
    bool version = false;
    const std::vector<Text> lines = FileLines(content);
    for (int number = 1; number <= static_cast<int>(lines.size()); ++number) {
        const Text& line = lines[number - 1];
        const auto fail = [&](JobFault::Reason reason) {
            fault.reason = reason;
            fault.line = number;
            return false;
        };
        // The trimmed test comes first, so line[0] exists. A "#" after leading blanks does not
        // make a comment: such a line is read as a header or a setting.
        if (Trim(line).empty() || line[0] == '#') continue;
        if (!header) {
            if (Trim(line) != kHeader) return fail(JobFault::NotAJob);
            header = true;
            continue;
        }
        // The first "=" parts key from value, so "name=a=b" gives the key "name" and the value
        // "a=b".
        const std::size_t equals = line.find('=');
        if (equals == Text::npos || equals == 0) return fail(JobFault::Line);
        const Text key = Trim(line.substr(0, equals));
        // The key is trimmed but the value is not, so "sounds= on" is a fault; the PIN is trimmed
        // at its own branch.
        const Text value = line.substr(equals + 1);
        if (key == "version") {
            const std::optional<int> found = ParsePositive(value, 1000000);
            if (!found) return fail(JobFault::Line);
            // Set ahead of the comparison so that a Newer fault carries the version found, and
            // cleared again once the version is accepted.
            fault.number = *found;
            if (*found > kJobVersion) return fail(JobFault::Newer);
            fault.number = 0;
            version = true;
            continue;
        }
        // Settings wait for the version, so a newer job is refused before its options are applied.
        if (!version) return fail(JobFault::NoVersion);
        if (key == "pin") {
            job.pin = Trim(value);
        } else if (key == "sounds") {
            if (value != "on" && value != "off") return fail(JobFault::Line);
            job.sounds = value == "on";
        } else if (const std::optional<UsageError> error = ApplyRunOption(key, value, job.options)) {
            // A key the run options do not know is a fault of the line; a known option with a bad
            // value keeps the command line's own error in usage.
            if (error->kind == UsageError::Unknown) return fail(JobFault::Line);
            fault.usage = *error;
            return fail(JobFault::Option);
        }
    }
    if (!header) {
        fault.reason = JobFault::NotAJob;
        fault.line = 1;
        return false;
    }
    if (!version) {
        fault.reason = JobFault::NoVersion;
        return false;
    }
    return true;
}

// The version directly follows the header because ParseJob takes no setting before it. Settings
// left unset, such as the count or the advertisement check, get no line, so reading the job back
// leaves them as they were.
Text FormatJob(const Job& job)
{
    const ProvisionOptions& options = job.options;
    Text text = Text(kHeader) + "\n" + Line("version", DecimalText(kJobVersion));
    for (const Text& port : options.ports) text += Line("port", port);
    for (const Text& station : options.stations) text += Line("station", station);
    // A units file takes the place of uuid, major, minors and name pattern; without one, minors 1
    // to 50 become "minor=1-50".
    if (options.unitsFile.empty()) {
        text += Line("uuid", options.uuid) + Line("major", DecimalText(options.major)) +
                Line("minor", DecimalText(options.minors.first) + "-" + DecimalText(options.minors.last));
        if (!options.namePattern.empty()) text += Line("name", options.namePattern);
    } else {
        text += Line("units", options.unitsFile);
    }
    text += Line("ledger", options.ledger);
    // Indexed by the value of options.next, so the words must stay in the order of that enum.
    const char* const nexts[] = {"enter", "replug", "none"};
    text += Line("next", nexts[static_cast<int>(options.next)]);
    if (options.count) text += Line("count", DecimalText(*options.count));
    text += Line("expect", options.expect) + Line("reply-timeout", DecimalText(options.replyTimeoutMs));
    if (options.verifyAdvertSeconds) text += Line("verify-advert", DecimalText(*options.verifyAdvertSeconds));
    if (!options.labelPrinter.empty()) {
        text += Line("label-printer", options.labelPrinter) + Line("label-format", options.labelFormat) +
                Line("label-size", options.labelSize);
    }
    text += Line("sounds", job.sounds ? "on" : "off");
    if (!job.pin.empty()) text += Line("pin", job.pin);
    return text;
}

bool LoadJob(const QString& path, Job& job, JobFault& fault)
{
    QFile file(path);
    const QFileInfo info(path);
    // The paths held before parsing show afterwards which ones the job file changed.
    const Text unitsBefore = job.options.unitsFile;
    const Text ledgerBefore = job.options.ledger;
    // Tested before opening, since opening a pipe could wait for a writer.
    if (info.exists() && !info.isFile()) {
        fault = JobFault();
        fault.reason = JobFault::Unreadable;
        fault.detail = Provision::tr("not a regular file").toStdString();
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fault = JobFault();
        fault.reason = JobFault::Unreadable;
        fault.detail = file.errorString().toStdString();
        return false;
    }
    if (!ParseJob(file.readAll().toStdString(), job, fault)) return false;
    // The job's own files are found beside it, wherever the program starts.
    const QDir folder = info.absoluteDir();
    const auto besideJob = [&](Text& path, const Text& before) {
        // A path the parse left alone came from the caller and is not the job's to move, and a
        // database ledger is not a file path.
        if (path == before || path.empty() || IsDatabaseLedger(path)) return;
        const QString given = FromUtf8(path);
        // In /line/a.job, "ledger=led.csv" becomes /line/led.csv; an absolute path stays as given.
        if (QDir::isRelativePath(given)) path = folder.filePath(given).toStdString();
    };
    besideJob(job.options.unitsFile, unitsBefore);
    besideJob(job.options.ledger, ledgerBefore);
    return true;
}

bool SaveJob(const QString& path, const Job& job, QString& error)
{
    QSaveFile file(path);
    const Text text = FormatJob(job);
    // One line per setting: a value cannot hold a line end.
    const ProvisionOptions& o = job.options;
    std::vector<Text> values = {o.uuid,   o.namePattern,  o.unitsFile, o.ledger,
                                o.expect, o.labelPrinter, job.pin};
    values.insert(values.end(), o.ports.begin(), o.ports.end());
    values.insert(values.end(), o.stations.begin(), o.stations.end());
    // A name of "a\npin=x" would read back as two settings. The test runs before the file is
    // opened, so a refusal leaves the old job in place.
    if (std::any_of(values.begin(), values.end(),
                    [](const Text& value) { return value.find_first_of("\r\n") != Text::npos; })) {
        error = Provision::tr("a value of the job holds a line end");
        return false;
    }
    // Data goes to a temporary file until commit renames it, so a failed open, write or commit
    // keeps the job already there.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString JobFaultText(const QString& path, const JobFault& fault)
{
    const QString at = QStringLiteral("%1:%2").arg(path).arg(fault.line);
    switch (fault.reason) {
        case JobFault::Unreadable:
            return Provision::tr("the job %1 cannot be read: %2").arg(path, FromUtf8(fault.detail));
        case JobFault::NotAJob:
            return Provision::tr("%1: not a job file (its first line is not [beacon-job])").arg(at);
        case JobFault::Newer:
            return Provision::tr(
                       "%1: the job was written by a newer program (version %2); this one reads "
                       "version %3")
                .arg(at)
                .arg(fault.number)
                .arg(kJobVersion);
        case JobFault::NoVersion:
            return Provision::tr("%1: the job names no version before its options").arg(at);
        case JobFault::Line:
            return Provision::tr("%1: not a setting of a job (key=value, with a key this program knows)")
                .arg(at);
        case JobFault::Option:
            // Both texts go in with one arg call, so a percent sign in either is not taken for a
            // place to fill.
            return QStringLiteral("%1: %2").arg(at, UsageErrorText(fault.usage));
        case JobFault::NotUtf8:
            return Provision::tr("the job %1 is not UTF-8 text").arg(path);
        case JobFault::None:
            // There is no default case, so a compiler that warns of unhandled enum values points
            // here when a reason is added.
            break;
    }
    return QString();
}

}  // namespace beacon

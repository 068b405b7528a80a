/*
 * Holds result rows in a local file while the database cannot take them, then hands them on in
 * order and empties the file. Append and Drain both open the file through OpenFile, which keeps it
 * open, and work on its rows under the file's lock. pending_ caches whether rows wait: Append sets
 * it, a Drain that got through clears it, so the file's size is looked up only while it is
 * unknown. FileFault turns the file's faults into the ledger's.
 */
#include "ledger_spool.hpp"

#include <QDir>
#include <QFileInfo>
#include <chrono>

#include "integer_text.hpp"
#include "logging.hpp"

namespace beacon {

namespace {

// Another process of this PC may hold the file for a moment: a station of the
// same name starting while this one ends.
constexpr auto kLockWait = std::chrono::seconds(10);

QString PathText(const Text& path)
{
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

}  // namespace

LedgerSpool::LedgerSpool(Text path, const std::atomic<bool>* interrupted)
    : path_(std::move(path)), interrupted_(interrupted)
{
}

// An interrupted wait says nothing about the file, so it alone carries no path and no step.
LedgerFault LedgerSpool::FileFault(const SharedFile::Fault& fault, LedgerFault::Step step) const
{
    if (fault.kind == SharedFile::Fault::Interrupted) return {LedgerFault::Interrupted, LedgerFault::Waited};
    LedgerFault made{fault.kind == SharedFile::Fault::Locked ? LedgerFault::Locked : LedgerFault::Unusable,
                     LedgerFault::SpoolUnusable};
    made.path = path_;
    made.step = step;
    made.detail = fault.message;
    return made;
}

LedgerFault LedgerSpool::OpenFile(bool create)
{
    if (file_.IsOpen()) return {};
    const QFileInfo info(PathText(path_));
    // For a reader a missing file is no fault: file_ stays closed, and Drain takes that as nothing
    // to write.
    if (!create && !info.exists()) return {};
    if (create && !QDir().mkpath(info.absolutePath())) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::SpoolFolder};
        fault.path = path_;
        return fault;
    }
    const SharedFile::Fault fault = file_.Open(path_, SharedFile::Mode::Append);
    return fault ? FileFault(fault, LedgerFault::Open) : LedgerFault();
}

bool LedgerSpool::Pending()
{
    // A missing file has size 0 and so counts as nothing waiting.
    if (pending_ < 0) pending_ = QFileInfo(PathText(path_)).size() > 0 ? 1 : 0;
    return pending_ == 1;
}

LedgerFault LedgerSpool::Append(const Entry& entry)
{
    if (const LedgerFault fault = OpenFile(true)) return fault;
    // Not ended by Ctrl+C: the result must be kept once the unit is done.
    if (const SharedFile::Fault fault = file_.Lock(kLockWait, nullptr))
        return FileFault(fault, LedgerFault::Open);
    const SharedFile::Fault fault = file_.Append(entry.attemptId + "," + FormatLedgerRow(entry.row));
    file_.Unlock();
    if (fault) return FileFault(fault, LedgerFault::Write);
    qCInfo(LogLedger).noquote() << "kept" << QString::fromStdString(entry.row.result) << "of minor"
                                << entry.row.minor << "in the spool" << PathText(path_);
    pending_ = 1;
    return {};
}

LedgerFault LedgerSpool::Drain(const std::function<LedgerFault(const Entry&)>& write)
{
    if (!Pending()) return {};
    if (const LedgerFault fault = OpenFile(false)) return fault;
    if (!file_.IsOpen()) {
        pending_ = 0;
        return {};
    }
    if (const SharedFile::Fault fault = file_.Lock(kLockWait, interrupted_))
        return FileFault(fault, LedgerFault::Open);
    // Each return after the lock goes through here; one that did not would leave the file locked
    // for other processes.
    const auto finish = [this](const LedgerFault& fault) {
        file_.Unlock();
        return fault;
    };
    Text bytes;
    std::uint64_t end = 0;
    if (const SharedFile::Fault fault = file_.ReadFrom(0, bytes, end))
        return finish(FileFault(fault, LedgerFault::Open));
    std::size_t start = 0;
    for (int number = 1;; ++number) {
        const std::size_t newline = bytes.find('\n', start);
        if (newline == Text::npos) break;  // the rest, if any, is a row cut short
        const Text line = bytes.substr(start, newline - start);
        start = newline + 1;
        Entry entry;
        LedgerFault damaged{LedgerFault::Damaged, LedgerFault::SpoolBadRow};
        damaged.path = path_;
        damaged.line = number;
        const std::size_t comma = line.find(',');
        if (comma == Text::npos || comma == 0) return finish(damaged);  // no attempt id
        entry.attemptId = line.substr(0, comma);
        // Tells LedgerFaultText which fault it is: 0 for a missing attempt id, 1 for a bad row
        // that damaged.row describes.
        damaged.number = 1;
        if (!ParseLedgerRow(line.substr(comma + 1), entry.row, damaged.row)) return finish(damaged);
        if (const LedgerFault fault = write(entry)) return finish(fault);
    }
    // Emptied only after the last row was taken. If row 3 of 5 meets a fault, all five stay and
    // the next Drain hands over rows 1 and 2 again, so write must accept an attempt it has written
    // before.
    if (const SharedFile::Fault fault = file_.Truncate(0))
        return finish(FileFault(fault, LedgerFault::Write));
    qCInfo(LogLedger).noquote() << "wrote the spool" << PathText(path_) << "to the database";
    pending_ = 0;
    return finish({});
}

}  // namespace beacon

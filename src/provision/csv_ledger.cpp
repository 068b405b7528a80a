#include "csv_ledger.hpp"

#include <QDateTime>

#include "console.hpp"
#include "integer_text.hpp"
#include "reporter.hpp"

namespace beacon {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

Text LedgerTimeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

Text WithoutLineEnd(const Text& line)
{
    return line.substr(0, line.size() - 1);
}

}  // namespace

Text FileFaultText(const Text& path, const SharedFile::Fault& fault)
{
    switch (fault.kind) {
        case SharedFile::Fault::NotAFile:
            return path + ": not a regular file";
        case SharedFile::Fault::DanglingLink:
            return Provision::tr("%1 is a symbolic link to %2, which does not exist")
                .arg(FromUtf8(path), FromUtf8(fault.target))
                .toStdString();
        default:
            return path + ": " + fault.message;
    }
}

class CsvLedger::Station : public StationLedger {
public:
    Station(CsvLedger& ledger, StationInfo info) : ledger_(ledger), info_(std::move(info)) {}

    LedgerFault ClaimNext(int n, std::optional<Claim>& claim) override
    {
        claim.reset();
        return ledger_.Locked([&]() -> LedgerFault {
            if (LedgerFault fault = HoldName()) return fault;
            bool resumed = false;
            std::optional<UnitSpec> unit = ledger_.book_->Next(info_.name, resumed);
            if (!unit) return {};
            const UnitStatus* stored = ledger_.book_->Find(KeyOf(*unit));
            // A name a units file gave stays with its identity, whatever the plan.
            const bool fixed = ledger_.plan_.NamesFixed() || (stored != nullptr && stored->nameFixed);
            if (!resumed) {
                unit->name = ledger_.plan_.NamesFixed() || !fixed ? ledger_.plan_.NameFor(*unit, n)
                                                                  : stored->unit.name;
            }
            const Text lastResult = resumed ? stored->lastResult : Text();
            LedgerRow row = RowFor(*unit);
            row.result = results::kStarted;
            if (fixed) row.command = marks::kUnitsFile;
            // The attempt is named by where its started row lies in the file.
            const Text attempt = "@" + std::to_string(ledger_.readTo_);
            if (LedgerFault fault = ledger_.Append(row)) return fault;
            claim = Claim{*unit, resumed, lastResult, attempt};
            return {};
        });
    }

    LedgerFault Finish(const Claim& claim, const UnitEnd& end) override
    {
        return ledger_.Locked([&]() -> LedgerFault {
            LedgerRow row = RowFor(claim.unit);
            row.result = end.result;
            row.command = end.command;
            row.replies = end.replies;
            if (end.result == results::kFailed) row.claim = end.keep ? claims::kKept : claims::kFreed;
            row.address = end.address;
            row.rssi = end.rssi;
            // Another module was recorded ok with this identity meanwhile:
            // this one holds it too, which the ledger says rather than a
            // second ok.
            const UnitStatus* stored = ledger_.book_->Find(KeyOf(claim.unit));
            const bool duplicate =
                end.result == results::kOk && stored != nullptr && stored->state == UnitState::Ok;
            const UnitStatus before = duplicate ? *stored : UnitStatus();
            if (duplicate) {
                row.result = results::kFailed;
                row.command = marks::kDuplicate;
                row.claim = claims::kKept;
            }
            if (LedgerFault fault = ledger_.Append(row)) return fault;
            if (duplicate) return {LedgerFault::Duplicate, DuplicateFault(before)};
            return {};
        });
    }

private:
    LedgerRow RowFor(const UnitSpec& unit) const
    {
        LedgerRow row;
        row.time = LedgerTimeNow();
        row.port = info_.port;
        row.name = unit.name;
        row.uuid = unit.uuid;
        row.major = unit.major;
        row.minor = unit.minor;
        row.station = info_.name;
        row.pc = info_.pc;
        return row;
    }

    // A station's name is held by one process at a time: two processes
    // working under one name would resume each other's units.
    LedgerFault HoldName()
    {
        if (holding_ || ledger_.dryRun_) return {};
        bool held = false;
        if (const SharedFile::Fault fault = ledger_.file_.TryHold(StationKey(info_.name), held)) {
            return ledger_.Failure(fault);
        }
        if (!held) {
            return {LedgerFault::Conflict,
                    "the station " + info_.name + " is working in another process on " + ledger_.path_};
        }
        holding_ = true;
        return {};
    }

    CsvLedger& ledger_;
    const StationInfo info_;
    bool holding_ = false;
};

CsvLedger::CsvLedger(Text path, Text localPc, const std::atomic<bool>& interrupted)
    : path_(std::move(path)), localPc_(std::move(localPc)), interrupted_(interrupted)
{
}

CsvLedger::~CsvLedger() = default;

LedgerFault CsvLedger::Failure(const SharedFile::Fault& fault) const
{
    switch (fault.kind) {
        case SharedFile::Fault::None:
            return {};
        case SharedFile::Fault::NotAFile:
        case SharedFile::Fault::DanglingLink:
        case SharedFile::Fault::Missing:
        case SharedFile::Fault::Unusable:
            return {LedgerFault::Unusable, FileFaultText(path_, fault)};
        case SharedFile::Fault::Locked: {
            const QString seconds = QString::number(kLockWait.count() / 1000);
            const QString message =
                fault.holder != 0 ? Provision::tr("%1: process %2 (%3) has held the ledger for over %4 s")
                                        .arg(FromUtf8(path_), QString::number(fault.holder),
                                             FromUtf8(fault.holderName), seconds)
                                  : Provision::tr("%1: another process has held the ledger for over %2 s")
                                        .arg(FromUtf8(path_), seconds);
            return {LedgerFault::Locked, message.toStdString()};
        }
        case SharedFile::Fault::Interrupted:
            return {LedgerFault::Interrupted, Text()};
    }
    return {};
}

std::uint64_t CsvLedger::StationKey(const Text& station)
{
    // FNV-1a.
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : station) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211u;
    }
    return hash;
}

LedgerFault CsvLedger::Open(const UnitPlan& plan, bool dryRun)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = plan;
    book_.emplace(plan_, localPc_);
    dryRun_ = dryRun;
    writable_ = !dryRun;
    cutTornRow_ = false;
    readTo_ = 0;
    linesRead_ = 0;
    // The lock holds for the processes of one PC: on a network file system
    // another PC's process would claim the same units. A report only reads.
    const bool claims = !dryRun || plan.Size() > 0;
    const Text network = claims ? SharedFile::NetworkFileSystem(path_) : Text();
    if (!network.empty()) {
        return {LedgerFault::Unusable,
                Provision::tr("%1 lies on a network file system (%2), where the ledger's lock does not hold "
                              "across PCs; for several PCs keep the ledger in PostgreSQL (--ledger "
                              "postgresql://...)")
                    .arg(FromUtf8(path_), FromUtf8(network))
                    .toStdString()};
    }
    bool created = false;
    const SharedFile::Fault opened =
        file_.Open(path_, writable_ ? SharedFile::Mode::Append : SharedFile::Mode::Read, &created);
    // Nothing there yet reads as an empty ledger for a dry run; a report of
    // a file that is not there names it (a path mistyped, most likely).
    if (opened.kind == SharedFile::Fault::Missing) {
        if (plan_.Size() > 0) return {};
        return {LedgerFault::Unusable, path_ + ": no such ledger; nothing was ever recorded there"};
    }
    if (opened) return Failure(opened);
    if (const LedgerFault fault = TakeLock()) return fault;
    LedgerFault fault = ReadNewRows();
    if (!fault && plan_.Size() > 0) {
        for (const UnitStatus& status : book_->Units()) {
            if (plan_.IndexOf(KeyOf(status.unit)) && PlanRenames(plan_, status)) {
                fault = {LedgerFault::Conflict, RenameFault(plan_, status)};
                break;
            }
        }
    }
    if (!fault && writable_ && readTo_ == 0) {
        // A new or emptied ledger starts with its header.
        fault = Failure(file_.Append(LedgerHeader()));
        if (!fault) {
            readTo_ = LedgerHeader().size();
            linesRead_ = 1;
        }
    }
    file_.Unlock();
    return fault;
}

LedgerFault CsvLedger::Locked(const std::function<LedgerFault()>& work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.IsOpen()) return work();  // a report of a ledger that does not exist
    if (const LedgerFault fault = TakeLock()) return fault;
    LedgerFault fault = ReadNewRows();
    if (!fault) fault = work();
    file_.Unlock();
    return fault;
}

LedgerFault CsvLedger::TakeLock()
{
    if (const SharedFile::Fault fault = file_.Lock(kLockWait, &interrupted_)) return Failure(fault);
    // A file replaced or removed behind this process takes every row
    // appended to it along when it goes, and the file now at the path knows
    // nothing of its claims: nothing more is claimed or written.
    bool same = false;
    const SharedFile::Fault fault = file_.StillAtPath(same);
    if (!fault && same) return {};
    file_.Unlock();
    if (fault) return Failure(fault);
    return {LedgerFault::Unusable,
            Provision::tr("the ledger %1 was replaced or removed while this program ran; nothing more is "
                          "claimed. Rows written to it before may be missing from what is there now: put the "
                          "whole ledger back at %1, then start again")
                .arg(FromUtf8(path_))
                .toStdString()};
}

LedgerFault CsvLedger::ReadNewRows()
{
    Text bytes;
    std::uint64_t end = 0;
    if (const SharedFile::Fault fault = file_.ReadFrom(readTo_, bytes, end)) return Failure(fault);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lineEnd = bytes.find('\n', start);
        if (lineEnd == Text::npos) {
            // A row whose append was cut short: never acknowledged, so it
            // counts for nothing. Only a writer may take it off.
            if (!writable_) break;
            return CutTornTail(readTo_ + start, bytes.substr(start));
        }
        const Text line = bytes.substr(start, lineEnd - start);
        const int number = linesRead_ + 1;
        const Text place = path_ + ":" + DecimalText(number) + ": ";
        if (number == 1 && line.compare(0, 3, kByteOrderMark) == 0) {
            return {LedgerFault::Damaged,
                    place +
                        "the ledger starts with a byte-order mark (saved by an editor?); "
                        "remove those three bytes"};
        }
        if (!line.empty() && line.back() == '\r') {
            return {
                LedgerFault::Damaged,
                place + "the line ends in CR LF (saved by an editor?); the ledger's lines end in LF alone"};
        }
        const bool header = number == 1 && (line == WithoutLineEnd(LedgerHeader()) ||
                                            line == WithoutLineEnd(LedgerHeaderV1()));
        if (!header) {
            LedgerRow row;
            Text reason;
            if (!ParseLedgerRow(line, row, reason)) return {LedgerFault::Damaged, place + reason};
            book_->Apply(row);
        }
        linesRead_ = number;
        start = lineEnd + 1;
    }
    readTo_ += start;
    return {};
}

LedgerFault CsvLedger::CutTornTail(std::uint64_t rowStart, const Text& bytes)
{
    // Kept beside the ledger before they go, as a database keeps a torn log tail.
    SharedFile copy;
    SharedFile::Fault fault = copy.Open(TornCopyPath(), SharedFile::Mode::Append);
    if (!fault) fault = copy.Append(bytes + "\n");
    if (fault) {
        return {LedgerFault::Unusable, path_ + ": its last row is cut short and cannot be put aside in " +
                                           TornCopyPath() + ": " + fault.message};
    }
    if (const SharedFile::Fault cut = file_.Truncate(rowStart)) return Failure(cut);
    cutTornRow_ = true;
    readTo_ = rowStart;
    return {};
}

LedgerFault CsvLedger::Append(const LedgerRow& row)
{
    const Text bytes = FormatLedgerRow(row);
    if (!dryRun_) {
        if (const SharedFile::Fault fault = file_.Append(bytes)) return Failure(fault);
        readTo_ += bytes.size();
        ++linesRead_;
    }
    book_->Apply(row);
    return {};
}

std::vector<LedgerNotice> CsvLedger::Notices() const
{
    if (!cutTornRow_) return {};
    return {LedgerNotice{LedgerNotice::TornRowCut, TornCopyPath()}};
}

std::unique_ptr<StationLedger> CsvLedger::ForStation(const StationInfo& station)
{
    return std::make_unique<Station>(*this, station);
}

LedgerFault CsvLedger::Progress(int& ok, int& total)
{
    return Locked([&]() -> LedgerFault {
        ok = book_->PlanOk();
        total = book_->PlanSize();
        return {};
    });
}

LedgerFault CsvLedger::Report(const ReportFilter& filter, std::vector<UnitStatus>& units)
{
    units.clear();
    return Locked([&]() -> LedgerFault {
        const Text uuid = IbeaconUuidKey(filter.uuid);
        for (UnitStatus& status : book_->Units()) {
            if (!uuid.empty() && IbeaconUuidKey(status.unit.uuid) != uuid) continue;
            if (filter.major && status.unit.major != *filter.major) continue;
            units.push_back(std::move(status));
        }
        return {};
    });
}

LedgerFault CsvLedger::Release(const Text& station, const Text& pc, std::vector<UnitStatus>& freed)
{
    freed.clear();
    return Locked([&]() -> LedgerFault {
        bool working = false;
        if (const SharedFile::Fault fault = file_.HeldElsewhere(StationKey(station), working))
            return Failure(fault);
        if (working) {
            return {LedgerFault::Conflict,
                    "the station " + station + " is working in another process; stop it first"};
        }
        for (const UnitStatus& status : book_->HeldBy(station)) {
            LedgerRow row;
            row.time = LedgerTimeNow();
            row.name = status.unit.name;
            row.uuid = status.unit.uuid;
            row.major = status.unit.major;
            row.minor = status.unit.minor;
            row.result = results::kReleased;
            row.station = station;
            row.pc = pc;
            if (LedgerFault fault = Append(row)) return fault;
            freed.push_back(status);
        }
        return {};
    });
}

}  // namespace beacon

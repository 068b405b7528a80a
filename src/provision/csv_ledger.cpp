/*
 * Keeps the ledger as an append-only file plus a book in memory, rebuilt from the file's rows and
 * then kept in step with it. OpenFile must come first, because it creates the book that the other
 * calls use. Claims, ends, reports and releases then run as work inside Locked, which takes the
 * mutex and the file lock, applies the rows other processes appended, and only then lets the work
 * decide. readTo_ and linesRead_ mark how far the file is already in the book. Append moves them
 * past its own row, so no row is applied twice.
 */
#include "csv_ledger.hpp"

#include <QDateTime>

#include "integer_text.hpp"

namespace beacon {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// UTC, so that the times in the rows do not depend on the time zone or clock changes of the PC.
Text LedgerTimeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// The header texts carry their line end while ReadNewRows compares lines without one, so the last
// character is dropped.
Text WithoutLineEnd(const Text& line)
{
    return line.substr(0, line.size() - 1);
}

}  // namespace

// A fault of kind None becomes an empty LedgerFault, even though path and step were already filled
// in. Callers rely on this when they pass on the result of a file call unchecked, as OpenFile does
// with the header.
LedgerFault FileFault(const Text& path, const SharedFile::Fault& fault, LedgerFault::Step step)
{
    LedgerFault made;
    made.path = path;
    made.step = step;
    switch (fault.kind) {
        case SharedFile::Fault::None:
            return {};
        case SharedFile::Fault::NotAFile:
            made.kind = LedgerFault::Unusable;
            made.reason = LedgerFault::NotAFile;
            return made;
        case SharedFile::Fault::DanglingLink:
            made.kind = LedgerFault::Unusable;
            made.reason = LedgerFault::DanglingLink;
            made.other = fault.target;
            return made;
        case SharedFile::Fault::Missing:
        case SharedFile::Fault::Unusable:
            made.kind = LedgerFault::Unusable;
            made.reason = LedgerFault::FileUnusable;
            made.detail = fault.message;
            return made;
        case SharedFile::Fault::Locked:
            made.kind = LedgerFault::Locked;
            made.reason = LedgerFault::HeldTooLong;
            // In whole seconds: the wait of 5000 ms is reported as 5.
            made.number = std::chrono::duration_cast<std::chrono::seconds>(CsvLedger::kLockWait).count();
            // The holder is added only when its process number is known, for example "4312
            // (name)".
            if (fault.holder != 0) made.other = std::to_string(fault.holder) + " (" + fault.holderName + ")";
            return made;
        case SharedFile::Fault::Interrupted:
            return {LedgerFault::Interrupted, LedgerFault::Waited};
    }
    return {};
}

// One station's view of the ledger. It keeps a reference, so the ledger must outlive it, and its
// work runs under the ledger's locks.
class CsvLedger::Station : public StationLedger {
public:
    Station(CsvLedger& ledger, StationInfo info) : ledger_(ledger), info_(std::move(info)) {}

    LedgerFault ClaimNext(int n, std::optional<Claim>& claim) override
    {
        // Emptied first, so a caller sees a claim only once its row has been written. No fault and
        // no claim means the book had nothing to give.
        claim.reset();
        return ledger_.Locked([&]() -> LedgerFault {
            // Must come before the claim, since ClaimFromBook works by station name and could
            // otherwise hand over units another process is working on.
            if (LedgerFault fault = HoldName()) return fault;
            bool nameFixed = false;
            std::optional<Claim> made = ClaimFromBook(*ledger_.book_, info_.name, n, nameFixed);
            // Locked has just read to the end of the file, so readTo_ is where the next row will
            // start: in a ledger of 120 bytes the attempt is "@120". It must be taken before
            // Append moves readTo_ on.
            if (!made) return {};
            // The attempt is named by where its started row lies in the file.
            made->attemptId = "@" + std::to_string(ledger_.readTo_);
            if (LedgerFault fault = ledger_.Append(StartedRow(*made, nameFixed, info_, LedgerTimeNow())))
                return fault;
            claim = made;
            return {};
        });
    }

    LedgerFault Finish(const Claim& claim, const UnitEnd& end) override
    {
        return ledger_.Locked([&]() -> LedgerFault {
            LedgerRow row = EndedRow(claim, end, info_, LedgerTimeNow());
            // Another module was recorded ok with this identity meanwhile:
            // this one holds it too, which the ledger says rather than a
            // second ok.
            const UnitStatus* stored = ledger_.book_->Find(KeyOf(claim.unit));
            const bool duplicate =
                end.result == results::kOk && stored != nullptr && stored->state == UnitState::Ok;
            LedgerFault fault;
            if (duplicate) {
                fault = {LedgerFault::Duplicate, LedgerFault::Duplicated};
                // Copied before Append applies the new row to the book that stored points into.
                fault.units.push_back(*stored);
                row.result = results::kFailed;
                row.command = marks::kDuplicate;
                row.claim = claims::kKept;
            }
            // A failed write outranks the duplicate. Otherwise the duplicate fault is returned
            // although the row was written, so a fault here does not mean that nothing was
            // recorded.
            if (LedgerFault appended = ledger_.Append(row)) return appended;
            return fault;
        });
    }

private:
    // A station's name is held by one process at a time: two processes
    // working under one name would resume each other's units.
    LedgerFault HoldName()
    {
        // The name is taken at the first claim and kept from then on, so later claims skip the
        // file call.
        if (holding_) return {};
        bool held = false;
        if (const SharedFile::Fault fault = ledger_.file_.TryHold(StationKey(info_.name), held)) {
            return ledger_.Failure(fault);
        }
        if (!held) {
            LedgerFault fault{LedgerFault::Conflict, LedgerFault::StationWorking};
            fault.station = info_.name;
            fault.path = ledger_.path_;
            return fault;
        }
        holding_ = true;
        return {};
    }

    CsvLedger& ledger_;
    const StationInfo info_;
    bool holding_ = false;
};

CsvLedger::CsvLedger(Text path, Text pc, const std::atomic<bool>* interrupted)
    : path_(std::move(path)), pc_(std::move(pc)), interrupted_(interrupted)
{
}

CsvLedger::~CsvLedger() = default;

LedgerFault CsvLedger::Failure(const SharedFile::Fault& fault) const
{
    return FileFault(path_, fault, LedgerFault::Open);
}

// The key must come out the same in every process that uses the ledger, which std::hash does not
// promise. The product wraps at 64 bits, as unsigned arithmetic does.
std::uint64_t CsvLedger::StationKey(const Text& station)
{
    // FNV-1a.
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : station) {
        // Without the cast a byte such as 0xC3 would be sign-extended where char is signed, and a
        // name outside ASCII would get another key there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211u;
    }
    return hash;
}

LedgerFault CsvLedger::Runnable() const
{
    // The lock holds for the processes of one PC: on a network file system
    // another PC's process would claim the same units.
    const Text network = SharedFile::NetworkFileSystem(path_);
    if (network.empty()) return {};
    LedgerFault fault{LedgerFault::Unusable, LedgerFault::NetworkFiles};
    fault.path = path_;
    fault.other = network;
    return fault;
}

LedgerFault CsvLedger::Open(const UnitPlan& plan)
{
    // Checked before the file is opened, so a refused ledger is neither created nor changed.
    if (const LedgerFault fault = Runnable()) return fault;
    return OpenFile(plan, true);
}

LedgerFault CsvLedger::OpenToRead()
{
    return OpenFile(UnitPlan(), false);
}

// Starts from nothing: the book, the position and the line count are reset together, because
// ReadNewRows then replays the whole file into the new book.
LedgerFault CsvLedger::OpenFile(const UnitPlan& plan, bool writable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = plan;
    book_.emplace(plan_, pc_);
    writable_ = writable;
    cutTornRow_ = false;
    readTo_ = 0;
    linesRead_ = 0;
    bool created = false;
    const SharedFile::Fault opened =
        file_.Open(path_, writable_ ? SharedFile::Mode::Append : SharedFile::Mode::Read, &created);
    // A file that is not there, to read, is a path mistyped most likely.
    if (opened.kind == SharedFile::Fault::Missing) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::NoSuchLedger};
        fault.path = path_;
        return fault;
    }
    if (opened) return Failure(opened);
    // TakeLock lets go by itself when it fails, so this return needs no Unlock. From here on,
    // every path must reach the one below.
    if (const LedgerFault fault = TakeLock()) return fault;
    LedgerFault fault = ReadNewRows();
    // A unit both in the plan and in the ledger must not be renamed by the plan. The first such
    // unit ends the check, and no header or row is written.
    if (!fault && plan_.Size() > 0) {
        for (const UnitStatus& status : book_->Units()) {
            if (plan_.IndexOf(KeyOf(status.unit)) && PlanRenames(plan_, status)) {
                fault = RenameFault(plan_, status);
                break;
            }
        }
    }
    // Still zero after a read without fault means that no complete line exists. This includes a
    // file holding only a torn header, which CutTornTail has just cut back to nothing.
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

// The work runs only when the lock is held and the new rows are in the book, and the lock is
// released whether it succeeds or not. The work must not call Locked again, since the mutex is not
// recursive; it calls Append directly.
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

// On success the caller holds the lock and must release it; on a fault it is not held.
LedgerFault CsvLedger::TakeLock()
{
    if (const SharedFile::Fault fault = file_.Lock(kLockWait, interrupted_)) return Failure(fault);
    // A file replaced or removed behind this process takes every row
    // appended to it along when it goes, and the file now at the path knows
    // nothing of its claims: nothing more is claimed or written.
    bool same = false;
    const SharedFile::Fault fault = file_.StillAtPath(same);
    if (!fault && same) return {};
    file_.Unlock();
    if (fault) return Failure(fault);
    LedgerFault replaced{LedgerFault::Unusable, LedgerFault::Replaced};
    replaced.path = path_;
    return replaced;
}

// Needs the lock, so that no other process is halfway through an append. With readTo_ at 100 and
// 50 new bytes whose last line end is at index 39, start ends at 40: a reader stops with readTo_
// at 140, and a writer cuts the file there.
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
        const auto damaged = [&](LedgerFault::Reason reason) {
            LedgerFault fault{LedgerFault::Damaged, reason};
            fault.path = path_;
            fault.line = number;
            return fault;
        };
        // Tested before the row is parsed, as is the carriage return below, so that the fault
        // names the cause instead of a bad row.
        if (number == 1 && line.compare(0, 3, kByteOrderMark) == 0)
            return damaged(LedgerFault::ByteOrderMark);
        if (!line.empty() && line.back() == '\r') return damaged(LedgerFault::CrLf);
        // Either header is accepted, but only as the first line. Any other first line must parse
        // as a row.
        const bool header = number == 1 && (line == WithoutLineEnd(LedgerHeader()) ||
                                            line == WithoutLineEnd(LedgerHeaderV1()));
        if (!header) {
            LedgerRow row;
            RowFault why;
            if (!ParseLedgerRow(line, row, why)) {
                LedgerFault fault = damaged(LedgerFault::BadRow);
                fault.row = why;
                return fault;
            }
            book_->Apply(row);
        }
        linesRead_ = number;
        start = lineEnd + 1;
    }
    readTo_ += start;
    return {};
}

// The order matters: the ledger is truncated only after the copy has succeeded, so a failed copy
// leaves the torn bytes where they are. The added line end keeps several torn rows apart in the
// copy.
LedgerFault CsvLedger::CutTornTail(std::uint64_t rowStart, const Text& bytes)
{
    // Kept beside the ledger before they go, as a database keeps a torn log tail.
    SharedFile copy;
    SharedFile::Fault fault = copy.Open(TornCopyPath(), SharedFile::Mode::Append);
    if (!fault) fault = copy.Append(bytes + "\n");
    if (fault) {
        LedgerFault kept{LedgerFault::Unusable, LedgerFault::TornRowKept};
        kept.path = path_;
        kept.other = TornCopyPath();
        kept.detail = fault.message;
        return kept;
    }
    if (const SharedFile::Fault cut = file_.Truncate(rowStart)) return Failure(cut);
    cutTornRow_ = true;
    readTo_ = rowStart;
    return {};
}

// Call only from work under Locked, with readTo_ at the end of the file. The book changes only
// after the file has taken the row, so a failed write leaves the claim or end out of both counters
// and book.
LedgerFault CsvLedger::Append(const LedgerRow& row)
{
    const Text bytes = FormatLedgerRow(row);
    if (const SharedFile::Fault fault = file_.Append(bytes))
        return FileFault(path_, fault, LedgerFault::Write);
    readTo_ += bytes.size();
    ++linesRead_;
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

// Goes through Locked so that units finished by other processes count too. On a fault ok and total
// keep their old values.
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
        for (UnitStatus& status : book_->Units()) {
            if (filter.Takes(status.unit)) units.push_back(std::move(status));
        }
        return {};
    });
}

// Refused while another process holds the station's name, because its units may still be in work.
// Rows are written one by one: if the second of three fails, freed holds the first, whose release
// stands.
LedgerFault CsvLedger::Release(const Text& station, std::vector<UnitStatus>& freed)
{
    freed.clear();
    return Locked([&]() -> LedgerFault {
        bool working = false;
        if (const SharedFile::Fault fault = file_.HeldElsewhere(StationKey(station), working))
            return Failure(fault);
        if (working) {
            LedgerFault fault{LedgerFault::Conflict, LedgerFault::StationWorking};
            fault.station = station;
            fault.path = path_;
            return fault;
        }
        for (const UnitStatus& status : book_->HeldBy(station)) {
            if (LedgerFault fault = Append(ReleasedRow(status.unit, station, pc_, LedgerTimeNow())))
                return fault;
            freed.push_back(status);
        }
        return {};
    });
}

}  // namespace beacon

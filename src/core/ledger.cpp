/*
 * Makes the ledger rows for an attempt's start, its end and a release, and works out from the book
 * which unit a station claims next. The row makers share RowOf, so the common columns are filled
 * alike and each adds only what its event needs. The rest checks units against a plan or a filter
 * and tells a database URI from a file name.
 */
#include "ledger.hpp"

#include "ibeacon_advert.hpp"

namespace beacon {

namespace {

// A row of the unit by the station, its columns of an ending left empty.
LedgerRow RowOf(const UnitSpec& unit, const Text& result, const StationInfo& station, Text time)
{
    LedgerRow row;
    row.time = std::move(time);
    row.port = station.port;
    row.name = unit.name;
    // Stored in one letter case, so that rows of the same unit carry the same UUID text.
    row.uuid = IbeaconUuidKey(unit.uuid);
    row.major = unit.major;
    row.minor = unit.minor;
    row.result = result;
    row.station = station.name;
    row.pc = station.pc;
    return row;
}

}  // namespace

LedgerRow StartedRow(const Claim& claim, bool nameFixed, const StationInfo& station, Text time)
{
    LedgerRow row = RowOf(claim.unit, results::kStarted, station, std::move(time));
    // A start has no command yet, so the column carries the mark that the name came from a units
    // file.
    if (nameFixed) row.command = marks::kUnitsFile;
    return row;
}

LedgerRow EndedRow(const Claim& claim, const UnitEnd& end, const StationInfo& station, Text time)
{
    LedgerRow row = RowOf(claim.unit, end.result, station, std::move(time));
    row.command = end.command;
    row.replies = end.replies;
    // Only a failure says whether the unit was kept or freed; for other results the column stays
    // empty.
    if (end.result == results::kFailed) row.claim = end.keep ? claims::kKept : claims::kFreed;
    row.address = end.address;
    row.rssi = end.rssi;
    return row;
}

LedgerRow ReleasedRow(const UnitSpec& unit, const Text& station, const Text& pc, Text time)
{
    // Holds just the name and PC, so the row's port stays empty.
    StationInfo by;
    by.name = station;
    by.pc = pc;
    return RowOf(unit, results::kReleased, by, std::move(time));
}

bool ReportFilter::Takes(const UnitSpec& unit) const
{
    // When this comes back empty, the filter's text is compared as it was given.
    const Text wanted = IbeaconUuidArgument(uuid);
    if (!uuid.empty() && IbeaconUuidKey(wanted.empty() ? uuid : wanted) != IbeaconUuidKey(unit.uuid))
        return false;
    return !major || unit.major == *major;
}

LedgerFault RenameFault(const UnitPlan& plan, const UnitStatus& stored)
{
    LedgerFault fault{LedgerFault::Conflict, LedgerFault::Renamed};
    fault.units.push_back(stored);
    fault.other = plan.FixedNameFor(stored.unit).value_or(Text());
    // IndexOf counts from 0 and the fault from 1, so index 4 is reported as 5.
    if (plan.NamesFixed())
        fault.number = static_cast<std::int64_t>(plan.IndexOf(KeyOf(stored.unit)).value_or(0) + 1);
    return fault;
}

std::optional<Claim> ClaimFromBook(const LedgerBook& book, const Text& station, int n, bool& nameFixed)
{
    Claim claim;
    const std::optional<UnitSpec> unit = book.Next(station, claim.resumed);
    if (!unit) return std::nullopt;
    claim.unit = *unit;
    const UnitPlan& plan = book.Plan();
    const UnitStatus* stored = book.Find(KeyOf(*unit));
    nameFixed = plan.NamesFixed() || (stored != nullptr && stored->nameFixed);
    // A resumed unit keeps the name its claim gave; a new claim takes the
    // plan's, unless a units file named the unit before.
    if (!claim.resumed) {
        // stored is read only when the plan fixes no names and nameFixed is true, which by the
        // line that set it means stored is not null.
        claim.unit.name = plan.NamesFixed() || !nameFixed ? plan.NameFor(*unit, n) : stored->unit.name;
    }
    if (claim.resumed) claim.lastResult = stored->lastResult;
    return claim;
}

bool IsDatabaseLedger(const Text& ledger)
{
    return ledger.compare(0, 13, "postgresql://") == 0 || ledger.compare(0, 11, "postgres://") == 0;
}

}  // namespace beacon

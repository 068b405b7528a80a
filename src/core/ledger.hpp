// The provisioning ledger's face: which unit each station holds and what
// became of it, for its two stores (a CSV file for one PC, a PostgreSQL
// database for several) and for the dry run that wraps either. Chosen once by
// the program; nothing else knows which store it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ledger_book.hpp"
#include "ledger_row.hpp"
#include "unit_plan.hpp"

namespace beacon {

// Why a ledger call did not do its work: what the program does about it (the
// kind), which fault it is (the reason) and the values its words need. The
// words are the program's own, in one place, in the operator's language; the
// system's and the server's words ride along as they are. An empty fault is
// success.
struct LedgerFault {
    enum Kind {
        None,
        Unusable,     // the store cannot be opened, read or written: nothing more may be sent
        Damaged,      // a damaged row or table
        Conflict,     // the plan contradicts what the store holds, or the tables' version
        Locked,       // another process held the store past the wait, or runs the station
        Interrupted,  // the operator ended the wait
        Duplicate,    // an ok for a unit recorded ok already: recorded as a duplicate
        HoldLost,     // the station's name was taken or released while this process could not reach the store
    } kind = None;

    // The values each reason fills in are named beside it.
    enum Reason {
        NoReason,
        // The CSV file, the units file and the spool (path: the file).
        FileUnusable,    // detail: the system's words
        NotAFile,        //
        DanglingLink,    // other: where the link points
        NoSuchLedger,    //
        NetworkFiles,    // other: the file system
        Replaced,        //
        HeldTooLong,     // number: seconds; other: the holder ("PID (COMM)"), empty when not found
        TornRowKept,     // other: where its bytes were to go; detail: the system's words
        ByteOrderMark,   // line
        CrLf,            // line
        BadRow,          // line; row: why
        StationWorking,  // station
        SpoolFolder,     //
        SpoolUnusable,   // step: what was done; detail: the system's words
        SpoolBadRow,     // line; row: why, or number 0: no attempt id
        // The database (path: the URI where it helps).
        BadUri,         // number: why (UriFault::Reason of the PostgreSQL store); detail: its value
        NoDriver,       //
        NoApplication,  //
        CannotConnect,  // detail: the server's or libpq's words
        Database,       // step: what was done; detail: the server's words; other: its SQLSTATE;
                        // number: the limit in seconds when the server did not answer in time
        Encoding,       // other: the database's encoding
        NewerTables,    // number: their version
        OlderTables,    // number: their version
        NoVersion,      //
        TablesLocked,   // number: seconds
        NotOpen,        //
        NotUtf8,        // number: the unit of the units file (from 1), or 0 for the name pattern,
                        // -1 for a station's name, port and PC, -2 for a unit's texts
        Waited,         // the operator ended a wait for the database
        // A station's name (station).
        StationRunning,   // it runs in this or another process, connected
        StationRunsHere,  // number: the pid of the process on this PC that holds it
        StationRunsAway,  // number: pid; other: its PC; detail: when it was last seen
        StationOfAClone,  // other: the other PC; detail: its machine id
        NameTaken,        // this process's hold was taken or released meanwhile
        ReleaseRunsAway,  // as StationRunsAway; line: the outage window in minutes
        // The units.
        Renamed,     // units[0]: the unit as the ledger has it; other: the plan's name;
                     // number: its row in the units file (from 1), 0 for a range
        Duplicated,  // units: each unit as it was recorded ok
        BadEnd,      // other: the result
    } reason = NoReason;

    // What a store was doing when the database or a file failed it.
    enum Step {
        NoStep,
        Open,          // open, lock or read a file
        Write,         // append to or empty a file
        ReadTables,    // find the tables, their version, the ledger's id
        MakeTables,    // create the tables, bring them to this version
        AddPlan,       // add the plan and its units
        ReadNames,     // read the names the plan's units were given
        HoldName,      // hold the station's name
        ClaimUnit,     // claim a unit
        RecordEnd,     // record how a unit ended (from the spool too)
        CountUnits,    // count the units done
        ReadUnits,     // read the units
        ReleaseUnits,  // release a station's units
    } step = NoStep;

    Text path;
    int line = 0;
    Text station;
    Text other;
    Text detail;
    std::int64_t number = 0;
    RowFault row;
    std::vector<UnitStatus> units;

    LedgerFault() = default;
    LedgerFault(Kind kind, Reason reason) : kind(kind), reason(reason) {}
    explicit operator bool() const { return kind != None; }
};

// What a station tells its store about itself.
struct StationInfo {
    Text name;                 // "PC:port" unless chosen
    bool defaultName = false;  // made of this PC's host name and the port, not chosen
    Text port;
    Text pc;
    // Waits for the store (a lock, an absent database) end when this is set.
    const std::atomic<bool>* interrupted = nullptr;
    // Told when the station starts or stops waiting for its store.
    std::function<void(bool waiting)> waiting;
};

struct Claim {
    UnitSpec unit;
    bool resumed = false;  // this station held it already
    Text lastResult;       // resumed: the result that left it with the station ("started": cut off)
    Text attemptId;        // names the attempt in the store
};

// How a unit ended, for Finish.
struct UnitEnd {
    Text result;        // results::kOk, kFailed or kUnverified
    bool keep = false;  // failed: the module may hold the unit, so the station keeps it
    Text command;
    Text replies;
    Text address;
    std::optional<int> rssi;
};

// The rows of an attempt, made in one place: its start, and its end.
// nameFixed marks a name that came from a units file; time is ISO 8601, UTC.
LedgerRow StartedRow(const Claim& claim, bool nameFixed, const StationInfo& station, Text time);
LedgerRow EndedRow(const Claim& claim, const UnitEnd& end, const StationInfo& station, Text time);
// The row of a unit the operator freed, by whom and from which PC.
LedgerRow ReleasedRow(const UnitSpec& unit, const Text& station, const Text& pc, Text time);

// The claim a station makes now by the book: its own unfinished unit of the
// plan first, else the lowest free one, named as the plan says for the n-th
// unit of the run, but keeping a name a units file gave (nameFixed says so);
// nothing when no unit is left. The store adds the attempt's id.
std::optional<Claim> ClaimFromBook(const LedgerBook& book, const Text& station, int n, bool& nameFixed);

// The Renamed fault of a plan that would give the stored unit another name.
LedgerFault RenameFault(const UnitPlan& plan, const UnitStatus& stored);

// Whether the ledger option names a PostgreSQL database (a URI), not a file.
bool IsDatabaseLedger(const Text& ledger);

// One station's use of the ledger, on that station's thread.
class StationLedger {
public:
    virtual ~StationLedger() = default;
    // Claims the station's unfinished unit, else the lowest free one, and
    // records its start durably before returning; nothing when no unit is
    // left. The name of a new claim is the plan's name for the n-th unit.
    virtual LedgerFault ClaimNext(int n, std::optional<Claim>& claim) = 0;
    // Records how the claimed unit ended: ok marks it ok; failed frees it
    // unless kept; unverified and kept failures stay with the station. An ok
    // for a unit another module was recorded ok with is recorded as a kept
    // failure (marks::kDuplicate) and given back as a Duplicate fault.
    virtual LedgerFault Finish(const Claim& claim, const UnitEnd& end) = 0;
};

struct ReportFilter {
    Text uuid;  // empty: every uuid
    std::optional<int> major;
    // Whether a unit passes: its UUID in any letter case, with or without dashes.
    bool Takes(const UnitSpec& unit) const;
};

// Something a store mended when it opened, for the operator to know.
struct LedgerNotice {
    enum Kind {
        TornRowCut,  // a last row cut short by a crash or a full disk was cut off
    } kind = TornRowCut;
    Text detail;  // where its bytes were put
};

// One store of the ledger. A store is made with where it is, this PC's name
// and the flag that ends its waits; it knows nothing of dry runs (a store of
// its own wraps it).
class Ledger {
public:
    virtual ~Ledger() = default;
    // Opens the store to work on a plan (an empty plan for a release): the
    // file is read back; the database gets its tables and the plan's units.
    virtual LedgerFault Open(const UnitPlan& plan) = 0;
    // Opens the store to read it only, writing nothing, mending nothing; a
    // store with nothing recorded yet reads as empty, except a file that is
    // not there (NoSuchLedger).
    virtual LedgerFault OpenToRead() = 0;
    // The face one station uses on its own thread.
    virtual std::unique_ptr<StationLedger> ForStation(const StationInfo& station) = 0;
    // Units of the plan recorded ok, and all units of the plan.
    virtual LedgerFault Progress(int& ok, int& total) = 0;
    // Every unit the store knows, filtered.
    virtual LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) = 0;
    // Frees every unit the station holds, recorded as done from this PC;
    // gives them. A station that works, or may, is refused.
    virtual LedgerFault Release(const Text& station, std::vector<UnitStatus>& freed) = 0;
    // What Open mended.
    virtual std::vector<LedgerNotice> Notices() const { return {}; }
    // Why a run could not work on this store at all, asked before it opens:
    // a dry run is refused alike.
    virtual LedgerFault Runnable() const { return {}; }
};

}  // namespace beacon

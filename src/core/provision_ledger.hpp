// The provisioning ledger: which unit each station holds and what became of
// it. One face for its two stores (a CSV file for one PC, a PostgreSQL
// database for several), the CSV rows, the plan of a run, and the book that
// the file store and the dry run keep in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ibeacon_advert.hpp"
#include "provision_rules.hpp"
#include "text.hpp"

namespace beacon {

// Everything a module is given.
struct UnitSpec {
    Text name;  // UTF-8; empty: no name command
    Text uuid;  // 32 hex digits, as sent
    int major = 0;
    int minor = 0;
};

// The identity of a unit: letter case does not make another UUID.
using UnitKey = IbeaconIdentity;
struct UnitKeyHash {
    std::size_t operator()(const UnitKey& key) const;
};

UnitKey KeyOf(const Text& uuid, int major, int minor);
UnitKey KeyOf(const UnitSpec& unit);

// The units of a run in the order they are handed out: a range of minors of
// one uuid and major, or the rows of a units file. Chosen once; the stores
// and the stations only see units.
class UnitPlan {
public:
    UnitPlan() = default;  // no units: a report or a release
    static UnitPlan Range(Text uuid, int major, MinorRange minors, Text namePattern);
    static UnitPlan List(std::vector<UnitSpec> units);

    std::size_t Size() const;
    // The i-th unit; a range's units have no name until NameFor gives one.
    UnitSpec At(std::size_t i) const;
    std::optional<std::size_t> IndexOf(const UnitKey& key) const;
    // The name the unit gets as the n-th unit of this run (from 1): a units
    // file's own name, or the name pattern filled in.
    Text NameFor(const UnitSpec& unit, int n) const;
    // True for a units file: its names belong to the identities.
    bool NamesFixed() const { return !range_; }
    // The one name this plan gives the unit whatever its place in the run:
    // a units file's name, or the pattern's when it holds no {n}; nothing
    // when the name depends on the unit's count.
    std::optional<Text> FixedNameFor(const UnitSpec& unit) const;

private:
    std::optional<MinorRange> range_;
    Text uuid_;
    int major_ = 0;
    Text namePattern_;
    std::vector<UnitSpec> units_;
    std::unordered_map<UnitKey, std::size_t, UnitKeyHash> index_;
};

// A units file: CSV rows name,uuid,major,minor, an optional header line of
// exactly those words, blank lines and a leading UTF-8 byte-order mark
// ignored. Values follow the arguments' rules; a uuid, major and minor twice
// is refused (the same identity on two modules). Gives false with "line N:
// reason"; a file without units gives true and none.
bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, Text& error);

// What one row says of its unit.
namespace results {
constexpr char kStarted[] = "started";        // claimed; written before the first byte is sent
constexpr char kOk[] = "ok";                  // every command answered; the module holds the unit
constexpr char kFailed[] = "failed";          // the unit stopped; `claim` says who holds it now
constexpr char kUnverified[] = "unverified";  // answered, but its advertisement was not seen
constexpr char kReleased[] = "released";      // the operator freed the station's claim
}  // namespace results

// The claim column of a failed row.
namespace claims {
constexpr char kKept[] = "kept";    // the module may hold the unit: the station keeps it
constexpr char kFreed[] = "freed";  // no module can hold it: it is free again
}  // namespace claims

// The command column, besides the module's keywords.
namespace marks {
constexpr char kInterrupted[] = "interrupted";  // failed: the operator or a fault ended the unit
constexpr char kAdvert[] = "advert";            // unverified: its advertisement was not seen
// Failed, kept: the module took the identity, but another module had been
// recorded ok with it already. The unit stays ok; the ledger counts both.
constexpr char kDuplicate[] = "duplicate";
// A started row whose name comes from a units file: the name belongs to the
// identity, and no range may give it another.
constexpr char kUnitsFile[] = "units";
}  // namespace marks

// One attempt, as one line of the CSV ledger and one row of the database's
// attempts. Rows written before the station, PC, claim, address and RSSI
// columns existed read back with those empty.
struct LedgerRow {
    Text time;  // ISO 8601, UTC
    Text port;
    Text name;  // UTF-8
    Text uuid;
    int major = 0;
    int minor = 0;
    Text result;   // one of results::
    Text command;  // the failing command's keyword or one of marks::
    Text replies;  // the module's bytes, raw; escaped in the file
    Text station{};
    Text pc{};
    Text claim{};  // failed rows: claims::kKept or claims::kFreed; empty in older rows,
                   // which keep a unit that failed at the minor command or after it
                   // or was interrupted
    // The advertiser's Bluetooth address, when it was seen; an unverified row:
    // every address that advertised the identity, joined by ";", when more
    // than one did.
    Text address{};
    std::optional<int> rssi{};
};

// The first line of a new ledger.
Text LedgerHeader();
// The first line of ledgers written before the later columns.
Text LedgerHeaderV1();

// One row as one line of the file, with its line end. Fields holding a comma
// or a quote are quoted; bytes below 0x20, 0x7F and "\" are written as \r, \n,
// \t, \\ and \xNN in every field, so a row never spans lines.
Text FormatLedgerRow(const LedgerRow& row);

// A field as the ledger writes it: escaped, and quoted when it holds a comma
// or a quote.
Text CsvField(const Text& field);

// A field as RFC 4180 writes it, for files handed to other programs: quoted,
// its quotes doubled, when it holds a comma, a quote, CR or LF; its bytes
// otherwise as they are.
Text PlainCsvField(const Text& field);

// Parses one line without its line end (9 fields, or all of them); gives
// false with a reason on a damaged row.
bool ParseLedgerRow(const Text& line, LedgerRow& row, Text& error);

// Where a unit stands.
enum class UnitState { Free, Claimed, Ok };

struct UnitStatus {
    UnitSpec unit;
    UnitState state = UnitState::Free;
    Text station;     // Claimed: who holds it; Ok: who wrote it
    Text since;       // Claimed: when it was claimed; Ok: when it was finished
    Text lastResult;  // the last row's result: a claim may be kept after "failed" or "unverified"
    Text address;     // Ok after a seen advertisement
    std::optional<int> rssi;
    int failedAttempts = 0;
    bool named = false;      // a claim recorded its name
    bool nameFixed = false;  // ... and it came from a units file
    // Ok: the stations that recorded the identity ok on a further module
    // (a second ok, or a refused one): every entry is one beacon too many.
    std::vector<Text> duplicates;
};

// Whether the plan would give a unit another name than the ledger recorded
// for it: a units file must keep a recorded name; a range must keep a name
// a units file gave to a free unit (it resumes a claimed unit with its name,
// and never claims an ok one; a unit freed later in the run keeps its name).
bool PlanRenames(const UnitPlan& plan, const UnitStatus& stored);
// Says which unit and names, for a store's Conflict fault.
Text RenameFault(const UnitPlan& plan, const UnitStatus& stored);
// Says which unit went to a second module, for a store's Duplicate fault;
// stored is the unit as it was recorded ok.
Text DuplicateFault(const UnitStatus& stored);

// The rows read so far, unit by unit: what the file store keeps in memory and
// what its claims are decided on. Rows are applied in file order.
class LedgerBook {
public:
    // localPc names this PC: rows written before the station column belong
    // to the station "localPc:port", so a station resumes them by its
    // default name.
    LedgerBook(const UnitPlan& plan, Text localPc);

    void Apply(const LedgerRow& row);

    // This station's unfinished unit of the plan first (the lowest in plan
    // order; resumed is set), else the lowest free one; nothing when none is
    // left. Marks nothing: the claim is the started row, applied like any other.
    std::optional<UnitSpec> Next(const Text& station, bool& resumed) const;
    // Units of the plan recorded ok, and all units of the plan.
    int PlanOk() const { return planOk_; }
    int PlanSize() const { return static_cast<int>(plan_.Size()); }
    // Every unit the rows name, in identity order.
    std::vector<UnitStatus> Units() const;
    // What the rows say of one unit; nothing when none names it.
    const UnitStatus* Find(const UnitKey& key) const;
    // The units a station holds.
    std::vector<UnitStatus> HeldBy(const Text& station) const;

private:
    UnitStatus& StatusOf(const LedgerRow& row);

    const UnitPlan& plan_;
    const Text localPc_;
    std::map<UnitKey, UnitStatus> units_;
    std::vector<UnitState> planState_;                           // by plan index
    std::map<Text, std::map<std::size_t, UnitKey>> heldInPlan_;  // station: plan index, unit
    int planOk_ = 0;
    // No plan unit below this one is free; moved on by Next, back by Apply.
    mutable std::size_t firstMaybeFree_ = 0;
};

// Why a ledger call did not do its work. An empty fault is success.
struct LedgerFault {
    enum Kind {
        None,
        Unusable,     // the store cannot be opened, read or written: nothing more may be sent
        Damaged,      // a damaged row or table, named in the message
        Conflict,     // the plan contradicts what the store holds (a name), or a newer schema
        Locked,       // another process held the store past the wait, or runs the station
        Interrupted,  // the operator ended the wait
        Duplicate,    // an ok for a unit recorded ok already: recorded as a duplicate, named in the message
        HoldLost,     // another process took the station's name while this one could not reach the store
    } kind = None;
    Text message;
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
};

// Something a store mended when it opened, for the operator to know.
struct LedgerNotice {
    enum Kind {
        TornRowCut,  // a last row cut short by a crash or a full disk was cut off
    } kind = TornRowCut;
    Text detail;  // where its bytes were put
};

// One store of the ledger. Chosen once by the program; nothing else knows
// which.
class Ledger {
public:
    virtual ~Ledger() = default;
    // Opens the store for a plan (an empty plan for a report or a release):
    // the file is read back; the database gets its tables and the plan's
    // units. A dry run stores nothing: claims are only kept in memory.
    virtual LedgerFault Open(const UnitPlan& plan, bool dryRun) = 0;
    // The face one station uses on its own thread.
    virtual std::unique_ptr<StationLedger> ForStation(const StationInfo& station) = 0;
    // Units of the plan recorded ok, and all units of the plan.
    virtual LedgerFault Progress(int& ok, int& total) = 0;
    // Every unit the store knows, filtered.
    virtual LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) = 0;
    // Frees every unit the station holds, recording who did it; gives them.
    // A station working right now is refused.
    virtual LedgerFault Release(const Text& station, const Text& pc, std::vector<UnitStatus>& freed) = 0;
    // What Open mended.
    virtual std::vector<LedgerNotice> Notices() const { return {}; }
};

}  // namespace beacon

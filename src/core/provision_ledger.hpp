// The provisioning ledger: its CSV rows, and the minor allocation that the
// rows read back decide.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "provision_rules.hpp"
#include "text.hpp"

namespace beacon {

// One attempt. A "started" row goes to disk before the first byte of a unit
// is sent, an "ok" or "failed" row when the unit ends.
struct LedgerRow {
    Text time;  // ISO 8601, UTC
    Text port;
    Text name;  // UTF-8
    Text uuid;
    int major = 0;
    int minor = 0;
    Text result;   // "started", "ok" or "failed"
    Text command;  // the failing command's keyword, or "interrupted"
    Text replies;  // the module's bytes, raw; escaped in the file
};

// The first line of a new ledger.
Text LedgerHeader();

// One row as one line of the file, with its line end. Fields holding a comma
// or a quote are quoted; bytes below 0x20, 0x7F and "\" are written as \r, \n,
// \t, \\ and \xNN in every field, so a row never spans lines.
Text FormatLedgerRow(const LedgerRow& row);

// Parses one line without its line end; gives false with a reason on a damaged
// row (wrong field count, bad number, bad escape, unknown result).
bool ParseLedgerRow(const Text& line, LedgerRow& row, Text& error);

class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One unit of a units file: everything the module is to be given.
struct UnitSpec {
    Text name;  // UTF-8, may be empty (no name command)
    Text uuid;  // as sent
    int major = 0;
    int minor = 0;
};

// A units file: CSV rows name,uuid,major,minor, an optional header line of
// exactly those words, blank lines ignored. Values follow the arguments'
// rules; a uuid, major and minor twice is refused (the same identity on two
// modules). Gives false with "line N: reason".
bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, Text& error);

// The allocation for a units file: units go out in file order, skipping those
// recorded ok (same uuid in any letter case, major and minor).
class UnitListAllocator {
public:
    explicit UnitListAllocator(std::vector<UnitSpec> units);

    void Replay(const LedgerRow& row);
    std::optional<UnitSpec> Take();
    void Finish(const UnitSpec& unit, bool ok);
    std::vector<UnitSpec> CutOff() const;
    int Left() const;
    bool Knows(const LedgerRow& row) const;

private:
    using Key = std::tuple<Text, int, int>;
    static Key KeyOf(const Text& uuid, int major, int minor);

    std::vector<UnitSpec> units_;
    std::set<Key> listed_;
    std::set<Key> ok_;
    std::set<Key> handedOut_;
    std::map<Key, UnitSpec> cutOff_;
};

// What a ledger does for the program; a file today, a shared database later.
// Every call is safe from several stations at once.
class Ledger {
public:
    virtual ~Ledger() = default;
    // Reads every row back; throws LedgerError naming the place of a damaged row.
    virtual void ReadBack() = 0;
    // The lowest minor of the range that is neither recorded ok for this uuid
    // and major nor handed out to a station now; nothing when none is left
    // (or when the ledger serves a units file).
    virtual std::optional<int> NextMinor() = 0;
    // The next unit of a units file in the same way; nothing in range mode.
    virtual std::optional<UnitSpec> NextUnit() = 0;
    // Appends the row durably; an "ok" or "failed" row returns its unit.
    // Throws LedgerError when the row cannot be stored.
    virtual void Record(const LedgerRow& row) = 0;
    // A unit handed out but never started goes back unused.
    virtual void Release(const UnitSpec& unit) = 0;
    // Units whose last row read back is "started": cut off by a kill or a
    // power cut, and handed out again.
    virtual std::vector<UnitSpec> CutOff() const = 0;
    // Units not yet recorded ok, and all units of the range or file.
    virtual int Left() const = 0;
    virtual int Total() const = 0;
};

// The allocation behind a ledger, kept in memory.
class MinorAllocator {
public:
    MinorAllocator(Text uuid, int major, MinorRange range);

    // Applies one row read back from the ledger (rows of another uuid or major
    // are ignored).
    void Replay(const LedgerRow& row);
    // Lowest free minor, marked as handed out.
    std::optional<int> Take();
    // A handed out minor comes back; after ok it is never handed out again.
    void Finish(int minor, bool ok);

    // Minors whose last row read back is "started": their unit was cut off
    // (the module may hold part or all of it).
    std::vector<int> CutOff() const;
    // Minors of the range not yet recorded ok.
    int Left() const;
    bool SameBatch(const LedgerRow& row) const;

private:
    Text uuid_;
    int major_;
    MinorRange range_;
    std::set<int> ok_;
    std::set<int> handedOut_;
    std::set<int> cutOff_;
};

}  // namespace beacon

// The units of a run: what each module is given, the identity that tells
// units apart, the plan that hands them out in order, and the units file.
#pragma once

#include <cstddef>
#include <optional>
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

// Why a units file cannot be used.
struct UnitsFileFault {
    enum Reason {
        Quoting,     // a field's quotes do not close, or come in its middle
        FieldCount,  // fields: how many the row has instead of 4
        Name,        // detail: why the name cannot be sent (NameFault)
        Uuid,
        Major,
        Minor,
        Twice,  // a uuid, major and minor given before
    } reason = Quoting;
    int line = 0;
    int fields = 0;
    Text detail;
};

// A units file: CSV rows name,uuid,major,minor, an optional header line of
// exactly those words, blank lines and a leading UTF-8 byte-order mark
// ignored. Values follow the arguments' rules; a uuid, major and minor twice
// is refused (the same identity on two modules). Gives false with the line
// and why; a file without units gives true and none.
bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, UnitsFileFault& fault);

}  // namespace beacon

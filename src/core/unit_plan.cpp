/*
 * Holds the units to provision in one of two forms and answers the same questions for both. A
 * range shares one uuid, major and name pattern and works out each unit from its index; a list
 * stores its units and finds them by key through index_. Whether range_ is set tells the forms
 * apart. ParseUnitsFile makes the rows for a list and refuses a repeated key.
 */
#include "unit_plan.hpp"

#include <set>

#include "ledger_row.hpp"

namespace beacon {

std::size_t UnitKeyHash::operator()(const UnitKey& key) const
{
    // Major and minor are 16-bit fields, so the shift keeps them apart: major 1 and minor 2 give
    // 0x10002 before the multiplication spreads the bits.
    return std::hash<Text>()(key.uuid) ^
           (static_cast<std::size_t>(key.major) << 16 ^ key.minor) * 0x9E3779B1u;
}

UnitKey KeyOf(const Text& uuid, int major, int minor)
{
    return UnitKey{IbeaconUuidKey(uuid), major, minor};
}

UnitKey KeyOf(const UnitSpec& unit)
{
    return KeyOf(unit.uuid, unit.major, unit.minor);
}

UnitPlan UnitPlan::Range(Text uuid, int major, MinorRange minors, Text namePattern)
{
    UnitPlan plan;
    plan.range_ = minors;
    plan.uuid_ = std::move(uuid);
    plan.major_ = major;
    plan.namePattern_ = std::move(namePattern);
    return plan;
}

UnitPlan UnitPlan::List(std::vector<UnitSpec> units)
{
    UnitPlan plan;
    plan.units_ = std::move(units);
    for (std::size_t i = 0; i < plan.units_.size(); ++i) plan.index_.emplace(KeyOf(plan.units_[i]), i);
    return plan;
}

std::size_t UnitPlan::Size() const
{
    return range_ ? static_cast<std::size_t>(range_->Size()) : units_.size();
}

UnitSpec UnitPlan::At(std::size_t i) const
{
    // i must be below Size(). In 100..199, index 5 is minor 105. The name stays empty here;
    // NameFor supplies it.
    if (range_) return UnitSpec{Text(), uuid_, major_, range_->first + static_cast<int>(i)};
    return units_[i];
}

std::optional<std::size_t> UnitPlan::IndexOf(const UnitKey& key) const
{
    if (range_) {
        // The number tests come first, so the uuid is brought to its key form only when they pass.
        if (key.major != major_ || !range_->Contains(key.minor) || key.uuid != IbeaconUuidKey(uuid_)) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(key.minor - range_->first);
    }
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

Text UnitPlan::NameFor(const UnitSpec& unit, int n) const
{
    if (!range_) return unit.name;
    // n matters only to a pattern with {n}; a list's names ignore it.
    return namePattern_.empty() ? Text() : Trim(ExpandNamePattern(namePattern_, unit.major, unit.minor, n));
}

// nullopt means the unit is not in the list, or the pattern holds {n} and the name depends on the
// count. Without {n}, the 0 passed to NameFor has no effect.
std::optional<Text> UnitPlan::FixedNameFor(const UnitSpec& unit) const
{
    if (!range_) {
        const std::optional<std::size_t> index = IndexOf(KeyOf(unit));
        if (!index) return std::nullopt;
        return units_[*index].name;
    }
    if (namePattern_.find("{n}") != Text::npos) return std::nullopt;
    return NameFor(unit, 0);
}

// On false, fault is set and units still holds the rows before the bad one, so use units only
// after true.
bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, UnitsFileFault& fault)
{
    units.clear();
    std::set<UnitKey> seen;
    const std::vector<Text> lines = FileLines(content);
    for (int number = 1; number <= static_cast<int>(lines.size()); ++number) {
        const Text& line = lines[number - 1];
        const auto fail = [&](UnitsFileFault::Reason reason, int fields = 0, Text detail = Text()) {
            fault = UnitsFileFault{reason, number, fields, std::move(detail)};
            return false;
        };
        // Skipped lines still count, so a fault gives the line number an editor shows.
        if (Trim(line).empty() || (number == 1 && line == "name,uuid,major,minor")) continue;
        std::vector<Text> fields;
        if (!SplitCsvLine(line, fields)) return fail(UnitsFileFault::Quoting);
        if (fields.size() != 4) return fail(UnitsFileFault::FieldCount, static_cast<int>(fields.size()));
        UnitSpec unit;
        unit.name = Trim(fields[0]);
        const Text nameFault = NameFault(unit.name);
        if (!nameFault.empty()) return fail(UnitsFileFault::Name, 0, nameFault);
        unit.uuid = IbeaconUuidArgument(fields[1]);
        if (unit.uuid.empty()) return fail(UnitsFileFault::Uuid);
        const std::optional<int> major = ParseField16(fields[2]);
        const std::optional<int> minor = ParseField16(fields[3]);
        if (!major) return fail(UnitsFileFault::Major);
        if (!minor) return fail(UnitsFileFault::Minor);
        unit.major = *major;
        unit.minor = *minor;
        // The name is not part of the key: two rows that differ only in name are a repeat.
        if (!seen.insert(KeyOf(unit)).second) return fail(UnitsFileFault::Twice);
        units.push_back(unit);
    }
    return true;
}

}  // namespace beacon

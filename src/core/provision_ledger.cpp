/*
 * Turns provisioning attempts into CSV lines and back, lays out the units of a run, and replays
 * rows into the current state of each unit. A stored line passes through SplitFields and
 * ParseLedgerRow into a LedgerRow, which LedgerBook::Apply folds into units_ and, for a unit of
 * the plan, into lists kept by plan index. Next answers from those lists and claims nothing, so
 * the started row must be applied before another unit is asked for. Rows must be applied in file
 * order, because ok is final while other results replace the state before them.
 */
#include "provision_ledger.hpp"

#include <cctype>
#include <set>

#include "commands.hpp"
#include "escape.hpp"
#include "integer_text.hpp"
#include "module_sequence.hpp"

namespace beacon {

namespace {

// Rows of older ledgers end after the replies.
constexpr std::size_t kFieldCountV1 = 9;
// Must agree with the columns of LedgerHeader, the order in FormatLedgerRow and the table of
// targets in ParseLedgerRow.
constexpr std::size_t kFieldCount = 14;

// Splits a CSV line into raw fields (quotes removed, escapes kept).
bool SplitFields(const Text& line, std::vector<Text>& fields)
{
    // Starting with one empty field makes the count one more than the commas: "a,," gives three
    // fields and an empty line gives one.
    fields.assign(1, Text());
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                // A doubled quote inside a quoted field stands for one quote: "a""b" gives a"b.
                // The second quote is skipped so that it does not close the field.
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '"') {
            // A quote opens a field only at its start, and only once.
            if (!fields.back().empty() || wasQuoted) return false;
            quoted = true;
            wasQuoted = true;
        } else {
            // After the closing quote only a comma or the end of the line may follow, so "a"b is
            // refused.
            if (wasQuoted) return false;
            fields.back() += c;
        }
    }
    // A quote still open at the end is an error, since a quoted field cannot run on into another
    // line.
    return !quoted;
}

bool ParseField(const Text& text, int& value)
{
    // Written in plain decimal; read back by the same rule as the arguments.
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const std::optional<int> parsed = ParseField16(text);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

// Whether a unit that failed at this command never sent its minor: the name
// command and the steps before the minor's. Anything else (the minor command,
// a later one, an interrupt) may have left the identity on the module.
bool FailedBeforeTheMinor(const Text& command)
{
    // The order of IbeaconSequence decides the answer: a keyword met before the minor step gives
    // true, and reaching that step gives false whatever follows it.
    if (command == kNameKeyword) return true;
    for (const SequenceStep& step : IbeaconSequence()) {
        if (step.command == StepCommand::IbeaconMinor) return false;
        if (command == step.keyword) return true;
    }
    return false;
}

// Whether a failed row leaves its unit with its station: as its claim column
// says, or, in a row written before that column, unless it failed before the
// minor command went out.
bool KeptAfterFailure(const LedgerRow& row)
{
    if (!row.claim.empty()) return row.claim == claims::kKept;
    return !FailedBeforeTheMinor(row.command);
}

}  // namespace

// ParseLedgerRow takes the two layers off in the opposite order: SplitFields removes the quotes,
// then UnescapeBytes the escapes.
Text CsvField(const Text& field)
{
    // Escaped, the field holds no line end: only a comma or a quote makes it quoted.
    return PlainCsvField(EscapeBytes(field, true));
}

Text PlainCsvField(const Text& field)
{
    // A field with none of these bytes is returned unchanged; otherwise a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == Text::npos) return field;
    Text quoted = "\"";
    for (const char ch : field) {
        quoted += ch;
        if (ch == '"') quoted += '"';
    }
    return quoted + "\"";
}

Text LedgerHeaderV1()
{
    return "time,port,name,uuid,major,minor,result,command,replies\n";
}

Text LedgerHeader()
{
    return "time,port,name,uuid,major,minor,result,command,replies,station,pc,claim,address,rssi\n";
}

Text FormatLedgerRow(const LedgerRow& row)
{
    // The numbers skip CsvField because decimal text holds nothing to escape or quote. A missing
    // RSSI is written as an empty field, which keeps the column count and reads back as no value.
    Text line = CsvField(row.time) + "," + CsvField(row.port) + "," + CsvField(row.name) + "," +
                CsvField(row.uuid) + "," + DecimalText(row.major) + "," + DecimalText(row.minor) + "," +
                CsvField(row.result) + "," + CsvField(row.command) + "," + CsvField(row.replies) + "," +
                CsvField(row.station) + "," + CsvField(row.pc) + "," + CsvField(row.claim) + "," +
                CsvField(row.address) + "," + (row.rssi ? DecimalText(*row.rssi) : Text());
    return line + "\n";
}

// The row is built in a local copy and handed over only at the end, so a refused line leaves the
// caller's row untouched.
bool ParseLedgerRow(const Text& line, LedgerRow& row, Text& error)
{
    std::vector<Text> fields;
    if (!SplitFields(line, fields)) {
        error = "bad quoting";
        return false;
    }
    if (fields.size() != kFieldCount && fields.size() != kFieldCountV1) {
        error = DecimalText(static_cast<std::int32_t>(fields.size())) + " fields instead of " +
                DecimalText(static_cast<std::int32_t>(kFieldCount));
        return false;
    }
    // A short row is padded with empty fields, so one table of indexes serves both lengths and the
    // later columns read as empty.
    fields.resize(kFieldCount);
    LedgerRow parsed;
    // The null entries, 4, 5 and 13, are the numeric columns, parsed separately below.
    Text* const texts[] = {&parsed.time, &parsed.port,   &parsed.name,    &parsed.uuid,    nullptr,
                           nullptr,      &parsed.result, &parsed.command, &parsed.replies, &parsed.station,
                           &parsed.pc,   &parsed.claim,  &parsed.address, nullptr};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (texts[i] != nullptr && !UnescapeBytes(fields[i], EscapeSyntax::Written, *texts[i])) {
            error = "bad escape in field " + DecimalText(static_cast<std::int32_t>(i + 1));
            return false;
        }
    }
    if (!ParseField(fields[4], parsed.major)) {
        error = "bad major";
        return false;
    }
    if (!ParseField(fields[5], parsed.minor)) {
        error = "bad minor";
        return false;
    }
    const Text& result = parsed.result;
    if (result != results::kStarted && result != results::kOk && result != results::kFailed &&
        result != results::kUnverified && result != results::kReleased) {
        error = "unknown result";
        return false;
    }
    if (!parsed.claim.empty() && parsed.claim != claims::kKept && parsed.claim != claims::kFreed) {
        error = "unknown claim";
        return false;
    }
    if (!fields[13].empty()) {
        std::int32_t rssi = 0;
        const Text& text = fields[13];
        // The allowed characters are checked first, so blanks or a plus sign are refused whatever
        // the integer rule accepts; that rule then judges where a minus may stand.
        const bool digits = text.find_first_not_of("-0123456789") == Text::npos;
        if (!digits || !TryParseIntegerText(text, rssi) || rssi < -255 || rssi > 255) {
            error = "bad rssi";
            return false;
        }
        parsed.rssi = rssi;
    }
    row = parsed;
    return true;
}

std::size_t UnitKeyHash::operator()(const UnitKey& key) const
{
    // Major is moved above the 16 bits of minor, so swapped numbers differ before the
    // multiplication: major 1, minor 2 gives 65538, and major 2, minor 1 gives 131073.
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
    // A range leaves index_ empty, as IndexOf works out positions from the minor alone.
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
    // For a repeated identity emplace keeps the first index; ParseUnitsFile refuses such repeats
    // beforehand.
    for (std::size_t i = 0; i < plan.units_.size(); ++i) plan.index_.emplace(KeyOf(plan.units_[i]), i);
    return plan;
}

std::size_t UnitPlan::Size() const
{
    return range_ ? static_cast<std::size_t>(range_->Size()) : units_.size();
}

UnitSpec UnitPlan::At(std::size_t i) const
{
    // i must be below Size(). With a range starting at minor 100, i = 3 gives minor 103, and
    // IndexOf turns 103 back into 3.
    if (range_) return UnitSpec{Text(), uuid_, major_, range_->first + static_cast<int>(i)};
    return units_[i];
}

std::optional<std::size_t> UnitPlan::IndexOf(const UnitKey& key) const
{
    if (range_) {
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
    return namePattern_.empty() ? Text() : Trim(ExpandNamePattern(namePattern_, unit.major, unit.minor, n));
}

std::optional<Text> UnitPlan::FixedNameFor(const UnitSpec& unit) const
{
    if (!range_) {
        // The name is looked up in the plan and not taken from the argument, which may be a ledger
        // unit carrying its recorded name. PlanRenames relies on this to compare the two.
        const std::optional<std::size_t> index = IndexOf(KeyOf(unit));
        if (!index) return std::nullopt;
        return units_[*index].name;
    }
    // Without {n} the count has no effect on the name, so the 0 passed below is arbitrary.
    if (namePattern_.find("{n}") != Text::npos) return std::nullopt;
    return NameFor(unit, 0);
}

Text RenameFault(const UnitPlan& plan, const UnitStatus& stored)
{
    const UnitSpec& unit = stored.unit;
    const Text identity = "uuid " + IbeaconUuidKey(unit.uuid) + ", major " + DecimalText(unit.major) +
                          ", minor " + DecimalText(unit.minor);
    const Text recorded = "\"" + stored.unit.name + "\"";
    if (plan.NamesFixed()) {
        // The number counts units from 1, not lines of the file, which may also hold a header and
        // blank lines.
        const std::size_t index = plan.IndexOf(KeyOf(unit)).value_or(0);
        return "unit " + DecimalText(static_cast<std::int32_t>(index + 1)) + " of the units file (" +
               identity + ") is named \"" + plan.At(index).name + "\", but the ledger has it as " + recorded;
    }
    return identity + " was named " + recorded +
           " by a units file, and this range would name it otherwise; provision it with that units file";
}

Text DuplicateFault(const UnitStatus& stored)
{
    const UnitSpec& unit = stored.unit;
    return "uuid " + IbeaconUuidKey(unit.uuid) + ", major " + DecimalText(unit.major) + ", minor " +
           DecimalText(unit.minor) + " was recorded ok on station " + stored.station + " at " + stored.since +
           " already, and this module took it too: two beacons carry one identity. The ledger records this "
           "module as a duplicate; set it aside and write it again";
}

// With a units file, the stored unit must belong to the plan: FixedNameFor gives nothing for any
// other, and nothing compares unequal to every name.
bool PlanRenames(const UnitPlan& plan, const UnitStatus& stored)
{
    if (!stored.named) return false;
    if (plan.NamesFixed()) return plan.FixedNameFor(stored.unit) != stored.unit.name;
    // A range resumes a claimed unit with its name, and never claims an ok one.
    if (!stored.nameFixed || stored.state != UnitState::Free) return false;
    const std::optional<Text> name = plan.FixedNameFor(stored.unit);
    // A pattern with {n} has no fixed name and counts as a rename, because the result would depend
    // on the unit's place in the run.
    return !name || *name != stored.unit.name;
}

// On failure units holds the rows before the bad one, so it is to be used only after true.
bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, Text& error)
{
    units.clear();
    std::set<UnitKey> seen;
    // A spreadsheet saves UTF-8 with a byte-order mark in front.
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Blank lines and the header are counted too, so the number in an error is the line's place in
    // the file.
    for (int number = 1; start < content.size(); ++number) {
        std::size_t end = content.find('\n', start);
        if (end == Text::npos) end = content.size();
        Text line = content.substr(start, end - start);
        // When the last line has no line end this passes the end of the content, which stops the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto fail = [&](const Text& reason) {
            error = "line " + DecimalText(number) + ": " + reason;
            return false;
        };
        if (Trim(line).empty() || (number == 1 && line == "name,uuid,major,minor")) continue;
        std::vector<Text> fields;
        if (!SplitFields(line, fields)) return fail("bad quoting");
        if (fields.size() != 4)
            return fail(DecimalText(static_cast<std::int32_t>(fields.size())) + " fields instead of 4");
        UnitSpec unit;
        unit.name = Trim(fields[0]);
        const Text nameFault = NameFault(unit.name);
        if (!nameFault.empty()) return fail(nameFault + " in the name");
        unit.uuid = IbeaconUuidArgument(fields[1]);
        if (unit.uuid.empty()) return fail("bad uuid");
        const std::optional<int> major = ParseField16(fields[2]);
        const std::optional<int> minor = ParseField16(fields[3]);
        if (!major) return fail("bad major");
        if (!minor) return fail("bad minor");
        unit.major = *major;
        unit.minor = *minor;
        // The set holds keys from KeyOf, so two rows whose uuids differ only in letter case count
        // as repeats.
        if (!seen.insert(KeyOf(unit)).second) return fail("uuid, major and minor given before");
        units.push_back(unit);
    }
    return true;
}

// The plan is kept by reference and planState_ is sized once, so the plan must outlive the book
// and keep its size.
LedgerBook::LedgerBook(const UnitPlan& plan, Text localPc)
    : plan_(plan), localPc_(std::move(localPc)), planState_(plan.Size(), UnitState::Free)
{
}

UnitStatus& LedgerBook::StatusOf(const LedgerRow& row)
{
    const UnitKey key = KeyOf(row.uuid, row.major, row.minor);
    const auto found = units_.find(key);
    if (found != units_.end()) return found->second;
    // The first row to name a unit sets its uuid spelling; its name stands until a started row
    // brings another.
    UnitStatus& status = units_[key];
    status.unit = UnitSpec{row.name, row.uuid, row.major, row.minor};
    return status;
}

void LedgerBook::Apply(const LedgerRow& row)
{
    UnitStatus& status = StatusOf(row);
    const UnitKey key = KeyOf(status.unit);
    // Empty for a unit outside the plan, which is still tracked in units_ but skips the plan's
    // lists at the end.
    const std::optional<std::size_t> index = plan_.IndexOf(key);
    // Rows written before the station column: the station on that port of this PC.
    const Text station =
        row.station.empty() && row.result != results::kReleased ? localPc_ + ":" + row.port : row.station;
    const Text& result = row.result;
    // Counted before the ok check, so failures recorded after an ok are included.
    if (result == results::kFailed) ++status.failedAttempts;
    // An ok unit is never handed out again, whatever follows; a further ok
    // of it is one more module with the identity.
    if (status.state == UnitState::Ok) {
        if (result == results::kOk || (result == results::kFailed && row.command == marks::kDuplicate))
            status.duplicates.push_back(station);
        return;
    }
    // This must come before station changes, as the entry is filed under the old holder. Left
    // there, Next would go on offering the unit to that station.
    if (status.state == UnitState::Claimed && index) heldInPlan_[status.station].erase(*index);

    status.lastResult = result;
    if (result == results::kStarted) {
        // The recorded name is kept with the unit, so Next can resume it under the same name.
        status.unit.name = row.name;
        status.named = true;
        status.nameFixed = row.command == marks::kUnitsFile;
        status.state = UnitState::Claimed;
        status.station = station;
        status.since = row.time;
    } else if (result == results::kOk) {
        status.state = UnitState::Ok;
        status.station = station;
        status.since = row.time;
        status.address = row.address;
        status.rssi = row.rssi;
    } else if (result == results::kUnverified || (result == results::kFailed && KeptAfterFailure(row))) {
        // The module may hold the unit: it stays with the station that wrote it.
        if (status.state != UnitState::Claimed) status.since = row.time;
        // A unit already claimed keeps its since: started at 10:00 and unverified at 10:05, it
        // still shows 10:00.
        status.state = UnitState::Claimed;
        status.station = station;
    } else {
        // Failed and freed, or released: free again.
        status.state = UnitState::Free;
        status.station.clear();
        status.since.clear();
    }

    if (!index) return;
    planState_[*index] = status.state;
    if (status.state == UnitState::Claimed) heldInPlan_[status.station].emplace(*index, key);
    // Each unit is counted once, because an ok unit returns early on later rows.
    if (status.state == UnitState::Ok) ++planOk_;
    // Moves the search start back: if it stood at 5 and unit 2 is freed, the next search begins at
    // 2 again.
    if (status.state == UnitState::Free) firstMaybeFree_ = std::min(firstMaybeFree_, *index);
}

std::optional<UnitSpec> LedgerBook::Next(const Text& station, bool& resumed) const
{
    const auto held = heldInPlan_.find(station);
    resumed = held != heldInPlan_.end() && !held->second.empty();
    // The inner map is ordered by plan index, so its first entry is the lowest held unit. It is
    // read from units_, not the plan, to carry the recorded name.
    if (resumed) return units_.at(held->second.begin()->second).unit;
    // The position is remembered between calls, so units passed over are not scanned again. This
    // const method therefore writes to the book, and calls from several threads need a lock around
    // them.
    while (firstMaybeFree_ < planState_.size() && planState_[firstMaybeFree_] != UnitState::Free)
        ++firstMaybeFree_;
    if (firstMaybeFree_ == planState_.size()) return std::nullopt;
    return plan_.At(firstMaybeFree_);
}

// The pointer stays valid while the book lives, since map entries do not move and none is removed,
// but later rows change what it points to.
const UnitStatus* LedgerBook::Find(const UnitKey& key) const
{
    const auto found = units_.find(key);
    return found == units_.end() ? nullptr : &found->second;
}

std::vector<UnitStatus> LedgerBook::Units() const
{
    std::vector<UnitStatus> units;
    units.reserve(units_.size());
    for (const auto& entry : units_) units.push_back(entry.second);
    return units;
}

// Searches all units and not heldInPlan_, so it also finds claims outside the plan, as a release
// with an empty plan needs.
std::vector<UnitStatus> LedgerBook::HeldBy(const Text& station) const
{
    std::vector<UnitStatus> held;
    for (const auto& entry : units_) {
        if (entry.second.state == UnitState::Claimed && entry.second.station == station)
            held.push_back(entry.second);
    }
    return held;
}

}  // namespace beacon

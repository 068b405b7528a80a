#include "provision_ledger.hpp"

#include <cctype>
#include <cstdio>

#include "integer_text.hpp"

namespace beacon {

namespace {

constexpr std::size_t kFieldCount = 9;

Text EscapeField(const Text& field)
{
    Text escaped;
    for (const char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            escaped += "\\\\";
        } else if (ch == '\r') {
            escaped += "\\r";
        } else if (ch == '\n') {
            escaped += "\\n";
        } else if (ch == '\t') {
            escaped += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            escaped += hex;
        } else {
            escaped += ch;
        }
    }
    if (escaped.find_first_of(",\"") == Text::npos) return escaped;
    Text quoted = "\"";
    for (const char ch : escaped) {
        quoted += ch;
        if (ch == '"') quoted += '"';
    }
    return quoted + "\"";
}

bool UnescapeField(const Text& field, Text& out)
{
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) return false;
        switch (field[i]) {
            case '\\':
                out += '\\';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 2 >= field.size()) return false;
                const int high = HexDigitValue(field[i + 1]);
                const int low = HexDigitValue(field[i + 2]);
                if (high < 0 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Splits a CSV line into raw fields (quotes removed, escapes kept).
bool SplitFields(const Text& line, std::vector<Text>& fields)
{
    fields.assign(1, Text());
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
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
            if (wasQuoted) return false;
            fields.back() += c;
        }
    }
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

}  // namespace

Text LedgerHeader()
{
    return "time,port,name,uuid,major,minor,result,command,replies\n";
}

Text FormatLedgerRow(const LedgerRow& row)
{
    Text line = EscapeField(row.time) + "," + EscapeField(row.port) + "," + EscapeField(row.name) + "," +
                EscapeField(row.uuid) + "," + DecimalText(row.major) + "," + DecimalText(row.minor) + "," +
                EscapeField(row.result) + "," + EscapeField(row.command) + "," + EscapeField(row.replies);
    return line + "\n";
}

bool ParseLedgerRow(const Text& line, LedgerRow& row, Text& error)
{
    std::vector<Text> fields;
    if (!SplitFields(line, fields)) {
        error = "bad quoting";
        return false;
    }
    if (fields.size() != kFieldCount) {
        error = DecimalText(static_cast<std::int32_t>(fields.size())) + " fields instead of 9";
        return false;
    }
    LedgerRow parsed;
    Text* const texts[] = {&parsed.time, &parsed.port,   &parsed.name,    &parsed.uuid,   nullptr,
                           nullptr,      &parsed.result, &parsed.command, &parsed.replies};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (texts[i] != nullptr && !UnescapeField(fields[i], *texts[i])) {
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
    if (parsed.result != "started" && parsed.result != "ok" && parsed.result != "failed") {
        error = "unknown result";
        return false;
    }
    row = parsed;
    return true;
}

MinorAllocator::MinorAllocator(Text uuid, int major, MinorRange range)
    : uuid_(std::move(uuid)), major_(major), range_(range)
{
}

bool MinorAllocator::SameBatch(const LedgerRow& row) const
{
    // The UUID is sent as typed; letter case does not make another UUID.
    if (row.major != major_ || row.uuid.size() != uuid_.size()) return false;
    for (std::size_t i = 0; i < uuid_.size(); ++i) {
        if (FoldAscii(row.uuid[i]) != FoldAscii(uuid_[i])) {
            return false;
        }
    }
    return true;
}

void MinorAllocator::Replay(const LedgerRow& row)
{
    if (!SameBatch(row)) return;
    if (row.result == "started") {
        cutOff_.insert(row.minor);
        return;
    }
    cutOff_.erase(row.minor);
    if (row.result == "ok") ok_.insert(row.minor);
}

std::optional<int> MinorAllocator::Take()
{
    for (int minor = range_.first; minor <= range_.last; ++minor) {
        if (ok_.count(minor) == 0 && handedOut_.count(minor) == 0) {
            handedOut_.insert(minor);
            return minor;
        }
    }
    return std::nullopt;
}

void MinorAllocator::Finish(int minor, bool ok)
{
    handedOut_.erase(minor);
    if (ok) ok_.insert(minor);
}

std::vector<int> MinorAllocator::CutOff() const
{
    return std::vector<int>(cutOff_.begin(), cutOff_.end());
}

int MinorAllocator::Left() const
{
    int left = range_.Size();
    for (const int minor : ok_) {
        if (range_.Contains(minor)) --left;
    }
    return left;
}

}  // namespace beacon

namespace beacon {

namespace {

Text LowerCase(Text text)
{
    for (char& c : text) c = FoldAscii(c);
    return text;
}

}  // namespace

bool ParseUnitsFile(const Text& content, std::vector<UnitSpec>& units, Text& error)
{
    units.clear();
    std::set<std::tuple<Text, int, int>> seen;
    std::size_t start = 0;
    for (int number = 1; start < content.size(); ++number) {
        std::size_t end = content.find('\n', start);
        if (end == Text::npos) end = content.size();
        Text line = content.substr(start, end - start);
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
        for (const char c : unit.name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("control byte in the name");
        }
        unit.uuid = IbeaconUuidArgument(fields[1]);
        if (unit.uuid.empty()) return fail("bad uuid");
        const std::optional<int> major = ParseField16(fields[2]);
        const std::optional<int> minor = ParseField16(fields[3]);
        if (!major) return fail("bad major");
        if (!minor) return fail("bad minor");
        unit.major = *major;
        unit.minor = *minor;
        if (!seen.insert({LowerCase(unit.uuid), unit.major, unit.minor}).second) {
            return fail("uuid, major and minor given before");
        }
        units.push_back(unit);
    }
    return true;
}

UnitListAllocator::UnitListAllocator(std::vector<UnitSpec> units) : units_(std::move(units))
{
    for (const UnitSpec& unit : units_) listed_.insert(KeyOf(unit.uuid, unit.major, unit.minor));
}

UnitListAllocator::Key UnitListAllocator::KeyOf(const Text& uuid, int major, int minor)
{
    return {LowerCase(uuid), major, minor};
}

bool UnitListAllocator::Knows(const LedgerRow& row) const
{
    return listed_.count(KeyOf(row.uuid, row.major, row.minor)) != 0;
}

void UnitListAllocator::Replay(const LedgerRow& row)
{
    const Key key = KeyOf(row.uuid, row.major, row.minor);
    if (row.result == "started") {
        if (listed_.count(key) != 0) cutOff_[key] = UnitSpec{row.name, row.uuid, row.major, row.minor};
        return;
    }
    cutOff_.erase(key);
    if (row.result == "ok") ok_.insert(key);
}

std::optional<UnitSpec> UnitListAllocator::Take()
{
    for (const UnitSpec& unit : units_) {
        const Key key = KeyOf(unit.uuid, unit.major, unit.minor);
        if (ok_.count(key) == 0 && handedOut_.count(key) == 0) {
            handedOut_.insert(key);
            return unit;
        }
    }
    return std::nullopt;
}

void UnitListAllocator::Finish(const UnitSpec& unit, bool ok)
{
    const Key key = KeyOf(unit.uuid, unit.major, unit.minor);
    handedOut_.erase(key);
    if (ok) ok_.insert(key);
}

std::vector<UnitSpec> UnitListAllocator::CutOff() const
{
    std::vector<UnitSpec> units;
    for (const auto& entry : cutOff_) units.push_back(entry.second);
    return units;
}

int UnitListAllocator::Left() const
{
    int left = 0;
    for (const UnitSpec& unit : units_)
        left += ok_.count(KeyOf(unit.uuid, unit.major, unit.minor)) == 0 ? 1 : 0;
    return left;
}

}  // namespace beacon

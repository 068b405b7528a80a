#include "provision_rules.hpp"

#include <algorithm>
#include <cctype>

#include "commands.hpp"
#include "escape.hpp"
#include "integer_text.hpp"

namespace beacon {

namespace {

bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

// The value of an option that takes a positive count or time.
std::optional<int> ParsePositive(const Text& text, int max)
{
    std::int32_t value = 0;
    const Text trimmed = Trim(text);
    if (trimmed.empty() || !TryParseIntegerText(trimmed, value)) return std::nullopt;
    if (value < 1 || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> ParseField16(const Text& text)
{
    std::int32_t value = 0;
    const Text trimmed = Trim(text);
    if (trimmed.empty() || !TryParseIntegerText(trimmed, value)) return std::nullopt;
    if (value < 0 || value > kFieldMax) return std::nullopt;
    return value;
}

std::optional<MinorRange> ParseMinorRange(const Text& text)
{
    const Text trimmed = Trim(text);
    // The separator is the first "-" after the first byte, so a leading sign
    // stays with FROM (and makes it negative, which is refused).
    const std::size_t dash = trimmed.find('-', 1);
    const std::optional<int> first = ParseField16(trimmed.substr(0, dash));
    const std::optional<int> last = dash == Text::npos ? first : ParseField16(trimmed.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return MinorRange{*first, *last};
}

Text IbeaconUuidArgument(const Text& typed)
{
    const Text uuid = UuidArgument(typed);
    if (uuid.size() != 32) return Text();
    for (const char c : uuid) {
        if (!IsHexDigit(c)) return Text();
    }
    return uuid;
}

Text NamePatternFault(const Text& pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (static_cast<unsigned char>(pattern[i]) < 0x20 || pattern[i] == 0x7F) {
            // A CR or LF inside the name would end the command early.
            return "control byte";
        }
        if (pattern[i] == '}') return "}";
        if (pattern[i] != '{') continue;
        const std::size_t close = pattern.find('}', i);
        if (close == Text::npos) return pattern.substr(i);
        const Text field = pattern.substr(i, close - i + 1);
        if (field != "{minor}" && field != "{major}" && field != "{n}") return field;
        i = close;
    }
    return Text();
}

Text ExpandNamePattern(const Text& pattern, int major, int minor, int n)
{
    Text out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            const std::size_t close = pattern.find('}', i);
            const Text field = pattern.substr(i, close - i + 1);
            if (field == "{minor}") out += DecimalText(minor);
            if (field == "{major}") out += DecimalText(major);
            if (field == "{n}") out += DecimalText(n);
            i = close;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

bool ReplyMatches(const Text& reply, const Text& expect)
{
    return expect.empty() || reply.compare(0, expect.size(), expect) == 0;
}

namespace {

// Where the first line that is not empty starts: empty lines before it are
// skipped.
std::size_t FirstLineStart(const Text& received)
{
    std::size_t start = 0;
    while (received.compare(start, 2, "\r\n") == 0) start += 2;
    return start;
}

}  // namespace

Text FirstReplyLine(const Text& received)
{
    const std::size_t start = FirstLineStart(received);
    const std::size_t end = received.find("\r\n", start);
    return received.substr(start, end == Text::npos ? Text::npos : end - start);
}

bool HasWholeLine(const Text& received)
{
    return received.find("\r\n", FirstLineStart(received)) != Text::npos;
}

bool ProvisionOptions::Given(const Text& option) const
{
    return std::find(given.begin(), given.end(), option) != given.end();
}

std::optional<UsageError> ApplyProvisionOption(const Text& option, const Text& value,
                                               ProvisionOptions& options)
{
    const auto bad = [&](UsageError::Rule rule, int low = 0, int high = 0, Text detail = Text()) {
        return UsageError{UsageError::BadValue, option, value, rule, low, high, std::move(detail)};
    };
    const bool again = options.Given(option);
    if (!again) options.given.push_back(option);
    // Every option but these is given at most once.
    if (again && option != "--port" && option != "--station") return bad(UsageError::Twice);
    if (option == "--json") {
        options.json = true;
    } else if (option == "--dry-run") {
        options.dryRun = true;
    } else if (option == "--inventory") {
        options.inventory = true;
    } else if (option == "--port") {
        if (Trim(value).empty()) return bad(UsageError::Blank);
        for (const Text& port : options.ports) {
            if (port == value) return bad(UsageError::Twice);
        }
        options.ports.push_back(value);
    } else if (option == "--station") {
        if (Trim(value).empty()) return bad(UsageError::Blank);
        if (NameFault(value) == "control byte") return bad(UsageError::Name, 0, 0, "control byte");
        for (const Text& station : options.stations) {
            if (station == value) return bad(UsageError::Twice);
        }
        options.stations.push_back(value);
    } else if (option == "--uuid") {
        options.uuid = IbeaconUuidArgument(value);
        if (options.uuid.empty()) return bad(UsageError::Uuid);
    } else if (option == "--major") {
        const std::optional<int> major = ParseField16(value);
        if (!major) return bad(UsageError::Number, 0, kFieldMax);
        options.major = *major;
    } else if (option == "--minor") {
        const std::optional<MinorRange> range = ParseMinorRange(value);
        if (!range) return bad(UsageError::Range);
        options.minors = *range;
    } else if (option == "--name") {
        const Text field = NamePatternFault(value);
        if (field == "control byte") return bad(UsageError::Name, 0, 0, field);
        if (!field.empty()) return bad(UsageError::NameField, 0, 0, field);
        // The longest name the pattern can give: each field at its widest.
        const Text fault = NameFault(Trim(ExpandNamePattern(value, 65535, 65535, 65536)));
        if (!fault.empty()) return bad(UsageError::Name, 0, 0, fault);
        options.namePattern = value;
    } else if (option == "--ledger") {
        if (value.empty()) return bad(UsageError::Blank);
        options.ledger = value;
    } else if (option == "--next") {
        if (value == "enter") {
            options.next = NextMode::Enter;
        } else if (value == "replug") {
            options.next = NextMode::Replug;
        } else if (value == "none") {
            options.next = NextMode::None;
        } else {
            return bad(UsageError::Choice);
        }
    } else if (option == "--count") {
        options.count = ParsePositive(value, kFieldMax + 1);
        if (!options.count) return bad(UsageError::Number, 1, kFieldMax + 1);
    } else if (option == "--reply-timeout") {
        const std::optional<int> ms = ParsePositive(value, 600000);
        if (!ms) return bad(UsageError::Number, 1, 600000);
        options.replyTimeoutMs = *ms;
    } else if (option == "--expect") {
        options.expect = value;
    } else if (option == "--units") {
        if (value.empty()) return bad(UsageError::Blank);
        options.unitsFile = value;
    } else if (option == "--verify-advert") {
        options.verifyAdvertSeconds = ParsePositive(value, 600);
        if (!options.verifyAdvertSeconds) return bad(UsageError::Number, 1, 600);
    } else if (option == "seconds") {  // the scan's positional argument
        const std::optional<int> seconds = ParsePositive(value, 3600);
        if (!seconds) return UsageError{UsageError::BadValue, value, value, UsageError::Number, 1, 3600};
        options.scanSeconds = *seconds;
    } else {
        return UsageError{UsageError::Unknown, option, value};
    }
    return std::nullopt;
}

namespace {

std::optional<UsageError> CheckRun(const ProvisionOptions& options)
{
    if (options.ports.empty()) return UsageError{UsageError::Missing, "--port", Text()};
    if (!options.unitsFile.empty()) {
        // Each row of the units file brings its own name, uuid, major and minor.
        for (const char* option : {"--uuid", "--major", "--minor", "--name"}) {
            if (options.Given(option)) return UsageError{UsageError::Conflict, option, "--units"};
        }
    } else {
        for (const char* option : {"--uuid", "--major", "--minor"}) {
            if (!options.Given(option)) return UsageError{UsageError::Missing, option, Text()};
        }
    }
    if (options.ledger.empty()) return UsageError{UsageError::Missing, "--ledger", Text()};
    if (!options.stations.empty() && options.stations.size() != options.ports.size()) {
        return UsageError{UsageError::Conflict, "--station", "--port"};
    }
    // Enter is read from one terminal: it cannot tell which station it is for.
    if (options.ports.size() > 1 && options.next == NextMode::Enter) {
        return UsageError{UsageError::Conflict, options.Given("--next") ? "--next" : "--port", "enter"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<UsageError> CheckProvisionOptions(const ProvisionOptions& options)
{
    switch (options.command) {
        case ProvisionCommand::Run:
            return CheckRun(options);
        case ProvisionCommand::Report:
            if (options.ledger.empty()) return UsageError{UsageError::Missing, "--ledger", Text()};
            if (options.inventory && options.json)
                return UsageError{UsageError::Conflict, "--inventory", "--json"};
            break;
        case ProvisionCommand::Release:
            if (options.ledger.empty()) return UsageError{UsageError::Missing, "--ledger", Text()};
            if (options.stations.empty()) return UsageError{UsageError::Missing, "--station", Text()};
            if (options.stations.size() > 1)
                return UsageError{UsageError::BadValue, "--station", options.stations[1], UsageError::Twice};
            break;
        case ProvisionCommand::Scan:
            break;
    }
    return std::nullopt;
}

Text NameFault(const Text& name)
{
    for (const char c : name) {
        // A CR or LF inside the name would end the command early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control byte";
    }
    if (name.size() > kMaxNameBytes)
        return "longer than " + DecimalText(static_cast<std::int32_t>(kMaxNameBytes)) + " bytes";
    if (!IsUtf8(name)) return "not UTF-8";
    return Text();
}

}  // namespace beacon

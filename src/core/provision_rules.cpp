#include "provision_rules.hpp"

#include <cctype>

#include "commands.hpp"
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
    return expect.empty() || reply.find(expect) != Text::npos;
}

Text FirstReplyLine(const Text& received)
{
    return received.substr(0, received.find("\r\n"));
}

bool HasWholeLine(const Text& received)
{
    return received.find("\r\n") != Text::npos;
}

std::optional<UsageError> ParseProvisionArguments(const std::vector<Text>& args, ProvisionOptions& options)
{
    bool haveUuid = false;
    bool haveMajor = false;
    bool haveMinor = false;
    bool haveNext = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Text& arg = args[i];
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (arg == "--dry-run") {
            options.dryRun = true;
            continue;
        }
        static const char* const kValued[] = {"--port",          "--uuid",   "--major", "--minor",
                                              "--name",          "--ledger", "--next",  "--count",
                                              "--reply-timeout", "--expect", "--units"};
        bool valued = false;
        for (const char* name : kValued) valued = valued || arg == name;
        if (!valued) return UsageError{UsageError::Unknown, arg, Text()};
        if (i + 1 >= args.size()) return UsageError{UsageError::MissingValue, arg, Text()};
        const Text& value = args[++i];
        const UsageError bad{UsageError::BadValue, arg, value};
        if (arg == "--port") {
            if (Trim(value).empty()) return bad;
            for (const Text& port : options.ports) {
                if (port == value) return bad;
            }
            options.ports.push_back(value);
        } else if (arg == "--uuid") {
            options.uuid = IbeaconUuidArgument(value);
            if (options.uuid.empty()) return bad;
            haveUuid = true;
        } else if (arg == "--major") {
            const std::optional<int> major = ParseField16(value);
            if (!major) return bad;
            options.major = *major;
            haveMajor = true;
        } else if (arg == "--minor") {
            const std::optional<MinorRange> range = ParseMinorRange(value);
            if (!range) return bad;
            options.minors = *range;
            haveMinor = true;
        } else if (arg == "--name") {
            if (!NamePatternFault(value).empty()) return bad;
            options.namePattern = value;
        } else if (arg == "--ledger") {
            if (value.empty()) return bad;
            options.ledger = value;
        } else if (arg == "--next") {
            if (value == "enter") {
                options.next = NextMode::Enter;
            } else if (value == "replug") {
                options.next = NextMode::Replug;
            } else if (value == "none") {
                options.next = NextMode::None;
            } else {
                return bad;
            }
            haveNext = true;
        } else if (arg == "--count") {
            options.count = ParsePositive(value, kFieldMax + 1);
            if (!options.count) return bad;
        } else if (arg == "--reply-timeout") {
            const std::optional<int> ms = ParsePositive(value, 600000);
            if (!ms) return bad;
            options.replyTimeoutMs = *ms;
        } else if (arg == "--expect") {
            options.expect = value;
        } else if (arg == "--units") {
            if (value.empty()) return bad;
            options.unitsFile = value;
        } else {
            return UsageError{UsageError::Unsupported, arg, value};
        }
    }
    if (options.ports.empty()) return UsageError{UsageError::Missing, "--port", Text()};
    if (!options.unitsFile.empty()) {
        // Each row of the units file brings its own name, uuid, major and minor.
        if (haveUuid) return UsageError{UsageError::Conflict, "--uuid", "--units"};
        if (haveMajor) return UsageError{UsageError::Conflict, "--major", "--units"};
        if (haveMinor) return UsageError{UsageError::Conflict, "--minor", "--units"};
        if (!options.namePattern.empty()) return UsageError{UsageError::Conflict, "--name", "--units"};
    } else {
        if (!haveUuid) return UsageError{UsageError::Missing, "--uuid", Text()};
        if (!haveMajor) return UsageError{UsageError::Missing, "--major", Text()};
        if (!haveMinor) return UsageError{UsageError::Missing, "--minor", Text()};
    }
    if (options.ledger.empty()) return UsageError{UsageError::Missing, "--ledger", Text()};
    // Enter is read from one terminal: it cannot tell which station it is for.
    if (options.ports.size() > 1 && options.next == NextMode::Enter) {
        return UsageError{UsageError::Conflict, haveNext ? "--next" : "--port", "enter"};
    }
    return std::nullopt;
}

}  // namespace beacon

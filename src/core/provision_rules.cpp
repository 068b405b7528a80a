/*
 * Turns the typed arguments of a provisioning run into checked values and decides which options
 * are required or refuse each other. The parsers give nullopt or empty text on bad input, while
 * the fault functions work the other way round: there, empty text means nothing is wrong. Minor
 * ranges and lists are built on ParseField16, so their bounds stay within 0..65535. A name pattern
 * must pass NamePatternFault before ExpandNamePattern fills it in. The reply helpers look at the
 * bytes received so far and keep no state between calls.
 */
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

}  // namespace

std::optional<int> ParsePositive(const Text& text, int max)
{
    std::int32_t value = 0;
    const Text trimmed = Trim(text);
    // Blank text is refused before the number parser sees it. The caller gets the same nullopt for
    // blank, malformed and out of range.
    if (trimmed.empty() || !TryParseIntegerText(trimmed, value)) return std::nullopt;
    if (value < 1 || value > max) return std::nullopt;
    return value;
}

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
    // Without a dash, substr(0, npos) takes the whole text, so "7" becomes 7..7. "3 - 9" splits at
    // index 2, and ParseField16 trims each side to give 3..9. "3-" leaves an empty right side,
    // which is refused.
    const std::optional<int> first = ParseField16(trimmed.substr(0, dash));
    const std::optional<int> last = dash == Text::npos ? first : ParseField16(trimmed.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return MinorRange{*first, *last};
}

std::optional<std::vector<MinorRange>> ParseMinorList(const Text& text)
{
    std::vector<MinorRange> ranges;
    std::size_t start = 0;
    for (;;) {
        // On the last piece comma is npos; comma - start is then a huge count that substr cuts to
        // what is left.
        const std::size_t comma = text.find(',', start);
        const std::optional<MinorRange> range = ParseMinorRange(text.substr(start, comma - start));
        // One bad piece refuses the whole list, and an empty piece is bad, so "3,,5" and "3," both
        // fail.
        if (!range) return std::nullopt;
        ranges.push_back(*range);
        if (comma == Text::npos) return ranges;
        start = comma + 1;
    }
}

// Sorting and removing duplicates come first, because the run search compares neighbours only.
// 9,3,8,5,8 becomes 3,5,8,9 and is written as "3,5,8-9".
Text MinorListText(std::vector<int> minors)
{
    std::sort(minors.begin(), minors.end());
    minors.erase(std::unique(minors.begin(), minors.end()), minors.end());
    Text list;
    for (std::size_t i = 0; i < minors.size();) {
        std::size_t last = i;
        while (last + 1 < minors.size() && minors[last + 1] == minors[last] + 1) ++last;
        list += (list.empty() ? "" : ",") + DecimalText(minors[i]);
        if (last > i) list += "-" + DecimalText(minors[last]);
        i = last + 1;
    }
    return list;
}

Text IbeaconUuidArgument(const Text& typed)
{
    const Text uuid = UuidArgument(typed);
    // The length is that of the text as sent, so dashes typed in the UUID do not count towards the
    // 32.
    if (uuid.size() != 32) return Text();
    for (const char c : uuid) {
        if (!IsHexDigit(c)) return Text();
    }
    return uuid;
}

Text NamePatternFault(const Text& pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // letters would pass for control bytes.
        if (static_cast<unsigned char>(pattern[i]) < 0x20 || pattern[i] == 0x7F) {
            // A CR or LF inside the name would end the command early.
            return "control byte";
        }
        // The loop jumps over the closing brace of each valid field, so a "}" met here has no "{"
        // before it.
        if (pattern[i] == '}') return "}";
        if (pattern[i] != '{') continue;
        const std::size_t close = pattern.find('}', i);
        // An unclosed field is reported from its "{" to the end of the pattern.
        if (close == Text::npos) return pattern.substr(i);
        const Text field = pattern.substr(i, close - i + 1);
        if (field != "{minor}" && field != "{major}" && field != "{n}") return field;
        i = close;
    }
    return Text();
}

// The pattern must have passed NamePatternFault: the loop moves on by jumping to each field's "}",
// and an unknown field would drop out of the name without notice. "B{major}-{minor}" with major 1
// and minor 20 gives "B1-20".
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
    // compare stops at the end of a short reply, so "O" against "OK" is unequal rather than out of
    // range.
    return expect.empty() || reply.compare(0, expect.size(), expect) == 0;
}

namespace {

// Where the first line that is not empty starts: empty lines before it are
// skipped.
std::size_t FirstLineStart(const Text& received)
{
    // Each step passes two bytes that were found, so start never goes beyond the end; there,
    // compare sees an empty piece and the loop stops.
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

// The search begins where FirstReplyLine begins, so once this is true that function returns a
// complete line. A lone CR LF does not count, nor does "OK" followed by a CR whose LF has yet to
// come.
bool HasWholeLine(const Text& received)
{
    return received.find("\r\n", FirstLineStart(received)) != Text::npos;
}

bool ProvisionOptions::Given(const Text& option) const
{
    return std::find(given.begin(), given.end(), option) != given.end();
}

namespace {

// The first fault found is the one reported, so the order of the checks decides what the user
// reads.
std::optional<UsageError> CheckRun(const ProvisionOptions& options)
{
    if (options.ports.empty()) return UsageError{UsageError::Missing, "--port", Text()};
    if (!options.unitsFile.empty()) {
        // Each row of the units file brings its own name, uuid, major and minor.
        for (const char* option : {"--uuid", "--major", "--minor", "--name"}) {
            if (options.Given(option)) return UsageError{UsageError::Conflict, option, "--units"};
        }
    } else {
        // Given is asked rather than the values, because 0 is a valid major and minor and also
        // their default.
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
        // Enter is the default, so two ports without --next end up here too; the blame then falls
        // on --port, the option that was typed.
        return UsageError{UsageError::Conflict, options.Given("--next") ? "--next" : "--port", "enter"};
    }
    // The label's format and size say how to print: without a printer, nothing is.
    for (const char* option : {"--label-format", "--label-size"}) {
        // labelFormat and labelSize have defaults, so only Given shows that the user asked for
        // them.
        if (options.Given(option) && options.labelPrinter.empty())
            return UsageError{UsageError::Missing, "--label-printer", Text()};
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
            // The second station is passed along as the value at fault.
            if (options.stations.size() > 1)
                return UsageError{UsageError::BadValue, "--station", options.stations[1], UsageError::Twice};
            break;
        case ProvisionCommand::Scan:
            break;
        case ProvisionCommand::Labels:
            if (options.ledger.empty()) return UsageError{UsageError::Missing, "--ledger", Text()};
            // With the next check, this leaves exactly one destination: the file or the printer.
            if (options.pdfFile.empty() && options.labelPrinter.empty())
                return UsageError{UsageError::Missing, "--pdf", "--label-printer"};
            if (!options.pdfFile.empty() && !options.labelPrinter.empty())
                return UsageError{UsageError::Conflict, "--pdf", "--label-printer"};
            // A PDF file is a PDF; ZPL goes to a printer's queue.
            if (!options.pdfFile.empty() && options.Given("--label-format"))
                return UsageError{UsageError::Conflict, "--label-format", "--pdf"};
            break;
    }
    return std::nullopt;
}

bool DrawsLabels(const ProvisionOptions& options)
{
    switch (options.command) {
        case ProvisionCommand::Run:
            return !options.labelPrinter.empty() && options.labelFormat == "pdf" && !options.dryRun;
        case ProvisionCommand::Labels:
            // A PDF file is drawn whatever labelFormat holds; for a printer the format decides.
            return !options.pdfFile.empty() || options.labelFormat == "pdf";
        case ProvisionCommand::Report:
        case ProvisionCommand::Release:
        case ProvisionCommand::Scan:
            break;
    }
    return false;
}

// Both ends of a range count, and the ranges may overlap or stand in any order. With 3,5,8-9,
// minor 8 is listed and 7 is not.
bool MinorListed(const std::vector<MinorRange>& ranges, int minor)
{
    if (ranges.empty()) return true;
    return std::any_of(ranges.begin(), ranges.end(), [minor](const MinorRange& range) {
        return range.first <= minor && minor <= range.last;
    });
}

Text NameFault(const Text& name)
{
    for (const char c : name) {
        // A CR or LF inside the name would end the command early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control byte";
    }
    // The limit counts bytes, not characters: 100 characters of three bytes each make 300 and are
    // refused.
    if (name.size() > kMaxNameBytes)
        return "longer than " + DecimalText(static_cast<std::int32_t>(kMaxNameBytes)) + " bytes";
    if (!IsUtf8(name)) return "not UTF-8";
    return Text();
}

}  // namespace beacon

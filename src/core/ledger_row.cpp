/*
 * Turns a ledger row into one CSV line and back. Writing escapes each text field first and quotes
 * it second; reading undoes this in reverse, splitting the line by its quotes and then unescaping
 * each field. The column order is spelled out in the header, in the formatter and in the parser's
 * table, so a change to one must be made in all three. Rows with nine fields are widened to the
 * current count before they are read.
 */
#include "ledger_row.hpp"

#include "escape.hpp"
#include "integer_text.hpp"
#include "provision_rules.hpp"

namespace beacon {

namespace {

// Rows of older ledgers end after the replies.
constexpr std::size_t kFieldCountV1 = 9;
constexpr std::size_t kFieldCount = kLedgerFields;

// Only digits pass the loop, so a sign or a blank fails before ParseField16 sees the text; value
// is written only on success.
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

// Walks the line once, with quoted telling whether a comma is data or a separator. For example,
// a,"b,""c""" gives the two fields a and b,"c". An empty line gives one empty field, and a
// trailing comma adds an empty last one.
bool SplitCsvLine(const Text& line, std::vector<Text>& fields)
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
                // Skips the second quote of the pair, which would otherwise be taken as the
                // closing one.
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
            // After a closing quote only a comma or the line's end may follow, so "a"x is refused.
            if (wasQuoted) return false;
            fields.back() += c;
        }
    }
    return !quoted;
}

Text CsvField(const Text& field)
{
    // Escaped, the field holds no line end: only a comma or a quote makes it quoted.
    return PlainCsvField(EscapeBytes(field, true));
}

Text PlainCsvField(const Text& field)
{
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
    // An absent RSSI becomes an empty last field, which ParseLedgerRow reads back as unset,
    // distinct from 0.
    Text line = CsvField(row.time) + "," + CsvField(row.port) + "," + CsvField(row.name) + "," +
                CsvField(row.uuid) + "," + DecimalText(row.major) + "," + DecimalText(row.minor) + "," +
                CsvField(row.result) + "," + CsvField(row.command) + "," + CsvField(row.replies) + "," +
                CsvField(row.station) + "," + CsvField(row.pc) + "," + CsvField(row.claim) + "," +
                CsvField(row.address) + "," + (row.rssi ? DecimalText(*row.rssi) : Text());
    return line + "\n";
}

bool ParseLedgerRow(const Text& line, LedgerRow& row, RowFault& fault)
{
    std::vector<Text> fields;
    const auto fail = [&fault](RowFault::Reason reason, int number = 0) {
        fault = RowFault{reason, number};
        return false;
    };
    if (!SplitCsvLine(line, fields)) return fail(RowFault::Quoting);
    if (fields.size() != kFieldCount && fields.size() != kFieldCountV1)
        return fail(RowFault::FieldCount, static_cast<int>(fields.size()));
    // A nine-field row gains five empty fields here, so the fixed indexes below stay in range.
    fields.resize(kFieldCount);
    LedgerRow parsed;
    // Indexed by column; the null entries are major, minor and RSSI, which are parsed as numbers
    // further down.
    Text* const texts[] = {&parsed.time, &parsed.port,   &parsed.name,    &parsed.uuid,    nullptr,
                           nullptr,      &parsed.result, &parsed.command, &parsed.replies, &parsed.station,
                           &parsed.pc,   &parsed.claim,  &parsed.address, nullptr};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (texts[i] != nullptr && !UnescapeBytes(fields[i], EscapeSyntax::Written, *texts[i]))
            return fail(RowFault::Escape, static_cast<int>(i + 1));
    }
    if (!ParseField(fields[4], parsed.major)) return fail(RowFault::Major);
    if (!ParseField(fields[5], parsed.minor)) return fail(RowFault::Minor);
    const Text& result = parsed.result;
    if (result != results::kStarted && result != results::kOk && result != results::kFailed &&
        result != results::kUnverified && result != results::kReleased)
        return fail(RowFault::Result);
    if (!parsed.claim.empty() && parsed.claim != claims::kKept && parsed.claim != claims::kFreed)
        return fail(RowFault::Claim);
    if (!fields[13].empty()) {
        std::int32_t rssi = 0;
        const Text& text = fields[13];
        // Limits the characters to digits and minus before the integer parser runs.
        const bool digits = text.find_first_not_of("-0123456789") == Text::npos;
        if (!digits || !TryParseIntegerText(text, rssi) || rssi < -255 || rssi > 255)
            return fail(RowFault::Rssi);
        parsed.rssi = rssi;
    }
    // Assigned only after every check has passed, so a damaged line leaves the caller's row as it
    // was.
    row = parsed;
    return true;
}

}  // namespace beacon

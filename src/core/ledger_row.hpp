// One attempt of the provisioning ledger as a row: what each column holds,
// and the CSV line the file store writes and reads.
#pragma once

#include <optional>
#include <vector>

#include "text.hpp"

namespace beacon {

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

// Why a line is not a row.
struct RowFault {
    enum Reason {
        Quoting,     // a field's quotes do not close, or come in its middle
        FieldCount,  // number: the fields the line has (a row has 9 or 14)
        Escape,      // number: the field (from 1) with a backslash escape that is not one
        Major,
        Minor,
        Result,
        Claim,
        Rssi,
    } reason = Quoting;
    int number = 0;
};

// The fields a row has: 14, or 9 in ledgers written before the later columns.
constexpr int kLedgerFields = 14;

// Parses one line without its line end (9 fields, or all of them); gives
// false with why on a damaged row.
bool ParseLedgerRow(const Text& line, LedgerRow& row, RowFault& fault);

// Splits a CSV line into its fields as written (quotes taken off, escapes
// kept); false when its quotes do not close or come in a field's middle.
bool SplitCsvLine(const Text& line, std::vector<Text>& fields);

}  // namespace beacon

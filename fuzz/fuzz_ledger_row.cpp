// One line of the CSV ledger from any bytes, as the ledger reads it back.
//
// Checked: a damaged line gives a reason; a row that parses holds what every
// reader of the ledger counts on (a known result and claim, a major and minor
// in 0..65535, an RSSI in -255..255); written again it is one line with one
// line end, which parses to the same row and is written the same way again.
#include <cstdint>
#include <tuple>

#include "fuzz_check.hpp"
#include "ledger_row.hpp"
#include "provision_rules.hpp"

namespace {

using beacon::LedgerRow;

auto Fields(const LedgerRow& row)
{
    return std::tie(row.time, row.port, row.name, row.uuid, row.major, row.minor, row.result, row.command,
                    row.replies, row.station, row.pc, row.claim, row.address, row.rssi);
}

bool KnownResult(const Text& result)
{
    namespace r = beacon::results;
    return result == r::kStarted || result == r::kOk || result == r::kFailed || result == r::kUnverified ||
           result == r::kReleased;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Text line(reinterpret_cast<const char*>(data), size);
    LedgerRow row;
    beacon::RowFault fault;
    if (!beacon::ParseLedgerRow(line, row, fault)) {
        // What the fault names is there to name.
        if (fault.reason == beacon::RowFault::FieldCount)
            FUZZ_CHECK(fault.number != 9 && fault.number != beacon::kLedgerFields);
        if (fault.reason == beacon::RowFault::Escape)
            FUZZ_CHECK(fault.number >= 1 && fault.number <= beacon::kLedgerFields);
        return 0;
    }
    FUZZ_CHECK(KnownResult(row.result));
    FUZZ_CHECK(row.claim.empty() || row.claim == beacon::claims::kKept ||
               row.claim == beacon::claims::kFreed);
    FUZZ_CHECK(row.major >= 0 && row.major <= beacon::kFieldMax);
    FUZZ_CHECK(row.minor >= 0 && row.minor <= beacon::kFieldMax);
    FUZZ_CHECK(!row.rssi || (*row.rssi >= -255 && *row.rssi <= 255));

    const Text written = beacon::FormatLedgerRow(row);
    FUZZ_CHECK(!written.empty() && written.back() == '\n');
    FUZZ_CHECK(written.find_first_of("\r\n") == written.size() - 1);
    LedgerRow back;
    FUZZ_CHECK(beacon::ParseLedgerRow(written.substr(0, written.size() - 1), back, fault));
    FUZZ_CHECK(Fields(back) == Fields(row));
    FUZZ_CHECK(beacon::FormatLedgerRow(back) == written);
    return 0;
}

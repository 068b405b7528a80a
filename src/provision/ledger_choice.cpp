/*
 * Picks the PostgreSQL store when IsDatabaseLedger accepts the option, else a CSV store at that
 * path.
 */
#include "ledger_choice.hpp"

#include "csv_ledger.hpp"
#include "pg_ledger.hpp"

namespace beacon {

std::unique_ptr<Ledger> ChooseLedger(const Text& ledger, const Text& pc, const std::atomic<bool>* interrupted)
{
    if (IsDatabaseLedger(ledger)) return MakePgLedger(ledger, pc, interrupted);
    return std::make_unique<CsvLedger>(ledger, pc, interrupted);
}

}  // namespace beacon

// The PostgreSQL ledger of a build without Qt SQL (Windows): there is none.
#include "pg_ledger.hpp"

namespace beacon {

std::unique_ptr<Ledger> MakePgLedger(Text, Text, const std::atomic<bool>*)
{
    return nullptr;
}

}  // namespace beacon

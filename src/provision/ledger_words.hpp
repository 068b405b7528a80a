// The program's words for what the ledger, its files and the units file
// report: one place, in the operator's language (Chinese under a zh locale),
// with the system's and the server's own words added as they came.
#pragma once

#include <QString>

#include "ledger.hpp"

namespace beacon {

QString LedgerFaultText(const LedgerFault& fault);
QString RowFaultText(const RowFault& fault);
QString UnitsFileFaultText(const UnitsFileFault& fault);
QString LedgerNoticeText(const LedgerNotice& notice);

}  // namespace beacon

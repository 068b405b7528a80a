// The programs' logging categories, for a person chasing a flaky adapter,
// database or radio: silent but for warnings, switched on with Qt's rules,
// for example QT_LOGGING_RULES='beacon.*=true' (or 'beacon.ledger=true').
#pragma once

#include <QLoggingCategory>

namespace beacon {

Q_DECLARE_LOGGING_CATEGORY(LogSerial)     // beacon.serial: ports opened, closed, hung up
Q_DECLARE_LOGGING_CATEGORY(LogLedger)     // beacon.ledger: connections, SQL errors, holds, spools
Q_DECLARE_LOGGING_CATEGORY(LogBluetooth)  // beacon.bluetooth: the scanner's starts, restarts and faults
Q_DECLARE_LOGGING_CATEGORY(LogUpdate)     // beacon.update: the update check's request and answer

}  // namespace beacon

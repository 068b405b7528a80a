/*
 * Defines the logging categories; QtWarningMsg keeps their debug and info output off by default.
 */
#include "logging.hpp"

namespace beacon {

Q_LOGGING_CATEGORY(LogSerial, "beacon.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(LogLedger, "beacon.ledger", QtWarningMsg)
Q_LOGGING_CATEGORY(LogBluetooth, "beacon.bluetooth", QtWarningMsg)
Q_LOGGING_CATEGORY(LogUpdate, "beacon.update", QtWarningMsg)

}  // namespace beacon

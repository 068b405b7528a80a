// Why a serial device could not be opened, as far as the system tells, which
// program holds it when the device's lock file names one, and what the
// operator can do about it.
#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

namespace beacon {

struct OpenFailure {
    enum class Reason {
        Unknown,       // the system said nothing we can explain
        NoPermission,  // the device node refuses this user
        Busy,          // another program has the device
        Gone,          // there is no such device (any more)
    };
    Reason reason = Reason::Unknown;
    // The name of the program holding the device, when its lock file tells.
    QString holder;
    // What went wrong, in a sentence for the log ("Cannot open /dev/ttyUSB0: ...").
    QString message;
};

// The words of one program for the advice below.
struct OpenAdviceTexts {
    QString noPermission;
    QString busy;        // no holder known
    QString busyHolder;  // %1 is the holder's name
    QString gone;
};

// What the operator can do about a failed open, in the given words; empty
// when the system gave no reason we can explain.
QString OpenFailureAdvice(const OpenFailure& failure, const OpenAdviceTexts& texts);

// Where serial lock files live, in the order the serial port object tries them.
QStringList LockDirectories();

// The lock file name of a device: "LCK.." and its path below the device
// folder, each '/' turned into '_' ("/dev/ttyUSB0" gives "LCK..ttyUSB0").
QString LockFileName(const QString& devicePath);

// The command name (/proc/<pid>/comm) of the live process whose id the
// device's lock file holds, in the first of `directories` that has one; empty
// when there is no such file or process.
QString LockHolder(const QString& devicePath, const QStringList& directories = LockDirectories());

// Explains an open of `devicePath` that failed with `error` (the message is
// left to the caller).
OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString& devicePath);

}  // namespace beacon

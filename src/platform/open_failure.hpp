// Why a serial device could not be opened, as far as the system tells, and
// which program holds it when the device's lock file names one.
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
};

// Where serial lock files live, in the order the serial port object tries them.
QStringList LockDirectories();

// The lock file name of a device: "LCK.." and its path below /dev/, each '/'
// turned into '_' ("/dev/ttyUSB0" gives "LCK..ttyUSB0").
QString LockFileName(const QString& devicePath);

// The command name (/proc/<pid>/comm) of the live process whose id the
// device's lock file holds, in the first of `directories` that has one; empty
// when there is no such file or process.
QString LockHolder(const QString& devicePath, const QStringList& directories = LockDirectories());

// Explains an open of `devicePath` that failed with `error`.
OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString& devicePath);

}  // namespace beacon

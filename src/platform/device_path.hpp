// Where the system's serial devices live, and which device a port name
// reaches: the one rule for the window, beacon-provision and the port list.
#pragma once

#include <QString>

namespace beacon {

// The folder of serial devices off Windows.
inline constexpr char kDeviceDirectory[] = "/dev/";

// The prefix of a Windows device name ("\\.\").
inline constexpr char kDevicePrefix[] = "\\\\.\\";

// The device a port name reaches: the prefix "\\.\" (however often it is
// repeated) is dropped; on Windows it is put back in front once. Elsewhere a
// bare name (no '/') is taken from directory, and anything with a '/' is a
// path: "/..." stands as it is, a relative one is taken from the current
// folder. Empty when no name is left.
QString PortDevicePath(const QString& portName, const QString& directory = QLatin1String(kDeviceDirectory));

// Whether the device at a path PortDevicePath gave is there now: a node that
// exists, or on Windows a device name ("\\.\COM3") the system has.
bool PortDevicePresent(const QString& devicePath);

}  // namespace beacon

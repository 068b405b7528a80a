// Where the serial-port map and the present serial-port devices come from.
#pragma once

#include <string>

#include "port_discovery.hpp"

// The system's serial ports and the friendly names of its present
// serial-port devices, read afresh on every call.
beacon::PortSnapshot ReadSystemPorts();

#ifndef _WIN32
// Reads the tty class of the sysfs tree mounted at sysfsRoot ("/sys" on a
// running system). The map is the tty entries that have a "device" link,
// sorted by name; each of them is also a present device, named
// "USB Serial Port (<name>)" when its device sits below a USB device and
// "Communications Port (<name>)" otherwise.
beacon::PortSnapshot ReadSysfsPorts(const std::string& sysfsRoot);

// Pseudo-terminals never show in sysfs. For trying the tool against the
// simulated module, a build with BEACON_SIMULATED_PORTS also lists the
// symbolic links named ttySIM* in the device directory, as USB serial ports.
void AppendSimulatedPorts(beacon::PortSnapshot& snapshot, const std::string& deviceDirectory);
#endif

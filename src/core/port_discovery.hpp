// Choosing the serial ports that belong to a plugged-in USB-serial adapter,
// from the system's serial-port map and the friendly names of the present
// serial-port devices. The system sources live in the platform layer.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "text.hpp"

// The caller's buffer for one friendly name, terminating zero included.
constexpr std::size_t kFriendlyNameBufferSize = 512;

// Deliberately "Por": a friendly name that shows this in front of the port
// name belongs to a USB-serial adapter.
constexpr char kUsbAdapterText[] = "USB Serial Por";

namespace beacon {

// A present device's friendly name; empty when it cannot be read.
using FriendlyName = std::optional<Text>;

struct PortSnapshot {
    // Port names in the map's order; a value that vanished reads as "".
    std::vector<Text> portMap;
    // Present devices of the Ports class, in enumeration order.
    std::vector<FriendlyName> friendlyNames;
    // False when the set of present devices could not be had at all.
    bool deviceSetAvailable = true;
};

}  // namespace beacon

// Finds the first device (in the given order) whose friendly name contains
// portName and leaves that name in buffer, cut just before the port name:
// the byte in front of the match becomes the terminating zero. Devices whose
// name cannot be read, or does not fit into bufferSize with its zero, are
// passed over. On false the buffer's contents mean nothing.
bool LookupPortFriendlyName(char* buffer, std::size_t bufferSize, const Text& portName,
                            const std::vector<beacon::FriendlyName>& devices);

namespace beacon {

struct PortListResult {
    // The ports to list after the refresh entry, in map order.
    std::vector<Text> entries;
    // Ports for which a present device was found, listed or not.
    int matchCounter = 0;
};

PortListResult BuildPortList(const PortSnapshot& snapshot);

// Index to select in the combo box whose entry 0 is the refresh entry and
// whose further entries are result.entries: the last entry, or -1 (nothing
// selected) when no port matched a device.
int PortListSelection(const PortListResult& result);

}  // namespace beacon

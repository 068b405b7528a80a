// Writes registry entries of the test's machine with the system's own reg.exe,
// as an administrator would by hand, so that the code under test reads real
// keys through the real registry and device-setup services.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace beacon {

// A value of the serial-port map; the map lists its values in name order.
struct RegistryPort {
    std::string valueName;
    std::string port;
    bool holdsNumber = false;  // a REG_DWORD value instead of a port name
};

// A device instance of the Ports class; no friendly name when empty.
using RegistryDevice = std::optional<std::string>;

// Removes the serial-port map and every device of an earlier call, then
// writes the map (when withMap is set; an empty map is a key without values)
// and the devices, which the device-setup API returns in the given order.
void WriteSerialPorts(bool withMap, const std::vector<RegistryPort>& map,
                      const std::vector<RegistryDevice>& devices);

}  // namespace beacon

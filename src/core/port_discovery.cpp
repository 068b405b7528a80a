#include "port_discovery.hpp"

#include <cstring>
#include <string_view>

bool LookupPortFriendlyName(char* buffer, std::size_t bufferSize, const Text& portName,
                            const std::vector<beacon::FriendlyName>& devices)
{
    // The port name is handed over as a zero-terminated text.
    const std::string_view port(portName.c_str());
    for (const beacon::FriendlyName& name : devices) {
        if (!name || name->size() >= bufferSize) continue;
        std::memcpy(buffer, name->c_str(), name->size() + 1);
        const std::string_view text(buffer);
        const std::size_t at = text.find(port);
        if (at == std::string_view::npos) continue;
        // A match at byte 0 (a name that begins with the port name, or the
        // empty port name) has nothing in front of it: the text becomes
        // empty, so the adapter test sees nothing and the port is counted
        // but not listed.
        buffer[at == 0 ? 0 : at - 1] = '\0';
        return true;
    }
    return false;
}

namespace beacon {

PortListResult BuildPortList(const PortSnapshot& snapshot)
{
    PortListResult result;
    char buffer[kFriendlyNameBufferSize];
    for (const Text& port : snapshot.portMap) {
        std::memset(buffer, 0, sizeof buffer);
        // Without a device set the lookup cannot find anything.
        if (!snapshot.deviceSetAvailable ||
            !LookupPortFriendlyName(buffer, sizeof buffer, port, snapshot.friendlyNames))
            continue;
        if (std::strstr(buffer, kUsbAdapterText) != nullptr) result.entries.push_back(port);
        ++result.matchCounter;
    }
    return result;
}

int PortListSelection(const PortListResult& result)
{
    if (result.matchCounter == 0) return -1;
    return static_cast<int>(result.entries.size());
}

}  // namespace beacon

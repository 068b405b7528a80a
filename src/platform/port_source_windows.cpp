#ifdef _WIN32

#include <windows.h>
// windows.h first: setupapi.h depends on it.
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "port_source.hpp"

#ifdef _MSC_VER
#pragma comment(lib, "setupapi.lib")
#pragma comment(lib, "advapi32.lib")
#endif

namespace {

// GUID_DEVCLASS_PORTS, spelled out so no GUID definition needs to be linked.
const GUID kPortsClassGuid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Longest value name the registry allows, plus its zero.
constexpr DWORD kMaxValueName = 16384;

std::vector<Text> ReadValueNames(HKEY key)
{
    std::vector<Text> names;
    std::vector<char> name(kMaxValueName);
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxValueName;
        const LONG status =
            RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

// A value that vanished, or holds no string, reads as the empty text.
Text ReadStringValue(HKEY key, const Text& valueName)
{
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return Text();
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Text();
        std::vector<char> data(size + 1, '\0');
        DWORD got = size;
        const LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                                             reinterpret_cast<LPBYTE>(data.data()), &got);
        if (status == ERROR_MORE_DATA) continue;  // grew meanwhile: ask again
        if (status != ERROR_SUCCESS) return Text();
        // The stored zero may be missing; the extra byte ends the text then.
        return Text(data.data(), strnlen(data.data(), data.size()));
    }
}

std::vector<Text> ReadSerialPortMap()
{
    std::vector<Text> ports;
    HKEY key = nullptr;
    // A key that cannot be opened simply yields no ports.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    // The names first, then each value: a port that goes away between the
    // two reads keeps its place as the empty text.
    for (const Text& valueName : ReadValueNames(key)) ports.push_back(ReadStringValue(key, valueName));
    RegCloseKey(key);
    return ports;
}

// The friendly names of the present Ports-class devices, in enumeration
// order, read once per refresh rather than once per port: nothing changes
// them between the lookups of one refresh.
void ReadFriendlyNames(beacon::PortSnapshot& snapshot)
{
    HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClassGuid, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        snapshot.deviceSetAvailable = false;
        return;
    }
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        char buffer[kFriendlyNameBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        DWORD type = 0;
        // Fails for a device without a friendly name and for one longer than
        // the buffer; both are passed over by the lookup.
        if (SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                              reinterpret_cast<PBYTE>(buffer), sizeof buffer, nullptr)) {
            snapshot.friendlyNames.emplace_back(Text(buffer, strnlen(buffer, sizeof buffer - 1)));
        } else {
            snapshot.friendlyNames.emplace_back(std::nullopt);
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
}

}  // namespace

beacon::PortSnapshot ReadSystemPorts()
{
    beacon::PortSnapshot snapshot;
    snapshot.portMap = ReadSerialPortMap();
    ReadFriendlyNames(snapshot);
    return snapshot;
}

#endif  // _WIN32

#ifndef _WIN32

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "port_source.hpp"

namespace fs = std::filesystem;

namespace {

// Reads a run of decimal digits at s[i]; false when there is none.
bool SkipDigits(const std::string& s, std::size_t& i)
{
    const std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
}

// Names the kernel gives USB devices and their interfaces: a root hub
// ("usb1"), a device by bus and port chain ("1-1", "1-1.2") or an interface
// ("1-1:1.0", "1-1.2:1.1").
bool IsUsbComponent(const std::string& name)
{
    std::size_t i = 0;
    if (name.compare(0, 3, "usb") == 0) {
        i = 3;
        return SkipDigits(name, i) && i == name.size();
    }
    if (!SkipDigits(name, i) || i == name.size() || name[i] != '-') return false;
    ++i;
    if (!SkipDigits(name, i)) return false;
    while (i < name.size() && name[i] == '.') {
        ++i;
        if (!SkipDigits(name, i)) return false;
    }
    if (i < name.size() && name[i] == ':') {
        ++i;
        if (!SkipDigits(name, i) || i == name.size() || name[i] != '.') return false;
        ++i;
        if (!SkipDigits(name, i)) return false;
    }
    return i == name.size();
}

// Only the part below the sysfs root counts, so the root's own location
// cannot make a device look like USB.
bool RunsThroughUsb(const fs::path& devicePath, const fs::path& root)
{
    fs::path below = devicePath.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") below = devicePath;
    for (const fs::path& component : below) {
        if (IsUsbComponent(component.string())) return true;
    }
    return false;
}

}  // namespace

PortSnapshot ReadSysfsPorts(const std::string& sysfsRoot)
{
    PortSnapshot snapshot;
    std::error_code error;
    fs::directory_iterator it(fs::path(sysfsRoot) / "class" / "tty", error);
    if (error) {
        snapshot.deviceSetAvailable = false;
        return snapshot;
    }

    struct Port {
        std::string name;
        bool usb;
    };
    std::vector<Port> ports;
    std::error_code rootError;
    const fs::path root = fs::canonical(sysfsRoot, rootError);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // Virtual terminals and the like have no device link. canonical()
        // resolves the entry's own link first, so the relative device link is
        // taken from where the entry really lives, as the kernel means it.
        std::error_code linkError;
        const fs::path devicePath = fs::canonical(it->path() / "device", linkError);
        if (linkError) continue;
        ports.push_back({name, RunsThroughUsb(devicePath, root)});
    }
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) { return a.name < b.name; });

    for (const Port& port : ports) {
        snapshot.portMap.push_back(port.name);
        snapshot.friendlyNames.push_back((port.usb ? "USB Serial Port (" : "Communications Port (") +
                                         port.name + ")");
    }
    return snapshot;
}

void AppendSimulatedPorts(PortSnapshot& snapshot, const std::string& deviceDirectory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(deviceDirectory, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 6, "ttySIM") == 0 && it->is_symlink()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        snapshot.portMap.push_back(name);
        snapshot.friendlyNames.push_back("USB Serial Port (" + name + ")");
    }
}

PortSnapshot ReadSystemPorts()
{
    PortSnapshot snapshot = ReadSysfsPorts("/sys");
#ifdef BEACON_SIMULATED_PORTS
    AppendSimulatedPorts(snapshot, "/dev");
#endif
    return snapshot;
}

#endif  // _WIN32

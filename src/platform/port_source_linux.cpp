#ifndef _WIN32

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <unistd.h>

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

// Where a link points, as written; false when path is no symbolic link.
bool ReadLink(const fs::path& path, fs::path& target)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof buffer) return false;
    target.assign(buffer, buffer + length);
    return true;
}

// The real directory of a class/tty entry's device. The entry is a link into
// devices/ (or, on old kernels, a directory), and its device link is relative
// to where the entry really lives. Both links are read once and joined
// lexically: sysfs has no further links along these paths. Empty when the
// entry has no device link or its device is gone.
fs::path DeviceDirectory(const fs::path& entry)
{
    fs::path real = entry;
    fs::path target;
    if (ReadLink(entry, target)) real = entry.parent_path() / target;
    if (!ReadLink(real / "device", target)) return fs::path();
    fs::path device = (target.is_absolute() ? target : real / target).lexically_normal();
    if (::access(device.c_str(), F_OK) != 0) return fs::path();
    return device;
}

}  // namespace

beacon::PortSnapshot ReadSysfsPorts(const std::string& sysfsRoot)
{
    beacon::PortSnapshot snapshot;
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
    const fs::path classTty = (rootError ? fs::path(sysfsRoot) : root) / "class" / "tty";
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // Virtual terminals and the like have no device link.
        const fs::path devicePath = DeviceDirectory(classTty / name);
        if (devicePath.empty()) continue;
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

void AppendSimulatedPorts(beacon::PortSnapshot& snapshot, const std::string& deviceDirectory)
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

beacon::PortSnapshot ReadSystemPorts()
{
    beacon::PortSnapshot snapshot = ReadSysfsPorts("/sys");
#ifdef BEACON_SIMULATED_PORTS
    AppendSimulatedPorts(snapshot, "/dev");
#endif
    return snapshot;
}

#endif  // _WIN32

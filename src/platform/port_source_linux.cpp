#ifndef _WIN32

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device_path.hpp"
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
// cannot make a device look like USB. Both paths are lexically normal.
bool RunsThroughUsb(const std::string& devicePath, const std::string& root)
{
    std::size_t at = 0;
    if (devicePath.compare(0, root.size(), root) == 0 && devicePath.size() > root.size() &&
        (root.back() == '/' || devicePath[root.size()] == '/'))
        at = root.size();
    while (at < devicePath.size()) {
        if (devicePath[at] == '/') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(devicePath.find('/', at), devicePath.size());
        if (IsUsbComponent(devicePath.substr(at, end - at))) return true;
        at = end;
    }
    return false;
}

// Where a link relative to dirFd points, as written; false when path is no
// symbolic link.
bool ReadLinkAt(int dirFd, const char* path, std::string& target)
{
    char buffer[4096];
    const ssize_t length = ::readlinkat(dirFd, path, buffer, sizeof buffer);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof buffer) return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// An absolute path with "." and ".." resolved and repeated slashes joined,
// as written (no links followed); "/" for the root.
std::string LexicallyNormal(const std::string& path)
{
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // offset and length in path
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::size_t length = end - at;
        const bool dot = length == 1 && path[at] == '.';
        const bool dotDot = length == 2 && path[at] == '.' && path[at + 1] == '.';
        if (dotDot && !parts.empty()) parts.pop_back();
        if (length > 0 && !dot && !dotDot) parts.emplace_back(at, length);
        at = end + 1;
    }
    std::string normal;
    normal.reserve(path.size());
    for (const auto& [at, length] : parts) normal.append(1, '/').append(path, at, length);
    return normal.empty() ? std::string("/") : normal;
}

// The real directory of a class/tty entry's device, read without resolving
// whole paths: the entry is a link into devices/ (or, on old kernels, a
// directory), and its device link is relative to where the entry really
// lives. Both links are read once and joined lexically: sysfs has no
// further links along these paths. Empty when the entry has no device link
// or its device is gone.
std::string DeviceDirectory(int classFd, const std::string& classTty, const std::string& name)
{
    std::string target;
    const std::string real = ReadLinkAt(classFd, name.c_str(), target)
                                 ? (IsAbsolute(target) ? target : classTty + '/' + target)
                                 : classTty + '/' + name;
    if (!ReadLinkAt(classFd, (name + "/device").c_str(), target)) return std::string();
    std::string device = LexicallyNormal(IsAbsolute(target) ? target : real + '/' + target);
    if (::access(device.c_str(), F_OK) != 0) return std::string();
    return device;
}

}  // namespace

beacon::PortSnapshot ReadSysfsPorts(const std::string& sysfsRoot)
{
    beacon::PortSnapshot snapshot;
    DIR* const dir = ::opendir((sysfsRoot + "/class/tty").c_str());
    char* const resolved = dir != nullptr ? ::realpath(sysfsRoot.c_str(), nullptr) : nullptr;
    if (resolved == nullptr) {
        if (dir != nullptr) ::closedir(dir);
        snapshot.deviceSetAvailable = false;
        return snapshot;
    }
    const std::string root = LexicallyNormal(resolved);
    std::free(resolved);
    const std::string classTty = (root == "/" ? std::string() : root) + "/class/tty";

    struct Port {
        std::string name;
        bool usb;
    };
    std::vector<Port> ports;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Virtual terminals and the like have no device link.
        const std::string devicePath = DeviceDirectory(::dirfd(dir), classTty, name);
        if (devicePath.empty()) continue;
        ports.push_back({name, RunsThroughUsb(devicePath, root)});
    }
    ::closedir(dir);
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
    AppendSimulatedPorts(snapshot, beacon::kDeviceDirectory);
#endif
    return snapshot;
}

#endif  // _WIN32

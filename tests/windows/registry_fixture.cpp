#include "registry_fixture.hpp"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace beacon {

namespace {

const char kSerialMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// An enumerator of our own, so that removing it touches no device of the
// system itself. Its instances enumerate in key-name order.
const char kDeviceRoot[] = "System\\CurrentControlSet\\Enum\\BEACONTEST";
const char kPortsClass[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

// A string of a .reg file: in quotes, with "\" and quotes escaped.
std::string RegString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string TempFilePath()
{
    char directory[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    if (GetTempPathA(sizeof directory, directory) == 0 || GetTempFileNameA(directory, "reg", 0, path) == 0)
        throw std::runtime_error("no temporary file for reg.exe");
    return path;
}

// Runs "reg.exe <arguments>" with its report lines dropped; its exit code,
// or -1 when it could not be started.
int RunReg(std::string arguments)
{
    std::string command = "reg.exe " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(nul);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace

void WriteSerialPorts(bool withMap, const std::vector<RegistryPort>& map,
                      const std::vector<RegistryDevice>& devices)
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSerialMap);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kDeviceRoot);
    if (withMap) {
        // The map lives in the volatile HARDWARE tree, which the system
        // rebuilds at every start and where reg.exe cannot make keys; so the
        // key is made as the system makes it, its values by reg.exe.
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialMap, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the serial-port map");
        RegCloseKey(key);
    }

    // One import per call: a process per value would make the tests slow.
    std::string file = "REGEDIT4\r\n\r\n";
    if (withMap) {
        file += std::string("[HKEY_LOCAL_MACHINE\\") + kSerialMap + "]\r\n";
        for (const RegistryPort& port : map) {
            file += RegString(port.valueName) + "=" +
                    (port.holdsNumber ? "dword:" + std::string(8 - port.port.size(), '0') + port.port
                                      : RegString(port.port)) +
                    "\r\n";
        }
        file += "\r\n";
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        char instance[16];
        std::snprintf(instance, sizeof instance, "DEV%02u", static_cast<unsigned>(i));
        file += std::string("[HKEY_LOCAL_MACHINE\\") + kDeviceRoot + "\\" + instance + "\\0]\r\n";
        file += "\"ClassGUID\"=" + RegString(kPortsClass) + "\r\n";
        if (devices[i]) file += "\"FriendlyName\"=" + RegString(*devices[i]) + "\r\n";
        file += "\r\n";
    }
    const std::string path = TempFilePath();
    std::ofstream(path, std::ios::binary) << file;
    const int code = RunReg("import \"" + path + "\"");
    DeleteFileA(path.c_str());
    if (code != 0) throw std::runtime_error("reg.exe could not import:\n" + file);
}

}  // namespace beacon

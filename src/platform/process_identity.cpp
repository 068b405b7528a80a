/*
 * Builds an identity for the running process from the machine id, the boot id on Linux, the pid
 * and the start time, and tests a recorded identity against the present system. StateOf narrows
 * step by step, from machine to boot to the start time of the pid, each check giving meaning to
 * the next. Recorded and current starts both come from StartOf, so they share one unit.
 */
#include "process_identity.hpp"

#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace beacon {

namespace {

#ifdef _WIN32

Text MachineId()
{
    char value[128] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return Text();
    return value;
}

// The process's creation time, in 100 ns units since 1601; 0 when it cannot be asked.
std::uint64_t StartOf(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

#else

Text FirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

Text MachineId()
{
    Text id = FirstLine("/etc/machine-id");
    return id.empty() ? FirstLine("/var/lib/dbus/machine-id") : id;
}

// Field 22 of /proc/PID/stat: the start in clock ticks after the boot. The
// command name (field 2) may hold blanks and parentheses: counted from its end.
std::uint64_t StartOf(std::int64_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    // What follows the last ')' begins with field 3, so the count starts there: in "7 (a) b) S 1",
    // S is field 3 and 1 is field 4.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return std::stoull(field);
    }
    return 0;
}

#endif

}  // namespace

ProcessIdentity ThisProcess()
{
    ProcessIdentity self;
    self.machine = MachineId();
#ifdef _WIN32
    self.pid = static_cast<std::int64_t>(GetCurrentProcessId());
    self.start = StartOf(GetCurrentProcess());
#else
    self.boot = FirstLine("/proc/sys/kernel/random/boot_id");
    self.pid = static_cast<std::int64_t>(::getpid());
    self.start = StartOf(self.pid);
#endif
    return self;
}

ProcessState StateOf(const ProcessIdentity& process)
{
    const ProcessIdentity self = ThisProcess();
    // Two machines without an id would compare equal, so an empty one proves nothing.
    if (self.machine.empty() || process.machine != self.machine) return ProcessState::Unknown;
    // Start ticks count from the boot, so they compare only within the same one.
    if (process.boot != self.boot) return ProcessState::Gone;
#ifdef _WIN32
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.pid));
    if (handle == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::Alive : ProcessState::Gone;
    DWORD code = 0;
    // A process that has ended can still be opened while another handle to it exists, so the exit
    // code decides.
    const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
    const std::uint64_t start = StartOf(handle);
    CloseHandle(handle);
    return running && start == process.start ? ProcessState::Alive : ProcessState::Gone;
#else
    const std::uint64_t start = StartOf(process.pid);
    // Zero means the start could not be read, so it must not match a recorded 0.
    return start != 0 && start == process.start ? ProcessState::Alive : ProcessState::Gone;
#endif
}

}  // namespace beacon

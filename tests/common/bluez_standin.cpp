#include "bluez_standin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace beacon::testsupport {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kCommandTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 5000;

// Starts argv[0] (searched in PATH) with the given descriptors as its
// standard input, output and error, and the variables in `extra` added to
// this process's environment. Through setpriv, so that it gets SIGKILL when
// the calling thread ends.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extra, int in, int out, int err)
{
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    std::vector<std::string> variables(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : extra) replaced = replaced || added.rfind(name, 0) == 0;
        if (!replaced) variables.push_back(variable);
    }
    std::vector<char*> env;
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "setpriv", &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error(std::string("cannot start setpriv: ") + std::strerror(error));
    return pid;
}

// Ends a child: it may first leave by itself within the time, else SIGKILL.
void Reap(pid_t pid, int signal, int timeoutMs)
{
    if (pid <= 0) return;
    if (signal != 0) kill(pid, signal);
    // glibc 2.36 declares pidfd_open without C linkage for C++.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd exited{handle, POLLIN, 0};
        if (poll(&exited, 1, timeoutMs) != 1) kill(pid, SIGKILL);
        close(handle);
    } else {
        kill(pid, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
}

// Reads up to and without the next LF from `fd` into `line`; `pending` keeps
// what came after it. False when the time is up or the writer closed.
bool ReadLineFrom(int fd, std::string& pending, std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string OwnUserName()
{
    const passwd* user = getpwuid(getuid());
    return user != nullptr ? user->pw_name : "root";
}

std::string FileText(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

PrivateBus::PrivateBus()
{
    // Other users must reach the socket to be refused by the policy.
    chmod(dir_.Path().c_str(), 0755);
    const std::string config = dir_.Path() + "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)"
        << dir_.Path() << R"(bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <deny send_destination="org.bluez"/>
  </policy>
  <policy user=")"
        << OwnUserName() << R"(">
    <allow send_destination="org.bluez"/>
  </policy>
</busconfig>
)";
    int address[2];
    if (pipe2(address, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string log = dir_.Path() + "dbus-daemon.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
                 {}, nullFd, address[1], logFd);
    close(address[1]);
    close(logFd);
    close(nullFd);
    std::string pending;
    const bool started = ReadLineFrom(address[0], pending, address_, kStartTimeoutMs);
    close(address[0]);
    if (!started) {
        Reap(pid_, SIGKILL, 0);
        throw std::runtime_error("dbus-daemon did not start: " + FileText(log));
    }
}

PrivateBus::~PrivateBus()
{
    Reap(pid_, SIGTERM, kExitTimeoutMs);
}

const PrivateBus& ProcessSystemBus()
{
    // Never destroyed: Qt may still hold its connection while the process
    // ends; the daemon goes with the thread that started it.
    static const PrivateBus* const bus = [] {
        auto* started = new PrivateBus;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", started->Address().c_str(), 1);
        return started;
    }();
    return *bus;
}

BluezStandIn::BluezStandIn(const std::string& busAddress)
{
    // Its input is a socket, so that a write after it died fails with EPIPE
    // instead of raising SIGPIPE in the test.
    int in[2];
    int out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = Spawn({BEACON_TEST_PYTHON, BLUEZ_STANDIN_SCRIPT}, {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress}, in[1],
                 out[1], STDERR_FILENO);
    close(in[1]);
    close(out[1]);
    input_ = in[0];
    output_ = out[0];
    std::string line;
    if (!ReadLineFrom(output_, pending_, line, kStartTimeoutMs) || line != "ready") {
        close(input_);
        close(output_);
        Reap(pid_, SIGKILL, 0);
        throw std::runtime_error("the Bluetooth stand-in did not start (python3-dbusmock installed?): " +
                                 line);
    }
}

BluezStandIn::~BluezStandIn()
{
    shutdown(input_, SHUT_WR);  // it ends at the end of its input
    close(input_);
    Reap(pid_, 0, kExitTimeoutMs);
    close(output_);
}

void BluezStandIn::Command(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string sent = line + "\n";
    if (send(input_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
        throw std::runtime_error("the Bluetooth stand-in is gone");
    }
    std::string answer;
    if (!ReadLineFrom(output_, pending_, answer, kCommandTimeoutMs)) {
        throw std::runtime_error("no answer from the Bluetooth stand-in to: " + line);
    }
    if (answer != "ok")
        throw std::runtime_error("the Bluetooth stand-in refused \"" + line + "\": " + answer);
}

std::string BluezStandIn::Ibeacon(const std::string& uuid, int major, int minor, int measuredPower)
{
    return "ibeacon " + uuid + " " + std::to_string(major) + " " + std::to_string(minor) + " " +
           std::to_string(measuredPower);
}

}  // namespace beacon::testsupport

// The Bluetooth service for tests: a private D-Bus bus of our own, and
// python3-dbusmock's bluez5 template on it (bluez_standin.py), driven by
// commands. The program under test finds it through DBUS_SYSTEM_BUS_ADDRESS;
// the machine's own bus is never used.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "test_support.hpp"

namespace beacon::testsupport {

// A dbus-daemon on a Unix socket in a temp directory, with a policy modelled
// on a system bus that keeps the Bluetooth service to some users: the user
// who started it may call it, every other user gets AccessDenied. It dies
// with the thread that made it, so a crashed test leaves no daemon behind.
class PrivateBus {
public:
    PrivateBus();  // throws std::runtime_error when the daemon does not start
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // "unix:path=...,guid=...", for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return address_; }

private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// The bus this test process uses as its system bus: started on first use,
// with DBUS_SYSTEM_BUS_ADDRESS set to it. Qt reads that variable once, when it
// first opens the system bus, so this must come before. Lives until the
// process ends.
const PrivateBus& ProcessSystemBus();

// The stand-in Bluetooth service on a bus. Starts without an adapter. Command
// may be called from any thread (a simulated module's line observer, say).
class BluezStandIn {
public:
    explicit BluezStandIn(const std::string& busAddress);  // waits until it is on the bus
    ~BluezStandIn();  // ends it, and with it the service's name on the bus
    BluezStandIn(const BluezStandIn&) = delete;
    BluezStandIn& operator=(const BluezStandIn&) = delete;

    // Sends one command of bluez_standin.py and waits for its answer; throws
    // std::runtime_error with the stand-in's reason when it refuses.
    void Command(const std::string& line);

    // The words that make a device advertise an iBeacon frame, for Command:
    // "ibeacon UUID MAJOR MINOR POWER".
    static std::string Ibeacon(const std::string& uuid, int major, int minor, int measuredPower = -59);

private:
    std::string ReadLine(int timeoutMs);

    std::mutex mutex_;
    pid_t pid_ = -1;
    int input_ = -1;   // its standard input
    int output_ = -1;  // its standard output
    std::string pending_;
};

}  // namespace beacon::testsupport

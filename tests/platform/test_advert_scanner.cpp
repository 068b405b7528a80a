// The advertisement scanner against the Bluetooth stand-in (python3-dbusmock's
// bluez5 template on a private bus): what counts as seen, waits from other
// threads, the start-up reasons, the timed scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>

#include "advert_scanner.hpp"
#include "bluez_standin.hpp"

namespace {

using beacon::AdvertScanner;
using beacon::AdvertScannerThread;
using beacon::AdvertWait;
using beacon::BluetoothFault;
using beacon::IbeaconIdentity;
using beacon::testsupport::BluezStandIn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kUuid = "fda50693a4e24fb1afcfc6eb07647825";
const std::atomic<bool> kNoInterrupt{false};

IbeaconIdentity Identity(int minor)
{
    return {kUuid, 10001, minor};
}

// The words of a device advertising Identity(minor).
std::string Advertising(int minor, int measuredPower = -59)
{
    return BluezStandIn::Ibeacon(kUuid, 10001, minor, measuredPower);
}

std::vector<std::string> Addresses(const std::vector<beacon::AdvertSighting>& sightings)
{
    std::vector<std::string> addresses;
    for (const beacon::AdvertSighting& sighting : sightings) addresses.push_back(sighting.address);
    return addresses;
}

// Every test starts from the private bus: Qt opens the system bus once per
// process, and it must never be the machine's.
class AdvertScannerTest : public testing::Test {
protected:
    // A fresh stand-in with an adapter and the given devices, then a scanner
    // started on it on a thread of its own.
    beacon::BluetoothStatus StartScanner(const std::vector<std::string>& devices = {},
                                         std::chrono::milliseconds restartInterval = 5s)
    {
        scanner_.reset();
        standIn_.reset();
        standIn_.emplace(bus_);
        standIn_->Command("adapter");
        for (const std::string& device : devices) standIn_->Command(device);
        scanner_.emplace();
        return scanner_->Start(restartInterval);
    }

    // Waits for Identity(minor) advertised at or after `since`, for `within`.
    AdvertWait Wait(int minor, Clock::time_point since, std::chrono::milliseconds within) const
    {
        return scanner_->Scanner().WaitFor(Identity(minor), since, Clock::now() + within, kNoInterrupt);
    }

    // Waits until `address` has been heard with Identity(minor) at or after
    // `since`, whatever it carried before.
    bool HeardSince(int minor, Clock::time_point since, const std::string& address) const
    {
        return beacon::testsupport::WaitUntil(
            [&] {
                const auto heard = Addresses(scanner_->Scanner().SeenSince(Identity(minor), since));
                return std::find(heard.begin(), heard.end(), address) != heard.end();
            },
            20000);
    }

    const std::string bus_ = beacon::testsupport::ProcessSystemBus().Address();
    std::optional<BluezStandIn> standIn_;
    std::optional<AdvertScannerThread> scanner_;
};

TEST_F(AdvertScannerTest, SeenWithAddressAndRssi)
{
    ASSERT_TRUE(StartScanner().Ok());
    const Clock::time_point since = Clock::now();
    standIn_->Command("device aa:bb:cc:dd:ee:01 rssi -47 " + Advertising(1));
    // The UUID as typed: either case matches.
    const IbeaconIdentity typed{"FDA50693A4E24FB1AFCFC6EB07647825", 10001, 1};
    const AdvertWait wait = scanner_->Scanner().WaitFor(typed, since, since + 20s, kNoInterrupt);
    ASSERT_EQ(wait.outcome, AdvertWait::Seen);
    ASSERT_EQ(wait.sightings.size(), 1u);
    EXPECT_EQ(wait.sightings[0].address, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(wait.sightings[0].rssi, -47);
    EXPECT_GE(wait.sightings[0].at, since);
}

TEST_F(AdvertScannerTest, NothingSeenEndsAtTheDeadlineOrTheInterrupt)
{
    ASSERT_TRUE(StartScanner().Ok());
    const Clock::time_point since = Clock::now();
    standIn_->Command("device aa:bb:cc:dd:ee:02 rssi -50 " + Advertising(2));
    standIn_->Command("device aa:bb:cc:dd:ee:03 rssi -50 data 0059=0201aabb");

    const AdvertWait late = Wait(1, since, 500ms);
    EXPECT_EQ(late.outcome, AdvertWait::TimedOut);
    EXPECT_TRUE(late.sightings.empty());

    std::atomic<bool> interrupt{false};
    auto waiting = std::async(std::launch::async, [&] {
        return scanner_->Scanner().WaitFor(Identity(1), since, Clock::now() + 60s, interrupt);
    });
    interrupt = true;
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().outcome, AdvertWait::Interrupted);
}

// The service still holds a module's old identity, and another module's copy
// of the new one: neither is an advertisement of now.
TEST_F(AdvertScannerTest, CachedIdentityNeverCountsThenTheNewOneDoes)
{
    ASSERT_TRUE(StartScanner({"device aa:bb:cc:dd:ee:01 " + Advertising(1),
                              "device aa:bb:cc:dd:ee:02 " + Advertising(2)})
                    .Ok());
    const Clock::time_point since = Clock::now();

    EXPECT_EQ(Wait(2, since, 500ms).outcome, AdvertWait::TimedOut);
    // Module 01 is heard again, still with its old identity: it carried that
    // one before, so it does not count for it either.
    standIn_->Command("set aa:bb:cc:dd:ee:01 rssi -60");
    ASSERT_TRUE(HeardSince(1, since, "AA:BB:CC:DD:EE:01"));
    const AdvertWait old = Wait(1, since, 0ms);
    EXPECT_EQ(old.outcome, AdvertWait::TimedOut);
    EXPECT_EQ(Addresses(old.heldBefore), std::vector<std::string>{"AA:BB:CC:DD:EE:01"});
    EXPECT_EQ(Wait(2, since, 300ms).outcome, AdvertWait::TimedOut);
    // Rebooted with the new one.
    standIn_->Command("set aa:bb:cc:dd:ee:01 rssi -58 " + Advertising(2));
    const AdvertWait wait = Wait(2, since, 20s);
    ASSERT_EQ(wait.outcome, AdvertWait::Seen);
    EXPECT_EQ(Addresses(wait.sightings), std::vector<std::string>{"AA:BB:CC:DD:EE:01"});
    EXPECT_EQ(wait.sightings[0].rssi, -58);
    EXPECT_TRUE(wait.heldBefore.empty()) << "02 held identity 2 before, but was not heard since";
}

// Another beacon advertised the identity before the time point, known from
// the service's memory or heard: heard again after it (at a discovery restart,
// say), it never counts, and the wait names it; an address new to the
// identity does count.
TEST_F(AdvertScannerTest, AnAddressThatCarriedTheIdentityBeforeNeverCountsAfter)
{
    const struct {
        const char* what;
        std::string device;
        std::chrono::milliseconds restartInterval;
        std::string heardAgain;  // a command, or none: a restart hears it again
    } cases[] = {
        {"in the service's memory only", "device aa:bb:cc:dd:ee:0d " + Advertising(1), 5s,
         "set aa:bb:cc:dd:ee:0d rssi -61"},
        {"heard before, again at a restart", "device aa:bb:cc:dd:ee:0d rssi -50 " + Advertising(1), 300ms,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point started = Clock::now();
        ASSERT_TRUE(StartScanner({c.device}, c.restartInterval).Ok());
        // What the scanner knew at its start came in before this point.
        if (c.heardAgain.empty()) {
            ASSERT_TRUE(HeardSince(1, started, "AA:BB:CC:DD:EE:0D"));
        }
        const Clock::time_point since = Clock::now();
        if (!c.heardAgain.empty()) standIn_->Command(c.heardAgain);
        ASSERT_TRUE(HeardSince(1, since, "AA:BB:CC:DD:EE:0D"));
        const AdvertWait held = Wait(1, since, 0ms);
        EXPECT_EQ(held.outcome, AdvertWait::TimedOut);
        EXPECT_TRUE(held.sightings.empty());
        EXPECT_EQ(Addresses(held.heldBefore), std::vector<std::string>{"AA:BB:CC:DD:EE:0D"});

        standIn_->Command("device aa:bb:cc:dd:ee:0e rssi -52 " + Advertising(1));
        const AdvertWait wait = Wait(1, since, 20s);
        ASSERT_EQ(wait.outcome, AdvertWait::Seen);
        EXPECT_EQ(Addresses(wait.sightings), std::vector<std::string>{"AA:BB:CC:DD:EE:0E"});
        EXPECT_EQ(Addresses(wait.heldBefore), std::vector<std::string>{"AA:BB:CC:DD:EE:0D"});
    }
}

TEST_F(AdvertScannerTest, TwoWaitersTakeOnlyTheirOwnIdentity)
{
    ASSERT_TRUE(StartScanner().Ok());
    const Clock::time_point since = Clock::now();
    const auto waitFor = [&](int minor) {
        return std::async(std::launch::async, [&, minor] { return Wait(minor, since, 30s); });
    };
    auto first = waitFor(1);
    auto second = waitFor(2);
    standIn_->Command("after 100 device aa:bb:cc:dd:ee:02 rssi -50 " + Advertising(2));
    standIn_->Command("after 300 device aa:bb:cc:dd:ee:01 rssi -40 " + Advertising(1));
    const AdvertWait one = first.get();
    const AdvertWait two = second.get();
    ASSERT_EQ(one.outcome, AdvertWait::Seen);
    ASSERT_EQ(two.outcome, AdvertWait::Seen);
    EXPECT_EQ(Addresses(one.sightings), std::vector<std::string>{"AA:BB:CC:DD:EE:01"});
    EXPECT_EQ(Addresses(two.sightings), std::vector<std::string>{"AA:BB:CC:DD:EE:02"});
}

TEST_F(AdvertScannerTest, StartNamesWhatIsMissing)
{
    const struct {
        const char* what;
        bool service;
        std::vector<std::string> commands;
        BluetoothFault expected;
    } cases[] = {
        {"no Bluetooth service", false, {}, BluetoothFault::NoService},
        {"no adapter", true, {}, BluetoothFault::NoAdapter},
        {"adapter switched off", true, {"adapter", "power off"}, BluetoothFault::PoweredOff},
        {"ready", true, {"adapter"}, BluetoothFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<BluezStandIn> standIn;
        if (c.service) standIn.emplace(bus_);
        for (const std::string& command : c.commands) standIn->Command(command);
        AdvertScannerThread scanner;
        const beacon::BluetoothStatus status = scanner.Start();
        EXPECT_EQ(status.fault, c.expected) << status.detail.toStdString();
        // The fault says it all: the system has nothing to add.
        EXPECT_EQ(status.detail, QString());
        EXPECT_EQ(scanner.Scanner().Failure().fault,
                  c.expected == BluetoothFault::None ? BluetoothFault::None : BluetoothFault::Stopped);
    }
}

// The private bus keeps the Bluetooth service to the user running the tests,
// as a system bus keeps it to the users allowed; the probe runs the check as
// that user and as nobody.
TEST_F(AdvertScannerTest, StartSaysWhenTheUserMayNotUseTheService)
{
    ASSERT_EQ(geteuid(), 0u) << "the refused user needs root to drop to another user";
    BluezStandIn standIn(bus_);
    standIn.Command("adapter");
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "as nobody" : "as root");
        std::string command = asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        command += std::string(ADVERT_PROBE) + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[64] = {};
        const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
        EXPECT_EQ(pclose(pipe), 0);
        ASSERT_TRUE(read);
        EXPECT_STREQ(buffer, asNobody ? "no-permission\n" : "none\n");
    }
}

TEST_F(AdvertScannerTest, SwitchedOffEndsTheWaitAndSwitchedOnResumes)
{
    ASSERT_TRUE(StartScanner().Ok());
    const Clock::time_point since = Clock::now();
    auto waiting = std::async(std::launch::async, [&] { return Wait(1, since, 60s); });
    standIn_->Command("power off");
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    const AdvertWait off = waiting.get();
    EXPECT_EQ(off.outcome, AdvertWait::Failed);
    EXPECT_EQ(off.failure.fault, BluetoothFault::PoweredOff);

    standIn_->Command("power on");
    ASSERT_TRUE(beacon::testsupport::WaitUntil([&] { return scanner_->Scanner().Failure().Ok(); }, 20000));
    standIn_->Command("device aa:bb:cc:dd:ee:01 rssi -50 " + Advertising(1));
    EXPECT_EQ(Wait(1, since, 20s).outcome, AdvertWait::Seen);
}

// A beacon whose data and strength never change is signalled once; the
// service reports it again in each new discovery.
TEST_F(AdvertScannerTest, SteadyBeaconIsHeardAgainAfterARestart)
{
    for (const auto interval : {300ms, 0ms}) {
        SCOPED_TRACE("restart every " + std::to_string(interval.count()) + " ms");
        const Clock::time_point started = Clock::now();
        ASSERT_TRUE(StartScanner({"device aa:bb:cc:dd:ee:01 rssi -50 " + Advertising(1)}, interval).Ok());
        // Heard when the first discovery starts.
        ASSERT_EQ(Wait(1, started, 20s).outcome, AdvertWait::Seen);
        const Clock::time_point since = Clock::now();
        const bool heardAgain = beacon::testsupport::WaitUntil(
            [&] { return !scanner_->Scanner().SeenSince(Identity(1), since).empty(); },
            interval.count() > 0 ? 20000 : 1500);
        EXPECT_EQ(heardAgain, interval.count() > 0);
    }
}

TEST_F(AdvertScannerTest, ScanListsBeaconsHeardStrongestFirst)
{
    BluezStandIn standIn(bus_);
    standIn.Command("adapter");
    standIn.Command("device aa:bb:cc:dd:ee:01 rssi -70 " + Advertising(1));
    // Several manufacturer-data values: the iBeacon among them is found.
    standIn.Command("device aa:bb:cc:dd:ee:02 rssi -40 data 0059=0201aabb data 0006=01 " + Advertising(2));
    standIn.Command("device aa:bb:cc:dd:ee:03 rssi -55 " + Advertising(3, -65));
    // Apple data that is no iBeacon frame.
    standIn.Command("device aa:bb:cc:dd:ee:04 rssi -30 data 004c=1005011c2a3b");
    // Only in the service's memory: not in range.
    standIn.Command("device aa:bb:cc:dd:ee:05 " + Advertising(5));
    AdvertScanner scanner;
    ASSERT_TRUE(scanner.Start().Ok());
    standIn.Command("after 200 set aa:bb:cc:dd:ee:01 rssi -52");
    standIn.Command("after 400 set aa:bb:cc:dd:ee:01 rssi -75");
    const std::vector<beacon::ScannedBeacon> beacons = scanner.Scan(1500ms, kNoInterrupt);
    ASSERT_EQ(beacons.size(), 3u);
    const struct {
        const char* address;
        int minor;
        int rssi;
        int measuredPower;
    } expected[] = {
        {"AA:BB:CC:DD:EE:02", 2, -40, -59},
        {"AA:BB:CC:DD:EE:01", 1, -52, -59},
        {"AA:BB:CC:DD:EE:03", 3, -55, -65},
    };
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(beacons[i].address, expected[i].address);
        EXPECT_TRUE(beacons[i].advert.identity == Identity(expected[i].minor));
        EXPECT_EQ(beacons[i].rssi, expected[i].rssi);
        EXPECT_EQ(beacons[i].advert.measuredPower, expected[i].measuredPower);
    }
}

}  // namespace

// beacon-provision with --verify-advert and scan, against the Bluetooth
// stand-in on a private bus: when a simulated module takes AT+RST, its device
// advertises the identity the module was given, late, never, or after its old
// one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "bluez_standin.hpp"
#include "provision_run.hpp"

namespace {

using namespace beacon::provisiontest;
using namespace std::chrono_literals;
using beacon::testsupport::BluezStandIn;

// The Bluetooth service of a test: the stand-in on a bus of its own, which
// every program started meanwhile uses.
class Air {
public:
    explicit Air(bool adapter = true) : standIn_(bus_.Address())
    {
        if (adapter) standIn_.Command("adapter");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    }
    ~Air() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    BluezStandIn& StandIn() { return standIn_; }

    // How a module's device answers its reboot.
    enum class After { Advertises, Never, OldThenNew };

    // When the module takes AT+RST, `reboot` gets the words of the identity
    // the module was given (BluezStandIn::Ibeacon), on the module's thread,
    // before the module answers.
    static void OnReboot(beacon::SimModule& module, std::function<void(const std::string& identity)> reboot)
    {
        auto given = std::make_shared<std::map<std::string, std::string>>();
        module.SetLineObserver([given, reboot](const beacon::SimModule::CommandLine& line) {
            for (const char* keyword : {"AT+IBUUID", "AT+MAJOR", "AT+MINOR"}) {
                if (line.text.rfind(keyword, 0) == 0)
                    (*given)[keyword] = line.text.substr(std::string(keyword).size());
            }
            if (line.text != "AT+RST") return;
            reboot(BluezStandIn::Ibeacon((*given)["AT+IBUUID"], std::stoi((*given)["AT+MAJOR"], nullptr, 16),
                                         std::stoi((*given)["AT+MINOR"], nullptr, 16)));
        });
    }

    // When the module takes AT+RST, the device at address advertises the
    // identity the module was given, delayMs later.
    void Advertise(beacon::SimModule& module, const std::string& address, After after, int delayMs = 300)
    {
        if (after == After::Never) return;
        OnReboot(module, [this, address, after, delayMs](const std::string& identity) {
            const std::string old = BluezStandIn::Ibeacon(kUuidSent, 1, 1);
            std::lock_guard<std::mutex> lock(mutex_);
            const bool known = !devices_.insert(address).second;
            if (after == After::OldThenNew) {
                // Still the old identity when it comes back up, the new one later.
                standIn_.Command((known ? "set " : "device ") + address + " rssi -70 " + old);
                standIn_.Command("after " + std::to_string(delayMs) + " set " + address + " rssi -52 " +
                                 identity);
            } else {
                standIn_.Command("after " + std::to_string(delayMs) + (known ? " set " : " device ") +
                                 address + " rssi -52 " + identity);
            }
        });
    }

private:
    beacon::testsupport::PrivateBus bus_;
    BluezStandIn standIn_;
    std::mutex mutex_;
    std::set<std::string> devices_;
};

std::vector<std::string> Verified(std::vector<std::string> args, const char* seconds = "4")
{
    args.insert(args.end(), {"--verify-advert", seconds});
    return args;
}

// Two stations at once, each module's device advertising its new identity:
// every unit ok, with the address of its own module's device and its RSSI.
TEST(ProvisionAdvert, EachUnitIsSeenFromItsOwnModule)
{
    TempDir dir;
    Air air;
    beacon::SimModule a;
    beacon::SimModule b;
    air.Advertise(a, "C4:00:00:00:00:0A", Air::After::Advertises);
    air.Advertise(b, "C4:00:00:00:00:0B", Air::After::OldThenNew, 900);
    std::vector<std::string> args = Verified(BaseArgs(a.SlavePath(), dir / "ledger.csv", "1-4"));
    args.insert(args.end(), {"--port", b.SlavePath()});
    const Outcome run = Provision(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::map<std::string, std::string> addressOf = {{a.SlavePath(), "C4:00:00:00:00:0A"},
                                                          {b.SlavePath(), "C4:00:00:00:00:0B"}};
    int ok = 0;
    for (const auto& row : LedgerRows(dir / "ledger.csv")) {
        if (row.result == "started") continue;
        EXPECT_EQ(row.result, "ok") << row.minor;
        EXPECT_EQ(row.address, addressOf.at(row.port)) << "minor " << row.minor;
        EXPECT_EQ(row.rssi, -52) << "minor " << row.minor;
        ++ok;
    }
    EXPECT_EQ(ok, 4);
    EXPECT_NE(run.out.find("seen from C4:00:00:00:00:0B at -52 dBm"), std::string::npos) << run.out;
}

// A module whose new identity never shows: the unit is unverified and its
// minor stays with its station, even when the service remembers that very
// identity from before the reboot.
TEST(ProvisionAdvert, NeverSeenKeepsTheMinor)
{
    TempDir dir;
    Air air;
    beacon::SimModule quiet;
    air.Advertise(quiet, "C4:00:00:00:00:0C", Air::After::Never);
    // Cached only: heard before the run, not since.
    air.StandIn().Command("device C4:00:00:00:00:0C " + BluezStandIn::Ibeacon(kUuidSent, 10001, 1));
    const std::string ledger = dir / "ledger.csv";
    std::vector<std::string> args = Verified(BaseArgs(quiet.SlavePath(), ledger, "1-3"), "2");
    args.insert(args.end(), {"--count", "1"});
    const Outcome run = Provision(dir, args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("minor 1  -  unverified"), std::string::npos) << run.out;
    const auto rows = LedgerRows(ledger);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].result, "unverified");
    EXPECT_EQ(rows[1].command, "advert");

    beacon::SimModule other;
    air.Advertise(other, "C4:00:00:00:00:0D", Air::After::Advertises);
    std::vector<std::string> next = Verified(BaseArgs(other.SlavePath(), ledger, "1-3"));
    next.insert(next.end(), {"--count", "1"});
    EXPECT_EQ(Provision(dir, next).exitCode, 0);
    EXPECT_EQ(CompletedMinors(other), std::vector<int>{2}) << "minor 1 is not handed out again";

    const Outcome report = Provision(dir, {"report", "--ledger", ledger});
    EXPECT_NE(report.out.find("ok 1, free 0, claimed 1 (unverified 1)"), std::string::npos) << report.out;
}

// A beacon that advertised the unit's identity before the reboot (a duplicate
// made earlier, in range, or the module itself) is heard again after it: it
// never verifies the unit, and the station names it.
TEST(ProvisionAdvert, ABeaconThatHeldTheIdentityBeforeTheRebootNeverVerifiesIt)
{
    const std::string module = "C4:00:00:00:00:0C";
    const struct {
        const char* what;
        std::string holder;     // advertising minor 1 before the run
        bool moduleAdvertises;  // the module's device advertises minor 1 after the reboot
        const char* result;
        const char* address;
    } cases[] = {
        {"another beacon, the module silent", "C4:00:00:00:00:0E", false, "unverified", ""},
        {"another beacon, the module heard", "C4:00:00:00:00:0E", true, "ok", "C4:00:00:00:00:0C"},
        {"the module itself, given the identity it held", module, true, "unverified", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Air air;
        const std::string identity = BluezStandIn::Ibeacon(kUuidSent, 10001, 1);
        air.StandIn().Command("device " + c.holder + " rssi -40 " + identity);
        beacon::SimModule sim;
        Air::OnReboot(sim, [&](const std::string& given) {
            // The holder is heard again at once; the module comes up later.
            air.StandIn().Command("set " + c.holder + " rssi -41");
            if (c.moduleAdvertises) {
                air.StandIn().Command("after 300 " + std::string(c.holder == module ? "set " : "device ") +
                                      module + " rssi -52 " + given);
            }
        });
        const std::string ledger = dir / "ledger.csv";
        std::vector<std::string> args = Verified(BaseArgs(sim.SlavePath(), ledger, "1-3"), "3");
        args.insert(args.end(), {"--count", "1"});
        const Outcome run = Provision(dir, args);
        EXPECT_EQ(run.exitCode, std::string(c.result) == "ok" ? 0 : 1) << run.out << run.err;
        const auto rows = LedgerRows(ledger);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].result, c.result);
        EXPECT_EQ(rows[1].address, c.address);
        EXPECT_NE(
            run.err.find("minor 1 is also advertised by " + c.holder + ", which did so before the reboot"),
            std::string::npos)
            << run.err;
    }
}

// Two beacons take a unit's new identity after its reboot: which one is its
// module cannot be told, so the unit is unverified and both are named. Module
// a holds back its answer to AT+RST, and with it the start of its station's
// wait, until the program has taken both advertisements in: station b's unit,
// verified from an advertisement the stand-in sends after them, shows it.
TEST(ProvisionAdvert, TwoBeaconsWithTheNewIdentityLeaveTheUnitUnverified)
{
    TempDir dir;
    Air air;
    beacon::SimModule a;
    beacon::SimModule b;
    a.SetReplyFor("AT+RST", "");
    std::mutex mutex;
    std::condition_variable changed;
    bool aAdvertised = false;
    std::string bIdentity;
    Air::OnReboot(a, [&](const std::string& identity) {
        air.StandIn().Command("device C4:00:00:00:00:2A rssi -60 " + identity);
        air.StandIn().Command("device C4:00:00:00:00:1A rssi -52 " + identity);
        std::lock_guard<std::mutex> lock(mutex);
        aAdvertised = true;
        changed.notify_all();
    });
    Air::OnReboot(b, [&](const std::string& identity) {
        std::lock_guard<std::mutex> lock(mutex);
        bIdentity = identity;
        changed.notify_all();
    });
    const std::string ledger = dir / "ledger.csv";
    // A reply may take long: a's is sent below.
    const pid_t pid = Start(
        dir, Verified({"--port", a.SlavePath(), "--port", b.SlavePath(), "--uuid", kUuid, "--major", "10001",
                       "--minor", "1-2", "--ledger", ledger, "--next", "none", "--reply-timeout", "600000"},
                      "30"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return aAdvertised && !bIdentity.empty(); }));
    }
    air.StandIn().Command("device C4:00:00:00:00:0B rssi -50 " + bIdentity);
    ASSERT_TRUE(WaitForText(dir / "out.txt", b.SlavePath() + "  minor", 60s));
    ASSERT_TRUE(a.Send("OK\r\n"));
    ASSERT_TRUE(WaitForText(dir / "out.txt", a.SlavePath() + "  minor", 60s));
    // Station a waits for its line to be quiet for the reply timeout; the
    // module taken off ends that.
    a.Unplug();
    const Outcome run = Finish(dir, pid);
    EXPECT_EQ(run.exitCode, 1);
    std::map<std::string, beacon::LedgerRow> finished;
    for (const auto& row : LedgerRows(ledger)) {
        if (row.result != "started") finished[row.port] = row;
    }
    ASSERT_EQ(finished.size(), 2u);
    const beacon::LedgerRow& unit = finished[a.SlavePath()];
    EXPECT_EQ(unit.result, "unverified");
    EXPECT_EQ(unit.command, "advert");
    EXPECT_EQ(unit.address, "C4:00:00:00:00:1A;C4:00:00:00:00:2A");
    EXPECT_FALSE(unit.rssi.has_value());
    EXPECT_EQ(finished[b.SlavePath()].result, "ok");
    EXPECT_EQ(finished[b.SlavePath()].address, "C4:00:00:00:00:0B");
    EXPECT_NE(run.out.find(a.SlavePath() + "  minor " + std::to_string(unit.minor) +
                           "  -  unverified: advertised by more than one beacon"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("minor " + std::to_string(unit.minor) +
                           " is advertised by more than one beacon since the reboot: C4:00:00:00:00:1A, "
                           "C4:00:00:00:00:2A"),
              std::string::npos)
        << run.err;

    // The ledger holds the unit for station a.
    const Outcome report = Provision(dir, {"report", "--ledger", ledger});
    EXPECT_NE(report.out.find("ok 1, free 0, claimed 1 (unverified 1)"), std::string::npos) << report.out;
}

// No adapter, or one switched off: said at start, once, exit status 2,
// nothing sent.
TEST(ProvisionAdvert, NoAdapterSendsNothing)
{
    const struct {
        bool adapter;
        const char* reason;
    } cases[] = {{false, "there is no Bluetooth adapter"},
                 {true,
                  "the Bluetooth adapter is switched off (bluetoothctl power on; if blocked, rfkill unblock "
                  "bluetooth)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir dir;
        Air air(c.adapter);
        if (c.adapter) air.StandIn().Command("power off");
        beacon::SimModule module;
        const Outcome run = Provision(dir, Verified(BaseArgs(module.SlavePath(), dir / "ledger.csv", "1")));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "beacon-provision: --verify-advert: " + std::string(c.reason) + "\n");
        EXPECT_EQ(module.Received(), "");
        EXPECT_TRUE(LedgerRows(dir / "ledger.csv").empty());
    }
}

// The adapter switched off or taken away while a unit waits for its
// advertisement: the unit is unverified, its station says why, and the run
// stops without a further unit. A unit in progress on the other station
// finishes (its check fails too): nobody interrupted the run.
TEST(ProvisionAdvert, AScanLostInTheRunStopsIt)
{
    const struct {
        const char* command;
        const char* reason;
    } cases[] = {
        {"power off",
         "the Bluetooth adapter is switched off (bluetoothctl power on; if blocked, rfkill unblock "
         "bluetooth)"},
        {"adapter-remove", "there is no Bluetooth adapter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        Air air;
        beacon::SimModule a;
        beacon::SimModule b;
        // At the first reboot of either module.
        std::once_flag lost;
        for (beacon::SimModule* module : {&a, &b}) {
            Air::OnReboot(*module, [&](const std::string&) {
                std::call_once(lost, [&] { air.StandIn().Command(c.command); });
            });
        }
        const std::string ledger = dir / "ledger.csv";
        const Outcome run = Provision(
            dir, Verified({"--port", a.SlavePath(), "--port", b.SlavePath(), "--uuid", kUuid, "--major",
                           "10001", "--minor", "1-6", "--ledger", ledger, "--next", "none"},
                          "30"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_LE(CompletedMinors(a).size(), 1u) << "no unit after the first";
        EXPECT_LE(CompletedMinors(b).size(), 1u) << "no unit after the first";
        int started = 0;
        int unverified = 0;
        for (const auto& row : LedgerRows(ledger)) {
            SCOPED_TRACE(row.port);
            if (row.result == "started") {
                ++started;
                continue;
            }
            EXPECT_EQ(row.result, "unverified");
            EXPECT_EQ(row.command, "advert");
            ++unverified;
        }
        EXPECT_GE(unverified, 1);
        EXPECT_EQ(started, unverified) << "every unit begun is finished";
        EXPECT_NE(
            run.err.find(": the Bluetooth scan stopped: " + std::string(c.reason) + "; this station stops\n"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("The Bluetooth scan stopped; no further unit was started.\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("Interrupted."), std::string::npos) << run.err;
    }
}

// Qt Bluetooth's warning that it cannot open the kernel's management socket
// tells the operator nothing and is not shown; Qt's other messages are, even
// those of the same category.
TEST(ProvisionAdvert, QtsManagementSocketWarningIsNotShown)
{
    TempDir dir;
    Air air;
    air.StandIn().Command("device C4:00:00:00:00:01 rssi -40 " + BluezStandIn::Ibeacon(kUuidSent, 10001, 1));
    const Outcome plain = Provision(dir, {"scan", "1"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");

    const Outcome logged =
        Finish(dir, Start(dir, {"scan", "1"}, "C.UTF-8", -1, "",
                          {"/usr/bin/env", "QT_LOGGING_RULES=qt.bluetooth.bluez.debug=true"}));
    EXPECT_EQ(logged.exitCode, 0);
    EXPECT_NE(logged.err.find("qt.bluetooth.bluez: "), std::string::npos) << logged.err;
    EXPECT_EQ(logged.err.find("Management socket"), std::string::npos) << logged.err;
}

// What the system said comes after the reason, when it said something: the
// bus's refusal of a user it keeps from the Bluetooth service.
TEST(ProvisionAdvert, TheSystemsOwnWordsFollowTheReason)
{
    ASSERT_EQ(::geteuid(), 0u) << "the refused user needs root to drop to another user";
    TempDir dir;
    Air air;
    const Outcome refused =
        Finish(dir, Start(dir, {"scan", "1"}, "C.UTF-8", -1, "",
                          {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
    EXPECT_EQ(refused.exitCode, 2);
    const std::string reason = "beacon-provision: scan: this user may not use the Bluetooth service: ";
    ASSERT_EQ(refused.err.rfind(reason, 0), 0u) << refused.err;
    EXPECT_GT(refused.err.size(), reason.size() + 1) << "the bus says why";
    EXPECT_EQ(refused.err.find("may not use", reason.size()), std::string::npos) << refused.err;
}

// A site walk: each beacon heard, strongest first, marked against the ledger.
TEST(ProvisionAdvert, ScanMarksKnownUnknownAndDuplicate)
{
    TempDir dir;
    Air air;
    const std::string ledger = dir / "ledger.csv";
    std::ofstream(ledger) << beacon::LedgerHeader() << "t,p,," << kUuidSent << ",10001,1,ok,,,s,pc,,,\n";
    for (const std::string& device :
         {"C4:00:00:00:00:01 rssi -40 " + BluezStandIn::Ibeacon(kUuidSent, 10001, 1),
          "C4:00:00:00:00:02 rssi -60 " + BluezStandIn::Ibeacon(kUuidSent, 10001, 2),
          "C4:00:00:00:00:03 rssi -50 " + BluezStandIn::Ibeacon(kUuidSent, 10001, 3),
          "C4:00:00:00:00:04 rssi -80 " + BluezStandIn::Ibeacon(kUuidSent, 10001, 3)}) {
        air.StandIn().Command("device " + device);
    }
    const Outcome scan = Provision(dir, {"scan", "2", "--ledger", ledger});
    EXPECT_EQ(scan.exitCode, 1) << "a duplicate was heard: " << scan.err;
    const std::string expected = "C4:00:00:00:00:01  " + kUuidSent +
                                 "  major 10001  minor 1  power -59  rssi -40  known\n"
                                 "C4:00:00:00:00:03  " +
                                 kUuidSent +
                                 "  major 10001  minor 3  power -59  rssi -50  duplicate\n"
                                 "C4:00:00:00:00:02  " +
                                 kUuidSent +
                                 "  major 10001  minor 2  power -59  rssi -60  unknown\n"
                                 "C4:00:00:00:00:04  " +
                                 kUuidSent + "  major 10001  minor 3  power -59  rssi -80  duplicate\n";
    EXPECT_EQ(scan.out, expected);
    const Outcome json = Provision(dir, {"scan", "1", "--json"});
    EXPECT_EQ(json.exitCode, 1) << "a duplicate without a ledger too";
    EXPECT_NE(json.out.find("{\"address\":\"C4:00:00:00:00:01\",\"major\":10001,\"minor\":1,\"power\":-59,"
                            "\"rssi\":-40,\"uuid\":\"" +
                            kUuidSent + "\"}"),
              std::string::npos)
        << json.out;

    // One copy of minor 3 gone: nothing is amiss.
    air.StandIn().Command("remove C4:00:00:00:00:04");
    const Outcome clean = Provision(dir, {"scan", "2", "--ledger", ledger});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.out.find("duplicate"), std::string::npos) << clean.out;
    EXPECT_NE(clean.out.find("minor 3  power -59  rssi -50  unknown"), std::string::npos) << clean.out;
}

}  // namespace

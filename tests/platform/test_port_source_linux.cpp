#ifndef _WIN32

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "port_source.hpp"

namespace fs = std::filesystem;

namespace {

// A small sysfs tree laid out like the kernel's: class/tty entries that link
// into devices/, with relative "device" links taken from the real location.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/beacon-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        // A root below a directory that looks like a USB hub: only the part
        // below the root may decide.
        root_ = temp_ / "usb9" / "sys";
        fs::create_directories(root_ / "class" / "tty");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    // A tty that really lives at devices/<ttyDir>, reached through a
    // class/tty symlink, with its device link as given (or none).
    void AddLinkedTty(const std::string& name, const std::string& ttyDir, const std::string& deviceLink)
    {
        const fs::path real = root_ / "devices" / ttyDir;
        fs::create_directories(real);
        if (!deviceLink.empty()) fs::create_directory_symlink(deviceLink, real / "device");
        fs::create_directory_symlink(fs::path("../../devices") / ttyDir, root_ / "class" / "tty" / name);
    }

    fs::path temp_;
    fs::path root_;
};

TEST_F(FakeSysfs, ListsTtysWithADeviceSortedAndNamedByTheirBus)
{
    // A UART on the platform bus: the device link only resolves from the
    // entry's real location.
    fs::create_directories(root_ / "devices/platform/serial8250");
    AddLinkedTty("ttyS0", "platform/serial8250/tty/ttyS0", "../../../serial8250");
    // A UART found through PnP ("00:05" is no USB name).
    fs::create_directories(root_ / "devices/pnp0/00:05");
    AddLinkedTty("ttyS1", "pnp0/00:05/tty/ttyS1", "../../../00:05");
    // A USB-serial adapter behind a hub port.
    const std::string usbInterface = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0";
    fs::create_directories(root_ / "devices" / usbInterface / "ttyUSB0");
    AddLinkedTty("ttyUSB0", usbInterface + "/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    // A CDC-ACM modem, as a plain directory under class/tty.
    fs::create_directories(root_ / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    fs::create_directories(root_ / "class/tty/ttyACM0");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0",
                                 root_ / "class/tty/ttyACM0/device");
    // A virtual console has no device; an unplugged adapter's link leads nowhere.
    AddLinkedTty("tty0", "virtual/tty/tty0", "");
    AddLinkedTty("ttyUSB1", "gone/tty/ttyUSB1", "../../../nowhere");

    const beacon::PortSnapshot snapshot = ReadSysfsPorts(root_.string());

    EXPECT_TRUE(snapshot.deviceSetAvailable);
    EXPECT_EQ(snapshot.portMap, (std::vector<Text>{"ttyACM0", "ttyS0", "ttyS1", "ttyUSB0"}));
    EXPECT_EQ(snapshot.friendlyNames, (std::vector<beacon::FriendlyName>{
                                          "USB Serial Port (ttyACM0)", "Communications Port (ttyS0)",
                                          "Communications Port (ttyS1)", "USB Serial Port (ttyUSB0)"}));

    const beacon::PortListResult list = beacon::BuildPortList(snapshot);
    EXPECT_EQ(list.entries, (std::vector<Text>{"ttyACM0", "ttyUSB0"}));
    EXPECT_EQ(list.matchCounter, 4);
}

TEST_F(FakeSysfs, RootGivenThroughALinkOrWithDotsReadsTheSame)
{
    fs::create_directories(root_ / "devices/platform/serial8250");
    AddLinkedTty("ttyS0", "platform/serial8250/tty/ttyS0", "../../../serial8250");
    const std::string usbInterface = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
    fs::create_directories(root_ / "devices" / usbInterface / "ttyUSB0");
    AddLinkedTty("ttyUSB0", usbInterface + "/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    fs::create_directory_symlink(root_, temp_ / "1-1");  // a USB-like name for the link too

    const beacon::PortSnapshot expected = ReadSysfsPorts(root_.string());
    ASSERT_EQ(expected.friendlyNames, (std::vector<beacon::FriendlyName>{"Communications Port (ttyS0)",
                                                                         "USB Serial Port (ttyUSB0)"}));
    for (const fs::path& root : {temp_ / "1-1", temp_ / "1-1/", root_ / "./class/..", temp_ / "usb9//sys/"}) {
        const beacon::PortSnapshot snapshot = ReadSysfsPorts(root.string());
        EXPECT_EQ(snapshot.portMap, expected.portMap) << root;
        EXPECT_EQ(snapshot.friendlyNames, expected.friendlyNames) << root;
    }
}

TEST_F(FakeSysfs, MissingTtyClassYieldsNothing)
{
    fs::remove_all(root_ / "class");
    const beacon::PortSnapshot snapshot = ReadSysfsPorts(root_.string());
    EXPECT_TRUE(snapshot.portMap.empty());
    EXPECT_TRUE(snapshot.friendlyNames.empty());
    EXPECT_EQ(beacon::BuildPortList(snapshot).matchCounter, 0);
}

TEST(SystemPorts, EveryPortHasItsOwnDevice)
{
    const beacon::PortSnapshot snapshot = ReadSystemPorts();
    ASSERT_EQ(snapshot.portMap.size(), snapshot.friendlyNames.size());
    for (std::size_t i = 0; i < snapshot.portMap.size(); ++i) {
        ASSERT_TRUE(snapshot.friendlyNames[i].has_value());
        const Text suffix = "(" + snapshot.portMap[i] + ")";
        const Text& name = *snapshot.friendlyNames[i];
        EXPECT_EQ(name.compare(name.size() - suffix.size(), suffix.size(), suffix), 0) << name;
    }
}

}  // namespace

TEST_F(FakeSysfs, SimulatedPortLinksAreAppendedAsUsbPorts)
{
    const fs::path dev = temp_ / "dev";
    fs::create_directories(dev);
    fs::create_symlink("/dev/pts/7", dev / "ttySIM1");
    fs::create_symlink("/dev/pts/3", dev / "ttySIM0");
    std::ofstream(dev / "ttySIM9");  // not a link: left out
    fs::create_symlink("/dev/pts/4", dev / "ttyX");
    beacon::PortSnapshot snapshot;
    snapshot.portMap = {"ttyS0"};
    snapshot.friendlyNames = {beacon::FriendlyName("Communications Port (ttyS0)")};
    AppendSimulatedPorts(snapshot, dev.string());
    EXPECT_EQ(snapshot.portMap, (std::vector<Text>{"ttyS0", "ttySIM0", "ttySIM1"}));
    EXPECT_EQ(snapshot.friendlyNames.back(), beacon::FriendlyName("USB Serial Port (ttySIM1)"));
}

#endif  // _WIN32

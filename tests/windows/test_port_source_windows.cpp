// Port discovery on Windows: the serial-port map and the Ports-class devices
// are written into the registry, and ReadSystemPorts reads them back through
// RegEnumValueA and the device-setup API (SetupDiGetClassDevsA,
// SetupDiGetDeviceRegistryPropertyA) before the core builds the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_discovery.hpp"
#include "port_source.hpp"
#include "registry_fixture.hpp"

namespace beacon {
namespace {

struct DiscoveryCase {
    const char* what;
    bool withMap;
    std::vector<RegistryPort> map;
    std::vector<RegistryDevice> devices;
    std::vector<Text> entries;  // listed after the refresh entry
    int matchCounter;
    int selection;  // -1: nothing selected, the "no device" line is logged; 0: the refresh entry
};

RegistryPort Com(const char* valueName, const char* port)
{
    return {valueName, port};
}

// A friendly name of exactly `length` bytes that shows the adapter text in
// front of "(COM4)".
std::string UsbNameOfLength(std::size_t length)
{
    const std::string head = "USB Serial Port ";
    const std::string tail = "(COM4)";
    return head + std::string(length - head.size() - tail.size(), '-') + tail;
}

const std::vector<DiscoveryCase>& DiscoveryCases()
{
    static const std::vector<DiscoveryCase> cases = {
        {"a built-in and a USB port",
         true,
         {Com("\\Device\\Serial0", "COM1"), Com("\\Device\\VCP0", "COM3")},
         {"Communications Port (COM1)", "USB Serial Port (COM3)"},
         {"COM3"},
         2,
         1},
        {"only a built-in port: the refresh entry is selected",
         true,
         {Com("\\Device\\Serial0", "COM1")},
         {"Communications Port (COM1)"},
         {},
         1,
         0},
        {"no serial-port map at all", false, {}, {"USB Serial Port (COM3)"}, {}, 0, -1},
        {"a map without values", true, {}, {"USB Serial Port (COM3)"}, {}, 0, -1},
        {"a port whose device is not there", true, {Com("a", "COM7")}, {"USB Serial Port (COM3)"}, {}, 0, -1},
        {"ports listed in the map's order, not sorted",
         true,
         {Com("a", "COM9"), Com("b", "COM3")},
         {"USB Serial Port (COM3)", "USB Serial Port (COM9)"},
         {"COM9", "COM3"},
         2,
         2},
        {"the port name in front of the adapter text",
         true,
         {Com("a", "COM5")},
         {"Port COM5 of USB Serial Port"},
         {},
         1,
         0},
        {"the first device containing the port name decides: COM1 in COM10",
         true,
         {Com("a", "COM1")},
         {"USB Serial Port (COM10)", "Communications Port (COM1)"},
         {"COM1"},
         1,
         1},
        {"devices without a name or with one too long are passed over",
         true,
         {Com("a", "COM3")},
         {std::nullopt, "USB Serial Port (COM3)" + std::string(600, '-'), "Communications Port (COM3)"},
         {},
         1,
         0},
        {"511 bytes fit the buffer with the zero, 512 do not",
         true,
         {Com("a", "COM4")},
         {UsbNameOfLength(512), UsbNameOfLength(511)},
         {"COM4"},
         1,
         1},
        {"a map value that holds no string reads as the empty port name",
         true,
         {{"a", "3", true}, Com("b", "COM3")},
         {"USB Serial Port (COM3)"},
         {"COM3"},
         2,
         1},
    };
    return cases;
}

TEST(WindowsPortSource, RegistryAndDeviceSetupTable)
{
    for (const DiscoveryCase& c : DiscoveryCases()) {
        SCOPED_TRACE(c.what);
        WriteSerialPorts(c.withMap, c.map, c.devices);
        const beacon::PortSnapshot snapshot = ReadSystemPorts();
        ASSERT_TRUE(snapshot.deviceSetAvailable);
        ASSERT_EQ(snapshot.friendlyNames.size(), c.devices.size());
        const beacon::PortListResult result = beacon::BuildPortList(snapshot);
        EXPECT_EQ(result.entries, c.entries);
        EXPECT_EQ(result.matchCounter, c.matchCounter);
        EXPECT_EQ(beacon::PortListSelection(result), c.selection);
    }
}

// The raw sources as read: the map's values in its order, each device's
// friendly name as the device-setup API gives it, unreadable ones empty.
TEST(WindowsPortSource, SnapshotHoldsTheRegistryAsWritten)
{
    WriteSerialPorts(true, {Com("a", "COM9"), {"b", "1", true}, Com("c", "COM3")},
                     {"Communications Port (COM1)", std::nullopt, std::string(600, 'x')});
    const beacon::PortSnapshot snapshot = ReadSystemPorts();
    EXPECT_EQ(snapshot.portMap, (std::vector<Text>{"COM9", "", "COM3"}));
    ASSERT_EQ(snapshot.friendlyNames.size(), 3u);
    EXPECT_EQ(snapshot.friendlyNames[0], beacon::FriendlyName("Communications Port (COM1)"));
    EXPECT_FALSE(snapshot.friendlyNames[1].has_value());
    EXPECT_FALSE(snapshot.friendlyNames[2].has_value());
}

// Picking the refresh entry reads the system afresh: an adapter plugged in
// after the first read is listed by the next one, and gone after unplugging.
TEST(WindowsPortSource, EveryRefreshReadsTheSystemAgain)
{
    WriteSerialPorts(true, {}, {});
    EXPECT_EQ(beacon::PortListSelection(beacon::BuildPortList(ReadSystemPorts())), -1);

    WriteSerialPorts(true, {Com("a", "COM6")}, {"USB Serial Port (COM6)"});
    const beacon::PortListResult plugged = beacon::BuildPortList(ReadSystemPorts());
    EXPECT_EQ(plugged.entries, std::vector<Text>{"COM6"});
    EXPECT_EQ(beacon::PortListSelection(plugged), 1);

    WriteSerialPorts(true, {}, {});
    const beacon::PortListResult unplugged = beacon::BuildPortList(ReadSystemPorts());
    EXPECT_TRUE(unplugged.entries.empty());
    EXPECT_EQ(beacon::PortListSelection(unplugged), -1);
}

}  // namespace
}  // namespace beacon

/*
 * Checks how serial ports are matched to device names and which of them are offered as USB
 * adapters. For each port in the map, the lookup takes the first readable name that contains the
 * port name and ends the text one byte in front of it. Only what is left in front is tested for
 * the adapter text, so a port can be matched without being listed. The table covers the resulting
 * list, the counter and the selection; the later tests look at the lookup's buffer byte by byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port_discovery.hpp"

namespace {

const std::optional<Text> kUnreadable = std::nullopt;

// A friendly name of exactly `length` bytes that shows the adapter text in
// front of the port name.
Text PaddedUsbName(const Text& port, std::size_t length)
{
    // The length must be at least that of head and tail together, because the unsigned subtraction
    // below would wrap. For COM3 that is 16 + 6 = 22, so a 511-byte name gets 489 filler bytes.
    const Text head = "USB Serial Port ";
    const Text tail = "(" + port + ")";
    return head + Text(length - head.size() - tail.size(), 'x') + tail;
}

// The counter goes up for each matched port, listed or not. The selection is -1 when nothing
// matched and otherwise equals the number of entries, as index 0 is the refresh entry.
struct DiscoveryCase {
    const char* what;
    std::vector<Text> portMap;
    std::vector<beacon::FriendlyName> devices;
    bool deviceSetAvailable;
    std::vector<Text> entries;
    int matchCounter;
    int selection;
};

// The search is for a plain substring, so the order of devices matters: COM1 is also found in
// "(COM10)", and whichever name comes first decides whether COM1 is listed. With 512 bytes a name
// has no room left for its zero and is skipped; with 511 it just fits.
const DiscoveryCase kDiscoveryCases[] = {
    {"a plain and a USB port",
     {"COM1", "COM3"},
     {"Communications Port (COM1)", "USB Serial Port (COM3)"},
     true,
     {"COM3"},
     2,
     1},
    {"a plain port only: the refresh entry is selected",
     {"COM1"},
     {"Communications Port (COM1)"},
     true,
     {},
     1,
     0},
    {"no serial port at all", {}, {}, true, {}, 0, -1},
    {"devices but an empty map", {}, {"USB Serial Port (COM3)"}, true, {}, 0, -1},
    {"the port name in front of the adapter text",
     {"COM5"},
     {"Port COM5 of USB Serial Port"},
     true,
     {},
     1,
     0},
    {"COM1 found inside (COM10) of the first device",
     {"COM1"},
     {"USB Serial Port (COM10)", "Communications Port (COM1)"},
     true,
     {"COM1"},
     1,
     1},
    {"COM1's own device comes first",
     {"COM1"},
     {"Communications Port (COM1)", "USB Serial Port (COM10)"},
     true,
     {},
     1,
     0},
    {"a port whose device is not present",
     {"COM1", "COM4"},
     {"USB Serial Port (COM1)"},
     true,
     {"COM1"},
     1,
     1},
    {"no device present for any port", {"COM1", "COM4"}, {}, true, {}, 0, -1},
    {"map order is kept, unsorted",
     {"COM9", "COM3"},
     {"USB Serial Port (COM3)", "USB Serial Port (COM9)"},
     true,
     {"COM9", "COM3"},
     2,
     2},
    // A vanished map value reads as "", which matches the first readable
    // name at byte 0; the cut leaves nothing there to pass the adapter test.
    {"the empty port name", {""}, {kUnreadable, "USB Serial Port (COM3)"}, true, {}, 1, 0},
    {"the empty port name beside a USB port", {"COM3", ""}, {"USB Serial Port (COM3)"}, true, {"COM3"}, 2, 1},
    {"a name that begins with the port name", {"COM7"}, {"COM7 USB Serial Port"}, true, {}, 1, 0},
    {"an unreadable name is passed over",
     {"COM3"},
     {kUnreadable, "USB Serial Port (COM3)"},
     true,
     {"COM3"},
     1,
     1},
    {"only unreadable names", {"COM3"}, {kUnreadable, kUnreadable}, true, {}, 0, -1},
    {"a 512-byte name is passed over",
     {"COM3"},
     {PaddedUsbName("COM3", 512), "Communications Port (COM3)"},
     true,
     {},
     1,
     0},
    {"a 511-byte name still fits", {"COM3"}, {PaddedUsbName("COM3", 511)}, true, {"COM3"}, 1, 1},
    {"no device set", {"COM3"}, {"USB Serial Port (COM3)"}, false, {}, 0, -1},
    {"the adapter test is case-sensitive", {"COM3"}, {"usb serial port (COM3)"}, true, {}, 1, 0},
    {"the port search is case-sensitive", {"com3"}, {"USB Serial Port (COM3)"}, true, {}, 0, -1},
    {"the adapter text anywhere in front",
     {"COM3"},
     {"Prolific USB Serial Port (COM3)"},
     true,
     {"COM3"},
     1,
     1},
    // The cut takes exactly one byte in front of the port name.
    {"the cut ends the text at \"Por\"", {"COM3"}, {"USB Serial PortCOM3"}, true, {"COM3"}, 1, 1},
    {"the cut takes the last letter of \"Por\"", {"COM3"}, {"USB Serial PorCOM3"}, true, {}, 1, 0},
};

TEST(PortDiscovery, BuildPortListTable)
{
    for (const DiscoveryCase& c : kDiscoveryCases) {
        SCOPED_TRACE(c.what);
        beacon::PortSnapshot snapshot;
        snapshot.portMap = c.portMap;
        snapshot.friendlyNames = c.devices;
        snapshot.deviceSetAvailable = c.deviceSetAvailable;
        const beacon::PortListResult result = beacon::BuildPortList(snapshot);
        EXPECT_EQ(result.entries, c.entries);
        EXPECT_EQ(result.matchCounter, c.matchCounter);
        EXPECT_EQ(beacon::PortListSelection(result), c.selection);
    }
}

TEST(PortDiscovery, LookupCutsTheBufferBeforeThePortName)
{
    // One buffer serves all the names in turn, so a shorter name leaves the end of a longer one
    // behind it. Zeroing it first makes every byte predictable for the checks below.
    char buffer[kFriendlyNameBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_TRUE(LookupPortFriendlyName(buffer, sizeof buffer, "COM3",
                                       {"Communications Port (COM1)", "USB Serial Port (COM3)"}));
    // The "(" became the end; the port name and its ")" stay behind it, and
    // behind their zero the tail of the longer name read before.
    const char expected[] = "USB Serial Port \0COM3)\0M1)";
    // Compared with memcmp because a string comparison would stop at the first zero. The first
    // name has 26 bytes and the second 22 with its zero at index 22, so "M1)" survives at 23 to
    // 25.
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_STREQ(buffer, "USB Serial Port ");
    for (std::size_t i = sizeof expected; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;
}

TEST(PortDiscovery, LookupAtTheFirstByteEmptiesTheText)
{
    char buffer[kFriendlyNameBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_TRUE(LookupPortFriendlyName(buffer, sizeof buffer, "COM7", {"COM7 USB Serial Port"}));
    // With the match at byte 0 there is no byte in front to cut, so the first letter of the port
    // name itself is overwritten.
    EXPECT_EQ(std::memcmp(buffer, "\0OM7 USB Serial Port", 21), 0);

    std::memset(buffer, 0, sizeof buffer);
    ASSERT_TRUE(LookupPortFriendlyName(buffer, sizeof buffer, "", {"USB Serial Port (COM3)"}));
    // An empty port name is found at byte 0 of any readable name, which gives the same cut.
    EXPECT_EQ(std::memcmp(buffer, "\0SB Serial Port (COM3)", 23), 0);
}

TEST(PortDiscovery, LookupStaysInsideTheGivenSize)
{
    // Names that do not fit into 16 bytes with their zero are passed over,
    // and nothing at or beyond byte 16 is written.
    char buffer[32];
    // The filler makes any write past the given size visible, as the real array is twice as long.
    std::memset(buffer, 'X', sizeof buffer);
    // This name has 16 bytes and would need 17 with its zero; the one without "!" needs exactly
    // 16.
    EXPECT_FALSE(LookupPortFriendlyName(buffer, 16, "COM3", {"USB Port (COM3)!"}));
    ASSERT_TRUE(LookupPortFriendlyName(buffer, 16, "COM3", {"USB Port (COM3)!", "USB Port (COM3)"}));
    EXPECT_EQ(std::memcmp(buffer, "USB Port \0COM3)\0", 16), 0);
    for (std::size_t i = 16; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'X') << "byte " << i;
}

}  // namespace

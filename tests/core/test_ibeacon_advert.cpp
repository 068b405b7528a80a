/*
 * Checks how manufacturer data from an advertisement becomes an iBeacon identity and a measured
 * power. Hex strings are turned into raw bytes, parsed one frame at a time by ParseIbeaconFrame,
 * then as a device's whole list by IbeaconAdverts. A last test ties a typed UUID to the parsed
 * one, since both must reduce to the same 32 lower-case digits to be comparable.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ibeacon_advert.hpp"
#include "provision_rules.hpp"

namespace {

using beacon::IbeaconAdvert;
using beacon::ManufacturerData;

// Bytes from hex pairs; blanks are only for reading.
Text Bytes(const char* hex)
{
    // Digits must come in complete pairs, with blanks only between pairs: the loop consumes two
    // characters at a time and looks for the terminator only at the start of a pair.
    Text out;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += static_cast<char>(HexDigitValue(p[0]) * 16 + HexDigitValue(p[1]));
        p += 2;
    }
    return out;
}

// A macro rather than a constant, so that it joins the neighbouring literals; the trailing blank
// separates it from the next pair.
#define UUID_BYTES "fd a5 06 93 a4 e2 4f b1 af cf c6 eb 07 64 78 25 "
const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

struct FrameCase {
    const char* what;
    std::uint16_t company;
    const char* hex;
    std::optional<IbeaconAdvert> expected;
};

// An accepted frame has exactly 23 bytes: type, length, 16 of UUID, two each of major and minor,
// one of power. In the first row 27 11 gives 0x27 * 256 + 0x11 = 10001, and c5 is 197 - 256 = -59
// as a signed byte.
const FrameCase kFrameCases[] = {
    {"a frame as beacons send it", 0x004C, "02 15 " UUID_BYTES "27 11 00 01 c5",
     IbeaconAdvert{{kUuid, 10001, 1}, -59}},
    {"major and minor are big-endian", 0x004C, "02 15 " UUID_BYTES "01 02 ff fe 00",
     IbeaconAdvert{{kUuid, 0x0102, 0xFFFE}, 0}},
    {"a top bit set in major and minor is no sign", 0x004C, "02 15 " UUID_BYTES "80 00 ff ff 7f",
     IbeaconAdvert{{kUuid, 32768, 65535}, 127}},
    {"the lowest measured power", 0x004C, "02 15 " UUID_BYTES "00 00 00 00 80",
     IbeaconAdvert{{kUuid, 0, 0}, -128}},
    {"UUID bytes become lower-case digits", 0x004C,
     "02 15 00 01 0a ab bc cd de ef f0 ff 10 20 30 40 50 60 00 07 00 08 c4",
     IbeaconAdvert{{"00010aabbccddeeff0ff102030405060", 7, 8}, -60}},
    {"another company", 0x0059, "02 15 " UUID_BYTES "27 11 00 01 c5", std::nullopt},
    {"the company id byte-swapped", 0x4C00, "02 15 " UUID_BYTES "27 11 00 01 c5", std::nullopt},
    {"another type byte", 0x004C, "03 15 " UUID_BYTES "27 11 00 01 c5", std::nullopt},
    {"another length byte", 0x004C, "02 16 " UUID_BYTES "27 11 00 01 c5", std::nullopt},
    {"without the measured power", 0x004C, "02 15 " UUID_BYTES "27 11 00 01", std::nullopt},
    {"type and length only", 0x004C, "02 15", std::nullopt},
    {"empty", 0x004C, "", std::nullopt},
    {"one trailing byte", 0x004C, "02 15 " UUID_BYTES "27 11 00 01 c5 00", std::nullopt},
    {"a length byte that counts the trailing byte", 0x004C, "02 16 " UUID_BYTES "27 11 00 01 c5 00",
     std::nullopt},
};

TEST(IbeaconAdvert, FrameTable)
{
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.what);
        const std::optional<IbeaconAdvert> advert = beacon::ParseIbeaconFrame(c.company, Bytes(c.hex));
        // Must be an ASSERT: the lines below dereference both optionals, and the check for an
        // empty advert covers the expected one only because the two agree here.
        ASSERT_EQ(advert.has_value(), c.expected.has_value());
        if (!advert) continue;
        EXPECT_EQ(advert->identity.uuid, c.expected->identity.uuid);
        EXPECT_EQ(advert->identity.major, c.expected->identity.major);
        EXPECT_EQ(advert->identity.minor, c.expected->identity.minor);
        EXPECT_EQ(advert->measuredPower, c.expected->measuredPower);
    }
}

TEST(IbeaconAdvert, EveryValueOfADeviceIsRead)
{
    const Text a = Bytes("02 15 " UUID_BYTES "27 11 00 01 c5");
    const Text b = Bytes("02 15 " UUID_BYTES "27 11 00 02 c5");
    // The same identity as a with another power, d0 = -48, so the result shows which of the two
    // sightings was kept.
    const Text aLouder = Bytes("02 15 " UUID_BYTES "27 11 00 01 d0");
    const struct {
        const char* what;
        std::vector<ManufacturerData> values;
        std::vector<IbeaconAdvert> expected;
    } cases[] = {
        {"none", {}, {}},
        {"no iBeacon among them", {{0x0059, a}, {0x004C, Bytes("10 05 01 18 2a 3b 4c")}}, {}},
        {"the iBeacon after other values",
         {{0x0059, Bytes("01 02")}, {0x004C, Bytes("12 19")}, {0x004C, a}},
         {{{kUuid, 10001, 1}, -59}}},
        {"two identities, in the order given",
         {{0x004C, b}, {0x0006, a}, {0x004C, a}},
         {{{kUuid, 10001, 2}, -59}, {{kUuid, 10001, 1}, -59}}},
        {"an identity twice is listed once, as first seen",
         {{0x004C, a}, {0x004C, b}, {0x004C, aLouder}},
         {{{kUuid, 10001, 1}, -59}, {{kUuid, 10001, 2}, -59}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares whole vectors, so order and power count as well as the identities.
        EXPECT_EQ(beacon::IbeaconAdverts(c.values), c.expected);
    }
}

TEST(IbeaconAdvert, TypedUuidMatchesTheParsedOne)
{
    const Text typed = beacon::IbeaconUuidArgument(" FDA50693-A4E2-4FB1-AFCF-C6EB07647825 ");
    EXPECT_EQ(beacon::IbeaconUuidKey(typed), kUuid);
    // A UUID already in key form must come through unchanged.
    EXPECT_EQ(beacon::IbeaconUuidKey(kUuid), kUuid);
}

}  // namespace

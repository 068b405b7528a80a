// Reading an iBeacon identity out of the manufacturer data of a Bluetooth LE
// advertisement, as the Bluetooth service hands it over: bytes in, identity out.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "text.hpp"

namespace beacon {

// The company id iBeacon frames are sent under (Apple).
constexpr std::uint16_t kIbeaconCompanyId = 0x004C;
// Type byte, length byte, UUID, major, minor, measured power.
constexpr std::size_t kIbeaconFrameSize = 23;

// What the provisioning writes into a module.
struct IbeaconIdentity {
    Text uuid;  // 32 lower-case hex digits, no dashes
    int major = 0;
    int minor = 0;

    bool operator==(const IbeaconIdentity& other) const
    {
        return uuid == other.uuid && major == other.major && minor == other.minor;
    }
    bool operator!=(const IbeaconIdentity& other) const { return !(*this == other); }
    bool operator<(const IbeaconIdentity& other) const
    {
        return std::tie(uuid, major, minor) < std::tie(other.uuid, other.major, other.minor);
    }
};

// One iBeacon frame: the identity and the power the beacon says it gives at
// one metre (dBm, signed).
struct IbeaconAdvert {
    IbeaconIdentity identity;
    int measuredPower = 0;

    bool operator==(const IbeaconAdvert& other) const
    {
        return identity == other.identity && measuredPower == other.measuredPower;
    }
};

// One manufacturer-data value of an advertisement: the company id and the
// bytes after it.
struct ManufacturerData {
    std::uint16_t companyId = 0;
    Text bytes;
};

// The frame when companyId is 0x004C and bytes are exactly an iBeacon frame:
// 0x02 (type), 0x15 (the 21 bytes that follow), the 16-byte UUID, major and
// minor (big-endian), the measured power (one signed byte). Anything else
// gives nothing, trailing bytes included: the length byte counts the bytes
// after it, so a value longer than 23 bytes contradicts its own header, and
// real beacons send exactly 23.
std::optional<IbeaconAdvert> ParseIbeaconFrame(std::uint16_t companyId, const Text& bytes);

// Every iBeacon frame among the manufacturer-data values of one device, each
// identity once (the first frame that carries it), in the order given.
std::vector<IbeaconAdvert> IbeaconAdverts(const std::vector<ManufacturerData>& values);

// The UUID as an identity holds it: ASCII letters in lower case, so that an
// argument as typed (IbeaconUuidArgument) compares equal to a parsed frame.
Text IbeaconUuidKey(const Text& uuidArgument);

}  // namespace beacon

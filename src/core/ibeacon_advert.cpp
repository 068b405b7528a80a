/*
 * Recognises iBeacon frames among manufacturer data and turns them into identities that can be
 * compared. IbeaconAdverts runs ParseIbeaconFrame over the values and drops repeated identities.
 * The parser writes UUIDs in lower-case hex, the same letter case that IbeaconUuidKey gives to a
 * typed one.
 */
#include "ibeacon_advert.hpp"

#include <algorithm>

namespace beacon {

namespace {

constexpr unsigned char kIbeaconType = 0x02;
constexpr unsigned char kIbeaconLength = 0x15;
constexpr std::size_t kUuidOffset = 2;
constexpr std::size_t kUuidSize = 16;

// Without the cast, a byte from 0x80 up could turn negative and spoil the shifts and comparisons.
unsigned Byte(const Text& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

// The bytes 0x3F 0x20 give 0x3F20, which is 16160.
int BigEndian16(const Text& bytes, std::size_t at)
{
    return static_cast<int>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

}  // namespace

std::optional<IbeaconAdvert> ParseIbeaconFrame(std::uint16_t companyId, const Text& bytes)
{
    // The exact size makes the fixed offsets below valid, up to the last byte at 22.
    if (companyId != kIbeaconCompanyId || bytes.size() != kIbeaconFrameSize) return std::nullopt;
    if (Byte(bytes, 0) != kIbeaconType || Byte(bytes, 1) != kIbeaconLength) return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    IbeaconAdvert advert;
    advert.identity.uuid.reserve(2 * kUuidSize);
    for (std::size_t i = kUuidOffset; i < kUuidOffset + kUuidSize; ++i) {
        advert.identity.uuid += kHex[Byte(bytes, i) >> 4];
        advert.identity.uuid += kHex[Byte(bytes, i) & 0x0F];
    }
    advert.identity.major = BigEndian16(bytes, kUuidOffset + kUuidSize);
    advert.identity.minor = BigEndian16(bytes, kUuidOffset + kUuidSize + 2);
    // Read as signed: 0xBF gives -65.
    advert.measuredPower = static_cast<signed char>(bytes[kIbeaconFrameSize - 1]);
    return advert;
}

std::vector<IbeaconAdvert> IbeaconAdverts(const std::vector<ManufacturerData>& values)
{
    std::vector<IbeaconAdvert> adverts;
    for (const ManufacturerData& value : values) {
        const std::optional<IbeaconAdvert> advert = ParseIbeaconFrame(value.companyId, value.bytes);
        if (!advert) continue;
        // Compares the identity alone, so a repeat with another measured power is dropped as well.
        const bool known = std::any_of(adverts.begin(), adverts.end(), [&](const IbeaconAdvert& seen) {
            return seen.identity == advert->identity;
        });
        if (!known) adverts.push_back(*advert);
    }
    return adverts;
}

Text IbeaconUuidKey(const Text& uuidArgument)
{
    Text key = uuidArgument;
    std::transform(key.begin(), key.end(), key.begin(), FoldAscii);
    return key;
}

}  // namespace beacon

// The iBeacon frame reader on any bytes. The input is a row of manufacturer-
// data values, each as company id (two bytes, little-endian as on the air),
// a length byte and that many bytes (the last value takes what is left). Each
// value is read alone and compared with the frame's layout, a frame read back
// is written again and must give the same bytes, and the reading of the whole
// row must keep every identity once, in order.
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "ibeacon_advert.hpp"

namespace {

using beacon::IbeaconAdvert;
using beacon::ManufacturerData;

std::vector<ManufacturerData> SplitValues(const std::uint8_t* data, std::size_t size)
{
    std::vector<ManufacturerData> values;
    std::size_t at = 0;
    while (at + 3 <= size) {
        ManufacturerData value;
        value.companyId = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        std::size_t length = data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        value.bytes.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        values.push_back(value);
    }
    return values;
}

bool LooksLikeFrame(const ManufacturerData& value)
{
    return value.companyId == 0x004C && value.bytes.size() == 23 && value.bytes[0] == '\x02' &&
           value.bytes[1] == '\x15';
}

// The frame's bytes written from what was read.
Text WriteFrame(const IbeaconAdvert& advert)
{
    Text out = "\x02\x15";
    for (std::size_t i = 0; i < advert.identity.uuid.size(); i += 2) {
        out += static_cast<char>(HexDigitValue(advert.identity.uuid[i]) * 16 +
                                 HexDigitValue(advert.identity.uuid[i + 1]));
    }
    for (const int field : {advert.identity.major, advert.identity.minor}) {
        out += static_cast<char>(field >> 8);
        out += static_cast<char>(field & 0xFF);
    }
    out += static_cast<char>(advert.measuredPower);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<ManufacturerData> values = SplitValues(data, size);
    std::vector<IbeaconAdvert> expected;
    for (const ManufacturerData& value : values) {
        const std::optional<IbeaconAdvert> advert = beacon::ParseIbeaconFrame(value.companyId, value.bytes);
        FUZZ_CHECK(advert.has_value() == LooksLikeFrame(value));
        if (!advert) continue;
        const beacon::IbeaconIdentity& identity = advert->identity;
        FUZZ_CHECK(identity.uuid.size() == 32);
        for (const char c : identity.uuid) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        FUZZ_CHECK(beacon::IbeaconUuidKey(identity.uuid) == identity.uuid);
        FUZZ_CHECK(identity.major >= 0 && identity.major <= 0xFFFF);
        FUZZ_CHECK(identity.minor >= 0 && identity.minor <= 0xFFFF);
        FUZZ_CHECK(advert->measuredPower >= -128 && advert->measuredPower <= 127);
        FUZZ_CHECK(WriteFrame(*advert) == value.bytes);
        bool known = false;
        for (const IbeaconAdvert& seen : expected) known = known || seen.identity == identity;
        if (!known) expected.push_back(*advert);
    }
    FUZZ_CHECK(beacon::IbeaconAdverts(values) == expected);
    return 0;
}

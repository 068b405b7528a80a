// The friendly-name lookup and the port-list filter on any port names and
// device names, checked against a model of the lookup and for writes outside
// the 512-byte buffer.
//
// Input: lines split at LF. The first line is the port name for a lookup of
// its own and, split at ",", the serial-port map; every further line is the
// friendly name of one present device, an empty line a device whose friendly
// name cannot be read.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"
#include "port_discovery.hpp"

namespace {

constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\xA5';

std::vector<Text> Split(const Text& text, char separator)
{
    std::vector<Text> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = text.find(separator, pos);
        parts.push_back(text.substr(pos, at == Text::npos ? Text::npos : at - pos));
        if (at == Text::npos) return parts;
        pos = at + 1;
    }
}

// Texts reach the lookup as C strings: everything from a NUL on is unseen.
Text AsCString(const Text& text)
{
    return text.substr(0, text.find('\0'));
}

struct Expected {
    bool found = false;
    Text text;
};

// The first readable device that fits into the buffer and whose name holds
// the port name; the text ends one byte before the match, or is empty when
// the match is at the very start.
Expected ModelLookup(const Text& port, const std::vector<beacon::FriendlyName>& devices)
{
    for (const beacon::FriendlyName& device : devices) {
        if (!device || device->size() + 1 > kFriendlyNameBufferSize) continue;
        const Text name = AsCString(*device);
        const std::size_t at = name.find(AsCString(port));
        if (at == Text::npos) continue;
        return {true, name.substr(0, at == 0 ? 0 : at - 1)};
    }
    return {};
}

void CheckLookup(const Text& port, const std::vector<beacon::FriendlyName>& devices)
{
    const Expected expected = ModelLookup(port, devices);

    // Guard bytes on both sides catch a write outside the buffer.
    std::vector<char> area(kGuard + kFriendlyNameBufferSize + kGuard, kGuardByte);
    char* buffer = area.data() + kGuard;
    std::memset(buffer, 0, kFriendlyNameBufferSize);
    const bool found = LookupPortFriendlyName(buffer, kFriendlyNameBufferSize, port, devices);
    for (std::size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(area[i] == kGuardByte);
        FUZZ_CHECK(area[kGuard + kFriendlyNameBufferSize + i] == kGuardByte);
    }
    FUZZ_CHECK(found == expected.found);
    if (found) {
        FUZZ_CHECK(std::memchr(buffer, 0, kFriendlyNameBufferSize) != nullptr);
        FUZZ_CHECK(Text(buffer) == expected.text);
    }

    // A buffer of exactly the size given lets the address checker see reads
    // past its end as well.
    auto exact = std::make_unique<char[]>(kFriendlyNameBufferSize);
    FUZZ_CHECK(LookupPortFriendlyName(exact.get(), kFriendlyNameBufferSize, port, devices) == found);
    if (found) FUZZ_CHECK(Text(exact.get()) == expected.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<Text> lines = Split(Text(reinterpret_cast<const char*>(data), size), '\n');
    beacon::PortSnapshot snapshot;
    snapshot.portMap = Split(lines[0], ',');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        snapshot.friendlyNames.push_back(lines[i].empty() ? beacon::FriendlyName()
                                                          : beacon::FriendlyName(lines[i]));
    }

    CheckLookup(lines[0], snapshot.friendlyNames);

    beacon::PortListResult model;
    for (const Text& port : snapshot.portMap) {
        const Expected lookup = ModelLookup(port, snapshot.friendlyNames);
        if (!lookup.found) continue;
        ++model.matchCounter;
        if (lookup.text.find(kUsbAdapterText) != Text::npos) model.entries.push_back(port);
    }
    const beacon::PortListResult result = beacon::BuildPortList(snapshot);
    FUZZ_CHECK(result.matchCounter >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(result.matchCounter) <= snapshot.portMap.size());
    FUZZ_CHECK(result.entries.size() <= static_cast<std::size_t>(result.matchCounter));
    FUZZ_CHECK(result.matchCounter == model.matchCounter);
    FUZZ_CHECK(result.entries == model.entries);
    FUZZ_CHECK(beacon::PortListSelection(result) ==
               (result.matchCounter == 0 ? -1 : static_cast<int>(result.entries.size())));

    // Without the set of present devices nothing matches.
    snapshot.deviceSetAvailable = false;
    const beacon::PortListResult none = beacon::BuildPortList(snapshot);
    FUZZ_CHECK(none.matchCounter == 0 && none.entries.empty());
    FUZZ_CHECK(beacon::PortListSelection(none) == -1);
    return 0;
}

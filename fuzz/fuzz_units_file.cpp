// A units file from any bytes, as beacon-provision reads one.
//
// Checked: a refused file says which line ("line N: reason"); every unit of
// an accepted file can be sent as it stands: a uuid of 32 hex digits, a major
// and minor in 0..65535, a name without control bytes and no longer than a
// module takes; and no identity (the uuid in either case, the major and the
// minor) is given twice.
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "fuzz_check.hpp"
#include "unit_plan.hpp"

namespace {

Text Folded(Text text)
{
    for (char& c : text) c = FoldAscii(c);
    return text;
}

bool HasControlByte(const Text& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Text content(reinterpret_cast<const char*>(data), size);
    std::vector<beacon::UnitSpec> units;
    beacon::UnitsFileFault fault;
    if (!beacon::ParseUnitsFile(content, units, fault)) {
        FUZZ_CHECK(fault.line >= 1);
        return 0;
    }
    std::set<std::tuple<Text, int, int>> identities;
    for (const beacon::UnitSpec& unit : units) {
        FUZZ_CHECK(unit.uuid.size() == 32);
        for (const char c : unit.uuid) FUZZ_CHECK(HexDigitValue(c) >= 0);
        FUZZ_CHECK(unit.major >= 0 && unit.major <= beacon::kFieldMax);
        FUZZ_CHECK(unit.minor >= 0 && unit.minor <= beacon::kFieldMax);
        FUZZ_CHECK(!HasControlByte(unit.name));
        FUZZ_CHECK(unit.name.size() <= beacon::kMaxNameBytes);
        FUZZ_CHECK(identities.emplace(Folded(unit.uuid), unit.major, unit.minor).second);
    }
    return 0;
}

// MAC cleaning on any bytes, compared with a one-pass model of the five
// replace-all passes. One pass is enough for the model because the passes
// replace whole characters: taking some out, or turning "o" into "0", never
// changes where the characters that stay begin.
#include <cstdint>

#include "fuzz_check.hpp"
#include "mac.hpp"

namespace {

bool IsLead(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

Text TrimControls(const Text& s)
{
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && static_cast<unsigned char>(s[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= 0x20) --last;
    return s.substr(first, last - first);
}

// Calls f(position, length) for each character of code page 936.
template <typename F>
void ForEachChar(const Text& s, F f)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
        f(i, n);
        i += n;
    }
}

bool IsRemoved(const Text& s, std::size_t at, std::size_t n)
{
    if (n == 2) return s[at] == '\xA3' && s[at + 1] == '\xBA';  // the full-width colon
    return s[at] == ' ' || s[at] == ':' || s[at] == '-';
}

Text ModelClean(const Text& typed)
{
    const Text trimmed = TrimControls(typed);
    Text out;
    ForEachChar(trimmed, [&](std::size_t at, std::size_t n) {
        if (IsRemoved(trimmed, at, n)) return;
        if (n == 1 && (trimmed[at] == 'o' || trimmed[at] == 'O')) {
            out += '0';
        } else {
            out.append(trimmed, at, n);
        }
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Text typed(reinterpret_cast<const char*>(data), size);
    const Text cleaned = CleanMac(typed);

    FUZZ_CHECK(cleaned.size() <= typed.size());
    FUZZ_CHECK(cleaned == ModelClean(typed));
    ForEachChar(cleaned, [&](std::size_t at, std::size_t n) {
        FUZZ_CHECK(!IsRemoved(cleaned, at, n));
        FUZZ_CHECK(n == 2 || (cleaned[at] != 'o' && cleaned[at] != 'O'));
    });
    // Cleaning twice only trims again: the first trim comes before the
    // passes, so taking out a "-" at the end can bare a control byte.
    FUZZ_CHECK(CleanMac(cleaned) == TrimControls(cleaned));
    FUZZ_CHECK(IsValidMacLength(cleaned) == (cleaned.size() == 12));
    return 0;
}

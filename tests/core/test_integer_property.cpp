// Random major/minor texts in every written form: the hex form of the value
// read from a text is the hex form of the value the text was written from.
// The texts and the expected hex digits come from code of this file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "errors.hpp"
#include "integer_text.hpp"

namespace {

// Fixed, so that a failure replays exactly. Only raw mt19937 output is used
// (no distributions), which the standard fixes on every library.
constexpr std::uint32_t kSeed = 0x5EED0104u;
constexpr int kIterations = 5000;

const char kUpperDigits[] = "0123456789ABCDEF";

std::uint32_t Below(std::mt19937& rng, std::uint32_t n)
{
    return rng() % n;
}

// Edge values, the 16-bit values a major or minor normally holds, small
// numbers of either sign, and any 32-bit pattern.
std::int32_t RandomValue(std::mt19937& rng)
{
    static const std::int32_t kEdges[] = {0, 1, -1, 9, 10, 0xFFFF, 0x10000, INT32_MAX, INT32_MIN, -65};
    switch (Below(rng, 4)) {
        case 0:
            return kEdges[Below(rng, sizeof kEdges / sizeof kEdges[0])];
        case 1:
            return static_cast<std::int32_t>(rng() & 0xFFFFu);
        case 2:
            return static_cast<std::int32_t>(Below(rng, 2001)) - 1000;
        default:
            return static_cast<std::int32_t>(rng());
    }
}

// An optional sign ("+" or nothing for values >= 0, "-" for negatives and
// also for zero), 0 to 3 leading zeros, then the digits.
Text DecimalWriting(std::int32_t value, std::mt19937& rng)
{
    // On 64 bits, so that the smallest value has a magnitude.
    const std::int64_t wide = value;
    std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
    Text digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    digits.insert(0, Below(rng, 4), '0');

    Text sign;
    if (value < 0) {
        sign = "-";
    } else {
        const std::uint32_t pick = Below(rng, 3);
        if (pick == 1) sign = "+";
        if (pick == 2 && value == 0) sign = "-";
    }
    return sign + digits;
}

// The digits of the 32-bit pattern without leading zeros ("0" for zero).
Text HexDigits(std::uint32_t pattern)
{
    Text hex;
    for (int shift = 28; shift >= 0; shift -= 4) hex += kUpperDigits[(pattern >> shift) & 0xFu];
    return hex.substr(std::min(hex.find_first_not_of('0'), hex.size() - 1));
}

// Any of the five prefixes, 0 to 4 leading zeros (also beyond eight digits),
// each letter digit in a random case.
Text HexWriting(std::int32_t value, std::mt19937& rng)
{
    static const char* const kPrefixes[] = {"$", "x", "X", "0x", "0X"};
    Text digits = Text(Below(rng, 5), '0') + HexDigits(static_cast<std::uint32_t>(value));
    for (char& c : digits) {
        if (c >= 'A' && c <= 'F' && Below(rng, 2) == 0) c = static_cast<char>(c - 'A' + 'a');
    }
    return kPrefixes[Below(rng, 5)] + digits;
}

// "%04X" worked out by nibbles: at least four upper-case digits.
Text ExpectedHexForm(std::int32_t value)
{
    const Text digits = HexDigits(static_cast<std::uint32_t>(value));
    return Text(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

TEST(IntegerTextProperty, HexFormOfTheParsedValue)
{
    std::printf("integer text property: seed 0x%08X, %d texts\n", static_cast<unsigned>(kSeed), kIterations);
    std::mt19937 rng(kSeed);
    for (int i = 0; i < kIterations; ++i) {
        const std::int32_t value = RandomValue(rng);
        const bool hex = Below(rng, 2) == 0;
        const Text body = hex ? HexWriting(value, rng) : DecimalWriting(value, rng);
        // Blanks in front are skipped: the settings file hands over untrimmed text.
        const Text text = Text(Below(rng, 4) == 0 ? 1 + Below(rng, 2) : 0, ' ') + body;

        std::int32_t parsed = 0;
        ASSERT_TRUE(TryParseIntegerText(text, parsed)) << "text '" << text << "', iteration " << i;
        ASSERT_EQ(parsed, value) << "text '" << text << "', iteration " << i;
        ASSERT_EQ(HexForm4(ParseIntegerText(text)), ExpectedHexForm(value))
            << "text '" << text << "', iteration " << i;
        // The hex form takes no sign.
        if (hex) {
            EXPECT_THROW(ParseIntegerText((Below(rng, 2) == 0 ? "-" : "+") + body), EConvertError)
                << "text '" << body << "'";
        }
    }
}

TEST(IntegerTextProperty, ExpectedHexFormMatchesTheDocumentedExamples)
{
    // Guards the independent formatter itself.
    const struct {
        std::int32_t value;
        const char* hex;
    } cases[] = {{10001, "2711"}, {255, "00FF"}, {0, "0000"}, {65536, "10000"}, {-65, "FFFFFFBF"}};
    for (const auto& c : cases) EXPECT_EQ(ExpectedHexForm(c.value), c.hex) << c.value;
}

}  // namespace

/*
 * Pins down which texts count as 32-bit integers, what the conversion error says, and how values
 * are written as hex. Each text goes through both the reporting and the throwing parser, which
 * must agree. Decimal input is limited to the signed range, while hex input may fill all 32 bits
 * and so can come out negative.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "errors.hpp"
#include "integer_text.hpp"

namespace {

struct ParseCase {
    Text text;
    bool valid;
    std::int32_t value;
};

// Hex is limited by value, not by digit count: $000000001 has nine digits and is 1, while
// $100000000 needs a 33rd bit and fails. Blanks are accepted in front but not behind.
const ParseCase kParseCases[] = {
    {"10001", true, 10001},
    {"0X1234", true, 4660},
    {"$ff", true, 255},
    {"x1E240", true, 123456},
    {"-1", true, -1},
    {"+5", true, 5},
    {"007", true, 7},
    {"0", true, 0},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"$FFFFFFFF", true, -1},
    {"$80000000", true, INT32_MIN},
    {"$000000001", true, 1},
    {"$100000000", false, 0},
    {"-0x10", false, 0},
    {"+0x10", false, 0},
    {"-$10", false, 0},
    {"12 34", false, 0},
    {"1e3", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"0x", false, 0},
    {"0x1G", false, 0},
    {" 12", true, 12},
    {"12 ", false, 0},
};

TEST(IntegerText, ParseTable)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE("text '" + c.text + "'");
        std::int32_t value = 0;
        EXPECT_EQ(TryParseIntegerText(c.text, value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(ParseIntegerText(c.text), c.value);
        } else {
            EXPECT_THROW(ParseIntegerText(c.text), EConvertError);
        }
    }
}

TEST(IntegerText, ErrorMessageQuotesTheText)
{
    for (const Text text : {"12a", "abc", ""}) {
        try {
            ParseIntegerText(text);
            // Reached only when nothing was thrown; without it a parser that accepts the text
            // would pass unnoticed.
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(IntegerText, HexForm4Table)
{
    const struct {
        std::int32_t value;
        Text hex;
    } cases[] = {
        {10001, "2711"},  {19641, "4CB9"},   {255, "00FF"},    {0, "0000"},
        {65536, "10000"}, {123456, "1E240"}, {-1, "FFFFFFFF"}, {-65, "FFFFFFBF"},
    };
    // Four digits are a minimum, not a cut: 255 is padded to 00FF, 65536 keeps all five, and -65
    // shows its 32-bit pattern, 2^32 - 65.
    for (const auto& c : cases) EXPECT_EQ(HexForm4(c.value), c.hex) << c.value;
}

}  // namespace

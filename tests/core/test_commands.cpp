/*
 * Pins the exact bytes of the AT commands the builders produce, the clean-up of a typed UUID, and
 * the longest command that still goes out in one write. The first two are tables of input and
 * expected text; the last works from the builder's own fixed part.
 */
#include <gtest/gtest.h>

#include "commands.hpp"

namespace {

TEST(Commands, BytesTable)
{
    // Numbers go out as upper-case hex without padding: 10001 becomes 2711. Nothing is clamped to
    // 16 bits: 123456 gives 1E240, and -1 appears as its 32-bit pattern.
    const struct {
        Text built;
        Text expected;
    } cases[] = {
        {SetNameCommand("BT01"), "AT+NAMEBT01\r\n"},
        // "蓝牙" as UTF-8.
        {SetNameCommand("\xE8\x93\x9D\xE7\x89\x99"), "AT+NAME\xE8\x93\x9D\xE7\x89\x99\r\n"},
        {SetMacCommand("ac233f2836c1"), "AT+MACac233f2836c1\r\n"},
        {RebootCommand(), "AT+RST\r\n"},
        {IbeaconUuidCommand(UuidArgument("fda50693-a4e2-4fb1-afcf-c6eb07647825")),
         "AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825\r\n"},
        {IbeaconUuidCommand(UuidArgument("")), "AT+IBUUID\r\n"},
        {IbeaconMajorCommand(10001), "AT+MAJOR2711\r\n"},
        {IbeaconMajorCommand(123456), "AT+MAJOR1E240\r\n"},
        {IbeaconMinorCommand(19641), "AT+MINOR4CB9\r\n"},
        {IbeaconMinorCommand(-1), "AT+MINORFFFFFFFF\r\n"},
        {ClosingCommand(), "AT+HOSTEN3\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
    EXPECT_EQ(RebootCommand().size(), 8u);
}

TEST(Commands, UuidArgumentTable)
{
    // Outer white space and all hyphens go, while inner blanks and letter case stay. The text
    // isn't checked to be a UUID: "not a uuid" passes through unchanged.
    const struct {
        Text typed;
        Text argument;
    } cases[] = {
        {"fda50693-a4e2-4fb1-afcf-c6eb07647825", "fda50693a4e24fb1afcfc6eb07647825"},
        {" e2c5 6db5 ", "e2c5 6db5"},
        {"\t-E2C5--6DB5-\r\n", "E2C56DB5"},
        {"", ""},
        {"not a uuid", "not a uuid"},
    };
    for (const auto& c : cases) EXPECT_EQ(UuidArgument(c.typed), c.argument) << c.typed;
}

TEST(Commands, LengthLimitOfOneWrite)
{
    // An empty name leaves the fixed part, "AT+NAME" and the line end, 9 bytes. The longest name
    // that fits is therefore 65535 - 9 = 65526 bytes, and one more must be refused.
    const std::size_t frame = SetNameCommand("").size();
    const Text longest = SetNameCommand(Text(kMaxCommandLength - frame, 'a'));
    const Text tooLong = SetNameCommand(Text(kMaxCommandLength - frame + 1, 'a'));
    EXPECT_EQ(longest.size(), 65535u);
    EXPECT_TRUE(FitsOneWrite(longest));
    EXPECT_EQ(tooLong.size(), 65536u);
    EXPECT_FALSE(FitsOneWrite(tooLong));
}

}  // namespace

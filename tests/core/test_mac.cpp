#include <gtest/gtest.h>

#include "mac.hpp"

namespace {

struct MacCase {
    Text typed;
    Text cleaned;
    bool validLength;
};

// "：" in code page 936.
#define FW_COLON "\xA3\xBA"

const MacCase kMacCases[] = {
    {"11:22:33:44:55:66", "112233445566", true},
    {"ac-23-3f-28-36-c1", "ac233f2836c1", true},
    {"AC 23 3F 28 36 C1", "AC233F2836C1", true},
    {" \t11:22:33:44:55:66\r\n", "112233445566", true},
    {"OO" FW_COLON "11" FW_COLON "22" FW_COLON "33" FW_COLON "44" FW_COLON "55", "001122334455", true},
    {"o1:22:33:44:55:6O", "012233445560", true},
    {"1122334455", "1122334455", false},
    {"11:22:33:44:55:667", "1122334455667", false},
    {"", "", false},
    {"zzzzzzzzzzzz", "zzzzzzzzzzzz", true},
    // Six full-width digits: 12 bytes, none of them touched.
    {"\xA3\xB1\xA3\xB2\xA3\xB3\xA3\xB4\xA3\xB5\xA3\xB6", "\xA3\xB1\xA3\xB2\xA3\xB3\xA3\xB4\xA3\xB5\xA3\xB6",
     true},
    // A second byte that looks like "o" or "O" belongs to its character and stays.
    {"\x81o\x81O11223344", "\x81o\x81O11223344", true},
    {"\x81oO-o", "\x81o00", false},
    // The full-width colon is only matched as a whole character, not across two of them.
    {"1122334455\xA3\xA3\xBA", "1122334455\xA3\xA3\xBA", false},
    // Any byte after a lead byte is its second byte, even one that is no GBK trail byte.
    {"\x81:1122334455", "\x81:1122334455", true},
    // A lead byte at the very end is a character of its own.
    {"11:22:33:44:55:66\x81", "112233445566\x81", false},
    {"11223344556\x81", "11223344556\x81", true},
};

TEST(Mac, CleanTable)
{
    for (const MacCase& c : kMacCases) {
        SCOPED_TRACE("typed '" + c.typed + "'");
        const Text cleaned = CleanMac(c.typed);
        EXPECT_EQ(cleaned, c.cleaned);
        EXPECT_EQ(IsValidMacLength(cleaned), c.validLength);
    }
}

}  // namespace

/*
 * Checks three small text helpers against fixed inputs: turning a compiler's date text into
 * year-month-day, closing a message with a full stop, and making a title from a program's name.
 */
#include <gtest/gtest.h>

#include "shell_text.hpp"

TEST(BuildDate, CompilerDateTexts)
{
    // The compiler pads a one-digit day with a blank, "Aug  4 2020", and the result needs a zero
    // there.
    const struct {
        const char* compiler;
        const char* expected;
    } cases[] = {
        {"Aug 24 2020", "2020-08-24"}, {"Aug  4 2020", "2020-08-04"}, {"Dec 31 2026", "2026-12-31"},
        {"Jan  1 2027", "2027-01-01"}, {"May 10 1999", "1999-05-10"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildDateFromCompilerText(c.compiler), c.expected) << c.compiler;
}

TEST(ErrorBoxText, FullStopOnlyAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(WithFullStop("'' is not a valid integer value"), "'' is not a valid integer value.");
    EXPECT_EQ(WithFullStop(""), "");
    EXPECT_EQ(WithFullStop("done."), "done.");
    EXPECT_EQ(WithFullStop("what?!"), "what?!");  // '!' sorts before '.'
    EXPECT_EQ(WithFullStop("what?"), "what?.");   // '?' after it
    EXPECT_EQ(WithFullStop("a,"), "a,");
    // Bytes above 0x7F must compare as unsigned; as negative values they would sort before the
    // full stop.
    EXPECT_EQ(WithFullStop("\xB6\xCF"), "\xB6\xCF.");  // a double-byte character
}

TEST(ErrorBoxText, TitleFromExecutableName)
{
    EXPECT_EQ(TitleFromExecutableName("beacon-config"), "beacon-config");
    EXPECT_EQ(TitleFromExecutableName("Beacon-Config.exe"), "Beacon-config");
    // The name ends at the first dot, not the last.
    EXPECT_EQ(TitleFromExecutableName("APP.v2.exe"), "App");
}

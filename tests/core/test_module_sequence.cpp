/*
 * Fixes the order, bytes and waits of the AT commands that set up one module. The first test
 * checks the constant iBeacon steps, the second the finished lines built from them with a name,
 * UUID, major and minor filled in. Closing and reboot have to stay behind the settings, in that
 * order.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "module_sequence.hpp"

namespace {

const Text kSequenceUuid = "fda50693a4e24fb1afcfc6eb07647825";

TEST(ModuleSequence, IbeaconStepsKeepTheWindowsPacing)
{
    const struct {
        beacon::StepCommand command;
        Text keyword;
        int waitMs;
        bool pumpAfter;
    } expected[] = {
        {beacon::StepCommand::IbeaconUuid, "AT+IBUUID", 1000, true},
        {beacon::StepCommand::IbeaconMajor, "AT+MAJOR", 500, false},
        {beacon::StepCommand::IbeaconMinor, "AT+MINOR", 500, true},
        {beacon::StepCommand::Closing, "AT+HOSTEN3", 1000, true},
        {beacon::StepCommand::Reboot, "AT+RST", 100, false},
    };
    const auto& steps = beacon::IbeaconSequence();
    // Stops the test on a different step count, because the loop indexes both tables with the same
    // i.
    ASSERT_EQ(steps.size(), std::size(expected));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(expected[i].keyword);
        EXPECT_EQ(steps[i].command, expected[i].command);
        EXPECT_EQ(steps[i].keyword, expected[i].keyword);
        EXPECT_EQ(steps[i].waitMs, expected[i].waitMs);
        EXPECT_EQ(steps[i].pumpAfter, expected[i].pumpAfter);
    }
}

TEST(ModuleSequence, UnitStepsAreTheWindowsBytesAndWaits)
{
    // The name is sent without its outer blanks, and the numbers go out as four hex digits: 10001
    // as 2711, 19641 as 4CB9.
    const auto steps = beacon::UnitSteps(" B-19641 ", kSequenceUuid, 10001, 19641);
    const struct {
        Text bytes;
        int waitMs;
    } expected[] = {
        {"AT+NAMEB-19641\r\n", 0}, {"AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825\r\n", 1000},
        {"AT+MAJOR2711\r\n", 500}, {"AT+MINOR4CB9\r\n", 500},
        {"AT+HOSTEN3\r\n", 1000},  {"AT+RST\r\n", 100},
    };
    ASSERT_EQ(steps.size(), std::size(expected));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].bytes, expected[i].bytes);
        EXPECT_EQ(steps[i].waitMs, expected[i].waitMs);
        EXPECT_EQ(steps[i].bytes.compare(0, steps[i].keyword.size(), steps[i].keyword), 0);
    }
    // The sum of the waits above: 0 + 1000 + 500 + 500 + 1000 + 100.
    EXPECT_EQ(beacon::UnitWaitMs(steps), 3100);

    // Without a name (or a blank one) the unit is the iBeacon sequence alone.
    EXPECT_EQ(beacon::UnitSteps("  ", kSequenceUuid, 0, 65535).size(), 5u);
    // With no name step in front, index 2 is the minor, after UUID and major.
    EXPECT_EQ(beacon::UnitSteps("", kSequenceUuid, 0, 65535)[2].bytes, "AT+MINORFFFF\r\n");
}

}  // namespace

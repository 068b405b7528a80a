// Code page 936 conversions, which keep one converter per thread.
#include <gtest/gtest.h>

#include <QString>
#include <thread>

#include "codepage.hpp"

TEST(Codepage, EachCallStartsAfresh)
{
    // A text that ends in half a character must not join the next text.
    const QString trailAlone = FromAnsi("\xB6");
    FromAnsi("\xC0");
    EXPECT_EQ(FromAnsi("\xB6"), trailAlone);
    EXPECT_NE(trailAlone, QStringLiteral("蓝"));
    EXPECT_EQ(FromAnsi("\xC0\xB6\xD1\xC0"), QStringLiteral("蓝牙"));
    // A character GBK lacks becomes "?" without spoiling the next call.
    EXPECT_EQ(ToAnsi(QStringLiteral("\u20AC\U0001F600")), Text("\x80?"));
    EXPECT_EQ(ToAnsi(QStringLiteral("蓝牙：")), Text("\xC0\xB6\xD1\xC0\xA3\xBA"));
    EXPECT_EQ(FromAnsi(Text()), QString());
}

TEST(Codepage, ThreadsConvertSideBySide)
{
    const auto roundTrips = [] {
        for (int i = 0; i < 2000; ++i)
            if (FromAnsi(ToAnsi(QStringLiteral("蓝牙名称 %1").arg(i))) !=
                QStringLiteral("蓝牙名称 %1").arg(i))
                return false;
        return true;
    };
    bool other = false;
    std::thread thread([&] { other = roundTrips(); });
    const bool here = roundTrips();
    thread.join();
    EXPECT_TRUE(here);
    EXPECT_TRUE(other);
}

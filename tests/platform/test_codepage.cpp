// Code page 936 conversions, which keep one converter per thread.
#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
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

TEST(Codepage, AsciiTextsConvertAsTheConverterDoes)
{
    // Texts of bytes below 0x80 take a shorter way; the converter is the judge.
    Text every;
    for (int b = 0; b < 0x80; ++b) every += static_cast<char>(b);
    QStringDecoder decoder("GBK");
    QStringEncoder encoder("GBK");
    const QString wide = decoder.decode(QByteArrayView(every.data(), static_cast<qsizetype>(every.size())));
    ASSERT_EQ(wide.size(), 0x80);
    EXPECT_EQ(FromAnsi(every), wide);
    const QByteArray narrow = encoder.encode(wide);
    EXPECT_EQ(ToAnsi(wide), Text(narrow.constData(), static_cast<std::size_t>(narrow.size())));
    EXPECT_EQ(ToAnsi(wide), every);
    // One byte or character above the range sends the whole text through it.
    EXPECT_EQ(FromAnsi("OK\x80"), QStringLiteral("OK\u20AC"));
    EXPECT_EQ(FromAnsi("OK\xC0\xB6"), QStringLiteral("OK蓝"));
    EXPECT_EQ(ToAnsi(QStringLiteral("OK\U0001F600")), Text("OK?"));
    EXPECT_EQ(ToAnsi(QStringLiteral("OK\u20AC")), Text("OK\x80"));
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

// What the window shows for what port discovery finds.
#include <gtest/gtest.h>

#include <QComboBox>
#include <memory>

#include "app_testkit.hpp"

// Each case builds a new window on its own snapshot, then compares the memo, the port list and the
// status bar with what that snapshot should lead to.
TEST(PortListOnWindow, StartUpLinesAndSelection)
{
    const QString noDevice = QStringLiteral("检测不到设备，请确认已安装USB驱动并已插入设备");
    const QString noPort = QStringLiteral("未检测到通信端口，请确认已经安装USB驱动且USB设备已插入电脑");
    beacon::PortSnapshot none;
    beacon::PortSnapshot plainOnly;
    plainOnly.portMap = {"COM1"};
    plainOnly.friendlyNames = {beacon::FriendlyName("Communications Port (COM1)")};
    // Still holds COM1, so the last case also shows that a plain port stays out of the list when a
    // USB port is present.
    beacon::PortSnapshot mixed = plainOnly;
    mixed.portMap.push_back("COM3");
    mixed.friendlyNames.push_back(beacon::FriendlyName("USB Serial Port (COM3)"));
    const struct {
        const char* what;
        beacon::PortSnapshot ports;
        QStringList linesAfterDate;
        QStringList entries;
        int selected;
        QString editText;
    } cases[] = {
        {"no port at all", none, {noDevice, noPort}, {"刷新"}, -1, ""},
        {"only a plain serial port", plainOnly, {noPort}, {"刷新"}, 0, "刷新"},
        {"a USB port beside a plain one", mixed, {}, {"刷新", "COM3"}, 1, "COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::unique_ptr<TForm1> form(CreateMainForm(TestEnvironment(dir, c.ports)));
        // The first memo line is the build date, which differs between builds, so mid(1) drops it.
        EXPECT_EQ(MemoLines().mid(1), c.linesAfterDate);
        QStringList entries;
        for (int i = 0; i < form->cbb_COM->count(); ++i) entries << form->cbb_COM->itemText(i);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(form->cbb_COM->currentIndex(), c.selected);
        EXPECT_EQ(form->cbb_COM->currentText(), c.editText);
        // The status bar repeats the last line logged. Where nothing follows the date, as in the
        // mixed case, that is the date line itself.
        const QString status = c.linesAfterDate.isEmpty() ? MemoLines().first() : c.linesAfterDate.last();
        EXPECT_EQ(form->StatusBar1->currentMessage(), status);
    }
}

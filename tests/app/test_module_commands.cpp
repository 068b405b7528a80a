// The command buttons end to end: the bytes the simulated module receives
// and what the window logs or shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "app_testkit.hpp"
#include "cn_rs232.hpp"
#include "error_box.hpp"
#include "module_sequence.hpp"
#include "serial_port.hpp"
#include "sim_module.hpp"

using namespace std::chrono_literals;

namespace {

// The process id gives test programs that run at the same time different port names.
const Text kPort = "ttyCMD" + std::to_string(getpid());
// Logged when the name or MAC button is clicked on a closed link; the reboot and iBeacon buttons
// log nothing there.
const QString kNotOpen = QStringLiteral("端口未打开,请确认已安装USB驱动且硬件已插入USB");
const QString kDone = QStringLiteral("设置完毕");
const QString kMacBox = QStringLiteral("MAC不正确 示例：11:22:33:44:55:66");

// Joins a real main window to a simulated module. The alias in the temporary directory stands for
// the one USB port the window is told about, so a click sends bytes through to sim_ and the
// replies end up in the memo.
class CommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The alias comes first, so the port name handed to the window already leads to the
        // simulator when the window starts.
        sim_.CreateAlias(dir_.Path() + kPort);
        form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort(kPort))));
    }
    // The window goes while the simulator and the directory it works on still exist.
    void TearDown() override { form_.reset(); }

    void Open()
    {
        form_->btnOpen->click();
        ASSERT_TRUE(form_->Comm1->Connected());
    }
    // Everything the module received since the last call, once a marker
    // command sent behind it has arrived: nothing else is still on its way.
    std::string ReceivedBeforeMarker()
    {
        // The link keeps bytes in order, so a marker at the tail proves that whatever was sent
        // before it is in. MARKER000000 has the twelve characters the MAC check wants, and no
        // letter O, which the window would turn into 0.
        const std::string marker = "AT+MACMARKER000000\r\n";
        const QString typed = form_->edtmac->text();
        form_->edtmac->setText(QStringLiteral("MARKER000000"));
        // click() does nothing on a disabled button, and without the marker the wait below would
        // run out.
        form_->btnSetMac->setEnabled(true);
        form_->btnSetMac->click();
        // Puts the test's own text back, so a test can still check what the window did to the box.
        // The click also leaves a 设置完毕 line in the memo, which callers must allow for.
        form_->edtmac->setText(typed);
        // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WaitUntil([&] { return EndsWith(sim_.Received(), marker); }));
        const std::string all = sim_.Received();
        sim_.Clear();
        // Cuts the 20 marker bytes off: AT+RST with its line end and the marker are 28 bytes, of
        // which the first 8 are returned. The marker alone gives an empty string.
        return all.substr(0, all.size() - marker.size());
    }
    static bool EndsWith(const std::string& s, const std::string& end)
    {
        // The size test comes first, as the unsigned subtraction would wrap for an s shorter than
        // end.
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }
    // Takes the line count noted before an action as start; nothing logged since then gives an
    // empty list.
    QStringList LinesSince(int start) const { return MemoLines().mid(start); }

    TempDir dir_;
    beacon::SimModule sim_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

// Each row fills one box, clicks one button and checks the log, the message box and the wire. Rows
// with an empty wire are inputs the window refuses: a blank name silently, a MAC of the wrong
// length with a box.
TEST_F(CommandTest, SingleCommandButtonsSendExactBytes)
{
    const struct {
        const char* what;
        QPushButton* TForm1::*button;
        // Null for a button that reads no edit box.
        QLineEdit* TForm1::*edit;
        QString typed;
        // The name goes out as UTF-8, but the MAC in the double-byte code page: the six full-width
        // digits become 6 x 2 = 12 bytes, which is why they pass the length check. Colons of
        // either width and dashes are dropped before the count, so 11:22:33:44:55:667 counts 13
        // and is refused.
        std::string wire;
        QStringList log;
        bool box;
    } cases[] = {
        {"name trimmed", &TForm1::btnSetName, &TForm1::edtname, "  BT01 ", "AT+NAMEBT01\r\n", {kDone}, false},
        {"name in UTF-8",
         &TForm1::btnSetName,
         &TForm1::edtname,
         "蓝牙",
         "AT+NAME\xE8\x93\x9D\xE7\x89\x99\r\n",
         {kDone},
         false},
        {"blank name", &TForm1::btnSetName, &TForm1::edtname, "   ", "", {}, false},
        {"MAC with colons",
         &TForm1::btnSetMac,
         &TForm1::edtmac,
         "11:22:33:44:55:66",
         "AT+MAC112233445566\r\n",
         {kDone},
         false},
        {"MAC case kept",
         &TForm1::btnSetMac,
         &TForm1::edtmac,
         "ac-23-3f-28-36-c1",
         "AT+MACac233f2836c1\r\n",
         {kDone},
         false},
        {"MAC full-width colons and O",
         &TForm1::btnSetMac,
         &TForm1::edtmac,
         "OO：11：22：33：44：55",
         "AT+MAC001122334455\r\n",
         {kDone},
         false},
        {"MAC of six double-byte characters",
         &TForm1::btnSetMac,
         &TForm1::edtmac,
         "１２３４５６",
         "AT+MAC\xA3\xB1\xA3\xB2\xA3\xB3\xA3\xB4\xA3\xB5\xA3\xB6\r\n",
         {kDone},
         false},
        {"MAC too short", &TForm1::btnSetMac, &TForm1::edtmac, "1122334455", "", {}, true},
        {"MAC too long", &TForm1::btnSetMac, &TForm1::edtmac, "11:22:33:44:55:667", "", {}, true},
        {"reboot", &TForm1::btnreboot, nullptr, "", "AT+RST\r\n", {"已重启"}, false},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.Clear();
        // unique_ptr has no ->* operator, hence the raw pointer from get().
        if (c.edit != nullptr) (form_.get()->*c.edit)->setText(c.typed);
        const int start = MemoLines().size();
        // Has to exist before the click, since a box opened by the click handler comes and goes
        // before click() returns.
        BoxAnswerer boxes;
        (form_.get()->*c.button)->click();
        // Compared before ReceivedBeforeMarker runs, because the marker's click adds a 设置完毕 line
        // of its own.
        EXPECT_EQ(LinesSince(start), c.log);
        // Stops the test on a wrong count, so that Boxes()[0] below is there to be read.
        ASSERT_EQ(boxes.Boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.Boxes()[0].text, kMacBox);
            EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::NoIcon);
            EXPECT_EQ(boxes.Boxes()[0].title, ApplicationTitle());
        }
        // For a refused input the marker tells "nothing was sent" from "not arrived yet".
        EXPECT_EQ(ReceivedBeforeMarker(), c.wire);
    }
    // The too long MAC was the last one typed: the reboot row has no edit box, and the marker
    // helper restores the text.
    EXPECT_EQ(form_->edtmac->text(), QStringLiteral("11:22:33:44:55:667"));  // never rewritten
}

// Shows which check comes first in each handler. A blank name ends silently before the link is
// looked at, while a bad MAC on a closed link gives the link message and not the MAC box.
TEST_F(CommandTest, ClosedLinkTestsComeInTheirOrder)
{
    const struct {
        const char* what;
        QPushButton* TForm1::*button;
        QLineEdit* TForm1::*edit;
        QString typed;
        QStringList log;
    } cases[] = {
        {"name", &TForm1::btnSetName, &TForm1::edtname, "BTMAC", {kNotOpen}},
        {"blank name before the link", &TForm1::btnSetName, &TForm1::edtname, " ", {}},
        {"link before the MAC text", &TForm1::btnSetMac, &TForm1::edtmac, "bad", {kNotOpen}},
        {"reboot", &TForm1::btnreboot, nullptr, "", {}},
        {"iBeacon", &TForm1::btnSetIbeacon, nullptr, "", {}},
    };
    // The buttons are enabled by force, since a click on a disabled one would do nothing and the
    // rows with an empty log would pass without testing the handler.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.edit != nullptr) (form_.get()->*c.edit)->setText(c.typed);
        (form_.get()->*c.button)->setEnabled(true);
        const int start = MemoLines().size();
        BoxAnswerer boxes;
        (form_.get()->*c.button)->click();
        EXPECT_EQ(LinesSince(start), c.log);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    // Opening the link now shows that none of the refused commands was kept back to be sent later.
    Open();
    EXPECT_EQ(ReceivedBeforeMarker(), "");
}

// The limit of 65535 bytes holds for the whole command, with its prefix and line end, and not for
// the name alone.
TEST_F(CommandTest, TooLongCommandIsNotSent)
{
    Open();
    // Together with AT+NAME (7 bytes) and the line end (2) this makes 65545 bytes.
    form_->edtname->setText(QString(65536, QLatin1Char('n')));
    const int start = MemoLines().size();
    form_->btnSetName->click();
    EXPECT_EQ(LinesSince(start), QStringList({QStringLiteral("命令过长（超过65535字节），未发送")}));
    EXPECT_EQ(ReceivedBeforeMarker(), "");
    // The longest name that fits goes out whole.
    form_->edtname->setText(QString(65535 - 9, QLatin1Char('n')));
    // 7 + 65526 + 2 = 65535 bytes, exactly the limit, which is still allowed.
    form_->btnSetName->click();
    EXPECT_EQ(ReceivedBeforeMarker(), "AT+NAME" + std::string(65535 - 9, 'n') + "\r\n");
}

TEST_F(CommandTest, IbeaconRunSendsFiveCommandsPacedWithRepliesAtPumpPoints)
{
    Open();
    // Typed with dashes to show that the command carries the UUID without them.
    form_->edtuuid->setText(QStringLiteral("fda50693-a4e2-4fb1-afcf-c6eb07647825"));
    const int start = MemoLines().size();
    form_->btnSetIbeacon->click();
    // click() returns when the whole run is over, so this holds what was logged during it; the
    // reply to the final AT+RST is still to come.
    const QStringList during = LinesSince(start);
    ASSERT_TRUE(sim_.WaitForCommands(5, 5s));
    // The two further lines are that reply's OK and the empty line its line break leaves behind.
    EXPECT_TRUE(WaitUntil([&] { return LinesSince(start).size() == during.size() + 2; }));

    const auto commands = sim_.Commands();
    std::vector<std::string> texts;
    for (const auto& c : commands) texts.push_back(c.text);
    // The numbers go out in hexadecimal: the default 10001 is 0x2711 and 19641 is 0x4CB9.
    EXPECT_EQ(texts, (std::vector<std::string>{"AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825", "AT+MAJOR2711",
                                               "AT+MINOR4CB9", "AT+HOSTEN3", "AT+RST"}));
    // Commands() gives the texts without their line ends, so the raw bytes are compared as well.
    EXPECT_EQ(sim_.Received(),
              "AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825\r\nAT+MAJOR2711\r\nAT+MINOR4CB9\r\nAT+HOSTEN3\r\nAT+"
              "RST\r\n");
    // The waits are lower bounds on the gaps (a little slack for when the pty is read).
    const int waits[] = {1000, 500, 500, 1000};
    // waits[i] is the pause between command i and the next, so five commands have four. A busy
    // machine can stretch a gap, which is why no upper bound is set.
    for (int i = 0; i < 4; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(commands[i + 1].arrived -
                                                                               commands[i].arrived);
        EXPECT_GE(gap.count(), waits[i] - 10) << "before " << texts[i + 1];
    }
    // Each "OK" reply is logged at the next pump point; the reboot's after the run.
    const QStringList expected = {"设置UUID...",
                                  "OK",
                                  "",
                                  "设置MAJOR...",
                                  "设置MINOR...",
                                  "OK",
                                  "",
                                  "OK",
                                  "",
                                  "OK",
                                  "",
                                  "设置完毕,重新模块",
                                  "已重启",
                                  "OK",
                                  ""};
    // The OK for AT+MAJOR stands after 设置MINOR... because no pump point lies between those two
    // lines. The replies to MAJOR, MINOR and HOSTEN then come together ahead of the closing
    // message.
    EXPECT_EQ(LinesSince(start), expected);
}

// The window's run is the module's sequence: its bytes, at least its waits,
// and the replies logged at its pump points only.
TEST_F(CommandTest, IbeaconRunWalksTheModuleSequence)
{
    Open();
    const int start = MemoLines().size();
    form_->btnSetIbeacon->click();
    const QStringList during = LinesSince(start);
    // Built from the values the edit boxes start with when there is no config.ini; if those
    // defaults change, these arguments must follow.
    const std::vector<beacon::UnitStep> steps =
        beacon::UnitSteps("", "fda50693a4e24fb1afcfc6eb07647825", 10001, 19641);
    ASSERT_TRUE(sim_.WaitForCommands(steps.size(), 5s));
    const auto commands = sim_.Commands();
    // Commands and steps are compared index by index below, so their counts must agree first.
    ASSERT_EQ(commands.size(), steps.size());
    std::size_t lastPump = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].keyword);
        EXPECT_EQ(commands[i].text + "\r\n", steps[i].bytes);
        // Noted before the break, so that the last step counts too if it pumps.
        if (steps[i].pumpAfter) lastPump = i;
        // No command follows the last step, so there is no gap to measure.
        if (i + 1 == steps.size()) break;
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(commands[i + 1].arrived -
                                                                               commands[i].arrived);
        EXPECT_GE(gap.count(), steps[i].waitMs - 10);
    }
    // Every reply up to the last pump point came in while the run went on.
    EXPECT_EQ(static_cast<std::size_t>(during.count(QStringLiteral("OK"))), lastPump + 1);
}

// 0X and $ both mark hexadecimal input. Values are padded to four digits but not cut to them: $ff
// gives 00FF, 123456 gives 1E240 and -1 gives FFFFFFFF. The UUID loses its outer blanks and keeps
// the inner one.
TEST_F(CommandTest, IbeaconArgumentsInEitherNumberForm)
{
    Open();
    const struct {
        const char* uuid;
        const char* major;
        const char* minor;
        // Holds the three commands that depend on the input; the two fixed ones are added in the
        // comparison.
        std::string wire;
    } cases[] = {
        {" e2c5 6db5 ", "0X1234", "-1", "AT+IBUUIDe2c5 6db5\r\nAT+MAJOR1234\r\nAT+MINORFFFFFFFF\r\n"},
        {"", "123456", "$ff", "AT+IBUUID\r\nAT+MAJOR1E240\r\nAT+MINOR00FF\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        sim_.Clear();
        form_->edtuuid->setText(QString::fromUtf8(c.uuid));
        form_->edtMajor->setText(QString::fromUtf8(c.major));
        form_->edtminor->setText(QString::fromUtf8(c.minor));
        form_->btnSetIbeacon->click();
        // AT+RST is the fifth and last command, so no marker is needed to know that the run is
        // complete.
        ASSERT_TRUE(sim_.WaitForCommands(5, 5s));
        EXPECT_EQ(sim_.Received(), c.wire + "AT+HOSTEN3\r\nAT+RST\r\n");
    }
}

// Input is read step by step, so commands ahead of the bad value have already gone out. A blank
// number is reported in the log, text that is no integer in an error box. The minor is read before
// its 设置MINOR... line is logged, so that line is missing when it fails.
TEST_F(CommandTest, IbeaconStopsWhereItsInputFails)
{
    const std::string uuid = "AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825\r\n";
    const struct {
        const char* what;
        const char* major;
        const char* minor;
        std::string wire;
        QStringList log;
        QString box;
    } cases[] = {
        {"blank major", "   ", "19641", uuid, {"设置UUID...", "设置MAJOR...", "major长度不正确"}, ""},
        {"empty minor",
         "10001",
         "",
         uuid + "AT+MAJOR2711\r\n",
         {"设置UUID...", "设置MAJOR...", "minor长度不正确"},
         ""},
        {"major 12a",
         "12a",
         "19641",
         uuid,
         {"设置UUID...", "设置MAJOR..."},
         "'12a' is not a valid integer value."},
        {"minor abc",
         "10001",
         "abc",
         uuid + "AT+MAJOR2711\r\n",
         {"设置UUID...", "设置MAJOR..."},
         "'abc' is not a valid integer value."},
    };
    Open();
    // Without replies no OK lines mix into the logs compared here.
    sim_.SetSilent(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.Clear();
        form_->edtMajor->setText(QString::fromUtf8(c.major));
        form_->edtminor->setText(QString::fromUtf8(c.minor));
        const int start = MemoLines().size();
        BoxAnswerer boxes;
        form_->btnSetIbeacon->click();
        EXPECT_EQ(ReceivedBeforeMarker(), c.wire);
        QStringList log = LinesSince(start);
        // Removes exact matches only; the run's own closing line is longer and would still show up
        // if a run went on to its end.
        log.removeAll(QStringLiteral("设置完毕"));  // the marker's
        EXPECT_EQ(log, c.log);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].text, c.box);
            EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
        }
    }
}

// A lost link does not end the run: its remaining steps are still logged, but their commands are
// not sent.
TEST_F(CommandTest, HangupDuringAWaitLeavesTheRestUnsent)
{
    Open();
    const int start = MemoLines().size();
    // The run blocks this thread inside click(), so the unplugging needs another one. It waits for
    // the first command, which places the hangup in the 1000 ms pause after the UUID.
    std::thread unplug([&] {
        sim_.WaitForCommands(1, 5s);
        sim_.Unplug();
    });
    form_->btnSetIbeacon->click();
    unplug.join();
    ASSERT_EQ(sim_.Commands().size(), 1u);
    EXPECT_FALSE(form_->Comm1->Connected());
    QStringList log = LinesSince(start);
    // Whether the UUID's reply gets in before the hangup is a matter of timing, so OK and the
    // empty lines are left out of the comparison.
    log.removeAll(QStringLiteral("OK"));
    log.removeAll(QString());
    // 已重启 is absent because the reboot step logs nothing on a closed link.
    EXPECT_EQ(
        log, QStringList({"设置UUID...", "连接已断开", "设置MAJOR...", "设置MINOR...", "设置完毕,重新模块"}));
}

TEST_F(CommandTest, ClickQueuedDuringAWaitRunsAtTheNextPumpPoint)
{
    Open();
    const QPointF centre = QPointF(form_->btnreboot->rect().center());
    // Allocated with new because postEvent takes ownership and the event queue deletes the events.
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, centre, centre, Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, centre, centre, Qt::LeftButton, Qt::NoButton,
                                    Qt::NoModifier);
    // postEvent may be called from any thread; calling click() on the button from here would run
    // window code outside the GUI thread.
    std::thread clicker([&] {
        sim_.WaitForCommands(1, 5s);
        // A click that arrives while the GUI thread sleeps waits in the queue.
        QCoreApplication::postEvent(form_->btnreboot, press);
        QCoreApplication::postEvent(form_->btnreboot, release);
    });
    form_->btnSetIbeacon->click();
    clicker.join();
    // Five commands of the run and one from the extra reboot click.
    ASSERT_TRUE(sim_.WaitForCommands(6, 5s));
    std::vector<std::string> texts;
    for (const auto& c : sim_.Commands()) texts.push_back(c.text);
    // The first pump point follows the UUID's wait, so the queued reboot runs there as a whole,
    // and then the run goes on with AT+MAJOR.
    EXPECT_EQ(texts, (std::vector<std::string>{"AT+IBUUIDfda50693a4e24fb1afcfc6eb07647825", "AT+RST",
                                               "AT+MAJOR2711", "AT+MINOR4CB9", "AT+HOSTEN3", "AT+RST"}));
}

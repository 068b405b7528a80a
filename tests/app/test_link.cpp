// The serial link end to end: the real window, a real pseudo-terminal and the
// simulated module on its far side.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app_testkit.hpp"
#include "cn_rs232.hpp"
#include "serial_port.hpp"
#include "serial_worker.hpp"
#include "sim_module.hpp"

using namespace std::chrono_literals;

namespace {

using beacon::testsupport::Flood;

// Unique per process: the port's lock file is named after it.
const Text kLinkPort = "ttySIM" + std::to_string(getpid());

struct ButtonStates {
    QString caption;
    bool name, mac, ibeacon, reboot;
    bool operator==(const ButtonStates& o) const
    {
        return caption == o.caption && name == o.name && mac == o.mac && ibeacon == o.ibeacon &&
               reboot == o.reboot;
    }
};

std::ostream& operator<<(std::ostream& os, const ButtonStates& s)
{
    return os << s.caption.toStdString() << " name=" << s.name << " mac=" << s.mac << " ibeacon=" << s.ibeacon
              << " reboot=" << s.reboot;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class LinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim_.CreateAlias(dir_.Path() + kLinkPort);
        form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort(kLinkPort))));
    }
    void TearDown() override { form_.reset(); }

    ButtonStates States() const
    {
        return {form_->btnOpen->text(), form_->btnSetName->isEnabled(), form_->btnSetMac->isEnabled(),
                form_->btnSetIbeacon->isEnabled(), form_->btnreboot->isEnabled()};
    }
    void Open()
    {
        form_->btnOpen->click();
        ASSERT_TRUE(form_->Comm1->Connected());
    }
    int LogCount(const QString& line) const { return MemoLines().count(line); }
    // What the window's transcript shows.
    Text Transcript() const { return form_->ReceivedText.Contents(); }
    std::size_t TranscriptSize() const { return form_->ReceivedText.Size(); }

public:
    TempDir dir_;
    beacon::SimModule sim_;
    std::unique_ptr<TForm1> form_;
};

const QString kOpened = QStringLiteral("端口打开成功");
const QString kOpenFailed = QStringLiteral("端口打开失败");
const QString kHungUp = QStringLiteral("连接已断开");

// The transcript without the line feed that ends each chunk; fails on a chunk
// longer than the chunk limit.
std::string JoinedChunks(const Text& transcript)
{
    std::string joined;
    for (std::size_t start = 0; start < transcript.size();) {
        const std::size_t end = transcript.find('\n', start);
        EXPECT_LE(end - start, std::size_t(beacon::SerialPort::kChunkLimit));
        joined += transcript.substr(start, end - start);
        start = end + 1;
    }
    return joined;
}

}  // namespace

TEST_F(LinkTest, StartsClosedWithTheUsbPortSelected)
{
    EXPECT_EQ(States(), (ButtonStates{"打开", false, false, false, false}));
    EXPECT_EQ(form_->cbb_COM->count(), 2);
    EXPECT_EQ(form_->cbb_COM->currentText(), QString::fromStdString(kLinkPort));
    EXPECT_FALSE(form_->Comm1->Connected());
}

TEST_F(LinkTest, OpenCloseAndOpenAgainFollowTheStateTable)
{
    form_->btnOpen->click();
    EXPECT_TRUE(form_->Comm1->Connected());
    EXPECT_EQ(MemoLines().last(), kOpened);
    EXPECT_EQ(form_->StatusBar1->currentMessage(), kOpened);
    EXPECT_EQ(States(), (ButtonStates{"关闭", true, true, true, true}));

    const int lines = MemoLines().size();
    form_->btnOpen->click();  // close: nothing logged, two buttons stay on
    EXPECT_FALSE(form_->Comm1->Connected());
    EXPECT_EQ(MemoLines().size(), lines);
    EXPECT_EQ(States(), (ButtonStates{"打开", false, false, true, true}));

    form_->btnOpen->click();  // the prefix never doubles up
    EXPECT_TRUE(form_->Comm1->Connected());
    EXPECT_EQ(LogCount(kOpened), 2);
    const Text expectedName = "\\\\.\\" + kLinkPort;
    EXPECT_EQ(form_->Comm1->CommName, expectedName);
}

const QString kGone = QStringLiteral("找不到该端口的设备，可能已被拔出：请插入USB设备后刷新端口列表");
const QString kNoPermission = QStringLiteral(
    "没有使用该端口的权限：请安装本软件的安装包后重新插入USB设备，"
    "或用 sudo adduser 用户名 dialout 把当前用户加入 dialout 组后重新登录");

// Runs the whole process, every thread, as the user nobody while it lives;
// root's saved id brings it back.
class AsNobody {
public:
    AsNobody() : ok_(setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0) {}
    ~AsNobody()
    {
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) std::abort();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

TEST_F(LinkTest, FailedOpensLogAndShowNoBox)
{
    // The failure line, then what the system told, if it told anything.
    const struct {
        const char* what;
        std::function<void(LinkTest&)> arrange;
        QStringList lines;
    } cases[] = {
        {"no entry selected", [](LinkTest& t) { t.form_->cbb_COM->setCurrentIndex(-1); }, {kOpenFailed}},
        {"refresh entry selected",
         [](LinkTest& t) { t.form_->cbb_COM->setCurrentIndex(0); },
         {kOpenFailed, kGone}},
        {"device vanished",
         [](LinkTest& t) { std::remove((t.dir_.Path() + kLinkPort).c_str()); },
         {kOpenFailed, kGone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort(kLinkPort))));
        form_->btnSetIbeacon->setEnabled(true);
        form_->btnreboot->setEnabled(true);
        c.arrange(*this);
        BoxAnswerer boxes;
        const int before = MemoLines().size();
        form_->btnOpen->click();
        EXPECT_FALSE(form_->Comm1->Connected());
        EXPECT_EQ(MemoLines().mid(before), c.lines);
        // The caption and the reboot button stay as they were.
        EXPECT_EQ(States(), (ButtonStates{"打开", false, false, false, true}));
        Pump(20);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
}

TEST_F(LinkTest, RefusedDeviceSaysWhatToDo)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to open as another user";
    // Only the device node refuses, as /dev/ttyUSB0 does a user outside dialout.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    const int before = MemoLines().size();
    {
        AsNobody nobody;
        ASSERT_TRUE(nobody.ok());
        form_->btnOpen->click();
    }
    EXPECT_FALSE(form_->Comm1->Connected());
    EXPECT_EQ(MemoLines().mid(before), QStringList({kOpenFailed, kNoPermission}));
}

TEST_F(LinkTest, PortHeldElsewhereFailsNamesTheHolderAndALaterClickTriesAgain)
{
    QSerialPort other(QString::fromStdString(dir_.Path() + kLinkPort));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString holder = QString::fromLocal8Bit(comm.readAll().trimmed());
    const int before = MemoLines().size();
    form_->btnOpen->click();
    EXPECT_FALSE(form_->Comm1->Connected());
    EXPECT_EQ(MemoLines().mid(before),
              QStringList(
                  {kOpenFailed, QStringLiteral("端口正被另一个程序（%1）占用，请先关闭该程序").arg(holder)}));
    EXPECT_EQ(form_->StatusBar1->currentMessage(), MemoLines().last());
    other.close();
    form_->btnOpen->click();
    EXPECT_TRUE(form_->Comm1->Connected());
}

TEST_F(LinkTest, ReceivedChunksBecomeLogLinesAndTranscript)
{
    Open();
    sim_.Send("OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() == 5; }));
    EXPECT_EQ(Transcript(), "OK\r\n\n");
    EXPECT_EQ(form_->StatusBar1->currentMessage(), QStringLiteral("OK\r\n"));
    EXPECT_EQ(MemoLines().mid(MemoLines().size() - 2), QStringList({"OK", ""}));

    // A pause longer than the read interval splits a reply into two chunks.
    sim_.Send("O");
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() == 7; }));
    Pump(150);
    sim_.Send("K");
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() == 9; }));
    EXPECT_EQ(Transcript(), "OK\r\n\nO\nK\n");
    EXPECT_EQ(MemoLines().mid(MemoLines().size() - 2), QStringList({"O", "K"}));
}

TEST_F(LinkTest, ZeroByteEndsTheChunkText)
{
    Open();
    sim_.Send(std::string("AB\0CD", 5));
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() == 3; }));
    Pump(150);
    sim_.Send(std::string("\0XY", 3));
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() == 4; }));
    EXPECT_EQ(Transcript(), "AB\n\n");
    EXPECT_EQ(MemoLines().mid(MemoLines().size() - 2), QStringList({"AB", ""}));
}

TEST_F(LinkTest, LargeBurstArrivesWholeAndInOrder)
{
    Open();
    std::string burst;
    for (int i = 0; i < 5000; ++i) burst += static_cast<char>('a' + i % 26);
    sim_.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() >= burst.size() + 3; }));
    Pump(100);
    // Chunks of at most 2048 bytes, each followed by a line feed.
    std::string joined;
    int chunks = 0;
    const Text transcript = Transcript();
    for (std::size_t start = 0; start < transcript.size();) {
        const std::size_t end = transcript.find('\n', start);
        EXPECT_LE(end - start, 2048u);
        joined += transcript.substr(start, end - start);
        start = end + 1;
        ++chunks;
    }
    EXPECT_EQ(joined, burst);
    EXPECT_GE(chunks, 3);
}

TEST_F(LinkTest, FloodArrivesWholeInOrder)
{
    Open();
    // A pseudo-terminal makes the sender wait while reading is paused, so
    // nothing may be lost here; far more than the waiting limit holds. The
    // sender gives up only on a reader that stops for good, not on one slowed
    // by a busy machine.
    const std::size_t total = 600 * 1024;
    Flood flood(sim_, total);
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() >= total; }, 30000));
    Pump(100);
    EXPECT_FALSE(flood.Stalled());
    EXPECT_EQ(JoinedChunks(Transcript()), flood.Sent());
    // The log shows every chunk as its own line.
    const QStringList lines = MemoLines();
    const QString logged = lines.mid(lines.lastIndexOf(kOpened) + 1).join(QString());
    EXPECT_TRUE(logged == QString::fromStdString(flood.Sent()));
}

TEST_F(LinkTest, NothingIsLoggedOnceClosedDuringAFlood)
{
    const struct {
        const char* what;
        std::function<void(LinkTest&)> close;
    } cases[] = {
        {"close button", [](LinkTest& t) { t.form_->btnOpen->click(); }},
        {"hang-up", [](LinkTest& t) { t.form_->Comm1RequestHangup(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        Flood flood(sim_, 0, 1s);
        // Closed while chunks wait for the window.
        ASSERT_TRUE(WaitUntil(
            [&] { return form_->Comm1->Port().PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
        c.close(*this);
        EXPECT_FALSE(form_->Comm1->Connected());
        const Text transcript = Transcript();
        const QString log = form_->Memo1->ToPlainText();
        ServePosted();  // the worker has ended: all it posted
        EXPECT_EQ(Transcript(), transcript);
        EXPECT_EQ(form_->Memo1->ToPlainText(), log);
    }
}

TEST_F(LinkTest, WindowClosesDuringAFlood)
{
    Open();
    Flood flood(sim_, 0, 1s);
    ASSERT_TRUE(WaitUntil(
        [&] { return form_->Comm1->Port().PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
    EXPECT_TRUE(form_->close());
    form_.reset();  // destroying the window closes the port under the flood
    Pump(100);
}

TEST_F(LinkTest, StatusBarDoubleClickShowsTranscriptAsPlainText)
{
    {
        BoxAnswerer boxes;
        DoubleClick(form_->StatusBar1);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, QString());
        EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::NoIcon);
    }
    Open();
    sim_.Send("<b>OK</b>");
    ASSERT_TRUE(WaitUntil([&] { return TranscriptSize() > 0; }));
    DoubleClick(form_->Memo1);  // clearing the log keeps the transcript
    BoxAnswerer boxes;
    DoubleClick(form_->StatusBar1);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, QStringLiteral("<b>OK</b>\n"));
}

TEST_F(LinkTest, UnplugHangsUpOnceAndLeavesTheProcessIdle)
{
    Open();
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !form_->Comm1->Connected(); }));
    EXPECT_EQ(States(), (ButtonStates{"打开", false, false, false, true}));
    const double before = ProcessCpuSeconds();
    Pump(500);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.25) << "something spins after the hang-up";
    EXPECT_EQ(LogCount(kHungUp), 1);
}

TEST_F(LinkTest, HangupPostedBeforeStopIsStillDelivered)
{
    Open();
    sim_.Unplug();
    // The worker posts the request; the port is closed by program before it is served.
    ASSERT_TRUE(WaitWithoutServing([&] { return form_->Comm1->Port().PeakWaitingEvents() >= 1; }));
    form_->Comm1->StopComm();
    ASSERT_TRUE(WaitUntil([&] { return MemoLines().contains(kHungUp); }));
    EXPECT_EQ(States(), (ButtonStates{"打开", false, false, false, true}));
}

TEST_F(LinkTest, RefreshKeepsTheLinkOpen)
{
    Open();
    DoubleClick(form_->Label3);
    EXPECT_TRUE(form_->Comm1->Connected());
    EXPECT_EQ(form_->cbb_COM->count(), 2);
    EXPECT_EQ(form_->cbb_COM->currentIndex(), 1);
}

TEST_F(LinkTest, PickingTheRefreshEntryRebuildsTheList)
{
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->cbb_COM->setFocus();
    form_->cbb_COM->addItem(QStringLiteral("stale"));
    form_->cbb_COM->setCurrentIndex(1);
    // Moving onto an ordinary entry changes nothing.
    QTest::keyClick(form_->cbb_COM, Qt::Key_Down);
    EXPECT_EQ(form_->cbb_COM->count(), 3);
    EXPECT_EQ(form_->cbb_COM->currentText(), QStringLiteral("stale"));
    // Moving onto "刷新" with the arrow keys counts as picking it.
    form_->cbb_COM->setCurrentIndex(1);
    QTest::keyClick(form_->cbb_COM, Qt::Key_Up);
    EXPECT_EQ(form_->cbb_COM->count(), 2);
    EXPECT_EQ(form_->cbb_COM->currentIndex(), 1);
}

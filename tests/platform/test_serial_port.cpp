// The serial port object on its own: a real pseudo-terminal with the simulated
// module on its far side, and the test's thread as the GUI thread. Every test
// runs over both read paths: what the owner sees is the same.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "device_path.hpp"
#include "serial_port.hpp"
#include "serial_worker.hpp"
#include "sim_module.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace beacon {

void PrintTo(SerialPort::ReadPath path, std::ostream* out)
{
    *out << (path == SerialPort::ReadPath::Descriptor ? "Descriptor" : "QtEventLoop");
}

}  // namespace beacon

namespace {

using beacon::testsupport::Flood;
using beacon::testsupport::ServePosted;
using beacon::testsupport::TempDir;
using beacon::testsupport::WaitUntil;
using beacon::testsupport::WaitWithoutServing;

using ReadPath = beacon::SerialPort::ReadPath;
using Clock = std::chrono::steady_clock;

class SerialPortTest : public testing::TestWithParam<ReadPath> {
protected:
    SerialPortTest() : port_(nullptr, GetParam())
    {
        QObject::connect(&port_, &beacon::SerialPort::Received, [this](const QByteArray& chunk) {
            chunks_.push_back(chunk.toStdString());
            arrivals_.push_back(port_.ChunkArrival());
        });
        QObject::connect(&port_, &beacon::SerialPort::HungUp, [this] {
            ++hangups_;
            if (stopOnHangup_) port_.Close();
        });
    }
    static QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

public:
    // Opens the simulated module's end of the line.
    void Open()
    {
        const std::optional<beacon::OpenFailure> failure = port_.Open(Path());
        ASSERT_FALSE(failure.has_value()) << failure->message.toStdString();
    }
    QString Path() const { return QString::fromStdString(sim_.SlavePath()); }

    std::string Joined() const
    {
        std::string joined;
        for (const auto& chunk : chunks_) joined += chunk;
        return joined;
    }
    std::vector<std::size_t> Sizes() const
    {
        std::vector<std::size_t> sizes;
        for (const auto& chunk : chunks_) sizes.push_back(chunk.size());
        return sizes;
    }

public:
    beacon::SimModule sim_;
    beacon::SerialPort port_;
    std::vector<std::string> chunks_;
    std::vector<Clock::time_point> arrivals_;  // ChunkArrival() of each
    int hangups_ = 0;
    bool stopOnHangup_ = false;
};

TEST_P(SerialPortTest, ChunksEndAtTheLimit)
{
    Open();
    // Sent at once, so no silence falls inside it: only the limit cuts it.
    std::string burst;
    for (int i = 0; i < 5000; ++i) burst += static_cast<char>(i % 251);  // zero bytes too
    ASSERT_TRUE(sim_.Send(burst));
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() == burst.size(); }));
    EXPECT_EQ(Joined(), burst);
    EXPECT_EQ(Sizes(), (std::vector<std::size_t>{2048, 2048, 904}));
}

TEST_P(SerialPortTest, ChunksEndAfterSilence)
{
    Open();
    // A byte alone is delivered once the line has been silent long enough.
    ASSERT_TRUE(sim_.Send("O"));
    ASSERT_TRUE(WaitUntil([&] { return chunks_.size() == 1; }));
    ASSERT_TRUE(sim_.Send("K\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return chunks_.size() == 2; }));
    // Bytes that follow each other closely share a chunk.
    ASSERT_TRUE(sim_.Send("AB"));
    ASSERT_TRUE(sim_.Send("CD"));
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() == 8; }));
    EXPECT_EQ(chunks_, (std::vector<std::string>{"O", "K\r\n", "ABCD"}));
}

// A chunk goes on for as long as each byte follows the last within the read
// interval, and ChunkArrival says when its first byte was read.
TEST_P(SerialPortTest, ChunkLastsWhileBytesKeepComingAndKnowsItsFirstByte)
{
    Open();
    const std::string trickle = "ABCDEFGHIJKL";
    std::vector<Clock::time_point> sent;
    // Twelve bytes 15 ms apart: 165 ms, far more than the interval. Sent
    // again should the machine have held the sender back near the interval.
    for (int attempt = 0; attempt < 3; ++attempt) {
        chunks_.clear();
        arrivals_.clear();
        sent.clear();
        Clock::duration largestGap{};
        for (char byte : trickle) {
            if (!sent.empty()) std::this_thread::sleep_until(sent.back() + 15ms);
            sent.push_back(Clock::now());
            ASSERT_TRUE(sim_.Send(std::string(1, byte)));
            if (sent.size() > 1) largestGap = std::max(largestGap, sent.back() - sent[sent.size() - 2]);
        }
        ASSERT_TRUE(WaitUntil([&] { return Joined().size() == trickle.size(); }));
        if (largestGap < 35ms) break;
    }
    EXPECT_EQ(chunks_, std::vector<std::string>{trickle});
    ASSERT_EQ(arrivals_.size(), 1u);
    EXPECT_GE(arrivals_[0], sent.front());
    EXPECT_LT(arrivals_[0], sent.back());
}

TEST_P(SerialPortTest, UnplugSignalsOneHangupAndThePortStaysOpenUntilClose)
{
    Open();
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return hangups_ == 1; }));
    EXPECT_TRUE(port_.IsOpen());
    // Qt reports the vanished device again and again. Close ends the worker;
    // every hang-up it posted before is still handed on, and none after.
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    ServePosted();
    EXPECT_EQ(hangups_, 1);
}

TEST_P(SerialPortTest, HandlerThatStopsTheLinkGetsOneHangup)
{
    stopOnHangup_ = true;
    Open();
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return hangups_ == 1; }));
    EXPECT_FALSE(port_.IsOpen());
    ServePosted();  // the worker has ended: all it posted
    EXPECT_EQ(hangups_, 1);
}

TEST_P(SerialPortTest, NoHangupAfterClose)
{
    Open();
    port_.Close();
    sim_.Unplug();
    ServePosted();  // no worker is left to post anything
    EXPECT_EQ(hangups_, 0);
    port_.Close();  // on a closed port: nothing
    EXPECT_FALSE(port_.IsOpen());
}

TEST_P(SerialPortTest, WritesLeaveUnchangedAndInOrder)
{
    Open();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = "AT+NAME" + std::to_string(i) + std::string(i % 7, '\0') + "\r\n";
        QByteArray buffer = Bytes(piece);
        ASSERT_TRUE(port_.Write(buffer));
        buffer[0] = 'X';  // the object keeps a copy
        expected += piece;
    }
    ASSERT_TRUE(sim_.WaitForBytes(expected.size(), 10s));
    EXPECT_EQ(sim_.Received(), expected);
}

TEST_P(SerialPortTest, WriteQueuesOnlyOnAnOpenPortAndWholeWrites)
{
    EXPECT_FALSE(port_.Write("AT\r\n"));  // closed
    Open();
    EXPECT_FALSE(port_.Write(QByteArray()));
    // One byte more than a 16-bit count holds is refused whole; the longest write goes.
    EXPECT_FALSE(port_.Write(QByteArray(beacon::SerialPort::kMaxWrite + 1, 'n')));
    EXPECT_TRUE(port_.Write("AT\r\n"));
    const QByteArray longest(beacon::SerialPort::kMaxWrite, 'n');
    EXPECT_TRUE(port_.Write(longest));
    ASSERT_TRUE(sim_.WaitForBytes(4 + longest.size(), 10s));
    port_.Close();
    EXPECT_FALSE(port_.Write("AT+RESET\r\n"));  // closed again
    EXPECT_EQ(sim_.Received(), "AT\r\n" + longest.toStdString());
}

// Close does not wait for the writer: writes still queued when it is called
// are dropped with the port. What did leave is the start of the queue,
// unchanged, and a later Open sends none of the rest.
TEST_P(SerialPortTest, CloseDropsWritesStillQueued)
{
    Open();
    std::string queued;
    for (int i = 0; i < 8; ++i) {
        const std::string piece(1000, static_cast<char>('a' + i));
        ASSERT_TRUE(port_.Write(Bytes(piece)));
        queued += piece;
    }
    port_.Close();
    Open();
    ASSERT_TRUE(port_.Write("AT\r\n"));
    ASSERT_TRUE(sim_.WaitUntil(
        [](const std::string& received) { return received.find("AT\r\n") != std::string::npos; }, 5s));
    const std::string received = sim_.Received();
    const std::string old = received.substr(0, received.size() - 4);
    EXPECT_EQ(old, queued.substr(0, old.size()));
    EXPECT_EQ(received.substr(old.size()), "AT\r\n");
}

TEST_P(SerialPortTest, FailedOpenSaysWhyAndLeavesItClosed)
{
    QSerialPort holder;
    const TempDir notSerial;
    using Reason = beacon::OpenFailure::Reason;
    const struct {
        const char* what;
        std::function<QString(SerialPortTest&)> arrange;  // gives the path to open
        Reason reason;
    } cases[] = {
        {"no port name", [](SerialPortTest&) { return QString(); }, Reason::Unknown},
        {"only the device prefix",
         [](SerialPortTest&) { return beacon::PortDevicePath(QString::fromLatin1(beacon::kDevicePrefix)); },
         Reason::Unknown},
        // A name of this process's own: opening takes a lock file named after
        // the device, which a test beside this one would otherwise hold.
        {"no such device",
         [](SerialPortTest&) {
             return QStringLiteral("/dev/ttyNOSUCH%1").arg(QCoreApplication::applicationPid());
         },
         Reason::Gone},
        // /dev/null under a name of this process's own, for the same reason.
        {"no serial device",
         [&notSerial](SerialPortTest&) {
             const std::string link =
                 notSerial / ("null" + std::to_string(QCoreApplication::applicationPid()));
             EXPECT_EQ(::symlink("/dev/null", link.c_str()), 0);
             return QString::fromStdString(link);
         },
         Reason::Unknown},
        {"held by another program",
         [&holder](SerialPortTest& t) {
             holder.setPortName(t.Path());
             EXPECT_TRUE(holder.open(QIODevice::ReadWrite));
             return t.Path();
         },
         Reason::Busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.arrange(*this);
        const std::optional<beacon::OpenFailure> failure = port_.Open(path);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_FALSE(failure->message.isEmpty());
        if (!path.isEmpty()) {
            EXPECT_TRUE(failure->message.contains(path)) << failure->message.toStdString();
        }
        EXPECT_FALSE(port_.IsOpen());
        EXPECT_FALSE(port_.Write("AT\r\n"));
        holder.close();
        // The failure leaves nothing behind: the next open works.
        Open();
        EXPECT_TRUE(port_.IsOpen());
        port_.Close();
    }
}

TEST_P(SerialPortTest, OpenWhileOpenFailsAndKeepsTheLink)
{
    Open();
    EXPECT_TRUE(port_.Open(Path()).has_value());
    EXPECT_TRUE(port_.IsOpen());
    ASSERT_TRUE(port_.Write("AT\r\n"));
    EXPECT_TRUE(sim_.WaitForBytes(4, 5s));
}

TEST_P(SerialPortTest, FloodWaitsBoundedAndArrivesWholeInOrder)
{
    Open();
    const std::size_t total = 600 * 1024;
    Flood flood(sim_, total);
    // Nobody takes the chunks until the limit waits: the reader stops there.
    // Handing them on afterwards takes a batch per pause, far slower than the
    // flood comes, so a reader that went on would pass the limit by far.
    ASSERT_TRUE(
        WaitWithoutServing([&] { return port_.PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() >= total; }, 60000));
    EXPECT_EQ(Joined(), flood.Sent());
    for (const auto& chunk : chunks_) EXPECT_LE(chunk.size(), std::size_t(beacon::SerialPort::kChunkLimit));
    // The worker stops at the limit; a gap flush and a hang-up may follow it.
    EXPECT_GE(port_.PeakWaitingEvents(), beacon::LinkChannel::kResumeAt);
    EXPECT_LE(port_.PeakWaitingEvents(), beacon::LinkChannel::kWaitLimit + 2);
}

// A device that goes away while reading is paused is seen once reading goes
// on: the chunks read before it, then one hang-up, and nothing spins.
TEST_P(SerialPortTest, UnplugDuringAPauseHangsUpOnceAfterTheChunksRead)
{
    Open();
    Flood flood(sim_, 0, 1s);
    ASSERT_TRUE(
        WaitWithoutServing([&] { return port_.PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return hangups_ == 1; }));
    const std::string sent = flood.Sent();
    EXPECT_EQ(Joined(), sent.substr(0, Joined().size()));
    EXPECT_GE(chunks_.size(), beacon::LinkChannel::kWaitLimit);
    ServePosted();
    EXPECT_EQ(hangups_, 1);
}

TEST_P(SerialPortTest, NothingIsDeliveredAfterClose)
{
    Open();
    Flood flood(sim_, 0, 1s);  // once closed, nothing takes its pieces: it stops after 1 s
    // Closed while chunks wait to be delivered.
    ASSERT_TRUE(WaitUntil([&] { return port_.PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
    port_.Close();
    const std::size_t delivered = chunks_.size();
    ServePosted();  // the worker has ended: all it posted
    EXPECT_EQ(chunks_.size(), delivered);
    EXPECT_EQ(hangups_, 0);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, SerialPortTest,
                         testing::Values(ReadPath::Descriptor, ReadPath::QtEventLoop),
                         [](const testing::TestParamInfo<ReadPath>& info) {
                             return std::string(info.param == ReadPath::Descriptor ? "Descriptor"
                                                                                   : "QtEventLoop");
                         });

}  // namespace

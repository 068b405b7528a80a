// The serial port object on its own: a real pseudo-terminal with the simulated
// module on its far side, and the test's thread as the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors.hpp"
#include "serial_port.hpp"
#include "serial_worker.hpp"
#include "sim_module.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

using beacon::testsupport::Flood;
using beacon::testsupport::Pump;
using beacon::testsupport::WaitUntil;

class SerialPortTest : public testing::Test {
protected:
    SerialPortTest()
    {
        port_.DeviceDirectory.clear();
        port_.CommName = sim_.SlavePath();
        port_.OnReceiveData = [this](QObject* sender, const char* buffer, std::uint16_t length) {
            EXPECT_EQ(sender, &port_);
            chunks_.emplace_back(buffer, length);
        };
        port_.OnRequestHangup = [this](QObject* sender) {
            EXPECT_EQ(sender, &port_);
            ++hangups_;
            if (stopOnHangup_) port_.StopComm();
        };
    }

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
    int hangups_ = 0;
    bool stopOnHangup_ = false;
};

TEST_F(SerialPortTest, ChunksEndAtTheLimit)
{
    port_.StartComm();
    // Sent at once, so no silence falls inside it: only the limit cuts it.
    std::string burst;
    for (int i = 0; i < 5000; ++i) burst += static_cast<char>(i % 251);  // zero bytes too
    ASSERT_TRUE(sim_.Send(burst));
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() == burst.size(); }));
    EXPECT_EQ(Joined(), burst);
    EXPECT_EQ(Sizes(), (std::vector<std::size_t>{2048, 2048, 904}));
}

TEST_F(SerialPortTest, ChunksEndAfterSilence)
{
    port_.StartComm();
    // A byte alone is delivered once the line has been silent long enough.
    ASSERT_TRUE(sim_.Send("O"));
    ASSERT_TRUE(WaitUntil([&] { return chunks_.size() == 1; }));
    ASSERT_TRUE(sim_.Send("K\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return chunks_.size() == 2; }));
    // Bytes that follow each other closely share a chunk.
    ASSERT_TRUE(sim_.Send("AB"));
    ASSERT_TRUE(sim_.Send("CD"));
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() == 8; }));
    Pump(150);
    EXPECT_EQ(chunks_, (std::vector<std::string>{"O", "K\r\n", "ABCD"}));
}

TEST_F(SerialPortTest, UnplugRequestsOneHangupAndTheObjectStaysConnectedUntilStopComm)
{
    port_.StartComm();
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return hangups_ == 1; }));
    Pump(300);  // Qt reports the vanished device again and again
    EXPECT_EQ(hangups_, 1);
    EXPECT_TRUE(port_.Connected());
    port_.StopComm();
    EXPECT_FALSE(port_.Connected());
    Pump(100);
    EXPECT_EQ(hangups_, 1);
}

TEST_F(SerialPortTest, HandlerThatStopsTheLinkGetsOneHangup)
{
    stopOnHangup_ = true;
    port_.StartComm();
    sim_.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return hangups_ == 1; }));
    EXPECT_FALSE(port_.Connected());
    Pump(300);
    EXPECT_EQ(hangups_, 1);
}

TEST_F(SerialPortTest, NoHangupAfterStopComm)
{
    port_.StartComm();
    port_.StopComm();
    sim_.Unplug();
    Pump(300);
    EXPECT_EQ(hangups_, 0);
    port_.StopComm();  // on a closed port: nothing
    EXPECT_FALSE(port_.Connected());
}

TEST_F(SerialPortTest, WritesLeaveUnchangedAndInOrder)
{
    port_.StartComm();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string piece = "AT+NAME" + std::to_string(i) + std::string(i % 7, '\0') + "\r\n";
        char buffer[64];
        piece.copy(buffer, piece.size());
        ASSERT_TRUE(port_.WriteCommData(buffer, static_cast<std::uint16_t>(piece.size())));
        buffer[0] = 'X';  // the object keeps a copy
        expected += piece;
    }
    ASSERT_TRUE(sim_.WaitForBytes(expected.size(), 10s));
    EXPECT_EQ(sim_.Received(), expected);
}

TEST_F(SerialPortTest, WriteCommDataQueuesOnlyOnAnOpenPortAndNonEmptyData)
{
    EXPECT_FALSE(port_.WriteCommData("AT\r\n", 4));  // closed
    port_.StartComm();
    EXPECT_FALSE(port_.WriteCommData("AT\r\n", 0));
    EXPECT_TRUE(port_.WriteCommData("AT\r\n", 4));
    ASSERT_TRUE(sim_.WaitForBytes(4, 5s));
    port_.StopComm();
    EXPECT_FALSE(port_.WriteCommData("AT+RESET\r\n", 10));  // closed again
    Pump(100);
    EXPECT_EQ(sim_.Received(), "AT\r\n");
}

// StopComm does not wait for the writer: writes still queued when it is
// called are dropped with the port. What did leave is the start of the queue,
// unchanged, and a later StartComm sends none of the rest.
TEST_F(SerialPortTest, StopCommDropsWritesStillQueued)
{
    port_.StartComm();
    std::string queued;
    for (int i = 0; i < 8; ++i) {
        const std::string piece(1000, static_cast<char>('a' + i));
        ASSERT_TRUE(port_.WriteCommData(piece.data(), static_cast<std::uint16_t>(piece.size())));
        queued += piece;
    }
    port_.StopComm();
    port_.StartComm();
    ASSERT_TRUE(port_.WriteCommData("AT\r\n", 4));
    ASSERT_TRUE(sim_.WaitUntil(
        [](const std::string& received) { return received.find("AT\r\n") != std::string::npos; }, 5s));
    const std::string received = sim_.Received();
    const std::string old = received.substr(0, received.size() - 4);
    EXPECT_EQ(old, queued.substr(0, old.size()));
    EXPECT_EQ(received.substr(old.size()), "AT\r\n");
}

TEST_F(SerialPortTest, FailedStartRaisesAndLeavesItClosed)
{
    QSerialPort holder;
    const struct {
        const char* what;
        std::function<void(SerialPortTest&)> arrange;
    } cases[] = {
        {"no port name", [](SerialPortTest& t) { t.port_.CommName.clear(); }},
        {"only the device prefix",
         [](SerialPortTest& t) { t.port_.CommName = beacon::SerialPort::kDevicePrefix; }},
        {"no such device", [](SerialPortTest& t) { t.port_.CommName = "/dev/ttyNOSUCH"; }},
        {"no serial device", [](SerialPortTest& t) { t.port_.CommName = "/dev/null"; }},
        {"held by another program",
         [&holder](SerialPortTest& t) {
             holder.setPortName(QString::fromStdString(t.sim_.SlavePath()));
             ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port_.CommName = sim_.SlavePath();
        c.arrange(*this);
        EXPECT_THROW(port_.StartComm(), ERS232Error);
        EXPECT_FALSE(port_.Connected());
        EXPECT_FALSE(port_.WriteCommData("AT\r\n", 4));
        holder.close();
        // The failure leaves nothing behind: the next start works.
        port_.CommName = sim_.SlavePath();
        port_.StartComm();
        EXPECT_TRUE(port_.Connected());
        port_.StopComm();
    }
}

TEST_F(SerialPortTest, StartWhileOpenRaisesAndKeepsTheLink)
{
    port_.StartComm();
    EXPECT_THROW(port_.StartComm(), ERS232Error);
    EXPECT_TRUE(port_.Connected());
    ASSERT_TRUE(port_.WriteCommData("AT\r\n", 4));
    EXPECT_TRUE(sim_.WaitForBytes(4, 5s));
}

TEST_F(SerialPortTest, FloodWaitsBoundedAndArrivesWholeInOrder)
{
    port_.StartComm();
    const std::size_t total = 600 * 1024;
    Flood flood(sim_, total);
    // Nobody takes the chunks for a while: the reader stops at the limit.
    for (int i = 0; i < 1000 && port_.PeakWaitingEvents() < beacon::LinkChannel::kWaitLimit; ++i)
        QThread::msleep(10);
    QThread::msleep(300);
    EXPECT_LE(port_.PeakWaitingEvents(), beacon::LinkChannel::kWaitLimit + 2);
    ASSERT_TRUE(WaitUntil([&] { return Joined().size() >= total; }, 60000));
    Pump(100);
    EXPECT_EQ(Joined(), flood.Sent());
    for (const auto& chunk : chunks_) EXPECT_LE(chunk.size(), std::size_t(beacon::SerialPort::kChunkLimit));
    // The worker stops at the limit; a gap flush and a hang-up may follow it.
    EXPECT_GE(port_.PeakWaitingEvents(), beacon::LinkChannel::kResumeAt);
    EXPECT_LE(port_.PeakWaitingEvents(), beacon::LinkChannel::kWaitLimit + 2);
}

TEST_F(SerialPortTest, NothingIsDeliveredAfterStopComm)
{
    port_.StartComm();
    Flood flood(sim_, 0);
    // Closed while chunks wait to be delivered.
    ASSERT_TRUE(WaitUntil([&] { return port_.PeakWaitingEvents() >= beacon::LinkChannel::kWaitLimit; }));
    port_.StopComm();
    const std::size_t delivered = chunks_.size();
    Pump(300);
    EXPECT_EQ(chunks_.size(), delivered);
    EXPECT_EQ(hangups_, 0);
}

}  // namespace

// The TCP connection against listeners on the loopback addresses: numeric
// hosts of both families and a name, refused and unanswered connections,
// reads at their deadline, and sends larger than the system's buffers. The
// same suite runs on Linux (test_platform) and, built with MinGW-w64, under
// Wine (test_windows); the listeners are made with each system's own calls.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tcp_connection.hpp"

namespace {

using beacon::TcpConnection;
using namespace std::chrono_literals;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kCloseOnExec = 0;  // no such flag on Windows
constexpr int kShutWrite = SD_SEND;
void CloseSocket(Socket socket)
{
    ::closesocket(socket);
}
Socket Accept(Socket listening)
{
    return ::accept(listening, nullptr, nullptr);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kCloseOnExec = SOCK_CLOEXEC;
constexpr int kShutWrite = SHUT_WR;
void CloseSocket(Socket socket)
{
    ::close(socket);
}
Socket Accept(Socket listening)
{
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// A listening socket on the loopback address of family, on a free port.
// backlog 0 lets one connection wait to be accepted; the system leaves any
// further one unanswered.
class Listener {
public:
    explicit Listener(int family, int backlog = 4)
    {
#ifdef _WIN32
        // Started once for the listeners, as TcpConnection does for itself.
        static const bool started = [] {
            WSADATA data;
            return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started) return;
#endif
        socket_ = ::socket(family, SOCK_STREAM | kCloseOnExec, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        }
        if (socket_ == kNoSocket || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, backlog) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length)) {
            return;
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~Listener()
    {
        if (peer_ != kNoSocket) CloseSocket(peer_);
        if (socket_ != kNoSocket) CloseSocket(socket_);
    }
    std::uint16_t Port() const
    {
        return port_;
    }
    // The accepted end of the connection (the client connected already).
    Socket Peer()
    {
        if (peer_ == kNoSocket) peer_ = Accept(socket_);
        return peer_;
    }

private:
    Socket socket_ = kNoSocket;
    Socket peer_ = kNoSocket;
    std::uint16_t port_ = 0;
};

// size bytes from a blocking socket, fewer when it closes or fails first.
std::string ReadExactly(Socket socket, std::size_t size)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        const std::size_t want = size - bytes.size() < sizeof buffer ? size - bytes.size() : sizeof buffer;
        const int got = static_cast<int>(::recv(socket, buffer, static_cast<int>(want), 0));
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// More than the send and receive buffers of both ends hold together, so
// that Send has to wait for room.
std::string LargeBuffer()
{
    std::string bytes(16 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

struct FamilyCase {
    const char* name;
    const char* host;
    int family;
};

// Named by its host in test names.
void PrintTo(const FamilyCase& c, std::ostream* out)
{
    *out << c.host;
}

class TcpConnectionFamily : public testing::TestWithParam<FamilyCase> {};

TEST_P(TcpConnectionFamily, ExchangesBytesAndSeesTheClose)
{
    Listener listener(GetParam().family);
    if (listener.Port() == 0) GTEST_SKIP() << "no loopback address of this family here";
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(GetParam().host, listener.Port(), 5000ms));
    ASSERT_NE(listener.Peer(), kNoSocket);

    ASSERT_TRUE(connection.Send("ping", 4, TcpConnection::Clock::now() + 5s));
    EXPECT_EQ(ReadExactly(listener.Peer(), 4), "ping");

    ASSERT_EQ(::send(listener.Peer(), "pong", 4, 0), 4);
    ::shutdown(listener.Peer(), kShutWrite);
    std::string received;
    char buffer[2];
    std::size_t size = 0;
    TcpConnection::Received outcome;
    while ((outcome = connection.Receive(buffer, sizeof buffer, TcpConnection::Clock::now() + 5s, size)) ==
           TcpConnection::Received::Data) {
        received.append(buffer, size);
    }
    EXPECT_EQ(received, "pong");
    EXPECT_EQ(outcome, TcpConnection::Received::Closed);
}

// "localhost" goes through the resolver on its thread; where it names ::1
// first, the refusal there moves the connection on to 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Loopback, TcpConnectionFamily,
                         testing::Values(FamilyCase{"IPv4", "127.0.0.1", AF_INET},
                                         FamilyCase{"IPv6", "::1", AF_INET6},
                                         FamilyCase{"Name", "localhost", AF_INET}),
                         [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

TEST(TcpConnection, ConnectFailsWithinItsPhaseLimit)
{
    std::uint16_t closedPort = 0;
    {
        Listener closed(AF_INET);  // a port that was free a moment ago
        closedPort = closed.Port();
    }
    // The first connection fills the queue of a listener that never
    // accepts; the system drops the second's request without an answer.
    Listener full(AF_INET, 0);
    TcpConnection queued;
    ASSERT_TRUE(queued.Connect("127.0.0.1", full.Port(), 5000ms));

    // A refusal ends the attempt at once, not at the limit; an unanswered
    // connection is given up at the limit, not earlier and not at the
    // system's own timeout of minutes.
    const struct {
        const char* what;
        std::uint16_t port;
        std::chrono::milliseconds limit;
        std::chrono::milliseconds earliest;
        std::chrono::milliseconds latest;
    } cases[] = {{"refused", closedPort, 20000ms, 0ms, 5000ms},
                 {"unanswered", full.Port(), 300ms, 300ms, 2300ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TcpConnection connection;
        const auto start = TcpConnection::Clock::now();
        EXPECT_FALSE(connection.Connect("127.0.0.1", c.port, c.limit));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(TcpConnection::Clock::now() - start);
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_GE(took.count(), c.earliest.count());
        EXPECT_LT(took.count(), c.latest.count());
    }
}

TEST(TcpConnection, ReceiveWaitsUntilItsDeadlineAndTakesNothingAfterIt)
{
    Listener listener(AF_INET);
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", listener.Port(), 5000ms));
    char buffer[4];
    std::size_t size = 0;
    EXPECT_EQ(connection.Receive(buffer, sizeof buffer, TcpConnection::Clock::now() + 50ms, size),
              TcpConnection::Received::TimedOut);

    // Bytes that are waiting are not taken once the deadline has passed.
    ASSERT_EQ(::send(listener.Peer(), "late", 4, 0), 4);
    EXPECT_EQ(connection.Receive(buffer, sizeof buffer, TcpConnection::Clock::now() - 1ms, size),
              TcpConnection::Received::TimedOut);
    EXPECT_EQ(connection.Receive(buffer, sizeof buffer, TcpConnection::Clock::now() + 5s, size),
              TcpConnection::Received::Data);
    EXPECT_EQ(std::string(buffer, size), "late");
}

TEST(TcpConnection, SendWaitsForRoomAndDeliversALargeBufferWhole)
{
    Listener listener(AF_INET);
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", listener.Port(), 5000ms));
    ASSERT_NE(listener.Peer(), kNoSocket);
    const std::string sent = LargeBuffer();
    std::string received;
    std::thread reader([&] { received = ReadExactly(listener.Peer(), sent.size()); });
    EXPECT_TRUE(connection.Send(sent.data(), sent.size(), TcpConnection::Clock::now() + 60s));
    connection.Close();  // ends the reader should anything be missing
    reader.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(TcpConnection, SendGivesUpAtItsDeadlineWhenNothingIsRead)
{
    Listener listener(AF_INET);
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", listener.Port(), 5000ms));
    const std::string sent = LargeBuffer();
    EXPECT_FALSE(connection.Send(sent.data(), sent.size(), TcpConnection::Clock::now() + 200ms));
}

}  // namespace

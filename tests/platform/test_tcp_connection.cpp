// The TCP connection against listeners on the loopback addresses: numeric
// hosts of both families, a refused connection, and reads at their deadline.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tcp_connection.hpp"

namespace {

using beacon::TcpConnection;
using namespace std::chrono_literals;

// A listening socket on the loopback address of family, on a free port.
class Listener {
public:
    explicit Listener(int family)
    {
        socket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length)) {
            return;
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~Listener()
    {
        if (peer_ >= 0) ::close(peer_);
        if (socket_ >= 0) ::close(socket_);
    }
    std::uint16_t Port() const { return port_; }
    // The accepted end of the connection (the client connected already).
    int Peer()
    {
        if (peer_ < 0) peer_ = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_;
    }

private:
    int socket_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

struct FamilyCase {
    const char* host;
    int family;
};

class TcpConnectionFamily : public testing::TestWithParam<FamilyCase> {};

TEST_P(TcpConnectionFamily, ExchangesBytesAndSeesTheClose)
{
    Listener listener(GetParam().family);
    if (listener.Port() == 0) GTEST_SKIP() << "no loopback address of this family here";
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(GetParam().host, listener.Port(), 5000ms));
    ASSERT_GE(listener.Peer(), 0);

    ASSERT_TRUE(connection.Send("ping", 4, TcpConnection::Clock::now() + 5s));
    char got[8] = {};
    ASSERT_EQ(::recv(listener.Peer(), got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");

    ASSERT_EQ(::send(listener.Peer(), "pong", 4, 0), 4);
    ::shutdown(listener.Peer(), SHUT_WR);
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

INSTANTIATE_TEST_SUITE_P(Loopback, TcpConnectionFamily,
                         testing::Values(FamilyCase{"127.0.0.1", AF_INET}, FamilyCase{"::1", AF_INET6}),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                             return info.param.family == AF_INET6 ? "IPv6" : "IPv4";
                         });

TEST(TcpConnection, RefusedConnectionFails)
{
    std::uint16_t port = 0;
    {
        Listener closed(AF_INET);  // a port that was free a moment ago
        port = closed.Port();
    }
    TcpConnection connection;
    EXPECT_FALSE(connection.Connect("127.0.0.1", port, 5000ms));
    EXPECT_FALSE(connection.IsOpen());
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

}  // namespace

#ifdef _WIN32

// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <type_traits>
#include <vector>

#include "tcp_connection.hpp"
#include "tcp_lookup.hpp"

namespace beacon {

namespace {

using Clock = TcpConnection::Clock;
using Deadline = TcpConnection::Deadline;

// The header keeps the socket as a plain integer of SOCKET's size.
static_assert(std::is_same<SOCKET, std::uintptr_t>::value && INVALID_SOCKET == ~std::uintptr_t{0},
              "TcpConnection's socket type must be Winsock's SOCKET");

// Winsock is started once for the process and never cleaned up: a lookup
// left running on its thread may outlast every connection.
bool WinsockStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The longest single wait; a later deadline is waited for in rounds.
constexpr std::chrono::seconds kLongestWait{3600};

enum class Wait { Ready, TimedOut, Failed };
enum class Until { Readable, Writable, Connected };

// Waits until socket is readable, writable or connected, or deadline has
// passed. Winsock reports a failed connection in the except set alone, never
// as writable, so a connection that fails is Failed here. select, not
// WSAPoll: WSAPoll on older Windows 10 never reports a failed connection.
Wait WaitFor(SOCKET socket, Until until, Deadline deadline)
{
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Wait::TimedOut;
        // Rounded up, so that a wait never ends before the deadline.
        const long long us = std::chrono::ceil<std::chrono::microseconds>(
                                 left < kLongestWait ? left : Clock::duration(kLongestWait))
                                 .count();
        timeval timeout{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(socket, &ready);
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(socket, &failed);
        const bool reading = until == Until::Readable;
        const bool connecting = until == Until::Connected;
        const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready,
                                   connecting ? &failed : nullptr, &timeout);
        if (count == SOCKET_ERROR) return Wait::Failed;
        if (connecting && FD_ISSET(socket, &failed)) return Wait::Failed;
        if (count > 0) return Wait::Ready;
    }
}

// A connected socket for address by deadline, or INVALID_SOCKET. Not
// inherited by programs the process starts, like the POSIX side's
// SOCK_CLOEXEC.
SOCKET ConnectTo(const SocketAddress& address, Deadline deadline)
{
    const SOCKET socket = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return INVALID_SOCKET;
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
            return socket;
        if (::WSAGetLastError() == WSAEWOULDBLOCK &&
            WaitFor(socket, Until::Connected, deadline) == Wait::Ready) {
            int error = 0;
            int length = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
                error == 0)
                return socket;
        }
    }
    ::closesocket(socket);
    return INVALID_SOCKET;
}

// Winsock takes lengths as int.
int Chunk(std::size_t size)
{
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

TcpConnection::~TcpConnection()
{
    Close();
}

bool TcpConnection::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds phaseLimit)
{
    Close();
    if (!WinsockStarted()) return false;
    const std::vector<SocketAddress> addresses = LookUpTcp(host, port, phaseLimit);
    const Deadline deadline = Clock::now() + phaseLimit;
    for (const SocketAddress& address : addresses) {
        socket_ = ConnectTo(address, deadline);
        if (socket_ != kNoSocket) return true;
        if (Clock::now() >= deadline) break;
    }
    return false;
}

bool TcpConnection::Send(const char* data, std::size_t size, Deadline deadline)
{
    if (socket_ == kNoSocket) return false;
    while (size > 0) {
        const int sent = ::send(socket_, data, Chunk(size), 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (WaitFor(socket_, Until::Writable, deadline) != Wait::Ready) return false;
        } else {
            return false;
        }
    }
    return true;
}

TcpConnection::Received TcpConnection::Receive(char* buffer, std::size_t capacity, Deadline deadline,
                                               std::size_t& size)
{
    size = 0;
    if (socket_ == kNoSocket) return Received::Failed;
    for (;;) {
        if (Clock::now() >= deadline) return Received::TimedOut;
        const int got = ::recv(socket_, buffer, Chunk(capacity), 0);
        if (got > 0) {
            size = static_cast<std::size_t>(got);
            return Received::Data;
        }
        if (got == 0) return Received::Closed;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return Received::Failed;
        switch (WaitFor(socket_, Until::Readable, deadline)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return Received::TimedOut;
            case Wait::Failed:
                return Received::Failed;
        }
    }
}

void TcpConnection::Close()
{
    if (socket_ == kNoSocket) return;
    ::closesocket(socket_);
    socket_ = kNoSocket;
}

}  // namespace beacon

#endif  // _WIN32

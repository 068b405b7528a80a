#ifdef _WIN32

// tcp_socket.hpp brings winsock2.h before anything brings windows.h, which
// would bring the old winsock.h.
#include "tcp_socket.hpp"

#include <climits>
#include <type_traits>

namespace beacon::tcp {

// The header keeps the socket as a plain integer of SOCKET's size.
static_assert(std::is_same<SOCKET, Socket>::value && INVALID_SOCKET == kNoSocket,
              "TcpConnection's socket type must be Winsock's SOCKET");

namespace {

// The longest single wait; a later deadline is waited for in rounds.
constexpr std::chrono::seconds kLongestWait{3600};

// Winsock takes lengths as int.
int Chunk(std::size_t size)
{
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

bool StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

Socket ConnectTo(const SocketAddress& address, Deadline deadline)
{
    const SOCKET socket = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return kNoSocket;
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
    return kNoSocket;
}

Transfer SendSome(Socket socket, const char* data, std::size_t size, std::size_t& sent)
{
    const int put = ::send(socket, data, Chunk(size), 0);
    if (put > 0) {
        sent = static_cast<std::size_t>(put);
        return Transfer::Done;
    }
    return put == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK ? Transfer::WouldBlock
                                                                        : Transfer::Failed;
}

Transfer ReceiveSome(Socket socket, char* buffer, std::size_t capacity, std::size_t& got)
{
    const int taken = ::recv(socket, buffer, Chunk(capacity), 0);
    if (taken > 0) {
        got = static_cast<std::size_t>(taken);
        return Transfer::Done;
    }
    if (taken == 0) return Transfer::Closed;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? Transfer::WouldBlock : Transfer::Failed;
}

// Winsock reports a failed connection in the except set alone, never as
// writable, so a connection that fails is Failed here. select, not WSAPoll:
// WSAPoll on older Windows 10 never reports a failed connection.
Wait WaitFor(Socket socket, Until until, Deadline deadline)
{
    const bool reading = until == Until::Readable;
    const bool connecting = until == Until::Connected;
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
        const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready,
                                   connecting ? &failed : nullptr, &timeout);
        if (count == SOCKET_ERROR) return Wait::Failed;
        if (connecting && FD_ISSET(socket, &failed)) return Wait::Failed;
        if (count > 0) return Wait::Ready;
    }
}

void CloseSocket(Socket socket)
{
    ::closesocket(socket);
}

}  // namespace beacon::tcp

#endif  // _WIN32

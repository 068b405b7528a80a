#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "tcp_connection.hpp"
#include "tcp_lookup.hpp"

namespace beacon {

namespace {

using Clock = TcpConnection::Clock;
using Deadline = TcpConnection::Deadline;

enum class Wait { Ready, TimedOut, Failed };

// Waits until socket has one of events (or an error or hang-up, which the next
// call on it reports) or deadline has passed.
Wait WaitFor(int socket, short events, Deadline deadline)
{
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Wait::TimedOut;
        // Rounded up, so that a wait never ends before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (ready > 0) return Wait::Ready;
        if (ready < 0 && errno != EINTR) return Wait::Failed;
    }
}

// A connected socket for address by deadline, or -1.
int ConnectTo(const SocketAddress& address, Deadline deadline)
{
    const int socket =
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
        return socket;
    if (errno == EINPROGRESS && WaitFor(socket, POLLOUT, deadline) == Wait::Ready) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return socket;
    }
    ::close(socket);
    return -1;
}

}  // namespace

TcpConnection::~TcpConnection()
{
    Close();
}

bool TcpConnection::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds phaseLimit)
{
    Close();
    const std::vector<SocketAddress> addresses = LookUpTcp(host, port, phaseLimit);
    const Deadline deadline = Clock::now() + phaseLimit;
    for (const SocketAddress& address : addresses) {
        socket_ = ConnectTo(address, deadline);
        if (socket_ >= 0) return true;
        if (Clock::now() >= deadline) break;
    }
    return false;
}

bool TcpConnection::Send(const char* data, std::size_t size, Deadline deadline)
{
    if (socket_ < 0) return false;
    while (size > 0) {
        // No SIGPIPE for a peer that went away: the failure is reported here.
        const ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(socket_, POLLOUT, deadline) != Wait::Ready) return false;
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
    if (socket_ < 0) return Received::Failed;
    for (;;) {
        if (Clock::now() >= deadline) return Received::TimedOut;
        const ssize_t got = ::recv(socket_, buffer, capacity, 0);
        if (got > 0) {
            size = static_cast<std::size_t>(got);
            return Received::Data;
        }
        if (got == 0) return Received::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Received::Failed;
        switch (WaitFor(socket_, POLLIN, deadline)) {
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
    if (socket_ < 0) return;
    ::close(socket_);
    socket_ = -1;
}

}  // namespace beacon

#endif

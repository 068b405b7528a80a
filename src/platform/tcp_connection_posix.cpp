/*
 * Makes non-blocking sockets behave as calls with a deadline. ConnectTo starts a connection and
 * lets WaitFor poll until it is settled. SendSome and ReceiveSome try a transfer once and answer
 * WouldBlock instead of waiting, so their caller has to pair them with WaitFor. An interrupted
 * call is repeated here and never reaches the caller.
 */
#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "tcp_socket.hpp"

namespace beacon::tcp {

bool StartSockets()
{
    return true;
}

Socket ConnectTo(const SocketAddress& address, Deadline deadline)
{
    const int socket =
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (socket < 0) return kNoSocket;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
        return socket;
    if (errno == EINPROGRESS && WaitFor(socket, Until::Connected, deadline) == Wait::Ready) {
        // poll reports a refused connection as ready too, so readiness alone proves nothing.
        // SO_ERROR holds the outcome: 0 for connected, else the error that ended the attempt.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return socket;
    }
    ::close(socket);
    return kNoSocket;
}

Transfer SendSome(Socket socket, const char* data, std::size_t size, std::size_t& sent)
{
    for (;;) {
        // No SIGPIPE for a peer that went away: the failure is reported here.
        const ssize_t put = ::send(socket, data, size, MSG_NOSIGNAL);
        if (put > 0) {
            sent = static_cast<std::size_t>(put);
            return Transfer::Done;
        }
        if (put < 0 && errno == EINTR) continue;
        return put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Transfer::WouldBlock : Transfer::Failed;
    }
}

Transfer ReceiveSome(Socket socket, char* buffer, std::size_t capacity, std::size_t& got)
{
    for (;;) {
        const ssize_t taken = ::recv(socket, buffer, capacity, 0);
        if (taken > 0) {
            got = static_cast<std::size_t>(taken);
            return Transfer::Done;
        }
        // recv also returns 0 for a capacity of 0, so the buffer must have room or an open
        // connection would read as Closed.
        if (taken == 0) return Transfer::Closed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Transfer::WouldBlock : Transfer::Failed;
    }
}

Wait WaitFor(Socket socket, Until until, Deadline deadline)
{
    const short events = until == Until::Readable ? POLLIN : POLLOUT;
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Wait::TimedOut;
        // Rounded up, so that a wait never ends before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{socket, events, 0};
        // poll takes an int, so a longer wait is cut to INT_MAX milliseconds, about 24 days. When
        // that runs out ready is 0, and the loop measures the time left again.
        const int ready = ::poll(&entry, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (ready > 0) return Wait::Ready;
        if (ready < 0 && errno != EINTR) return Wait::Failed;
    }
}

void CloseSocket(Socket socket)
{
    ::close(socket);
}

}  // namespace beacon::tcp

#endif

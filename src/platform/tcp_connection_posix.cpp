#ifndef _WIN32

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tcp_connection.hpp"

namespace beacon {

namespace {

using Clock = TcpConnection::Clock;
using Deadline = TcpConnection::Deadline;

struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> Collect(const addrinfo* list)
{
    std::vector<Address> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// The addresses of host, or none when the lookup fails.
std::vector<Address> LookUp(const std::string& host, const std::string& service, addrinfo hints)
{
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};
    std::vector<Address> addresses = Collect(list);
    ::freeaddrinfo(list);
    return addresses;
}

// A lookup on a thread of its own, shared by that thread and the caller, so
// that whichever is left last releases it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable over;
    bool finished = false;
    std::vector<Address> addresses;
};

// The system's lookup blocks for as long as the resolver takes, so a name
// goes to a detached thread and the caller waits for it at most limit. A
// numeric address needs no resolver and is read here (without a thread).
std::vector<Address> Resolve(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit)
{
    Address numeric;
    numeric.type = SOCK_STREAM;
    auto* const v4 = reinterpret_cast<sockaddr_in*>(&numeric.storage);
    auto* const v6 = reinterpret_cast<sockaddr_in6*>(&numeric.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        numeric.family = v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        numeric.length = sizeof *v4;
        return {numeric};
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        numeric.family = v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        numeric.length = sizeof *v6;
        return {numeric};
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host, service, hints] {
        std::vector<Address> addresses = LookUp(host, service, hints);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->over.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->over.wait_for(lock, limit, [&pending] { return pending->finished; })) return {};
    return std::move(pending->addresses);
}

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
int ConnectTo(const Address& address, Deadline deadline)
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
    const std::vector<Address> addresses = Resolve(host, port, phaseLimit);
    const Deadline deadline = Clock::now() + phaseLimit;
    for (const Address& address : addresses) {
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

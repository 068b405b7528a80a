// The steps of a TcpConnection, the same on every system, over the socket
// calls of tcp_socket.hpp.
#include "tcp_connection.hpp"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tcp_socket.hpp"

namespace beacon {

namespace {

using tcp::SocketAddress;

// Copies each entry by value, so the result stays usable after the caller frees the list. An empty
// list gives an empty vector.
std::vector<SocketAddress> Collect(const addrinfo* list)
{
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // The length is checked before the memcpy below, which would otherwise write past the
        // fixed storage.
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<socklen_t>(entry->ai_addrlen);
        addresses.push_back(address);
    }
    return addresses;
}

// The addresses of host, or none when the lookup fails.
std::vector<SocketAddress> LookUp(const std::string& host, const std::string& service, addrinfo hints)
{
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return {};
    std::vector<SocketAddress> addresses = Collect(list);
    ::freeaddrinfo(list);
    return addresses;
}

// A lookup on a thread of its own, shared by that thread and the caller, so
// that whichever is left last releases it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable over;
    // Set together with addresses under mutex; until it is true the waiting caller must not touch
    // addresses.
    bool finished = false;
    std::vector<SocketAddress> addresses;
};

// The system's lookup blocks for as long as the resolver takes, so a name
// goes to a detached thread and the caller waits for it at most limit. A
// numeric address needs no resolver and is read here (without a thread).
std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds limit)
{
    SocketAddress numeric;
    numeric.type = SOCK_STREAM;
    auto* const v4 = reinterpret_cast<sockaddr_in*>(&numeric.storage);
    auto* const v6 = reinterpret_cast<sockaddr_in6*>(&numeric.storage);
    // The address is parsed straight into the storage through v4 or v6, and a text that is no IPv4
    // address is then tried as IPv6. Only when both refuse it does the name go to the resolver.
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
    // Everything is captured by value: after a timeout Resolve has returned, and a reference to
    // host could dangle while the lookup still runs.
    std::thread([pending, host, service, hints] {
        // Looked up before the mutex is taken. The caller needs the mutex back to leave its timed
        // wait, so holding it here would stretch that wait to the length of the lookup.
        std::vector<SocketAddress> addresses = LookUp(host, service, hints);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->over.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    // The predicate is tested before waiting, so a lookup that finished earlier is not missed. A
    // timeout and a failed lookup look the same to the caller: no addresses.
    if (!pending->over.wait_for(lock, limit, [&pending] { return pending->finished; })) return {};
    return std::move(pending->addresses);
}

}  // namespace

TcpConnection::~TcpConnection()
{
    Close();
}

// The limit counts once for the lookup and afresh for connecting, so 3000 ms allows about 6000 ms
// in all. The addresses are tried in order and share the one connect deadline.
bool TcpConnection::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds phaseLimit)
{
    Close();
    if (!tcp::StartSockets()) return false;
    const std::vector<SocketAddress> addresses = Resolve(host, port, phaseLimit);
    const Deadline deadline = Clock::now() + phaseLimit;
    for (const SocketAddress& address : addresses) {
        socket_ = tcp::ConnectTo(address, deadline);
        if (socket_ != kNoSocket) return true;
        // Tested after an attempt, so the first address gets its try even when no time is left.
        if (Clock::now() >= deadline) break;
    }
    return false;
}

// True only when all bytes were handed over; after false, a part may already have been sent. The
// deadline matters only when the socket would block.
bool TcpConnection::Send(const char* data, std::size_t size, Deadline deadline)
{
    if (socket_ == kNoSocket) return false;
    while (size > 0) {
        std::size_t sent = 0;
        switch (tcp::SendSome(socket_, data, size, sent)) {
            case tcp::Transfer::Done:
                // A partial send moves on: 400 of 1000 bytes sent leaves 600, starting at data +
                // 400.
                data += sent;
                size -= sent;
                break;
            case tcp::Transfer::WouldBlock:
                if (tcp::WaitFor(socket_, tcp::Until::Writable, deadline) != tcp::Wait::Ready) return false;
                break;
            case tcp::Transfer::Closed:
            case tcp::Transfer::Failed:
                return false;
        }
    }
    return true;
}

// Returns after the first successful read, which may bring fewer bytes than capacity; callers
// wanting more call again.
TcpConnection::Received TcpConnection::Receive(char* buffer, std::size_t capacity, Deadline deadline,
                                               std::size_t& size)
{
    size = 0;
    if (socket_ == kNoSocket) return Received::Failed;
    for (;;) {
        // Tested before each read, so a passed deadline gives TimedOut even if bytes are waiting.
        if (Clock::now() >= deadline) return Received::TimedOut;
        switch (tcp::ReceiveSome(socket_, buffer, capacity, size)) {
            case tcp::Transfer::Done:
                return Received::Data;
            case tcp::Transfer::Closed:
                return Received::Closed;
            case tcp::Transfer::Failed:
                return Received::Failed;
            case tcp::Transfer::WouldBlock:
                break;
        }
        switch (tcp::WaitFor(socket_, tcp::Until::Readable, deadline)) {
            // Leaves only the switch; the loop then reads again, and waits again if that would
            // still block.
            case tcp::Wait::Ready:
                break;
            case tcp::Wait::TimedOut:
                return Received::TimedOut;
            case tcp::Wait::Failed:
                return Received::Failed;
        }
    }
}

void TcpConnection::Close()
{
    if (socket_ == kNoSocket) return;
    tcp::CloseSocket(socket_);
    // Makes a second Close harmless and lets Send and Receive refuse a closed connection.
    socket_ = kNoSocket;
}

}  // namespace beacon

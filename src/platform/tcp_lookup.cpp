#include "tcp_lookup.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace beacon {

namespace {

std::vector<SocketAddress> Collect(const addrinfo* list)
{
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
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
std::vector<SocketAddress> Resolve(const std::string& host, const std::string& service, addrinfo hints)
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
    bool finished = false;
    std::vector<SocketAddress> addresses;
};

}  // namespace

// The system's lookup blocks for as long as the resolver takes, so a name
// goes to a detached thread and the caller waits for it at most limit. A
// numeric address needs no resolver and is read here (without a thread).
std::vector<SocketAddress> LookUpTcp(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds limit)
{
    SocketAddress numeric;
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
        std::vector<SocketAddress> addresses = Resolve(host, service, hints);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->over.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->over.wait_for(lock, limit, [&pending] { return pending->finished; })) return {};
    return std::move(pending->addresses);
}

}  // namespace beacon

// The addresses a TcpConnection tries, looked up the same way on every
// system for each system's tcp_connection file. On Windows, Winsock must be
// started before a lookup.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace beacon {

// One address as the system's socket calls take it.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The addresses of host (a name or a numeric address, IPv6 without brackets)
// for a stream connection to port, in the resolver's order; none when the
// lookup fails or takes longer than limit. A numeric address is read at once;
// a name goes to the system's resolver on a detached thread, which a lookup
// that runs over is left to end on.
std::vector<SocketAddress> LookUpTcp(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds limit);

}  // namespace beacon

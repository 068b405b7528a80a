// What a TcpConnection and the socket calls under it (tcp_socket.hpp) both
// take: the system's handle of a socket and the clock of the deadlines.
// std-only, as tcp_connection.hpp.
#pragma once

#include <chrono>
#include <cstdint>

namespace beacon::tcp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The system's handle of a socket.
#ifdef _WIN32
using Socket = std::uintptr_t;            // Winsock's SOCKET
constexpr Socket kNoSocket = ~Socket{0};  // INVALID_SOCKET
#else
using Socket = int;  // a file descriptor
constexpr Socket kNoSocket = -1;
#endif

}  // namespace beacon::tcp

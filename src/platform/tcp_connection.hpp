// A TCP connection for a client that looks up a host, connects, sends one
// request and reads the reply, each step within a time limit of its own.
// std-only: tcp_connection.cpp holds the steps, the same on every system,
// over the socket calls of tcp_socket.hpp, which each system implements in a
// file of its own (tcp_connection_posix.cpp, tcp_connection_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tcp_handle.hpp"

namespace beacon {

class TcpConnection {
public:
    using Clock = tcp::Clock;
    using Deadline = tcp::Deadline;

    enum class Received { Data, Closed, TimedOut, Failed };

    TcpConnection() = default;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    // Looks up host (a name or a numeric address, IPv6 without brackets) and
    // connects to port at the first address that answers, closing any
    // connection held before. The lookup gets phaseLimit, and so does the
    // connection over all addresses tried. A lookup that runs over is left to
    // end on a thread of its own: it holds up neither the caller nor the end
    // of the process. No proxy is ever used.
    bool Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds phaseLimit);

    // Sends all of data by deadline; false when the time ran out or the
    // connection failed.
    bool Send(const char* data, std::size_t size, Deadline deadline);

    // Takes what has arrived, up to capacity bytes, waiting for it until
    // deadline; Data with size set, or why there is none. Once the deadline
    // has passed nothing more is taken, even when bytes are waiting.
    Received Receive(char* buffer, std::size_t capacity, Deadline deadline, std::size_t& size);

    // Drops the connection and whatever is still on its way.
    void Close();

    bool IsOpen() const { return socket_ != kNoSocket; }

    using Socket = tcp::Socket;
    static constexpr Socket kNoSocket = tcp::kNoSocket;

private:
    Socket socket_ = kNoSocket;
};

}  // namespace beacon

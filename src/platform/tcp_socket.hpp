// The socket calls a TcpConnection is made of, each system's in a file of
// its own (tcp_connection_posix.cpp, tcp_connection_windows.cpp);
// tcp_connection.cpp puts them together the same way on every system.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

#include "tcp_handle.hpp"

namespace beacon::tcp {

// One address as the system's socket calls take it.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Whether the system's sockets can be used; starts them where the system
// needs that (Winsock, once for the process and never cleaned up, since a
// lookup left running on its thread may outlast every connection).
bool StartSockets();

// A connected socket for address by deadline, non-blocking and not handed
// down to programs the process starts; kNoSocket when that fails or the
// time runs out.
Socket ConnectTo(const SocketAddress& address, Deadline deadline);

enum class Transfer { Done, WouldBlock, Closed, Failed };

// One send of at most size bytes, without waiting: Done with sent set (at
// least one byte), WouldBlock when there is no room yet, or Failed.
Transfer SendSome(Socket socket, const char* data, std::size_t size, std::size_t& sent);

// One receive of at most capacity bytes, without waiting: Done with got set,
// WouldBlock when nothing has arrived yet, Closed at the peer's end, or
// Failed.
Transfer ReceiveSome(Socket socket, char* buffer, std::size_t capacity, std::size_t& got);

enum class Until { Readable, Writable, Connected };
enum class Wait { Ready, TimedOut, Failed };

// Waits until socket is readable, writable or connected, or deadline has
// passed; never TimedOut before the deadline. An error or hang-up is either
// Failed or Ready, for the next call on the socket to report.
Wait WaitFor(Socket socket, Until until, Deadline deadline);

void CloseSocket(Socket socket);

}  // namespace beacon::tcp

// Ends a network connection that another thread may be blocked on: its
// reads and writes fail at once, as when the peer went away. For a client
// library that offers no time limit of its own (a server that stops
// answering while the connection stays up). std-only, for both systems.
#pragma once

#include <cstdint>

namespace beacon {

// socket: the connection's descriptor (a SOCKET on Windows). The descriptor
// stays open: its owner closes it.
void AbortConnection(std::intptr_t socket);

}  // namespace beacon

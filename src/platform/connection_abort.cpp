/*
 * Shuts both directions rather than closing, so the descriptor number cannot be reused under a
 * blocked thread.
 */
#include "connection_abort.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace beacon {

void AbortConnection(std::intptr_t socket)
{
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
}

}  // namespace beacon

#pragma once

// The few socket calls the service makes past the HTTP library, on POSIX systems and on Windows
// (where the tests run it under Wine). `fd` is what OpenSSL's SSL_get_fd gives: a socket.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace billing_sim::detail {

// Ends both directions of the connection at once, so that a blocked read or write in the library
// returns.
inline void shut_down_socket(int fd)
{
#ifdef _WIN32
    ::shutdown(SOCKET(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

// Waits at most `ms` for the socket to take more (`write`) or to have something to read.
inline void wait_for_socket(int fd, bool write, int ms)
{
#ifdef _WIN32
    WSAPOLLFD p{SOCKET(fd), short(write ? POLLWRNORM : POLLRDNORM), 0};
    ::WSAPoll(&p, 1, ms);
#else
    pollfd p{fd, short(write ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, ms);
#endif
}

// Whether the client has closed its end (Windows tells only of a connection that is gone
// altogether, not of a half-closed one).
inline bool socket_hung_up(int fd)
{
    if (fd < 0)
        return false;
#ifdef _WIN32
    WSAPOLLFD p{SOCKET(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
#else
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
#endif
}

} // namespace billing_sim::detail

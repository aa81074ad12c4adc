/*
 * Connects a socket within a deadline. The connect call runs non-blocking, poll waits until the
 * socket is writable, and SO_ERROR gives the result. Every failure closes the descriptor, so
 * callers get either a connected descriptor or -1.
 */
#include "platform/core/Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int connectSocketWithin(int family, int socktype, int protocol, const sockaddr* address,
                        socklen_t length, QDeadlineTimer deadline, bool* timedOut) {
    if (timedOut)
        *timedOut = false;
    const int fd = ::socket(family, socktype | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int rc = ::connect(fd, address, length);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            const qint64 left = deadline.remainingTime();  // -1: no deadline
            // A Forever deadline reports -1 here, so poll waits without limit; otherwise the
            // remaining milliseconds are capped at 2^30 to fit poll's int timeout.
            ready = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        rc = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0
                 ? 0
                 : -1;
        if (ready == 0 && timedOut)
            *timedOut = true;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/*
 * Wraps POSIX sockets: name lookup, a non-blocking connect bounded by a deadline, TCP options, and
 * sending and receiving that never block inside the call but wait in poll. sendSome and
 * receiveSome each make one non-blocking step. sendAll and receiveAll repeat those steps through
 * moveAll, calling waitFor whenever nothing moves, until every byte has moved or the deadline
 * passes. A SocketHandle is the plain descriptor cast to a wider integer.
 */
#include "platform/os/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace os {

namespace {

// The bytes were copied from getaddrinfo's ai_addr, so they form a sockaddr of the family's
// length.
const sockaddr* addressOf(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.address.constData());
}

// The time left for poll(2): -1 waits for ever.
int pollTimeout(const QDeadlineTimer& deadline) {
    const qint64 left = deadline.remainingTime();
    // Clamped to 2^30 ms so that the int cast cannot overflow.
    return left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30));
}

Status setOption(SocketHandle socket, int level, int name, int value) {
    return ::setsockopt(int(socket), level, name, &value, sizeof value) == 0 ? Status{}
                                                                             : Status::fromErrno();
}

// Moves all of it through `step` (sendSome or receiveSome), waiting for the socket whenever
// nothing moves. A step that moves nothing without an error (the peer's end, when reading)
// is a connection lost like a reset one.
template <typename Byte, typename Step>
Status moveAll(SocketHandle socket, Byte* data, qint64 size, Step step, SocketWait wait,
               QDeadlineTimer deadline) {
    while (size > 0) {
        Status st;
        // The step returns the bytes moved, 0, or -1 with `st` set.
        const qint64 n = step(socket, data, size, &st);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        // Zero bytes with no error means the peer ended the stream. For example, a peer that
        // closes after 10 of 100 bytes yields ECONNRESET.
        if (!st.busy())
            return st.ok() ? Status{ECONNRESET} : st;
        // The same deadline goes to every wait, so it bounds the whole transfer, not each step.
        st = waitFor(socket, wait, deadline);
        if (!st.ok())
            return st;
    }
    return {};
}

}  // namespace

QList<SocketAddress> lookUpHost(const QString& host, int port, Status* status) {
    Status ignored;
    Status& st = status ? *status : ignored;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The port, as decimal text, is passed as the service, so getaddrinfo stores it in each
    // address.
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    QList<SocketAddress> found;
    for (addrinfo* a = rc == 0 ? list : nullptr; a; a = a->ai_next)
        found.append({a->ai_family, a->ai_socktype, a->ai_protocol,
                      QByteArray(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
    if (list)
        ::freeaddrinfo(list);
    // A failure carries getaddrinfo's EAI_ code, not an errno. A success that yields no address is
    // reported as EAI_NONAME.
    st = found.isEmpty() ? Status{rc != 0 ? rc : EAI_NONAME} : Status{};
    return found;
}

// inet_pton makes no lookup. It accepts dotted IPv4 or bare IPv6 text, without brackets or a port.
bool isIpAddress(const QString& host) {
    const QByteArray text = host.toUtf8();
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.constData(), &v4) == 1 ||
           ::inet_pton(AF_INET6, text.constData(), &v6) == 1;
}

SocketHandle openSocket(const SocketAddress& address, Status* status) {
    const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    if (status)
        *status = fd < 0 ? Status::fromErrno() : Status{};
    return fd < 0 ? kNoSocket : SocketHandle(fd);
}

SocketHandle connectTo(const SocketAddress& address, QDeadlineTimer deadline, Status* status) {
    Status ignored;
    Status& st = status ? *status : ignored;
    // Non-blocking from creation, so connect returns EINPROGRESS and the wait can be bounded. The
    // returned socket stays non-blocking.
    const int fd =
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
        st = Status::fromErrno();
        return kNoSocket;
    }
    st = {};
    if (::connect(fd, addressOf(address), socklen_t(address.address.size())) != 0) {
        st = Status::fromErrno();
        if (st.error == EINPROGRESS)
            st = waitFor(fd, SocketWait::Writable, deadline);
        if (st.ok()) {
            int error = 0;
            socklen_t size = sizeof error;
            st = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ? Status::fromErrno()
                                                                            : Status{error};
        }
    }
    if (!st.ok()) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

SocketHandle connectTo(const QString& host, int port, QDeadlineTimer deadline, Status* status) {
    Status ignored;
    Status& st = status ? *status : ignored;
    // Addresses are tried in order, all under one deadline, and `st` keeps the last failure.
    const QList<SocketAddress> addresses = lookUpHost(host, port, &st);
    bool late = false;
    for (const SocketAddress& address : addresses) {
        const SocketHandle socket = connectTo(address, deadline, &st);
        if (socket != kNoSocket)
            return socket;
        // If any attempt ran out of time, the result is the deadline, not the last error. For
        // example, a first address timing out and a second refusing gives the deadline.
        late = late || st.deadlinePassed();
    }
    if (late)
        st = Status::deadline();
    return kNoSocket;
}

Status setNoDelay(SocketHandle socket) {
    return setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

Status setKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probes) {
    // Each option is set only while the ones before it succeeded, and the first failure is
    // returned.
    Status st = setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (st.ok())
        st = setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
    if (st.ok())
        st = setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
    if (st.ok())
        st = setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, probes);
    return st;
}

Status waitFor(SocketHandle socket, SocketWait what, QDeadlineTimer deadline) {
    // Error and hangup events also make poll return above 0, so the caller's next send or recv
    // reports the real error.
    pollfd p{int(socket), short(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&p, 1, pollTimeout(deadline));
        if (n > 0)
            return {};
        if (n == 0)
            return Status::deadline();
        if (errno != EINTR)
            return Status::fromErrno();
    }
}

qint64 sendSome(SocketHandle socket, const char* data, qint64 size, Status* status) {
    ssize_t n = 0;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        n = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (status)
        *status = n < 0 ? Status::fromErrno() : Status{};
    return n;
}

qint64 receiveSome(SocketHandle socket, char* data, qint64 size, Status* status) {
    ssize_t n = 0;
    do {
        n = ::recv(int(socket), data, size_t(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (status)
        *status = n < 0 ? Status::fromErrno() : Status{};
    return n;
}

Status sendAll(SocketHandle socket, const char* data, qint64 size, QDeadlineTimer deadline) {
    return moveAll(socket, data, size, sendSome, SocketWait::Writable, deadline);
}

Status receiveAll(SocketHandle socket, char* data, qint64 size, QDeadlineTimer deadline) {
    return moveAll(socket, data, size, receiveSome, SocketWait::Readable, deadline);
}

PendingInput pendingInput(SocketHandle socket) {
    pollfd p{int(socket), POLLIN, 0};
    // A poll timeout of 0 never waits. The peek below leaves the byte queued for the next read.
    if (::poll(&p, 1, 0) <= 0)
        return PendingInput::Nothing;
    char c = 0;
    const ssize_t n = ::recv(int(socket), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return PendingInput::Bytes;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return PendingInput::Nothing;
    // A recv of 0 (peer closed) and any error other than would-block both count as ended.
    return PendingInput::Ended;
}

void shutdownSocket(SocketHandle socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

void closeSocket(SocketHandle socket) {
    if (socket != kNoSocket)
        ::close(int(socket));
}

}  // namespace os

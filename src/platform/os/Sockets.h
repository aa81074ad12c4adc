#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include "platform/os/Status.h"

// TCP sockets where every wait ends at a deadline, so a host that does not answer, or
// answers and then falls silent, ends in a status instead of a hang. Sockets are
// non-blocking underneath; a write to a peer that has gone never raises a signal.
namespace os {

// A socket as the system hands it out; kNoSocket when there is none.
using SocketHandle = qintptr;
inline constexpr SocketHandle kNoSocket = -1;

// One address to connect to: the socket's family, type and protocol, and the address in the
// system's own layout (what a name look-up or a library such as libcurl hands over).
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    QByteArray address;
};

// The TCP addresses of a host name or address, in the order the name service prefers.
// hostUnknown() when it has none.
QList<SocketAddress> lookUpHost(const QString& host, int port, Status* status = nullptr);
// True when `host` is an IPv4 or IPv6 address written out, not a name.
bool isIpAddress(const QString& host);

// A socket for the address's family, neither connected nor bound, blocking (for a library
// that binds and listens on it itself).
SocketHandle openSocket(const SocketAddress& address, Status* status = nullptr);
// Opens a socket to one address and waits for the connection until the deadline. kNoSocket
// on failure: deadlinePassed() when the deadline came first, else the system's error.
SocketHandle connectTo(const SocketAddress& address, QDeadlineTimer deadline,
                       Status* status = nullptr);
// Looks the host up and tries its addresses in turn until one connects. On failure:
// hostUnknown(); deadlinePassed() when the deadline came first at any address; else the
// last address's error (nothing listening, no route).
SocketHandle connectTo(const QString& host, int port, QDeadlineTimer deadline,
                       Status* status = nullptr);

// Small writes go out at once instead of being gathered.
Status setNoDelay(SocketHandle socket);
// A connection idle this long is probed, so a peer or firewall that dropped it is noticed
// and the state in between kept alive: the first probe after `idleSeconds`, then one every
// `intervalSeconds`, given up after `probes` unanswered.
Status setKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probes);

enum class SocketWait { Readable, Writable };
// Waits until the socket can be read (bytes, the peer's end or an error wait) or written.
// deadlinePassed() at the deadline; QDeadlineTimer::Forever waits for ever.
Status waitFor(SocketHandle socket, SocketWait what, QDeadlineTimer deadline);

// As much as goes without waiting: the bytes moved, or -1 with `status` set (busy() when
// nothing can move yet). receiveSome returns 0 when the peer has ended the connection.
qint64 sendSome(SocketHandle socket, const char* data, qint64 size, Status* status = nullptr);
qint64 receiveSome(SocketHandle socket, char* data, qint64 size, Status* status = nullptr);
// All of it, waiting as needed until the deadline: deadlinePassed(), or the system's error;
// a peer that has ended the connection is connectionLost().
Status sendAll(SocketHandle socket, const char* data, qint64 size, QDeadlineTimer deadline);
Status receiveAll(SocketHandle socket, char* data, qint64 size, QDeadlineTimer deadline);

enum class PendingInput {
    Nothing,  // nothing has arrived
    Bytes,    // bytes wait to be read
    Ended,    // the peer ended the connection, or it failed
};
// Without waiting or taking anything in.
PendingInput pendingInput(SocketHandle socket);

// Ends both directions at once: the peer sees the end, and a wait on the socket returns.
void shutdownSocket(SocketHandle socket);
void closeSocket(SocketHandle socket);

}  // namespace os

#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/oracle/driver/OraError.h"
#include "platform/os/Sockets.h"

class TnsTls;

// A blocking TCP stream over an OS socket where every wait has a deadline, so an
// unreachable or silent server ends in an error instead of a hang: OraFault::ConnectTimeout
// while connecting, ReadTimeout after, and LostLine when the connection is gone.
class TnsSocket {
public:
    TnsSocket();
    ~TnsSocket();
    TnsSocket(const TnsSocket&) = delete;
    TnsSocket& operator=(const TnsSocket&) = delete;

    // Raises EOraError: OraFault::UnknownHost, NoListener, or ConnectTimeout when nothing
    // answers before the deadline.
    void connectTo(const QString& host, int port, QDeadlineTimer deadline);
    // Raises EOraError LostLine when the peer is gone, ConnectTimeout / ReadTimeout on
    // time-out (QDeadlineTimer::Forever waits for ever). Both leave the socket open when they
    // raise: a cancel in another thread may be writing to it, so only the owner closes it.
    void sendAll(const QByteArray& bytes, QDeadlineTimer deadline);
    QByteArray receiveExactly(int count, QDeadlineTimer deadline, bool connecting);
    void close();
    // Ends the connection under a wait in another thread, which then fails as LostLine; the
    // socket stays for close() to release.
    void shutdown() {
        if (isOpen())
            os::shutdownSocket(socket_);
    }
    bool isOpen() const { return socket_ != os::kNoSocket; }
    // Without waiting: 0 when nothing arrived, 1 when bytes wait to be read, -1 when the
    // peer closed or the connection failed.
    int pendingInput();

    // From here on the stream runs inside TLS (see TnsTls); raises as TnsTls::handshake
    // does and closes the socket then. Called again, a new TLS session replaces the old one
    // on the same connection, as a listener asks for when it hands the connection on.
    void startTls(const QString& host, int port, const QString& caFile, QDeadlineTimer deadline);
    bool isTls() const { return tls_ != nullptr; }

private:
    os::SocketHandle socket_ = os::kNoSocket;
    std::unique_ptr<TnsTls> tls_;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/os/Sockets.h"

// TLS over a connected, non-blocking socket (OpenSSL), for listener addresses of the form
// tcps://host:port/service. The server's certificate must chain to the CA file given, or to
// the system's trusted authorities when none is, and must name the host connected to (its
// DNS name or IP address); anything else is refused with a message saying which check failed.
class TnsTls {
public:
    // Runs the handshake on the socket, which stays the caller's. Raises EOraError:
    // OraFault::CertificateRefused for a certificate that does not verify, TlsFailed for any
    // other failure, TlsConnectTimeout at the deadline, LostLine when the socket fails.
    static std::unique_ptr<TnsTls> handshake(os::SocketHandle socket, const QString& host, int port,
                                             const QString& caFile, QDeadlineTimer deadline);
    ~TnsTls();
    TnsTls(const TnsTls&) = delete;
    TnsTls& operator=(const TnsTls&) = delete;

    // Raise EOraError: OraFault::LostLine when the peer is gone, ConnectTimeout or
    // ReadTimeout at the deadline.
    void sendAll(const char* data, qsizetype size, QDeadlineTimer deadline, bool connecting);
    void receiveExactly(char* data, qsizetype size, QDeadlineTimer deadline, bool connecting);
    // Without waiting: 1 when application data waits to be read, 0 when none does (records
    // that carry none, such as session tickets, are taken in on the way), -1 when the peer
    // ended the session or the connection failed.
    int pendingInput();
    // Tells the server the session ends, without waiting for its answer. A session dropped
    // without it leaves the connection ready for a new handshake.
    void closeNotify();

private:
    struct State;
    explicit TnsTls(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

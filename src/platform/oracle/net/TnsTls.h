#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// TLS over a connected, non-blocking socket (OpenSSL), for listener addresses of the form
// tcps://host:port/service. The server's certificate must chain to the CA file given, or to
// the system's trusted authorities when none is, and must name the host connected to (its
// DNS name or IP address); anything else is refused with a message saying which check failed.
class TnsTls {
public:
    using Clock = std::chrono::steady_clock;
    // Waits until the socket is ready for `events` (POLLIN, POLLOUT); false at the deadline.
    using Wait = std::function<bool(short events, Clock::time_point deadline)>;

    // Runs the handshake. Raises EOraError: ORA-29024 for a certificate that does not verify,
    // ORA-28860 for any other failure, ORA-12170 at the deadline.
    static std::unique_ptr<TnsTls> handshake(int fd, const QString& host, int port,
                                             const QString& caFile, const Wait& wait,
                                             Clock::time_point deadline);
    ~TnsTls();
    TnsTls(const TnsTls&) = delete;
    TnsTls& operator=(const TnsTls&) = delete;

    // Raise EOraError: ORA-03113 when the peer is gone, timeoutError at the deadline.
    void sendAll(const char* data, qsizetype size, const Wait& wait, Clock::time_point deadline,
                 bool connecting);
    void receiveExactly(char* data, qsizetype size, const Wait& wait, Clock::time_point deadline,
                        bool connecting);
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

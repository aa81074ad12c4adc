#include "platform/oracle/net/TnsSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Sockets.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsTls.h"

namespace {

EOraError timeoutError(bool connecting) {
    return connecting ? EOraError(QStringLiteral("ORA-12170: TNS:Connect timeout occurred"), 12170)
                      : EOraError(QStringLiteral("ORA-03136: inbound connection timed out"), 3136);
}

EOraError lostError() {
    return EOraError(QStringLiteral("ORA-03113: end-of-file on communication channel"), 3113);
}

}  // namespace

TnsSocket::TnsSocket() = default;

TnsSocket::~TnsSocket() {
    close();
}

void TnsSocket::close() {
    if (tls_ && fd_ >= 0)
        tls_->closeNotify();
    tls_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TnsSocket::waitFor(short events, Clock::time_point deadline) {
    for (;;) {
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            waitMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd p{fd_, events, 0};
        const int n = ::poll(&p, 1, waitMs);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw lostError();
    }
}

void TnsSocket::connectTo(const QString& host, int port, Clock::time_point deadline) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list) != 0 ||
        !list) {
        throw EOraError(
            QStringLiteral(
                "ORA-12545: Connect failed because target host or object does not exist (%1)")
                .arg(host),
            12545);
    }
    bool timedOut = false;
    for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
        bool late = false;
        fd_ = connectSocketWithin(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr,
                                  a->ai_addrlen, QDeadlineTimer(deadline), &late);
        timedOut = timedOut || late;
    }
    ::freeaddrinfo(list);
    if (fd_ < 0) {
        if (timedOut)
            throw timeoutError(true);
        throw EOraError(QStringLiteral("ORA-12541: TNS:no listener at %1:%2").arg(host).arg(port),
                        12541);
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connection idle between calls is probed, so a peer or firewall that dropped it is
    // noticed and the state in between is kept alive: first probe after 60 s idle, then
    // every 10 s, given up after 6 unanswered.
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int TnsSocket::pendingInput() {
    if (fd_ < 0)
        return -1;
    if (tls_)
        return tls_->pendingInput();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    char c = 0;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return 1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

void TnsSocket::startTls(const QString& host, int port, const QString& caFile,
                         Clock::time_point deadline) {
    if (fd_ < 0)
        throw lostError();
    // A session being replaced is dropped without its goodbye: the peer starts afresh.
    tls_.reset();
    try {
        tls_ = TnsTls::handshake(
            fd_, host, port, caFile,
            [this](short events, Clock::time_point until) { return waitFor(events, until); },
            deadline);
    } catch (const EOraError&) {
        close();
        throw;
    }
}

void TnsSocket::sendAll(const QByteArray& bytes, Clock::time_point deadline) {
    if (fd_ < 0)
        throw lostError();
    if (tls_) {
        try {
            tls_->sendAll(
                bytes.constData(), bytes.size(),
                [this](short events, Clock::time_point until) { return waitFor(events, until); },
                deadline, false);
        } catch (const EOraError& e) {
            if (e.ErrorCode() == 3113)
                close();
            throw;
        }
        return;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(POLLOUT, deadline))
                throw timeoutError(false);
        } else {
            close();
            throw lostError();
        }
    }
}

QByteArray TnsSocket::receiveExactly(int count, Clock::time_point deadline, bool connecting) {
    if (fd_ < 0)
        throw lostError();
    QByteArray out(count, '\0');
    if (tls_) {
        try {
            tls_->receiveExactly(
                out.data(), count,
                [this](short events, Clock::time_point until) { return waitFor(events, until); },
                deadline, connecting);
        } catch (const EOraError& e) {
            if (e.ErrorCode() == 3113)
                close();
            throw;
        }
        return out;
    }
    int done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd_, out.data() + done, static_cast<size_t>(count - done), 0);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(POLLIN, deadline))
                throw timeoutError(connecting);
        } else {
            close();
            throw lostError();
        }
    }
    return out;
}

#include "platform/oracle/net/TnsSocket.h"

#include "platform/oracle/net/TnsTls.h"

EOraError tnsTimeoutError(bool connecting) {
    return connecting ? EOraError(QStringLiteral("ORA-12170: TNS:Connect timeout occurred"), 12170)
                      : EOraError(QStringLiteral("ORA-03136: inbound connection timed out"), 3136);
}

EOraError tnsLostError() {
    return EOraError(QStringLiteral("ORA-03113: end-of-file on communication channel"), 3113);
}

TnsSocket::TnsSocket() = default;

TnsSocket::~TnsSocket() {
    close();
}

void TnsSocket::close() {
    if (tls_ && isOpen())
        tls_->closeNotify();
    tls_.reset();
    os::closeSocket(socket_);
    socket_ = os::kNoSocket;
}

void TnsSocket::connectTo(const QString& host, int port, Clock::time_point deadline) {
    close();
    os::Status st;
    socket_ = os::connectTo(host, port, QDeadlineTimer(deadline), &st);
    if (!isOpen()) {
        if (st.hostUnknown())
            throw EOraError(
                QStringLiteral(
                    "ORA-12545: Connect failed because target host or object does not exist (%1)")
                    .arg(host),
                12545);
        if (st.deadlinePassed())
            throw tnsTimeoutError(true);
        throw EOraError(QStringLiteral("ORA-12541: TNS:no listener at %1:%2").arg(host).arg(port),
                        12541);
    }
    os::setNoDelay(socket_);
    // A connection idle between calls is probed, so a peer or firewall that dropped it is
    // noticed and the state in between is kept alive.
    os::setKeepAlive(socket_, 60, 10, 6);
}

int TnsSocket::pendingInput() {
    if (!isOpen())
        return -1;
    if (tls_)
        return tls_->pendingInput();
    switch (os::pendingInput(socket_)) {
        case os::PendingInput::Nothing:
            return 0;
        case os::PendingInput::Bytes:
            return 1;
        case os::PendingInput::Ended:
            break;
    }
    return -1;
}

void TnsSocket::startTls(const QString& host, int port, const QString& caFile,
                         Clock::time_point deadline) {
    if (!isOpen())
        throw tnsLostError();
    // A session being replaced is dropped without its goodbye: the peer starts afresh.
    tls_.reset();
    try {
        tls_ = TnsTls::handshake(socket_, host, port, caFile, deadline);
    } catch (const EOraError&) {
        close();
        throw;
    }
}

void TnsSocket::sendAll(const QByteArray& bytes, Clock::time_point deadline) {
    if (!isOpen())
        throw tnsLostError();
    if (tls_) {
        try {
            tls_->sendAll(bytes.constData(), bytes.size(), deadline, false);
        } catch (const EOraError& e) {
            if (e.ErrorCode() == 3113)
                close();
            throw;
        }
        return;
    }
    const os::Status st =
        os::sendAll(socket_, bytes.constData(), bytes.size(), QDeadlineTimer(deadline));
    if (st.deadlinePassed())
        throw tnsTimeoutError(false);
    if (!st.ok()) {
        close();
        throw tnsLostError();
    }
}

QByteArray TnsSocket::receiveExactly(int count, Clock::time_point deadline, bool connecting) {
    if (!isOpen())
        throw tnsLostError();
    QByteArray out(count, '\0');
    if (tls_) {
        try {
            tls_->receiveExactly(out.data(), count, deadline, connecting);
        } catch (const EOraError& e) {
            if (e.ErrorCode() == 3113)
                close();
            throw;
        }
        return out;
    }
    const os::Status st = os::receiveAll(socket_, out.data(), count, QDeadlineTimer(deadline));
    if (st.deadlinePassed())
        throw tnsTimeoutError(connecting);
    if (!st.ok()) {
        close();
        throw tnsLostError();
    }
    return out;
}

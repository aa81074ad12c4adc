#include "platform/oracle/net/TnsSocket.h"

#include "platform/oracle/net/TnsTls.h"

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

void TnsSocket::connectTo(const QString& host, int port, QDeadlineTimer deadline) {
    close();
    os::Status st;
    socket_ = os::connectTo(host, port, deadline, &st);
    if (!isOpen()) {
        if (st.hostUnknown())
            throw oraError(OraFault::UnknownHost, {host});
        if (st.deadlinePassed())
            throw oraError(OraFault::ConnectTimeout);
        throw oraError(OraFault::NoListener, {host, QString::number(port)});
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
                         QDeadlineTimer deadline) {
    if (!isOpen())
        throw oraError(OraFault::LostLine);
    // A session being replaced is dropped without its goodbye: the peer starts afresh.
    tls_.reset();
    try {
        tls_ = TnsTls::handshake(socket_, host, port, caFile, deadline);
    } catch (const EOraError&) {
        close();
        throw;
    }
}

void TnsSocket::sendAll(const QByteArray& bytes, QDeadlineTimer deadline) {
    if (!isOpen())
        throw oraError(OraFault::LostLine);
    if (tls_) {
        tls_->sendAll(bytes.constData(), bytes.size(), deadline, false);
        return;
    }
    const os::Status st = os::sendAll(socket_, bytes.constData(), bytes.size(), deadline);
    if (st.deadlinePassed())
        throw oraError(OraFault::ReadTimeout);
    if (!st.ok())
        throw oraError(OraFault::LostLine);
}

QByteArray TnsSocket::receiveExactly(int count, QDeadlineTimer deadline, bool connecting) {
    if (!isOpen())
        throw oraError(OraFault::LostLine);
    QByteArray out(count, '\0');
    if (tls_) {
        // A failure leaves the socket for the owner to close: a cancel in another thread may
        // be writing to it.
        tls_->receiveExactly(out.data(), count, deadline, connecting);
        return out;
    }
    const os::Status st = os::receiveAll(socket_, out.data(), count, deadline);
    if (st.deadlinePassed())
        throw oraError(connecting ? OraFault::ConnectTimeout : OraFault::ReadTimeout);
    if (!st.ok())
        throw oraError(OraFault::LostLine);
    return out;
}

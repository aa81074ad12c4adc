#include "platform/oracle/net/TnsConnection.h"

#include "platform/oracle/OraError.h"

QString tnsRefuseMessage(const TnsRefuse& refuse) {
    const int code = refuse.errorCode();
    switch (code) {
        case 12505:
            return QStringLiteral(
                "ORA-12505: TNS:listener does not currently know of SID given in connect "
                "descriptor");
        case 12514:
            return QStringLiteral(
                "ORA-12514: TNS:listener does not currently know of service requested in "
                "connect descriptor");
        case 12516:
        case 12518:
        case 12519:
        case 12520:
            return QStringLiteral("ORA-%1: TNS:listener could not hand off client connection")
                .arg(code);
        case 12528:
            return QStringLiteral(
                "ORA-12528: TNS:listener: all appropriate instances are blocking new "
                "connections");
        case 0:
            return QStringLiteral("ORA-12564: TNS:connection refused (reasons %1/%2)")
                .arg(refuse.userReason)
                .arg(refuse.systemReason);
        default:
            return QStringLiteral("ORA-%1: TNS:connection refused by the listener")
                .arg(code, 5, 10, QLatin1Char('0'));
    }
}

namespace {

EOraError protocolError(const QString& what) {
    return EOraError(QStringLiteral("ORA-12592: TNS:bad packet (%1)").arg(what), 12592);
}

}  // namespace

TnsSocket::Clock::time_point TnsConnection::receiveDeadline() const {
    if (options_.receiveTimeout.count() <= 0)
        return TnsSocket::Clock::time_point::max();
    return TnsSocket::Clock::now() + options_.receiveTimeout;
}

void TnsConnection::sendPacket(const TnsPacket& packet, bool connecting) {
    const QByteArray bytes = packet.encode(large_);
    trace_.packet(true, bytes);
    socket_.sendAll(bytes, connecting ? connectDeadline_ : receiveDeadline());
}

TnsPacket TnsConnection::receivePacket(bool connecting) {
    const auto deadline = connecting ? connectDeadline_ : receiveDeadline();
    QByteArray whole = socket_.receiveExactly(tns::kHeaderSize, deadline, connecting);
    const std::uint32_t length = TnsPacket::lengthFromHeader(whole, large_);
    if (length < static_cast<std::uint32_t>(tns::kHeaderSize) || length > (1u << 24)) {
        close();
        throw protocolError(QStringLiteral("bad packet length %1").arg(length));
    }
    whole +=
        socket_.receiveExactly(static_cast<int>(length) - tns::kHeaderSize, deadline, connecting);
    trace_.packet(false, whole);
    return TnsPacket::decode(whole);
}

void TnsConnection::connect(const TnsConnectOptions& options) {
    close();
    options_ = options;
    fieldVersion_ = 0;
    if (options.traceFile.isEmpty())
        trace_.openFromEnvironment();
    else
        trace_.open(options.traceFile);
    connectDeadline_ = TnsSocket::Clock::now() + options.connectTimeout;
    QByteArray connectData =
        tnsConnectDescriptor(options.host, options.port, options.sid, options.serviceName,
                             options.identity, options.tls);
    QString host = options.host;
    int port = options.port;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        trace_.note(QStringLiteral("connect %1:%2").arg(host).arg(port));
        QString nextHost;
        int nextPort = 0;
        try {
            socket_.connectTo(host, port, connectDeadline_);
            if (options_.tls)
                socket_.startTls(host, port, options_.tlsCaFile, connectDeadline_);
            if (handshake(host, port, connectData, nextHost, nextPort))
                return;
        } catch (const EOraError& e) {
            trace_.note(e.Message());
            close();
            throw;
        }
        host = nextHost;
        port = nextPort;
    }
    close();
    throw EOraError(QStringLiteral("ORA-12564: TNS:connection refused (too many redirects)"),
                    12564);
}

bool TnsConnection::handshake(const QString& host, int port, QByteArray& connectData,
                              QString& nextHost, int& nextPort) {
    large_ = false;
    TnsConnectRequest request;
    request.connectData = connectData;
    bool dataFollows = false;
    const TnsPacket connectPacket = request.toPacket(dataFollows);
    auto sendConnect = [&] {
        sendPacket(connectPacket, true);
        if (dataFollows)
            sendPacket(TnsPacket::data(connectData), true);
    };
    sendConnect();
    for (;;) {
        TnsPacket reply;
        try {
            reply = receivePacket(true);
        } catch (const EOraError& e) {
            // A TLS listener drops a connection that opens without TLS.
            if (e.ErrorCode() != 3113 || options_.tls)
                throw;
            throw EOraError(e.Message() + QStringLiteral(": the listener at %1:%2 closed the "
                                                         "connection unanswered; a listener that "
                                                         "expects TLS takes the address form "
                                                         "tcps://host:port/service")
                                              .arg(host)
                                              .arg(port),
                            3113);
        }
        switch (reply.kind()) {
            case TnsPacketType::Resend:
                // A listener handing a TLS connection on asks for a new TLS session first.
                if ((reply.flags & tns::kFlagTlsRenegotiate) && socket_.isTls()) {
                    trace_.note(QStringLiteral("TLS again, as the listener asks"));
                    socket_.startTls(host, port, options_.tlsCaFile, connectDeadline_);
                }
                sendConnect();
                continue;
            case TnsPacketType::Accept: {
                TnsAccept accept;
                if (!TnsAccept::parse(reply, accept)) {
                    close();
                    throw protocolError(QStringLiteral("short ACCEPT"));
                }
                if (accept.version < tns::kVersionMinAccepted) {
                    close();
                    throw EOraError(
                        QStringLiteral("The Oracle server at %1:%2 speaks network protocol "
                                       "version %3, from a release before Oracle 12.1, which "
                                       "this driver does not support")
                            .arg(host)
                            .arg(port)
                            .arg(accept.version));
                }
                if (accept.nsiFlags & tns::kNsiNaRequired) {
                    close();
                    throw EOraError(QStringLiteral(
                        "The Oracle server requires native network encryption or data "
                        "integrity, which this driver does not support; ask the database "
                        "administrator to allow unencrypted connections for this tool"));
                }
                version_ = accept.version;
                sdu_ = std::clamp<std::uint32_t>(accept.sdu, 512, request.sdu);
                large_ = version_ >= tns::kVersionLargeSdu;
                trace_.note(QStringLiteral("accepted: version %1, SDU %2").arg(version_).arg(sdu_));
                return true;
            }
            case TnsPacketType::Refuse: {
                TnsRefuse refuse;
                TnsRefuse::parse(reply, refuse);
                close();
                throw EOraError(tnsRefuseMessage(refuse), refuse.errorCode());
            }
            case TnsPacketType::Redirect: {
                TnsRedirect redirect;
                if (reply.flags & tns::kFlagRedirectData)
                    TnsRedirect::parse(receivePacket(true), redirect);
                else
                    TnsRedirect::parse(reply, redirect);
                QByteArray newData;
                if (!redirect.target(nextHost, nextPort, newData)) {
                    close();
                    throw protocolError(QStringLiteral("unreadable redirect"));
                }
                if (!newData.isEmpty())
                    connectData = newData;
                socket_.close();
                return false;
            }
            default:
                close();
                throw protocolError(QStringLiteral("unexpected %1 packet while connecting")
                                        .arg(QLatin1String(tnsPacketTypeName(reply.type))));
        }
    }
}

void TnsConnection::sendData(const QByteArray& message, std::uint16_t dataFlags) {
    const int room = static_cast<int>(sdu_) - tns::kHeaderSize - 2;
    int at = 0;
    do {
        const QByteArray part = message.mid(at, room);
        at += static_cast<int>(part.size());
        sendPacket(TnsPacket::data(part, at >= message.size() ? dataFlags : 0), false);
    } while (at < message.size());
}

QByteArray TnsConnection::receiveData(std::uint16_t* dataFlags) {
    for (;;) {
        const TnsPacket p = receivePacket(false);
        if (p.kind() == TnsPacketType::Data) {
            if (dataFlags)
                *dataFlags = p.dataFlags();
            if (p.dataFlags() & tns::kDataFlagEof) {
                close();
                throw EOraError(QStringLiteral("ORA-03113: end-of-file on communication channel"),
                                3113);
            }
            return p.dataPayload();
        }
        if (p.kind() == TnsPacketType::Marker) {
            const auto type = p.body.size() >= 3 ? static_cast<std::uint8_t>(p.body[2]) : 0;
            if (type == static_cast<std::uint8_t>(TnsMarkerType::Break) ||
                type == static_cast<std::uint8_t>(TnsMarkerType::Interrupt)) {
                ++breaks_;
                resetAfterBreak();
            }
            continue;
        }
        close();
        throw protocolError(
            QStringLiteral("unexpected %1 packet").arg(QLatin1String(tnsPacketTypeName(p.type))));
    }
}

void TnsConnection::resetAfterBreak() {
    sendPacket(TnsPacket::marker(TnsMarkerType::Reset), false);
    // Everything up to the server's RESET belongs to the abandoned call.
    for (;;) {
        const TnsPacket p = receivePacket(false);
        if (p.kind() == TnsPacketType::Marker && p.body.size() >= 3 &&
            static_cast<std::uint8_t>(p.body[2]) == static_cast<std::uint8_t>(TnsMarkerType::Reset))
            return;
    }
}

void TnsConnection::sendBreak() {
    sendPacket(TnsPacket::marker(TnsMarkerType::Break), false);
}

void TnsConnection::close() {
    socket_.close();
    large_ = false;
}

/*
 * Carries the TNS packet layer of one connection. It connects and handshakes, following resends
 * and redirects until an ACCEPT, and frames packets in the header form large_ selects. It splits
 * outgoing messages by the agreed SDU and reads DATA while answering break and reset markers. Each
 * call is bracketed by beginCall and endCall, which set a per-call deadline and the state that
 * interrupt() checks from another thread. lineMutex_ keeps a break marker out of another packet's
 * bytes and guards the call flags and the watchdog thread, while watchMutex_ and callEnded_ let
 * endCall stop that watchdog.
 */
#include "platform/oracle/net/TnsConnection.h"

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TtcBuffer.h"

#include <optional>

EOraError tnsRefuseError(const TnsRefuse& refuse) {
    // Maps the listener's refusal code to a fault. A code of 0 means the refusal carried none, so
    // its user and system reasons are reported instead; any code not listed is passed on by
    // number.
    const int code = refuse.errorCode();
    switch (code) {
        case 12505:
            return oraError(OraFault::UnknownSid);
        case 12514:
            return oraError(OraFault::UnknownService);
        case 12516:
        case 12518:
        case 12519:
        case 12520:
            return oraError(OraFault::HandOffFailed, {QString::number(code)});
        case 12528:
            return oraError(OraFault::InstancesBlocking);
        case 0:
            return oraError(OraFault::Refused, {QString::number(refuse.userReason),
                                                QString::number(refuse.systemReason)});
        default:
            return oraError(OraFault::RefusedByListener, {QString::number(code)});
    }
}

namespace {

bool isTimeout(const EOraError& e) {
    // A time-out is told apart from a lost line or other socket failure by the fault number the
    // socket layer raises.
    return e.ErrorCode() == oraFaultInfo(OraFault::ConnectTimeout).number ||
           e.ErrorCode() == oraFaultInfo(OraFault::ReadTimeout).number;
}

QString seconds(std::chrono::milliseconds limit) {
    // 1500 ms gives "1.5".
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

void TnsConnection::fail(const EOraError& error) {
    // Always throws after closing, so the code after a fail() call runs only when that branch was
    // not taken.
    trace_.note(error.Message());
    close();
    throw error;
}

void TnsConnection::failSocket(const EOraError& error) {
    // Any error that is not a time-out goes on as it is. A time-out is reported as a connect
    // time-out while connecting_, and otherwise as a call time-out naming the limit in seconds.
    if (!isTimeout(error))
        fail(error);
    if (connecting_)
        fail(oraError(OraFault::ConnectTimeout));
    fail(oraError(OraFault::CallTimeout, {seconds(options_.callTimeout)}));
}

void TnsConnection::sendPacket(const TnsPacket& packet) {
    // Encoded outside the lock; only the socket write is held under lineMutex_, so interrupt() on
    // another thread cannot put a marker in between this packet's bytes.
    const QByteArray bytes = packet.encode(large_);
    trace_.packet(true, bytes);
    std::optional<EOraError> failed;
    {
        const std::lock_guard<std::mutex> lock(lineMutex_);
        try {
            socket_.sendAll(bytes, deadline_);
        } catch (const EOraError& e) {
            failed = e;
        }
    }
    // Handled after the lock is released, because failSocket leads to close(), which takes
    // lineMutex_, and a std::mutex cannot be locked twice by one thread.
    if (failed)
        failSocket(*failed);
}

TnsPacket TnsConnection::receivePacket() {
    QByteArray whole;
    try {
        whole = socket_.receiveExactly(tns::kHeaderSize, deadline_, connecting_);
        const std::uint32_t length = TnsPacket::lengthFromHeader(whole, large_);
        // The length must at least cover the header and at most reach 1 << 24 = 16777216 bytes; a
        // bad length fails before any body is read.
        if (length < static_cast<std::uint32_t>(tns::kHeaderSize) || length > (1u << 24))
            fail(oraError(OraFault::BadPacket,
                          {QStringLiteral("bad packet length %1").arg(length)}));
        whole += socket_.receiveExactly(static_cast<int>(length) - tns::kHeaderSize, deadline_,
                                        connecting_);
    } catch (const EOraError& e) {
        // A fail() above has already closed the line, so its BadPacket lands here and is passed on
        // unchanged. A socket error on a line still open goes through failSocket.
        if (!isConnected())
            throw;
        failSocket(e);
    }
    trace_.packet(false, whole);
    return TnsPacket::decode(whole);
}

void TnsConnection::connect(const TnsConnectOptions& options) {
    // endCall first joins any watchdog left from a break on the earlier line, so it cannot shut
    // down the new socket.
    endCall();
    close();
    {
        // Logon's calls cannot be broken off, and a break of an earlier line is over.
        const std::lock_guard<std::mutex> lock(lineMutex_);
        interrupted_ = false;
    }
    options_ = options;
    // Per-connection counters start over with the new line.
    fieldVersion_ = 0;
    breaks_ = 0;
    markers_ = 0;
    if (options.traceFile.isEmpty())
        trace_.openFromEnvironment();
    else
        trace_.open(options.traceFile);
    // One deadline for the whole way in; the logon that follows runs under it too.
    connecting_ = true;
    deadline_ = QDeadlineTimer(options.connectTimeout);
    QByteArray connectData =
        tnsConnectDescriptor(options.host, options.port, options.sid, options.serviceName,
                             options.identity, options.tls);
    QString host = options.host;
    int port = options.port;
    // hop runs from 0 to kMaxRedirects, so at most kMaxRedirects + 1 listeners are tried, all
    // under the same deadline and with connectData as the latest redirect left it.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        trace_.note(QStringLiteral("connect %1:%2").arg(host).arg(port));
        QString nextHost;
        int nextPort = 0;
        try {
            socket_.connectTo(host, port, deadline_);
            if (options_.tls)
                socket_.startTls(host, port, options_.tlsCaFile, deadline_);
            // true on ACCEPT; false after a redirect, with nextHost and nextPort set for the next
            // hop.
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
    throw oraError(OraFault::TooManyRedirects);
}

bool TnsConnection::handshake(const QString& host, int port, QByteArray& connectData,
                              QString& nextHost, int& nextPort) {
    // Until an ACCEPT says otherwise, packets use the small header form.
    large_ = false;
    TnsConnectRequest request;
    request.connectData = connectData;
    bool dataFollows = false;
    // toPacket sets dataFollows when the connect data goes in a DATA packet of its own after the
    // CONNECT; each resend repeats both packets.
    const TnsPacket connectPacket = request.toPacket(dataFollows);
    auto sendConnect = [&] {
        sendPacket(connectPacket);
        if (dataFollows)
            sendPacket(TnsPacket::data(connectData));
    };
    sendConnect();
    for (int resends = 0;;) {
        TnsPacket reply;
        try {
            reply = receivePacket();
        } catch (const EOraError& e) {
            // A TLS listener drops a connection that opens without TLS.
            if (e.ErrorCode() != 3113 || options_.tls)
                throw;
            // The hint is added only on plain connections; on TLS the error goes on unchanged.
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
                // Resends are capped at kMaxRedirects per listener, so one that keeps asking fails
                // instead of looping until the deadline.
                if (++resends > kMaxRedirects)
                    fail(oraError(OraFault::BadPacket,
                                  {QStringLiteral("CONNECT asked for again and again")}));
                // A listener handing a TLS connection on asks for a new TLS session first.
                if ((reply.flags & tns::kFlagTlsRenegotiate) && socket_.isTls()) {
                    trace_.note(QStringLiteral("TLS again, as the listener asks"));
                    socket_.startTls(host, port, options_.tlsCaFile, deadline_);
                }
                sendConnect();
                continue;
            case TnsPacketType::Accept: {
                TnsAccept accept;
                if (!TnsAccept::parse(reply, accept)) {
                    close();
                    throw oraError(OraFault::BadPacket, {QStringLiteral("short ACCEPT")});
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
                // The SDU is held between 512 and what this side asked for: with a request of
                // 8192, an answer of 65535 gives 8192 and an answer of 256 gives 512.
                sdu_ = std::clamp<std::uint32_t>(accept.sdu, 512, request.sdu);
                // large_ switches the header length form for every later packet, in both
                // directions.
                large_ = version_ >= tns::kVersionLargeSdu;
                trace_.note(QStringLiteral("accepted: version %1, SDU %2").arg(version_).arg(sdu_));
                return true;
            }
            case TnsPacketType::Refuse: {
                TnsRefuse refuse;
                TnsRefuse::parse(reply, refuse);
                close();
                throw tnsRefuseError(refuse);
            }
            case TnsPacketType::Redirect: {
                TnsRedirect redirect;
                // When flagged, the redirect's contents come in the packet that follows.
                if (reply.flags & tns::kFlagRedirectData)
                    TnsRedirect::parse(receivePacket(), redirect);
                else
                    TnsRedirect::parse(reply, redirect);
                QByteArray newData;
                if (!redirect.target(nextHost, nextPort, newData)) {
                    close();
                    throw oraError(OraFault::BadPacket, {QStringLiteral("unreadable redirect")});
                }
                // New connect data, when the redirect brings any, replaces the old for the next
                // hop; otherwise the same data goes again.
                if (!newData.isEmpty())
                    connectData = newData;
                // Only the socket closes; the trace and the options stay for the next hop.
                socket_.close();
                return false;
            }
            default:
                close();
                throw oraError(OraFault::BadPacket,
                               {QStringLiteral("unexpected %1 packet while connecting")
                                    .arg(QLatin1String(tnsPacketTypeName(reply.type)))});
        }
    }
}

TnsConnection::~TnsConnection() {
    // Joins any watchdog thread, whose lambda captures this, so it never runs on a destroyed
    // connection.
    endCall();
}

void TnsConnection::beginCall(bool cancellable) {
    // The previous call's watchdog is joined before this call's state is set.
    endCall();
    // From the first call on, time-outs are reported as call time-outs.
    connecting_ = false;
    breaks_ = 0;
    markers_ = 0;
    deadline_ = QDeadlineTimer(options_.callTimeout);
    {
        const std::lock_guard<std::mutex> lock(lineMutex_);
        // requestOut_ stays false until sendData finishes, so interrupt() refuses until this
        // call's request is wholly out; interrupted_ allows one break per call.
        cancellable_ = cancellable && socket_.isOpen();
        requestOut_ = false;
        interrupted_ = false;
    }
    if (!isConnected())
        return;  // sending raises OraFault::LostLine
    // Anything readable before a request goes out belongs to no call. A negative count means the
    // line is closed and is reported as lost; unasked data fails the call instead of being read as
    // its reply.
    const int pending = socket_.pendingInput();
    if (pending < 0)
        fail(oraError(OraFault::LostLine));
    if (pending > 0)
        fail(oraError(OraFault::ProtocolError,
                      {QStringLiteral("the server sent data no call asked for")}));
}

void TnsConnection::sendData(const QByteArray& message, std::uint16_t dataFlags) {
    // Room per packet is the SDU less the header and the 2-byte data flags. A message of 2 * room
    // + 1 bytes goes as three packets, and only the last one carries dataFlags. An empty message
    // still goes as one packet, because the do-while runs once.
    const int room = static_cast<int>(sdu_) - tns::kHeaderSize - 2;
    int at = 0;
    do {
        const QByteArray part = message.mid(at, room);
        at += static_cast<int>(part.size());
        sendPacket(TnsPacket::data(part, at >= message.size() ? dataFlags : 0));
    } while (at < message.size());
    const std::lock_guard<std::mutex> lock(lineMutex_);
    // Set only after the last packet, which makes the call breakable from then on.
    requestOut_ = true;
}

std::uint8_t TnsConnection::markerKind(const TnsPacket& marker) {
    // Counted over the whole call, including markers read in resetAfterBreak, so a line that keeps
    // sending markers fails.
    if (++markers_ > kMaxMarkersPerCall)
        fail(oraError(OraFault::BadPacket, {QStringLiteral("too many MARKER packets")}));
    const QByteArray& b = marker.body;
    // A marker of the first kind is a break whatever it carries; one of the second kind
    // carries break, reset or interrupt.
    if (b.size() >= 3 && b[0] == 0)
        return static_cast<std::uint8_t>(TnsMarkerType::Break);
    // A marker of the second kind names its kind in its third byte. Any other first byte, or a
    // body under 3 bytes, gives 0, which then goes through the same range check as any other kind.
    const auto kind = b.size() >= 3 && b[0] == 1 ? static_cast<std::uint8_t>(b[2]) : 0;
    if (kind < static_cast<std::uint8_t>(TnsMarkerType::Break) ||
        kind > static_cast<std::uint8_t>(TnsMarkerType::Interrupt))
        fail(oraError(OraFault::BadPacket,
                      {QStringLiteral("unknown MARKER %1").arg(QString::fromLatin1(b.toHex()))}));
    return kind;
}

QByteArray TnsConnection::receiveData(bool* restarted) {
    for (;;) {
        const TnsPacket p = receivePacket();
        if (p.kind() == TnsPacketType::Data) {
            // A DATA body holds at least its 2-byte flags.
            if (p.body.size() < 2)
                fail(oraError(OraFault::BadPacket, {QStringLiteral("short DATA packet")}));
            // A reply DATA packet flagged end-of-file means the server has ended the session, so
            // the line is reported lost.
            if (p.dataFlags() & tns::kDataFlagEof)
                fail(oraError(OraFault::LostLine));
            return p.dataPayload();
        }
        if (p.kind() == TnsPacketType::Marker) {
            // A stray reset outside the exchange is counted and passed over.
            if (markerKind(p) != static_cast<std::uint8_t>(TnsMarkerType::Reset)) {
                // A break or interrupt from the server is answered by the reset exchange, and the
                // caller is told through restarted when it passed a flag.
                ++breaks_;
                resetAfterBreak();
                if (restarted)
                    *restarted = true;
            }
            continue;
        }
        fail(oraError(OraFault::BadPacket, {QStringLiteral("unexpected %1 packet")
                                                .arg(QLatin1String(tnsPacketTypeName(p.type)))}));
    }
}

void TnsConnection::resetAfterBreak() {
    // Answers the server's break with RESET, then reads until the server's own RESET arrives.
    sendPacket(TnsPacket::marker(TnsMarkerType::Reset));
    // Everything up to the server's RESET belongs to the abandoned call.
    for (;;) {
        const TnsPacket p = receivePacket();
        if (p.kind() == TnsPacketType::Marker &&
            markerKind(p) == static_cast<std::uint8_t>(TnsMarkerType::Reset))
            return;
        // DATA and other markers in between are dropped; markerKind still counts those markers
        // against the per-call limit.
        if (p.kind() != TnsPacketType::Data && p.kind() != TnsPacketType::Marker)
            fail(oraError(OraFault::BadPacket,
                          {QStringLiteral("unexpected %1 packet")
                               .arg(QLatin1String(tnsPacketTypeName(p.type)))}));
    }
}

void TnsConnection::sendBreak() {
    sendPacket(TnsPacket::marker(TnsMarkerType::Break));
}

bool TnsConnection::interrupt() {
    // Runs on a thread other than the call's; lineMutex_ keeps its marker from interleaving with
    // sendPacket's writes.
    const std::lock_guard<std::mutex> lock(lineMutex_);
    // Not before the call's request is wholly out: a break in front of it, or between its
    // packets, would be taken for the end of the call before it or spoil its request.
    if (!cancellable_ || !requestOut_ || interrupted_ || !socket_.isOpen())
        return false;
    // Set before sending, so a second interrupt in the same call returns false.
    interrupted_ = true;
    // In-band, as a MARKER packet: the same on TLS and plain TCP. The out-of-band byte some
    // servers also take would need proof from the connect answer that this one does.
    try {
        // Sent under its own breakTimeout deadline, not the call's.
        socket_.sendAll(TnsPacket::marker(TnsMarkerType::Break).encode(large_),
                        QDeadlineTimer(options_.breakTimeout));
    } catch (const EOraError&) {
        // Unsent or half sent: the line is out of step, so the call must end on it.
        socket_.shutdown();
        return true;
    }
    // Cleared before the thread starts, so the wait sees this call's end and not an earlier one.
    callOver_ = false;
    watchdog_ = std::thread([this, limit = options_.breakTimeout] {
        std::unique_lock<std::mutex> wait(watchMutex_);
        // Returns early once endCall sets callOver_. Otherwise, after breakTimeout, the socket is
        // shut down so a blocked read wakes and the call fails.
        if (callEnded_.wait_for(wait, limit, [this] { return callOver_; }))
            return;
        // This lock is free only after interrupt() returns, since interrupt() holds lineMutex_
        // while it starts the thread.
        const std::lock_guard<std::mutex> line(lineMutex_);
        socket_.shutdown();
    });
    return true;
}

bool TnsConnection::interrupted() const {
    const std::lock_guard<std::mutex> lock(lineMutex_);
    return interrupted_;
}

void TnsConnection::endCall() {
    std::thread watchdog;
    {
        // The thread is taken out under lineMutex_ but joined outside it, because the watchdog may
        // be waiting for lineMutex_ and a join while holding the lock would never end.
        const std::lock_guard<std::mutex> lock(lineMutex_);
        cancellable_ = false;
        watchdog = std::move(watchdog_);
    }
    if (!watchdog.joinable())
        return;
    {
        const std::lock_guard<std::mutex> wait(watchMutex_);
        // Set under watchMutex_, so the watchdog's predicate cannot miss it between its check and
        // its wait.
        callOver_ = true;
    }
    callEnded_.notify_all();
    watchdog.join();
}

void TnsConnection::close() {
    const std::lock_guard<std::mutex> lock(lineMutex_);
    // Held under lineMutex_, so an interrupt on another thread never writes to a half-closed
    // socket; large_ goes back to the small header form for the next connect.
    socket_.close();
    large_ = false;
}

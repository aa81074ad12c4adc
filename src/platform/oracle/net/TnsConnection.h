#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsPacket.h"
#include "platform/oracle/net/TnsSocket.h"
#include "platform/oracle/net/TnsTrace.h"

struct TnsConnectOptions {
    QString host;
    int port = 1521;
    QString sid;  // one of sid and serviceName
    QString serviceName;
    TnsClientIdentity identity;
    // Total limits: TCP connect, listener handshake and logon together; and each call, from
    // its request to the end of its reply.
    std::chrono::milliseconds connectTimeout = OraConnectOptions::kDefaultConnectTimeout;
    std::chrono::milliseconds callTimeout = OraConnectOptions::kDefaultCallTimeout;
    // How long a server may take to answer a cancel's break before the line is dropped.
    std::chrono::milliseconds breakTimeout{5000};
    QString traceFile;  // empty: the file NOTICES_ORA_TRACE names, if any
    bool tls = false;   // TCPS: everything inside TLS, the server's certificate checked
    QString tlsCaFile;  // PEM file of the authorities to trust; empty: the system's
};

// One network session to a listener's database service: the connect handshake with its
// refuse, redirect and resend answers, then DATA packets both ways and the break/reset
// exchange of MARKER packets.
//
// Every wait ends at a deadline: the connect deadline from connect() until the first
// beginCall(), then each call's own. Any failure below the call layer (time-out, lost line,
// a packet that does not belong) closes the connection before it is raised, so a reply is
// never left half-read for the next call to take as its own.
class TnsConnection {
public:
    static constexpr int kMaxRedirects = 4;
    // Markers one call may bring (a break, the reset, a few repeats); more is a fault.
    static constexpr int kMaxMarkersPerCall = 8;

    // Raises EOraError with the "ORA-nnnnn: ..." text when no session comes about.
    void connect(const TnsConnectOptions& options);
    bool isConnected() const { return socket_.isOpen(); }
    std::uint16_t protocolVersion() const { return version_; }
    std::uint32_t sdu() const { return sdu_; }
    // The call layer's capability field version, agreed at logon; reply layouts follow it.
    int fieldVersion() const { return fieldVersion_; }
    void setFieldVersion(int version) { fieldVersion_ = version; }
    // Texts never to appear in the trace (the password and what is derived from it).
    void addTraceSecret(const QByteArray& secret) { trace_.addSecret(secret); }

    ~TnsConnection();
    TnsConnection() = default;
    TnsConnection(const TnsConnection&) = delete;
    TnsConnection& operator=(const TnsConnection&) = delete;

    // Starts a call: its deadline runs from now; `cancellable`: interrupt() may break it. Anything
    // that arrived since the last reply was read (a late or repeated reply, or the server's end of
    // the line) means the connection is out of step: it is closed and OraFault::ProtocolError /
    // LostLine raised.
    void beginCall(bool cancellable = false);
    // Ends the call begun: interrupt() no longer applies to it.
    void endCall();
    // Without waiting: true when the server has closed the connection; true when bytes
    // have arrived that nothing has read yet.
    bool closedByPeer() { return socket_.pendingInput() < 0; }
    bool dataWaiting() { return socket_.pendingInput() > 0; }
    // Sends one message, split into DATA packets no larger than the SDU.
    void sendData(const QByteArray& message, std::uint16_t dataFlags = 0);
    // The payload of the next DATA packet. A BREAK from the server is answered with the
    // reset exchange first; then *restarted is set: the payload starts the server's answer
    // (an error) anew and what came of the reply before is void. Raises LostLine when the
    // server closed the session.
    QByteArray receiveData(bool* restarted = nullptr);
    // Breaks the server sent during the current call.
    int breaksSeen() const { return breaks_; }
    // Asks the server to stop the current call; the caller then reads until the reset.
    void sendBreak();
    // From any thread, while a cancellable call runs: sends the server a break, which it
    // answers with a break of its own, the reset exchange and ORA-01013, read by the call
    // as any broken-off reply. A server that has not answered within breakTimeout has its
    // line ended, and the call fails as LostLine. False when no such call runs, its request
    // is not yet wholly sent (ask again), the line is gone, or a break went out already.
    bool interrupt();
    // interrupt() sent a break during the current call.
    bool interrupted() const;
    void close();

private:
    void sendPacket(const TnsPacket& packet);
    TnsPacket receivePacket();
    [[noreturn]] void fail(const EOraError& error);
    [[noreturn]] void failSocket(const EOraError& error);
    bool handshake(const QString& host, int port, QByteArray& connectData, QString& nextHost,
                   int& nextPort);
    void resetAfterBreak();
    // Counts a marker of the current call; raises when there are too many or it is unknown.
    std::uint8_t markerKind(const TnsPacket& marker);

    TnsSocket socket_;
    TnsTrace trace_;
    TnsConnectOptions options_;
    QDeadlineTimer deadline_;
    bool connecting_ = false;  // the connect deadline and its time-out text apply
    std::uint16_t version_ = 0;
    int fieldVersion_ = 0;
    std::uint32_t sdu_ = 8192;
    bool large_ = false;
    int breaks_ = 0;
    int markers_ = 0;

    // Guards the socket's writes and its closing against interrupt() in another thread,
    // and the flags below.
    mutable std::mutex lineMutex_;
    bool cancellable_ = false;
    bool requestOut_ = false;  // the current call's request has been sent whole
    bool interrupted_ = false;
    // After a break: ends the line when the call has not ended within breakTimeout.
    std::mutex watchMutex_;
    std::condition_variable callEnded_;
    bool callOver_ = false;
    std::thread watchdog_;
};

// The error a listener's refusal raises, named by the listener's reason.
EOraError tnsRefuseError(const TnsRefuse& refuse);

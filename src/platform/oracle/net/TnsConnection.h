#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

#include "platform/oracle/net/TnsPacket.h"
#include "platform/oracle/net/TnsSocket.h"
#include "platform/oracle/net/TnsTrace.h"

struct TnsConnectOptions {
    QString host;
    int port = 1521;
    QString sid;  // one of sid and serviceName
    QString serviceName;
    TnsClientIdentity identity;
    std::chrono::milliseconds connectTimeout{20000};  // TCP connect and listener handshake
    std::chrono::milliseconds receiveTimeout{0};      // 0: wait for the server for ever
    QString traceFile;  // empty: the file NOTICES_ORA_TRACE names, if any
    bool tls = false;   // TCPS: everything inside TLS, the server's certificate checked
    QString tlsCaFile;  // PEM file of the authorities to trust; empty: the system's
};

// One network session to a listener's database service: the connect handshake with its
// refuse, redirect and resend answers, then DATA packets both ways and the break/reset
// exchange of MARKER packets.
class TnsConnection {
public:
    static constexpr int kMaxRedirects = 4;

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

    // Sends one message, split into DATA packets no larger than the SDU.
    void sendData(const QByteArray& message, std::uint16_t dataFlags = 0);
    // The payload of the next DATA packet. A BREAK from the server is answered with the
    // reset exchange first and counted in breaksSeen(); the server's answer (an error
    // message) follows in DATA. Raises ORA-03113 when the server closed the session.
    QByteArray receiveData(std::uint16_t* dataFlags = nullptr);
    int breaksSeen() const { return breaks_; }
    // Asks the server to stop the current call; the caller then reads until the reset.
    void sendBreak();
    void close();

private:
    void sendPacket(const TnsPacket& packet, bool connecting);
    TnsPacket receivePacket(bool connecting);
    bool handshake(const QString& host, int port, QByteArray& connectData, QString& nextHost,
                   int& nextPort);
    void resetAfterBreak();
    TnsSocket::Clock::time_point connectDeadline_;
    TnsSocket::Clock::time_point receiveDeadline() const;

    TnsSocket socket_;
    TnsTrace trace_;
    TnsConnectOptions options_;
    std::uint16_t version_ = 0;
    int fieldVersion_ = 0;
    std::uint32_t sdu_ = 8192;
    bool large_ = false;
    int breaks_ = 0;
};

// The caller-facing text for a listener's refusal, "ORA-nnnnn: ...".
QString tnsRefuseMessage(const TnsRefuse& refuse);

#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/oracle/net/TnsPacket.h"

// One accepted connection of the scripted listener, seen from the server's side.
class TnsServerPeer {
public:
    explicit TnsServerPeer(int fd) : fd_(fd) {}
    // Reads one packet; false when the client closed the connection or sent nothing in 5 s.
    bool read(TnsPacket& packet);
    void write(const TnsPacket& packet);
    void writeRaw(const QByteArray& bytes);
    // After an ACCEPT of version 315 or later both sides use 32-bit packet lengths.
    void setLargeLength(bool large) { large_ = large; }
    // Reads the CONNECT and, when the descriptor did not ride inline, the DATA carrying it.
    bool readConnect(TnsConnectRequest& request);
    void accept(std::uint16_t version = tns::kVersionDesired, std::uint32_t sdu = 8192,
                std::uint8_t nsiFlags = 0);
    void closeNow();

private:
    bool readExactly(char* into, int count);
    int fd_;
    bool large_ = false;
};

// A listener on 127.0.0.1 and a free port that runs a script for each connection, one at a
// time, on its own thread.
class TnsTestListener {
public:
    using Script = std::function<void(TnsServerPeer&)>;
    explicit TnsTestListener(Script script);
    ~TnsTestListener();
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run();
    Script script_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int tnsClosedPort();

// The text of the EOraError the action raises, or "(no error)".
QString errorOf(const std::function<void()>& action);

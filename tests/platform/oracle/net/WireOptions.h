#pragma once

#include <chrono>

#include "platform/oracle/net/TnsConnection.h"

// Connect options for a scripted server on the loopback address, SID ORCL.
inline TnsConnectOptions optionsFor(int port) {
    TnsConnectOptions o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = port;
    o.sid = QStringLiteral("ORCL");
    o.identity = {QStringLiteral("notices"), QStringLiteral("pc01"), QStringLiteral("kim")};
    o.connectTimeout = std::chrono::milliseconds(5000);
    o.callTimeout = std::chrono::milliseconds(10000);
    return o;
}

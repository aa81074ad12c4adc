#include <gtest/gtest.h>

#include <QProcess>
#include <mutex>

#include "TnsTestListener.h"
#include "platform/oracle/OraError.h"
#include "platform/oracle/net/TnsConnection.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// Puts Debian's python3-oracledb (an independent thin client) against the packet layouts
// of this layer: its CONNECT is read by our parser and compared with ours field by field,
// and it must understand our ACCEPT and REFUSE.
namespace {

QString runClient(int port, const char* kind, const char* name, const char* user = "scott",
                  const char* password = "tiger") {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(NOTICES_SOURCE_DIR "/tests/platform/oracle/net/oracledb_client.py"),
             QStringLiteral("127.0.0.1"), QString::number(port), QLatin1String(kind),
             QLatin1String(name), QString::fromUtf8(user), QString::fromUtf8(password)});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct Captured {
    std::mutex lock;
    TnsPacket connectPacket;
    TnsConnectRequest request;
    bool connectDataSeparate = false;
    TnsPacket afterAccept;
};

TnsTestListener::Script capture(Captured& seen, bool refuse) {
    return [&seen, refuse](TnsServerPeer& peer) {
        TnsPacket first;
        if (!peer.read(first))
            return;
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.connectPacket = first;
        int dataLength = 0;
        TnsConnectRequest::parse(first, seen.request, dataLength);
        if (seen.request.connectData.isEmpty()) {
            TnsPacket data;
            peer.read(data);
            seen.request.connectData = data.dataPayload();
            seen.connectDataSeparate = true;
        }
        if (refuse) {
            TnsRefuse r;
            r.userReason = 34;
            r.reasonText =
                "(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=12505)(ERROR_STACK=(ERROR=(CODE="
                "12505)(EMFI=4))))";
            peer.write(r.toPacket());
            return;
        }
        peer.accept();
        peer.read(seen.afterAccept);
    };
}

bool clientInstalled() {
    return runClient(1, "sid", "X") != QLatin1String("NO-CLIENT");
}

TEST(IndependentClientTest, ConnectPacketMatchesOursWhereTheLayoutIsShared) {
    if (!clientInstalled())
        GTEST_SKIP() << "python3-oracledb is not installed";
    Captured theirs;
    {
        TnsTestListener listener(capture(theirs, false));
        runClient(listener.port(), "service", "orclpdb");
    }
    Captured ours;
    {
        TnsTestListener listener(capture(ours, false));
        TnsConnection connection;
        TnsConnectOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = listener.port();
        options.serviceName = QStringLiteral("orclpdb");
        options.identity = {QStringLiteral("notices"), QStringLiteral("pc"),
                            QStringLiteral("user")};
        connection.connect(options);
        connection.sendData("x");
    }
    const QByteArray a = theirs.connectPacket.body;
    const QByteArray b = ours.connectPacket.body;
    ASSERT_GE(a.size(), 66);
    ASSERT_GE(b.size(), 66);
    // Fixed part: minimum version, sizes, protocol characteristics, byte order, data offset,
    // the 32-bit SDU. Service options and NSI flags differ: this client neither takes
    // out-of-band breaks nor negotiates network encryption.
    const struct {
        const char* field;
        int at;
        int length;
    } shared[] = {
        {"version", 0, 2},          {"minimum version", 2, 2}, {"protocol characteristics", 10, 2},
        {"line turnaround", 12, 2}, {"byte order", 14, 2},     {"connect data offset", 18, 2},
        {"max receivable", 20, 4},  {"obsolete", 26, 24},      {"32-bit SDU", 50, 4}};
    for (const auto& f : shared)
        EXPECT_EQ(a.mid(f.at, f.length).toHex(), b.mid(f.at, f.length).toHex()) << f.field;
    EXPECT_GE(theirs.request.version, tns::kVersionMinAccepted);
    EXPECT_EQ(theirs.connectDataSeparate,
              theirs.request.connectData.size() > tns::kMaxConnectDataInline);
    for (const char* key : {"SERVICE_NAME", "PROTOCOL", "HOST"}) {
        EXPECT_EQ(tnsDescriptorValue(theirs.request.connectData, key).toLower(),
                  tnsDescriptorValue(ours.request.connectData, key).toLower())
            << key;
    }
    // Our ACCEPT was understood: the client went on with 32-bit packet lengths.
    EXPECT_EQ(theirs.afterAccept.kind(), TnsPacketType::Data);
    EXPECT_EQ(ours.afterAccept.dataPayload(), "x");
}

TEST(IndependentClientTest, ClientReadsOurRefusalReason) {
    if (!clientInstalled())
        GTEST_SKIP() << "python3-oracledb is not installed";
    Captured seen;
    TnsTestListener listener(capture(seen, true));
    const QString outcome = runClient(listener.port(), "sid", "NOSUCH");
    EXPECT_TRUE(outcome.contains(QLatin1String("ORA-12505"))) << outcome.toStdString();
    EXPECT_EQ(tnsDescriptorValue(seen.request.connectData, "SID"), "NOSUCH");
}

// The independent client logs in to the scripted server with each verifier kind, and is
// turned away with the server's own errors.
TEST(IndependentClientTest, ClientLogsInToTheScriptedServer) {
    if (!clientInstalled())
        GTEST_SKIP() << "python3-oracledb is not installed";
    const struct {
        const char* verifier;
        const char* kind;
        const char* name;
        const char* user;
        const char* password;
        const char* expected;
    } cases[] = {
        {"12c", "service", "orcl", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"12c", "sid", "ORCL", "SCOTT", "tiger", "CONNECTED 19.0.0.0.0"},
        {"11g1", "sid", "ORCL", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"11g2", "service", "orcl", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"12c", "service", "orcl", "scott", "Tiger", "ORA-01017: invalid username/password"},
        {"11g2", "sid", "ORCL", "scott", "tigers", "ORA-01017: invalid username/password"},
        {"12c", "sid", "ORCL", "adams", "tiger", "ORA-01017: invalid username/password"},
        {"12c", "sid", "NOSUCH", "scott", "tiger", "ORA-12505"},
        {"12c", "service", "nosuch", "scott", "tiger", "ORA-12514"},
    };
    for (const auto& c : cases) {
        OracleServer server({QStringLiteral("--verifier"), QLatin1String(c.verifier)});
        ASSERT_GT(server.port(), 0);
        const QString outcome = runClient(server.port(), c.kind, c.name, c.user, c.password);
        EXPECT_TRUE(outcome.contains(QLatin1String(c.expected)))
            << c.verifier << " " << c.name << " " << c.user << "/" << c.password << ": "
            << outcome.toStdString();
    }
}

// Our network layer against the same server: accepted for its SID, refused for another.
TEST(IndependentClientTest, OurConnectionIsAcceptedOrRefusedByTheScriptedServer) {
    OracleServer server({QStringLiteral("--verifier"), QLatin1String("12c")});
    ASSERT_GT(server.port(), 0);
    TnsConnectOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.sid = QStringLiteral("ORCL");
    TnsConnection connection;
    connection.connect(options);
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(connection.protocolVersion(), tns::kVersionDesired);

    options.sid = QStringLiteral("NOSUCH");
    try {
        connection.connect(options);
        ADD_FAILURE() << "connected to an unknown SID";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 12505);
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("ORA-12505: TNS:listener")));
    }
    EXPECT_FALSE(connection.isConnected());
}

}  // namespace

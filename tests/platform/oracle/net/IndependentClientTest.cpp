#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>

#include "IndependentClients.h"
#include "TnsTestListener.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsConnection.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// Puts the independent thin clients (Debian's python3-oracledb, npm oracledb) against the
// packet layouts of this layer: their CONNECT is read by our parser and compared with ours
// field by field, and they must understand our ACCEPT and REFUSE.
namespace {

QString runClient(const IndependentClient& client, int port, const char* kind, const char* name,
                  const char* user = "scott", const char* password = "tiger") {
    return runIndependentClient(
               client, "oracledb_client",
               {QStringLiteral("127.0.0.1"), QString::number(port), QLatin1String(kind),
                QLatin1String(name), QString::fromUtf8(user), QString::fromUtf8(password)})
        .join(QLatin1Char('\n'));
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

// Runs body for each installed client; the test is marked skipped, naming them, when any
// is missing.
template <typename Body>
void forEachClient(Body&& body) {
    QStringList missing;
    for (const IndependentClient* client : independentClients()) {
        if (!isInstalled(*client)) {
            missing << QLatin1String(client->name);
            continue;
        }
        SCOPED_TRACE(client->name);
        body(*client);
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.join(QStringLiteral(", ")).toStdString();
}

TEST(IndependentClientTest, ConnectPacketMatchesOursWhereTheLayoutIsShared) {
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
    EXPECT_EQ(ours.afterAccept.dataPayload(), "x");
    forEachClient([&](const IndependentClient& client) {
        Captured theirs;
        {
            TnsTestListener listener(capture(theirs, false));
            runClient(client, listener.port(), "service", "orclpdb");
        }
        const QByteArray a = theirs.connectPacket.body;
        const QByteArray b = ours.connectPacket.body;
        ASSERT_GE(a.size(), 66);
        ASSERT_GE(b.size(), 66);
        // Fixed part: versions, sizes, protocol characteristics, byte order, data offset, the
        // 32-bit SDU. Service options and NSI flags differ: this layer neither takes
        // out-of-band breaks nor negotiates network encryption. The newer npm client asks
        // for a later version with other characteristics: those values are its own choice,
        // so with it only the layout is compared.
        const bool sameChoices = &client == &pythonClient();
        const struct {
            const char* field;
            int at;
            int length;
            bool choice;
        } shared[] = {{"version", 0, 2, true},
                      {"minimum version", 2, 2, false},
                      {"protocol characteristics", 10, 2, true},
                      {"line turnaround", 12, 2, false},
                      {"byte order", 14, 2, false},
                      {"connect data offset", 18, 2, false},
                      {"max receivable", 20, 4, false},
                      {"obsolete", 26, 24, false},
                      {"32-bit SDU", 50, 4, false}};
        for (const auto& f : shared) {
            if (f.choice && !sameChoices)
                continue;
            EXPECT_EQ(a.mid(f.at, f.length).toHex(), b.mid(f.at, f.length).toHex()) << f.field;
        }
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
    });
}

TEST(IndependentClientTest, ClientReadsOurRefusalReason) {
    forEachClient([](const IndependentClient& client) {
        Captured seen;
        TnsTestListener listener(capture(seen, true));
        const QString outcome = runClient(client, listener.port(), "sid", "NOSUCH");
        // npm oracledb words the listener's 12505 as NJS-519, naming the SID.
        EXPECT_TRUE(outcome.contains(QLatin1String("ORA-12505")) ||
                    outcome.contains(QLatin1String("NJS-519: cannot connect to Oracle Database. "
                                                   "SID \"NOSUCH\" is not registered")))
            << outcome.toStdString();
        EXPECT_EQ(tnsDescriptorValue(seen.request.connectData, "SID"), "NOSUCH");
    });
}

// Each independent client logs in to the scripted server with each verifier kind, and is
// turned away with the server's own errors, from a server playing 19c and, for a client
// that knows its reply layout, one playing 21c.
TEST(IndependentClientTest, ClientLogsInToTheScriptedServer) {
    const struct {
        const char* verifier;
        const char* kind;
        const char* name;
        const char* user;
        const char* password;
        const char* expected;  // alternatives split by '|'
    } cases[] = {
        {"12c", "service", "orcl", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"12c", "sid", "ORCL", "SCOTT", "tiger", "CONNECTED 19.0.0.0.0"},
        {"11g1", "sid", "ORCL", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"11g2", "service", "orcl", "scott", "tiger", "CONNECTED 19.0.0.0.0"},
        {"12c", "service", "orcl", "scott", "Tiger", "ORA-01017: invalid username/password"},
        {"11g2", "sid", "ORCL", "scott", "tigers", "ORA-01017: invalid username/password"},
        {"12c", "sid", "ORCL", "adams", "tiger", "ORA-01017: invalid username/password"},
        // npm oracledb words the listener's refusals as NJS-519 and NJS-518.
        {"12c", "sid", "NOSUCH", "scott", "tiger", "ORA-12505|NJS-519"},
        {"12c", "service", "nosuch", "scott", "tiger", "ORA-12514|NJS-518"},
    };
    forEachClient([&](const IndependentClient& client) {
        for (const char* fieldVersion : {"13", "16"}) {
            if (QLatin1String(fieldVersion) == QLatin1String("16") && !client.knowsFieldVersion20_1)
                continue;
            for (const auto& c : cases) {
                OracleServer server({QStringLiteral("--verifier"), QLatin1String(c.verifier),
                                     QStringLiteral("--field-version"),
                                     QLatin1String(fieldVersion)});
                ASSERT_GT(server.port(), 0);
                const QString outcome =
                    runClient(client, server.port(), c.kind, c.name, c.user, c.password);
                const QStringList expected = QString::fromUtf8(c.expected).split(QLatin1Char('|'));
                EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                        [&](const QString& e) { return outcome.contains(e); }))
                    << fieldVersion << " " << c.verifier << " " << c.name << " " << c.user << "/"
                    << c.password << ": " << outcome.toStdString();
            }
        }
    });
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

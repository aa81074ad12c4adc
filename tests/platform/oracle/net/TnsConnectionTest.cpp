/*
 * Runs TnsConnection against TnsTestListener, whose handler plays the server side of each scenario
 * on a TnsServerPeer. The scenarios are: a normal exchange split to the SDU, refusals and dead
 * lines mapped to ORA errors, resend and redirect, no-listener and connect timeouts, a connection
 * dropped in mid reply, server and client breaks answered with resets, and a hex trace with
 * registered secrets hidden. Each test builds its options with optionsFor, connects, then drives
 * sendData and receiveData or interrupt against the scripted peer. Where the handler and the test
 * both touch a value, the tests use atomics or a mutex.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>

#include "TnsTestListener.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsConnection.h"
#include "support/TestApp.h"

namespace {

// The 3-second timeouts keep failing cases short. The PROGRAM value "notices" from the identity is
// read back out of the CONNECT descriptor by the first test.
TnsConnectOptions optionsFor(int port, const QString& sid = QStringLiteral("ORCL")) {
    TnsConnectOptions o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = port;
    o.sid = sid;
    o.identity = {QStringLiteral("notices"), QStringLiteral("testpc"), QStringLiteral("tester")};
    o.connectTimeout = std::chrono::milliseconds(3000);
    o.callTimeout = std::chrono::milliseconds(3000);
    return o;
}

// The listener accepts, echoes each message back reversed, and records what it saw.
TEST(TnsConnectionTest, ConnectsWithDescriptorAndExchangesDataWithinTheSdu) {
    QByteArray seenDescriptor;
    std::atomic<int> largestPacket{0};
    // Reads the CONNECT, accepts at the desired version with a 2048-byte SDU, then gathers DATA
    // payloads. It echoes a message reversed only when a packet with flags 0x0800 arrives, so a
    // message the client split over several packets comes back whole.
    TnsTestListener listener([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        seenDescriptor = request.connectData;
        peer.accept(tns::kVersionDesired, 2048);
        QByteArray message;
        TnsPacket p;
        while (peer.read(p) && p.kind() == TnsPacketType::Data) {
            // The packet's size on the wire: the 8-byte header plus a body that holds the two
            // data-flag bytes and the payload.
            largestPacket = std::max<int>(largestPacket, static_cast<int>(p.body.size()) + 8);
            message += p.dataPayload();
            if (p.dataFlags() == 0x0800) {
                std::reverse(message.begin(), message.end());
                peer.write(TnsPacket::data(message));
                message.clear();
            }
        }
    });
    TnsConnection connection;
    connection.connect(optionsFor(listener.port()));
    EXPECT_EQ(connection.protocolVersion(), tns::kVersionDesired);
    EXPECT_EQ(connection.sdu(), 2048u);
    EXPECT_EQ(tnsDescriptorValue(seenDescriptor, "SID"), "ORCL");
    EXPECT_EQ(tnsDescriptorValue(seenDescriptor, "PROGRAM"), "notices");

    // With the 2048-byte SDU, one packet carries 2048 - 8 - 2 = 2038 payload bytes. So 5 takes one
    // packet, 2038 fills one exactly, 2039 needs a second, and 20000 spans ten.
    for (int size : {5, 2038, 2039, 20000}) {
        QByteArray message;
        for (int i = 0; i < size; ++i)
            message.append(static_cast<char>('a' + i % 26));
        connection.sendData(message, 0x0800);
        QByteArray expected = message;
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(connection.receiveData(), expected) << size;
    }
    // The client must never have sent a packet larger than the SDU the listener accepted.
    EXPECT_LE(largestPacket, 2048);
}

// In each case the handler reads the CONNECT and then answers in its own way: a REFUSE with an
// error code in its text, an ACCEPT at an old version, an ACCEPT demanding native network
// encryption, or a closed socket.
TEST(TnsConnectionTest, ListenerAnswersBecomeClearErrors) {
    const struct {
        const char* name;
        std::function<void(TnsServerPeer&)> answer;
        const char* expected;
    } cases[] = {
        {"unknown SID",
         [](TnsServerPeer& peer) {
             TnsRefuse refuse;
             refuse.reasonText =
                 "(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=12505)(ERROR_STACK=(ERROR=("
                 "CODE=12505)(EMFI=4))))";
             peer.write(refuse.toPacket());
         },
         "ORA-12505: TNS:listener does not currently know of SID given in connect descriptor"},
        {"unknown service",
         [](TnsServerPeer& peer) {
             TnsRefuse refuse;
             refuse.reasonText = "(DESCRIPTION=(ERR=12514))";
             peer.write(refuse.toPacket());
         },
         "ORA-12514: TNS:listener does not currently know of service requested"},
        {"old server", [](TnsServerPeer& peer) { peer.accept(313); },
         "version 313, from a release before Oracle 12.1"},
        {"encryption required",
         [](TnsServerPeer& peer) { peer.accept(318, 8192, tns::kNsiNaRequired); },
         "requires native network encryption"},
        {"closed at once", [](TnsServerPeer& peer) { peer.closeNow(); },
         "ORA-03113: end-of-file on communication channel"},
    };
    for (const auto& c : cases) {
        TnsTestListener listener([&](TnsServerPeer& peer) {
            TnsConnectRequest request;
            if (peer.readConnect(request))
                c.answer(peer);
        });
        TnsConnection connection;
        const QString error = errorOf([&] { connection.connect(optionsFor(listener.port())); });
        // The refusal and end-of-file cases give the ORA text at the start; the old-server and
        // encryption cases need only their phrase somewhere in the message.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.expected)) ||
                    error.contains(QLatin1String(c.expected)))
            << c.name << ": " << error.toStdString();
        // Whatever the failure, the connection must not be left looking connected.
        EXPECT_FALSE(connection.isConnected()) << c.name;
    }
}

TEST(TnsConnectionTest, ResendAndRedirectAreFollowed) {
    std::atomic<int> connectsSeen{0};
    QByteArray finalDescriptor;
    // The target listener sends a RESEND once, so the client has to send its CONNECT a second
    // time; only then does it accept. It then drains until the client goes away, so the connection
    // is still open for the isConnected check.
    TnsTestListener target([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        ++connectsSeen;
        // The first CONNECT is asked for again.
        TnsPacket resend;
        resend.type = static_cast<std::uint8_t>(TnsPacketType::Resend);
        peer.write(resend);
        if (!peer.readConnect(request))
            return;
        ++connectsSeen;
        finalDescriptor = request.connectData;
        peer.accept();
        TnsPacket p;
        while (peer.read(p)) {
        }
    });
    // The front listener never accepts. The redirect text is the target's address, a NUL byte,
    // then the client's own descriptor with its SID changed to ORCL2, so the final descriptor
    // shows the client connected with the redirect's text and not its own.
    TnsTestListener front([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        const QByteArray text =
            "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + QByteArray::number(target.port()) +
            "))" + QByteArray(1, '\0') + request.connectData.replace("(SID=ORCL)", "(SID=ORCL2)");
        // Long redirect text travels in a DATA packet after the REDIRECT.
        TnsPacket redirect;
        redirect.type = static_cast<std::uint8_t>(TnsPacketType::Redirect);
        redirect.flags = tns::kFlagRedirectData;
        redirect.body = QByteArray(2, '\0');
        peer.write(redirect);
        peer.write(TnsPacket::data(text));
    });
    TnsConnection connection;
    connection.connect(optionsFor(front.port()));
    EXPECT_TRUE(connection.isConnected());
    // Two CONNECTs at the target show that the resend was followed. One connection at the front
    // shows that the client did not go back to the front after the redirect.
    EXPECT_EQ(connectsSeen, 2);
    EXPECT_EQ(front.connections(), 1);
    EXPECT_EQ(tnsDescriptorValue(finalDescriptor, "SID"), "ORCL2");
}

TEST(TnsConnectionTest, UnreachableAndSilentServersFailWithinTheTimeOut) {
    TnsConnection connection;
    EXPECT_TRUE(errorOf([&] {
                    // A port with no listener fails at once with ORA-12541, not after the connect
                    // timeout.
                    connection.connect(optionsFor(tnsClosedPort()));
                }).startsWith(QLatin1String("ORA-12541: TNS:no listener")));

    // Takes the TCP connection but never answers the CONNECT.
    TnsTestListener silent([](TnsServerPeer& peer) {
        TnsPacket p;
        while (peer.read(p)) {
        }
    });
    TnsConnectOptions options = optionsFor(silent.port());
    options.connectTimeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { connection.connect(options); }),
              QStringLiteral("ORA-12170: TNS:Connect timeout occurred"));
    // A lower bound with 50 ms of slack: the error must come from the deadline running out, not
    // from an early failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_FALSE(connection.isConnected());
}

TEST(TnsConnectionTest, DroppedConnectionMidReplyIsEndOfFile) {
    TnsTestListener listener([](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        peer.accept();
        TnsPacket p;
        peer.read(p);
        // Half a packet, then the line goes dead.
        peer.writeRaw(TnsPacket::data(QByteArray(100, 'r')).encode(true).left(50));
        peer.closeNow();
    });
    TnsConnection connection;
    connection.connect(optionsFor(listener.port()));
    connection.sendData("fetch");
    EXPECT_EQ(errorOf([&] { connection.receiveData(); }),
              QStringLiteral("ORA-03113: end-of-file on communication channel"));
    EXPECT_FALSE(connection.isConnected());
    // After the drop, the connection refuses further sends with an error instead of writing to the
    // dead socket.
    EXPECT_THROW(connection.sendData("again"), EOraError);
}

TEST(TnsConnectionTest, BreakFromServerIsAnsweredWithResetBeforeTheErrorArrives) {
    std::atomic<bool> clientReset{false};
    // The server answers the request with a BREAK marker and a piece of a reply the client must
    // throw away. It then waits for the client's RESET marker, a 3-byte body whose third byte is
    // the kind. Only after that does it send its own RESET and the error that ends the call.
    TnsTestListener listener([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        peer.accept();
        TnsPacket p;
        peer.read(p);
        peer.write(TnsPacket::marker(TnsMarkerType::Break));
        peer.write(TnsPacket::data("rest of the abandoned reply"));
        while (peer.read(p)) {
            if (p.kind() == TnsPacketType::Marker && p.body.size() == 3 &&
                p.body[2] == static_cast<char>(TnsMarkerType::Reset)) {
                clientReset = true;
                break;
            }
        }
        peer.write(TnsPacket::marker(TnsMarkerType::Reset));
        peer.write(TnsPacket::data("ORA-01013: user requested cancel of current operation"));
        while (peer.read(p)) {
        }
    });
    TnsConnection connection;
    connection.connect(optionsFor(listener.port()));
    connection.sendData("long running call");
    // The abandoned DATA sent after the BREAK must not be returned; receiveData yields only the
    // error that follows the reset exchange.
    EXPECT_EQ(connection.receiveData(),
              QByteArray("ORA-01013: user requested cancel of current operation"));
    EXPECT_TRUE(clientReset);
    EXPECT_EQ(connection.breaksSeen(), 1);
    // A break from the server ends the call, not the session: the connection stays usable.
    EXPECT_TRUE(connection.isConnected());
}

// The kind a MARKER packet carries (its third byte), 0 for a short one.
char markerOf(const TnsPacket& p) {
    return p.body.size() > 2 ? p.body[2] : char(0);
}

// A cancel asked before the call's request has gone out whole sends nothing (a break in
// front of the request would be taken for the end of the call before it); asked once it is
// out, the break follows the request and the server's answer ends the call.
TEST(TnsConnectionTest, InterruptWaitsUntilTheRequestIsOut) {
    // The listener thread appends to seen while the test runs; the mutex also guards the final
    // read.
    std::mutex seenMutex;
    QStringList seen;
    TnsTestListener listener([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        peer.accept();
        TnsPacket p;
        while (peer.read(p)) {
            // For DATA, the two data-flag bytes are skipped so that only the text is recorded.
            QString what = p.kind() == TnsPacketType::Data
                               ? QStringLiteral("data ") + p.body.mid(2)
                               : QStringLiteral("marker %1").arg(int(markerOf(p)));
            {
                const std::lock_guard<std::mutex> lock(seenMutex);
                seen << what;
            }
            // The listener echoes a BREAK and answers a RESET with a RESET and the cancel error,
            // the order the client's interrupt handling waits for.
            if (p.kind() == TnsPacketType::Marker &&
                markerOf(p) == static_cast<char>(TnsMarkerType::Break)) {
                peer.write(TnsPacket::marker(TnsMarkerType::Break));
            } else if (p.kind() == TnsPacketType::Marker &&
                       markerOf(p) == static_cast<char>(TnsMarkerType::Reset)) {
                peer.write(TnsPacket::marker(TnsMarkerType::Reset));
                peer.write(
                    TnsPacket::data("ORA-01013: user requested cancel of current operation"));
            }
        }
    });
    TnsConnection connection;
    connection.connect(optionsFor(listener.port()));
    connection.beginCall(true);
    // With the call begun but nothing sent, interrupt returns false and writes nothing. The
    // recorded list starts with the request's data, which shows that no marker went ahead of it.
    EXPECT_FALSE(connection.interrupt());
    connection.sendData("long running call");
    // Once the request is out, interrupt sends the BREAK. The client then answers the echoed BREAK
    // with a RESET, and the call ends with the server's cancel error.
    EXPECT_TRUE(connection.interrupt());
    EXPECT_EQ(connection.receiveData(),
              QByteArray("ORA-01013: user requested cancel of current operation"));
    connection.endCall();
    const std::lock_guard<std::mutex> lock(seenMutex);
    // Exactly three packets, in this order: the request, the client's BREAK, the client's RESET.
    EXPECT_EQ(seen, (QStringList{"data long running call",
                                 QStringLiteral("marker %1").arg(int(TnsMarkerType::Break)),
                                 QStringLiteral("marker %1").arg(int(TnsMarkerType::Reset))}));
}

TEST(TnsConnectionTest, TraceWritesEveryPacketInHexWithoutTheSecrets) {
    const QString dir = makeTempDir(QStringLiteral("tns_trace"));
    const QString traceFile = QDir(dir).filePath(QStringLiteral("ora.trc"));
    const QByteArray password = QStringLiteral("Tiger-비번9").toUtf8();
    TnsTestListener listener([&](TnsServerPeer& peer) {
        TnsConnectRequest request;
        if (!peer.readConnect(request))
            return;
        peer.accept();
        TnsPacket p;
        while (peer.read(p)) {
            peer.write(TnsPacket::data("ok"));
        }
    });
    // The environment variable, not the options, turns tracing on here; it is unset after the
    // block so later tests do not trace.
    qputenv(TnsTrace::kEnvironmentVariable, traceFile.toUtf8());
    {
        TnsConnection connection;
        TnsConnectOptions options = optionsFor(listener.port());
        options.traceFile.clear();  // the environment switch decides
        // The secret is registered before connect, so every packet the connection traces is masked
        // for it, including those of the handshake.
        connection.addTraceSecret(password);
        connection.connect(options);
        // The password goes out both as its raw bytes and as upper-case hex, so masking must catch
        // both forms.
        connection.sendData("AUTH_PASSWORD " + password + " and " + password.toHex().toUpper());
        EXPECT_EQ(connection.receiveData(), "ok");
    }
    qunsetenv(TnsTrace::kEnvironmentVariable);

    QFile file(traceFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray trace = file.readAll();
    EXPECT_TRUE(trace.contains(">> CONNECT ")) << trace.left(400).toStdString();
    EXPECT_TRUE(trace.contains("<< ACCEPT"));
    EXPECT_TRUE(trace.contains(">> DATA"));
    EXPECT_TRUE(trace.contains("<< DATA"));
    // Header (type 1, CONNECT) and the versions 318 and 300 on the first row.
    EXPECT_TRUE(trace.contains(" 00 00 01 00 00 00  01 3e 01 2c"));
    // A DATA packet's first dump row holds the 8 header bytes, the 2 data-flag bytes and 6 text
    // bytes, 16 in all, so its text column ends after "AUTH_P".
    EXPECT_TRUE(trace.contains("AUTH_P|"));  // the text column
    // Neither the text, its hex, nor its bytes as dumped appear.
    QByteArray spaced;
    // The password's first six bytes as the dump would print them, two hex digits and a space
    // each, so masking must cover the hex columns too, not only the text.
    for (char c : password.left(6))
        spaced +=
            QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0') + ' ';
    EXPECT_FALSE(trace.contains(password));
    EXPECT_FALSE(trace.contains(password.toHex().toUpper()));
    EXPECT_FALSE(trace.contains(spaced.trimmed()));
    QDir(dir).removeRecursively();
}

}  // namespace

// The OS folder's sockets against loopback peers: connects that fail each their own way, and
// a connection whose peer stays silent, answers, or goes away in an orderly way or abruptly.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/Sockets.h"
#include "support/FtpServer.h"

namespace {

constexpr int kLongWaitMs = 30000;  // a wait that is never meant to run out

QByteArray peerReads(int peer, int count) {
    QByteArray bytes(count, '\0');
    const ssize_t n = ::recv(peer, bytes.data(), size_t(count), MSG_WAITALL);
    bytes.resize(n < 0 ? 0 : n);
    return bytes;
}

TEST(OsSockets, ConnectsFailEachTheirOwnWay) {
    SilentListener unanswered(true);  // its queue is full: handshakes never complete
    ASSERT_TRUE(unanswered.ok());
    struct Case {
        const char* what;
        QString host;
        int port;
        bool deadlinePassed;
    };
    const Case cases[] = {
        {"nothing listening", "127.0.0.1", closedLoopbackPort(), false},
        {"handshake unanswered", "127.0.0.1", unanswered.port(), true},
    };
    for (const Case& c : cases) {
        os::Status st;
        EXPECT_EQ(os::connectTo(c.host, c.port, QDeadlineTimer(200), &st), os::kNoSocket) << c.what;
        EXPECT_FALSE(st.ok()) << c.what;
        EXPECT_FALSE(st.text().isEmpty()) << c.what;
        EXPECT_EQ(st.deadlinePassed(), c.deadlinePassed) << c.what << ": " << qPrintable(st.text());
        EXPECT_FALSE(st.hostUnknown()) << c.what;
    }
}

TEST(OsSockets, ASilentPeerRunsOutTheDeadlineAndAnAnswerIsPendingUntilRead) {
    SilentListener listener;
    ASSERT_TRUE(listener.ok());
    os::Status st;
    const os::SocketHandle socket =
        os::connectTo("127.0.0.1", listener.port(), QDeadlineTimer(kLongWaitMs), &st);
    ASSERT_NE(socket, os::kNoSocket) << qPrintable(st.text());
    EXPECT_TRUE(os::setNoDelay(socket).ok());
    EXPECT_TRUE(os::setKeepAlive(socket, 60, 10, 6).ok());
    const int peer = listener.takeConnection();
    ASSERT_GE(peer, 0);

    // Connected, and the peer says nothing.
    EXPECT_EQ(os::pendingInput(socket), os::PendingInput::Nothing);
    char reply[6] = {};
    EXPECT_TRUE(os::receiveAll(socket, reply, 6, QDeadlineTimer(20)).deadlinePassed());
    EXPECT_TRUE(os::waitFor(socket, os::SocketWait::Readable, QDeadlineTimer(0)).deadlinePassed());

    ASSERT_TRUE(os::sendAll(socket, "hello", 5, QDeadlineTimer(kLongWaitMs)).ok());
    EXPECT_EQ(peerReads(peer, 5), "hello");

    // An answer waits behind the connection until read; looking does not take it.
    ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
    ASSERT_TRUE(os::waitFor(socket, os::SocketWait::Readable, QDeadlineTimer(kLongWaitMs)).ok());
    EXPECT_EQ(os::pendingInput(socket), os::PendingInput::Bytes);
    EXPECT_EQ(os::pendingInput(socket), os::PendingInput::Bytes);
    ASSERT_TRUE(os::receiveAll(socket, reply, 6, QDeadlineTimer(kLongWaitMs)).ok());
    EXPECT_EQ(QByteArray(reply, 6), "abcdef");
    EXPECT_EQ(os::pendingInput(socket), os::PendingInput::Nothing);

    // Our end of the line: the peer sees it at once.
    os::shutdownSocket(socket);
    EXPECT_EQ(peerReads(peer, 1), "");
    ::close(peer);
    os::closeSocket(socket);
}

TEST(OsSockets, APeerThatGoesAwayIsALostConnection) {
    SilentListener listener;
    ASSERT_TRUE(listener.ok());
    for (const bool abrupt : {false, true}) {
        SCOPED_TRACE(abrupt ? "reset" : "closed");
        const os::SocketHandle socket =
            os::connectTo("127.0.0.1", listener.port(), QDeadlineTimer(kLongWaitMs));
        ASSERT_NE(socket, os::kNoSocket);
        const int peer = listener.takeConnection();
        ASSERT_GE(peer, 0);
        if (abrupt) {
            const linger now{1, 0};  // closing sends a reset instead of the orderly end
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(peer);

        ASSERT_TRUE(
            os::waitFor(socket, os::SocketWait::Readable, QDeadlineTimer(kLongWaitMs)).ok());
        EXPECT_EQ(os::pendingInput(socket), os::PendingInput::Ended);
        char byte = 0;
        const os::Status read = os::receiveAll(socket, &byte, 1, QDeadlineTimer(kLongWaitMs));
        EXPECT_TRUE(read.connectionLost()) << qPrintable(read.text());
        EXPECT_FALSE(read.deadlinePassed());
        if (abrupt) {
            // Writing to a reset connection fails without a signal ending the program.
            const os::Status sent = os::sendAll(socket, "x", 1, QDeadlineTimer(kLongWaitMs));
            EXPECT_TRUE(sent.connectionLost()) << qPrintable(sent.text());
        }
        os::closeSocket(socket);
    }
}

TEST(OsSockets, TellsAddressesFromNames) {
    const struct {
        const char* host;
        bool address;
    } cases[] = {
        {"127.0.0.1", true}, {"::1", true},
        {"fe80::1", true},   {"db.example", false},
        {"[::1]", false},    {"127.0.0.1.x", false},
        {"", false},         {"오라클", false},
        {"1.2.3", false},    {"::ffff:10.0.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::isIpAddress(QString::fromUtf8(c.host)), c.address) << c.host;

    os::Status st;
    const QList<os::SocketAddress> found = os::lookUpHost("127.0.0.1", 1521, &st);
    ASSERT_TRUE(st.ok());
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(found.first().address.isEmpty());
}

}  // namespace

/*
 * Tests TIdFTP against the loopback FtpServer, checking both what the client returns and the
 * command log the server records. SetUp writes a fresh tree under a temporary root: a control
 * file, a 1234-byte cabinet, a dotless README, a Korean-named file and an empty sub folder. The
 * connect helper fills in host, port and the login the server accepts, then calls Connect. Tests
 * then read server.commands() to see which commands reached the wire, and in what order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/ftp/IdFTP.h"
#include "support/FtpServer.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

namespace {

class IdFTPTest : public testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir(QStringLiteral("ftp"));
        // mkpath makes both upd and upd/sub; sub stays empty and gives the empty listing in the
        // ChangeDir test.
        QDir(root).mkpath(QStringLiteral("upd/sub"));
        writeFile(root + "/upd/NOTICE.UPI", "control");
        writeFile(root + "/upd/NOTICE.CAB", QByteArray(1234, 'x'));
        // Having no dot, README is left out of the "*.*" listings below, which expect three
        // entries, not four.
        writeFile(root + "/upd/README", "no dot");
        writeFile(root + QStringLiteral("/upd/공지.txt"), "korean");
    }
    void connect(TIdFTP& ftp, FtpServer& server, bool passive = false) {
        ftp.Host = server.host();
        ftp.Port = server.port();
        ftp.Username = QStringLiteral("tester");
        ftp.Password = QStringLiteral("secret");
        ftp.Passive = passive;
        ftp.Connect();
    }
    QString root;
};

TEST_F(IdFTPTest, ListsOverOneControlConnectionInActiveAndPassiveMode) {
    struct Case {
        bool passive;
        const char* dataCommand;
    };
    // Active mode must announce a loopback IPv4 data port with EPRT, passive mode must ask with
    // EPSV; each of the two listings opens its own data connection, hence the count of 2 below.
    for (Case c : {Case{false, "EPRT |1|127.0.0.1|"}, Case{true, "EPSV"}}) {
        SCOPED_TRACE(c.passive ? "passive" : "active");
        FtpServer server({.root = root});
        ASSERT_TRUE(server.start()) << server.errors().toStdString();
        TIdFTP ftp;
        connect(ftp, server, c.passive);
        ASSERT_TRUE(ftp.Connected());
        ftp.ChangeDir(QStringLiteral("/upd"));

        TStrings names, details;
        ftp.List(details, QStringLiteral("*.*"), true);
        ftp.List(names, QStringLiteral("*.*"), false);
        // The Korean name is expected as the Latin-1 reading of its UTF-8 bytes, one QChar per
        // byte, not decoded as UTF-8.
        EXPECT_EQ(names.list(),
                  (QStringList{"NOTICE.CAB", "NOTICE.UPI",
                               QString::fromLatin1(QStringLiteral("공지.txt").toUtf8())}));
        ASSERT_EQ(details.Count(), 3);
        EXPECT_TRUE(details[0].startsWith(QLatin1String("-rw"))) << details[0].toStdString();
        // The size stands inside the detail line, not at its end, which carries the file name.
        EXPECT_TRUE(details[0].endsWith(QLatin1String(" 1234 ")) == false);
        EXPECT_TRUE(details[0].contains(QLatin1String(" 1234 ")));
        EXPECT_TRUE(details[0].endsWith(QLatin1String("NOTICE.CAB")));
        // One char per byte: the UTF-8 name comes back byte for byte.
        EXPECT_EQ(names[2].toLatin1(), QStringLiteral("공지.txt").toUtf8());
        ftp.Disconnect();
        EXPECT_FALSE(ftp.Connected());

        QStringList log = server.commands();
        // One CONNECT proves the CWD and both listings shared a single control connection.
        EXPECT_EQ(log.count(QStringLiteral("CONNECT")), 1) << server.log().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("CWD /upd")));
        EXPECT_TRUE(log.contains(QStringLiteral("LIST *.*")));
        EXPECT_TRUE(log.contains(QStringLiteral("NLST *.*")));
        EXPECT_EQ(log.filter(QString::fromLatin1(c.dataCommand)).size(), 2)
            << server.log().toStdString();
        // Disconnect must send QUIT, and nothing may follow it.
        EXPECT_EQ(log.last(), QStringLiteral("QUIT"));
    }
}

TEST_F(IdFTPTest, LoginFailureRaisesWithoutThePassword) {
    FtpServer server({.root = root});
    ASSERT_TRUE(server.start());
    TIdFTP ftp;
    ftp.Host = server.host();
    ftp.Port = server.port();
    ftp.Username = QStringLiteral("tester");
    // The password holds ':' and '@', and the checks below require that neither it nor its part
    // after '@' appears in the error message.
    ftp.Password = QStringLiteral("wrong:pa@ss");
    try {
        ftp.Connect();
        FAIL() << "login accepted";
    } catch (const EIdException& e) {
        EXPECT_FALSE(e.Message().isEmpty());
        EXPECT_FALSE(e.Message().contains(QLatin1String("wrong:pa@ss"))) << e.what();
        EXPECT_FALSE(e.Message().contains(QLatin1String("pa@ss")));
    }
    // A refused login must not leave the client marked as connected.
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(IdFTPTest, EmptyUserOrPasswordLogsInAnonymously) {
    FtpServer server({.root = root, .anonymous = true});
    ASSERT_TRUE(server.start());
    TIdFTP ftp;
    ftp.Host = server.host();
    ftp.Port = server.port();
    // A user name without a password is replaced by "USER anonymous", which the server accepts
    // only because this test enables anonymous login.
    ftp.Username = QStringLiteral("tester");  // no password: anonymous
    ftp.Connect();
    TStrings names;
    ftp.ChangeDir(QStringLiteral("/upd"));
    ftp.List(names, QStringLiteral("*.UPI"), false);
    EXPECT_EQ(names.list(), QStringList{"NOTICE.UPI"});
    EXPECT_TRUE(server.commands().contains(QStringLiteral("USER anonymous")));
}

TEST_F(IdFTPTest, ChangeDirRefusedForMissingFolderAndRelativeToLogin) {
    FtpServer server({.root = root});
    ASSERT_TRUE(server.start());
    TIdFTP ftp;
    connect(ftp, server);
    // The refused CWD throws, yet the later commands still run on the same connection.
    EXPECT_THROW(ftp.ChangeDir(QStringLiteral("/nothere")), EIdException);
    ftp.ChangeDir(QStringLiteral("/"));
    // Relative names are resolved against the current folder before sending: the log shows "CWD
    // /upd" and "CWD /upd/sub", and the trailing slash of "/upd/" is dropped.
    ftp.ChangeDir(QStringLiteral("upd"));
    ftp.ChangeDir(QStringLiteral("sub"));
    TStrings names;
    // An empty pattern on the empty sub folder yields zero names rather than an error.
    ftp.List(names, QString(), false);
    EXPECT_EQ(names.Count(), 0);
    ftp.ChangeDir(QStringLiteral("/upd/"));
    ftp.List(names, QStringLiteral("*.CAB"), false);
    EXPECT_EQ(names.list(), QStringList{"NOTICE.CAB"});
    QStringList cwd = server.commands().filter(QStringLiteral("CWD"));
    EXPECT_EQ(cwd, (QStringList{"CWD /nothere", "CWD /", "CWD /upd", "CWD /upd/sub", "CWD /upd"}))
        << server.log().toStdString();
}

// Each way a server can fail to answer ends in an error, never a hang: the TCP connection
// within ConnectTimeout, every reply (greeting and login included) within ReadTimeout. Each
// case has only its own limit set, so a hang would show as the test's time-out.
TEST_F(IdFTPTest, ServerThatStopsAnsweringEndsInAnError) {
    SilentListener silent;
    // The listener built with true is the one used for the handshake that never completes; the
    // other accepts but never greets.
    SilentListener unanswered(true);
    ASSERT_TRUE(silent.ok() && unanswered.ok());
    FtpServer stalled({.root = root, .stallOn = QStringLiteral("LIST")});
    ASSERT_TRUE(stalled.start()) << stalled.errors().toStdString();
    struct Case {
        const char* name;
        int port;
        std::chrono::milliseconds connectTimeout;  // 0: the system's own
        std::chrono::milliseconds readTimeout;     // 0: no limit on replies
        bool connects;                             // logs in, then stalls
    };
    using std::chrono::milliseconds;
    // A closed port needs no limit because the refusal is immediate; each other row sets only the
    // limit it exercises.
    const Case cases[] = {
        {"closed port", closedLoopbackPort(), milliseconds(0), milliseconds(0), false},
        {"handshake never completes", unanswered.port(), milliseconds(3000), milliseconds(0),
         false},
        {"never greets", silent.port(), milliseconds(0), milliseconds(1000), false},
        {"silent on LIST", stalled.port(), milliseconds(0), milliseconds(1000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdFTP ftp;
        ftp.Host = QStringLiteral("127.0.0.1");
        ftp.Port = c.port;
        ftp.Username = QStringLiteral("tester");
        ftp.Password = QStringLiteral("secret");
        ftp.ConnectTimeout = c.connectTimeout;
        ftp.ReadTimeout = c.readTimeout;
        if (!c.connects) {
            EXPECT_THROW(ftp.Connect(), EIdException);
            EXPECT_FALSE(ftp.Connected());
            continue;
        }
        ftp.Connect();
        TStrings lines;
        EXPECT_THROW(ftp.List(lines, QStringLiteral("*.*"), true), EIdException);
        // The server log shows it stalled on LIST, so the error came from the reply limit after a
        // successful login.
        EXPECT_TRUE(stalled.commands().contains(QStringLiteral("STALL LIST")));
    }
}

TEST_F(IdFTPTest, BadSettingsRaiseBeforeAnyTraffic) {
    // No server runs here: an empty host, a host with '/' or '@', port 0 and a port above 65535
    // must all throw from Connect.
    for (auto [host, port] :
         {std::pair{QString(), 21}, std::pair{QStringLiteral("a/b"), 21},
          std::pair{QStringLiteral("h@x"), 21}, std::pair{QStringLiteral("127.0.0.1"), 0},
          std::pair{QStringLiteral("127.0.0.1"), 70000}}) {
        TIdFTP ftp;
        ftp.Host = host;
        ftp.Port = port;
        EXPECT_THROW(ftp.Connect(), EIdException) << host.toStdString() << ":" << port;
    }
}

// A line ends at LF, at CRLF, or at a lone CR, so "a\r\r\nb" gives an empty middle line. A final
// break adds no empty line, spaces are kept, and each byte becomes one Latin-1 character.
TEST(IdFTPSplit, LinesAsSent) {
    struct Case {
        QByteArray answer;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"  x  \r\n\r\n", {"  x  ", ""}},
        {"\xb0\xa1\x41\r\n", {QString::fromLatin1("\xb0\xa1\x41")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TIdFTP::splitLines(c.answer), c.lines) << c.answer.toStdString();
}

}  // namespace

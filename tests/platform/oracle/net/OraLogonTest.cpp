#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>

#include "TnsTestListener.h"
#include "WireOptions.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraLogon.h"
#include "platform/oracle/net/OraWireSession.h"
#include "platform/oracle/net/TnsConnection.h"
#include "support/FaultServer.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// Our logon over the wire against the scripted server of tests/support, which the
// independent python3-oracledb client also logs in to (IndependentClientTest).
namespace {

// The scripted server with accounts of the given verifier kind.
QStringList logonArgs(const QString& verifier, const QString& capture = {},
                      const QStringList& extra = {}) {
    QStringList args{QStringLiteral("--verifier"), verifier};
    if (!capture.isEmpty())
        args << QStringLiteral("--capture") << capture;
    return args << extra;
}

QString logonOutcome(int port, const char* user, const QByteArray& password,
                     const QString& traceFile = {}) {
    TnsConnection connection;
    TtcSequence sequence;
    TnsConnectOptions options = optionsFor(port);
    options.traceFile = traceFile;
    try {
        connection.connect(options);
        const OraSessionInfo info =
            oraLogon(connection, sequence, QString::fromUtf8(user), password, options.identity);
        return QStringLiteral("session %1 on %2")
            .arg(info.values.value(QStringLiteral("AUTH_SESSION_ID")), info.banner);
    } catch (const EOraError& e) {
        return QStringLiteral("%1 | %2").arg(e.ErrorCode()).arg(e.Message());
    }
}

TEST(OraLogonTest, LogsOnWithEachVerifierAndIsRefusedWithTheServersError) {
    const struct {
        const char* verifier;
        const char* user;
        const char* password;
        const char* expected;
    } cases[] = {
        {"12c", "scott", "tiger", "session 101 on Oracle test server"},
        {"11g1", "SCOTT", "tiger", "session 101 on Oracle test server"},
        {"11g2", "scott", "tiger", "session 101 on Oracle test server"},
        {"12c", "scott", "tigre", "1017 | ORA-01017: invalid username/password; logon denied"},
        {"11g2", "scott", "", "1017 | ORA-01017: invalid username/password; logon denied"},
        {"12c", "blake", "tiger", "1017 | ORA-01017: invalid username/password; logon denied"},
    };
    for (const auto& c : cases) {
        OracleServer server(logonArgs(QString::fromLatin1(c.verifier)));
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(logonOutcome(server.port(), c.user, c.password).toStdString(), c.expected)
            << c.verifier << " " << c.user << "/" << c.password;
    }
}

// Commit and rollback as calls; a server error leaves the session usable, a dropped line
// closes it, and a failed logon leaves nothing open.
TEST(OraLogonTest, SessionCallsAndTheirFailures) {
    const QString dir = makeTempDir(QStringLiteral("ora_session"));
    const QString capture = QDir(dir).filePath(QStringLiteral("calls"));
    {
        OracleServer server(logonArgs(QStringLiteral("12c"), capture,
                                      {QStringLiteral("--error-on"), QStringLiteral("14")}));
        OraWireSession session;
        session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
        ASSERT_TRUE(session.isOpen());
        EXPECT_EQ(session.info().values.value(QStringLiteral("AUTH_SERIAL_NUM")),
                  QStringLiteral("7"));
        EXPECT_EQ(errorOf([&] { session.commit(); }),
                  QStringLiteral("ORA-02091: transaction rolled back"));
        EXPECT_TRUE(session.isOpen());
        EXPECT_EQ(errorOf([&] { session.rollback(); }), QStringLiteral("(no error)"));
        session.logoff();
        EXPECT_FALSE(session.isOpen());
        EXPECT_EQ(errorOf([&] { session.commit(); }),
                  QStringLiteral("ORA-03114: not connected to ORACLE"));
    }
    QFile calls(capture);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = calls.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 7);  // protocol, types, two logon calls, commit, rollback, logoff
    EXPECT_EQ(lines[4], "030e03");
    EXPECT_EQ(lines[5], "030f04");
    EXPECT_EQ(lines[6], "030905");
    QDir(dir).removeRecursively();

    OracleServer dropping(
        logonArgs(QStringLiteral("12c"), {}, {QStringLiteral("--drop-on"), QStringLiteral("15")}));
    OraWireSession session;
    session.open(optionsFor(dropping.port()), QStringLiteral("scott"), "tiger");
    EXPECT_EQ(errorOf([&] { session.rollback(); }),
              QStringLiteral("ORA-03113: end-of-file on communication channel"));
    EXPECT_FALSE(session.isOpen());

    EXPECT_TRUE(errorOf([&] {
                    session.open(optionsFor(dropping.port()), QStringLiteral("scott"), "x");
                }).startsWith(QLatin1String("ORA-01017")));
    EXPECT_FALSE(session.isOpen());
}

// Servers and accounts the driver cannot serve are named as such, over the wire.
TEST(OraLogonTest, UnsupportedServersAndAccountsAreRefusedClearly) {
    const struct {
        const char* verifier;
        QStringList args;
        const char* expected;
    } cases[] = {
        {"10g", {}, "only an Oracle 10g password"},
        {"12c",
         {QStringLiteral("--tns-version"), QStringLiteral("314")},
         "version 314, from a release before Oracle 12.1"},
        {"12c", {QStringLiteral("--require-encryption")}, "requires native network encryption"},
    };
    for (const auto& c : cases) {
        OracleServer server(logonArgs(QString::fromLatin1(c.verifier), {}, c.args));
        OraWireSession session;
        const QString error = errorOf(
            [&] { session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger"); });
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << error.toStdString();
        EXPECT_FALSE(session.isOpen());
    }
}

// A server that has not yet proven it knows the password asks for more rounds of key
// derivation than a genuine one ever does: the logon is refused at once, naming the count,
// instead of keeping the program busy (2^31 rounds took about 20 minutes). The time each
// took is printed; the bound only turns a derivation that ran into a failure.
TEST(OraLogonTest, AnOversizedIterationCountIsRefusedBeforeAnyDerivation) {
    FaultServer server({QStringLiteral("--verifier"), QStringLiteral("12c")});
    ASSERT_NE(server.port(), 0);
    const struct {
        const char* kind;
        const char* count;
        const char* expected;
    } cases[] = {
        {"vgen-count", "2147483648",
         "Logon refused: the server asked for 2147483648 rounds of password key derivation "
         "(AUTH_PBKDF2_VGEN_COUNT), more than the 100000 this driver allows."},
        {"vgen-count", "100001", "asked for 100001 rounds"},
        {"vgen-count", "99999999999999999999999", "asked for 9223372036854775807 rounds"},
        {"sder-count", "2147483647", "asked for 2147483647 rounds"},
        {"vgen-count", "-5", "Logon failed: the server sent no usable AUTH_PBKDF2_VGEN_COUNT"},
        // Within the limit the work is done; this server then cannot check the answer.
        {"vgen-count", "100000", "ORA-01017"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            server.arm(QLatin1String(c.kind), QStringLiteral("logon1"), 1, QLatin1String(c.count)));
        QElapsedTimer clock;
        clock.start();
        const QString outcome = logonOutcome(server.port(), "scott", "tiger");
        const qint64 elapsed = clock.elapsed();
        std::printf("%s %s: %lld ms\n", c.kind, c.count, elapsed);
        EXPECT_TRUE(outcome.contains(QLatin1String(c.expected))) << outcome.toStdString();
    }
}

TEST(OraLogonTest, TraceOfALogonHoldsNeitherThePasswordNorItsEncryption) {
    const QString dir = makeTempDir(QStringLiteral("ora_logon_trace"));
    const QString traceFile = QDir(dir).filePath(QStringLiteral("logon.trc"));
    OracleServer server(logonArgs(QStringLiteral("12c")));
    ASSERT_TRUE(logonOutcome(server.port(), "scott", "tiger", traceFile).startsWith("session"));
    QFile file(traceFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray trace = file.readAll();
    EXPECT_TRUE(trace.contains("AUTH_PASS"));  // the key is there, its value is not
    EXPECT_FALSE(trace.contains("tiger"));
    EXPECT_FALSE(trace.contains("74 69 67 65 72"));  // "tiger" as dumped bytes
    // The encrypted password (64 hex digits) follows its key ("...AUTH_PASSWOR" ends a
    // dump row for this user name); only stars remain of it.
    EXPECT_TRUE(trace.contains("AUTH_PASSWOR|\n")) << trace.toStdString();
    EXPECT_TRUE(trace.contains("|D.@@************|"));
    QDir(dir).removeRecursively();
}

// Our logon messages beside python3-oracledb's, as the scripted server received them.
TEST(OraLogonTest, LogonMessagesMatchTheIndependentClientsLayout) {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import oracledb")});
    probe.waitForFinished(30000);
    if (probe.exitCode() != 0)
        GTEST_SKIP() << "python3-oracledb is not installed";

    const QString dir = makeTempDir(QStringLiteral("ora_logon_capture"));
    auto capture = [&](const QString& name, const std::function<void(int)>& client) {
        const QString path = QDir(dir).filePath(name);
        OracleServer server(logonArgs(QStringLiteral("12c"), path));
        client(server.port());
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QList<QByteArray> messages;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith("deadbeef"))
                messages << QByteArray::fromHex(line);
        }
        return messages;
    };
    const QList<QByteArray> theirs = capture(QStringLiteral("theirs"), [](int port) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(NOTICES_SOURCE_DIR "/tests/platform/oracle/net/oracledb_client.py"),
                 QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("sid"),
                 QStringLiteral("ORCL")});
        p.waitForFinished(30000);
    });
    const QList<QByteArray> ours =
        capture(QStringLiteral("ours"), [](int port) { logonOutcome(port, "scott", "tiger"); });
    ASSERT_GE(theirs.size(), 4);
    ASSERT_GE(ours.size(), 4);
    // Protocol request: type, version, zero.
    EXPECT_EQ(ours[0].left(3).toHex(), theirs[0].left(3).toHex());
    // Data types: type, character sets (AL32UTF8, little-endian), encoding flags, and the
    // same length of compile-time capabilities.
    EXPECT_EQ(ours[1].left(7).toHex(), theirs[1].left(7).toHex());
    // Logon calls: message type, function, sequence, user flag and length, mode, pointers,
    // user; then the keys in the same order with the same kind of value.
    for (int call : {2, 3}) {
        const QByteArray& a = theirs[call];
        const QByteArray& b = ours[call];
        const qsizetype headerLength = a.indexOf("scott") + 5;
        ASSERT_GT(headerLength, 5);
        if (call == 2) {
            // Phase one: same header; the identity pairs differ only in their values.
            EXPECT_EQ(b.left(headerLength).toHex(), a.left(headerLength).toHex());
        } else {
            // Phase two: pair count differs (no driver attributes of theirs), rest same.
            EXPECT_EQ(b.left(8).toHex(), a.left(8).toHex());
            for (const char* key : {"AUTH_SESSKEY", "AUTH_PASSWORD", "AUTH_PBKDF2_SPEEDY_KEY",
                                    "SESSION_CLIENT_CHARSET"}) {
                const qsizetype x = a.indexOf(key);
                const qsizetype y = b.indexOf(key);
                ASSERT_GT(x, 0) << key;
                ASSERT_GT(y, 0) << key;
                const int keyLength = static_cast<int>(qstrlen(key));
                // key length, key, value length encoding and first value byte's length
                EXPECT_EQ(b.mid(y - 3, keyLength + 6).toHex(), a.mid(x - 3, keyLength + 6).toHex())
                    << key;
            }
            EXPECT_LT(b.indexOf("AUTH_SESSKEY"), b.indexOf("AUTH_PASSWORD"));
            EXPECT_LT(b.indexOf("AUTH_PASSWORD"), b.indexOf("AUTH_PBKDF2_SPEEDY_KEY"));
        }
    }
    QDir(dir).removeRecursively();
}

}  // namespace

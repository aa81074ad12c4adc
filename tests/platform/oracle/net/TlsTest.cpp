#include <gtest/gtest.h>

#include <QDir>

#include "ArrayFixture.h"
#include "IndependentClients.h"
#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/driver/OraError.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// TCPS: the scripted server behind TLS with certificates made for the test (a test
// authority, and server certificates good, for another host, from an untrusted authority,
// expired). Our driver, python3-oracledb and npm oracledb each connect with the good one and
// refuse the others; mixing a plain address and a TLS listener fails cleanly.
namespace {

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new QString(makeTempDir(QStringLiteral("tls_certs")));
        ASSERT_EQ(makeTestCerts(*certs_), QString());
    }
    static void TearDownTestSuite() {
        if (!qEnvironmentVariableIsSet("NOTICES_KEEP_TEMP"))
            QDir(*certs_).removeRecursively();
        delete certs_;
    }
    static QString cert(const char* name) { return *certs_ + QLatin1Char('/') + name; }
    static QString caFile() { return cert("ca.pem"); }

    // The scripted server as a TLS listener with one of the certificates.
    static QStringList tlsServer(const char* certificate, bool renegotiate = false) {
        QStringList args{QStringLiteral("--tls-cert"), cert(certificate) + QStringLiteral(".pem"),
                         QStringLiteral("--tls-key"), cert(certificate) + QStringLiteral(".key")};
        if (renegotiate)
            args << QStringLiteral("--tls-renegotiate");
        return args;
    }

    static OraConnectOptions options(const QString& ca, int connectTimeoutMs = 5000) {
        OraConnectOptions o;
        o.connectTimeout = std::chrono::milliseconds(connectTimeoutMs);
        o.callTimeout = std::chrono::seconds(10);
        o.tlsCaFile = ca;
        return o;
    }

    // Connects, runs a query; its answer, or the error's text.
    static QString attempt(const QString& address, const QString& ca, int connectTimeoutMs = 5000) {
        try {
            auto connection =
                openOraConnection(address, QStringLiteral("scott"), QStringLiteral("tiger"),
                                  options(ca, connectTimeoutMs));
            auto cursor = connection->execute(QStringLiteral("SELECT 1 FROM dual"), {}, false);
            return cursor->fetch() ? QStringLiteral("CONNECTED ") + cursor->text(0)
                                   : QStringLiteral("no row");
        } catch (const EOraError& e) {
            return e.Message();
        }
    }

    static QString* certs_;
};
QString* Tls::certs_ = nullptr;

TEST_F(Tls, OnlyAServerWhoseCertificateVerifiesIsConnected) {
    const struct {
        const char* certificate;
        bool systemStore;  // no CA file: the system's authorities, which know no test CA
        bool renegotiate;
        const char* outcome;
    } cases[] = {
        {"good", false, false, "CONNECTED 1"},
        {"good", false, true, "CONNECTED 1"},
        {"wronghost", false, false,
         "ORA-29024: Certificate validation failure: the server at 127.0.0.1:%1 is refused: "
         "its certificate is not for the host name 127.0.0.1"},
        {"untrusted", false, false,
         "ORA-29024: Certificate validation failure: the server at 127.0.0.1:%1 is refused: "
         "its certificate is not signed by the CA file \"%2\""},
        {"expired", false, false,
         "ORA-29024: Certificate validation failure: the server at 127.0.0.1:%1 is refused: "
         "its certificate has expired"},
        {"good", true, false,
         "ORA-29024: Certificate validation failure: the server at 127.0.0.1:%1 is refused: "
         "its certificate is not signed by the system's trusted authorities"},
    };
    for (const auto& c : cases) {
        OracleServer server(tlsServer(c.certificate, c.renegotiate));
        ASSERT_GT(server.port(), 0);
        const QString ca = c.systemStore ? QString() : caFile();
        QString expected = QString::fromUtf8(c.outcome).arg(server.port());
        if (expected.contains(QLatin1String("%2")))
            expected = expected.arg(ca);
        for (const char* form : {"tcps://127.0.0.1:%1/orcl", "TCPS://127.0.0.1:%1:ORCL"}) {
            EXPECT_EQ(attempt(QString::fromLatin1(form).arg(server.port()), ca), expected)
                << c.certificate << (c.renegotiate ? " renegotiating " : " ") << form;
        }
    }
}

// The system's authorities are OpenSSL's default locations, which SSL_CERT_FILE overrides.
TEST_F(Tls, WithoutACaFileTheSystemsAuthoritiesDecide) {
    OracleServer server(tlsServer("good"));
    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", caFile().toUtf8());
    const QString outcome =
        attempt(QStringLiteral("tcps://127.0.0.1:%1/orcl").arg(server.port()), {});
    if (saved.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", saved);
    EXPECT_EQ(outcome, QStringLiteral("CONNECTED 1"));
}

TEST_F(Tls, ACaFileThatIsNoCertificateIsRefusedByName) {
    OracleServer server(tlsServer("good"));
    const QString missing = *certs_ + QStringLiteral("/nothing.pem");
    EXPECT_TRUE(attempt(QStringLiteral("tcps://127.0.0.1:%1/orcl").arg(server.port()), missing)
                    .startsWith(QStringLiteral("ORA-29024: Certificate validation failure: the "
                                               "CA file \"%1\" cannot be read")
                                    .arg(missing)));
}

// A plain address at a TLS listener, and a TLS address at a plain one: an error, not a hang
// (the connect deadline bounds both), and one that names the mix-up.
TEST_F(Tls, PlainAndTlsMixedUpFailCleanly) {
    {
        OracleServer server(tlsServer("good"));
        const QString outcome =
            attempt(QStringLiteral("127.0.0.1:%1:ORCL").arg(server.port()), caFile());
        EXPECT_EQ(outcome,
                  QStringLiteral("ORA-03113: end-of-file on communication channel: the listener "
                                 "at 127.0.0.1:%1 closed the connection unanswered; a listener "
                                 "that expects TLS takes the address form "
                                 "tcps://host:port/service")
                      .arg(server.port()));
    }
    {
        // This listener reads the TLS greeting as the start of a long packet and waits, so
        // the connect deadline ends it.
        OracleServer server({});
        const QString outcome =
            attempt(QStringLiteral("tcps://127.0.0.1:%1/orcl").arg(server.port()), caFile(), 1500);
        EXPECT_TRUE(outcome.startsWith(QStringLiteral("ORA-12170: ")) &&
                    outcome.endsWith(QStringLiteral("did not answer the TLS handshake; a "
                                                    "listener without TLS takes the address "
                                                    "form host:port/service")))
            << outcome.toStdString();
    }
}

// Many packets inside TLS: an array execution of a long list lands whole.
class TlsArray : public ArrayFixture {};

TEST_F(TlsArray, ALongListGoesThroughTls) {
    // The certificates of the suite above are made by the same script.
    const QString certs = dir_ + QStringLiteral("/certs");
    makeTestCerts(certs);
    startServer({QStringLiteral("--tls-cert"), certs + QStringLiteral("/good.pem"),
                 QStringLiteral("--tls-key"), certs + QStringLiteral("/good.key")});
    OraConnectOptions options;
    options.tlsCaFile = certs + QStringLiteral("/ca.pem");
    auto connection =
        openOraConnection(QStringLiteral("tcps://127.0.0.1:%1/orcl").arg(server_->port()),
                          QStringLiteral("scott"), QStringLiteral("tiger"), options);
    const std::vector<ArrayRow> rows = scriptRows(1, 5000);
    EXPECT_EQ(connection->executeArray(QString::fromUtf8(kArrayInsert), columnsOf(rows),
                                       rows.size(), true),
              5000u);
    EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(rows));
}

// The independent clients against the same listeners: the good certificate connects, the
// three bad ones are refused for the same reasons.
TEST_F(Tls, IndependentClientsConnectAndRefuseAlike) {
    const struct {
        const char* certificate;
        const char* python;  // what each client's refusal says
        const char* node;
    } cases[] = {
        {"good", "CONNECTED 1", "CONNECTED 1"},
        {"wronghost", "certificate is not valid for '127.0.0.1'", "not present in certificate"},
        {"untrusted", "unable to get local issuer certificate",
         "unable to verify the first certificate"},
        {"expired", "certificate has expired", "certificate has expired"},
    };
    QStringList missing;
    for (const auto& c : cases) {
        OracleServer server(tlsServer(c.certificate));
        ASSERT_GT(server.port(), 0);
        const QString port = QString::number(server.port());
        const QString python =
            runIndependentClient(pythonClient(), "oracledb_tls", {port, cert("wallet")})
                .join(QLatin1Char('\n'));
        const QString node =
            runIndependentClient(nodeClient(), "oracledb_tls", {port},
                                 {QStringLiteral("NODE_EXTRA_CA_CERTS=") + caFile()})
                .join(QLatin1Char('\n'));
        for (const auto& [client, outcome, expected] :
             {std::tuple{"python3-oracledb", python, c.python},
              std::tuple{"npm oracledb", node, c.node}}) {
            if (outcome == QLatin1String("NO-CLIENT")) {
                if (!missing.contains(QLatin1String(client)))
                    missing << QLatin1String(client);
                continue;
            }
            EXPECT_TRUE(outcome.contains(QString::fromUtf8(expected)))
                << client << " " << c.certificate << ": " << outcome.toStdString();
            EXPECT_EQ(outcome.startsWith(QLatin1String("CONNECTED")),
                      QLatin1String(c.certificate) == QLatin1String("good"))
                << client << " " << c.certificate;
        }
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.join(QStringLiteral(", ")).toStdString();
}

// npm oracledb takes a second TLS session when the listener asks for one, as our driver does.
TEST_F(Tls, NodeClientRenegotiatesAsWeDo) {
    OracleServer server(tlsServer("good", true));
    const QStringList out =
        runIndependentClient(nodeClient(), "oracledb_tls", {QString::number(server.port())},
                             {QStringLiteral("NODE_EXTRA_CA_CERTS=") + caFile()});
    if (out.value(0) == QLatin1String("NO-CLIENT"))
        GTEST_SKIP() << "npm oracledb is not installed";
    EXPECT_EQ(out, QStringList{QStringLiteral("CONNECTED 1")});
}

}  // namespace

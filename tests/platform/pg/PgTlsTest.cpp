#include <gtest/gtest.h>

#include <QDir>

#include "platform/oracle/OraDrivers.h"
#include "platform/oracle/driver/OraError.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

// TLS to PostgreSQL with sslmode=verify-full against the test authority of
// make_test_certs.py, as the Oracle TLS test checks its listener: the good certificate is
// taken, one for another host or from another authority is refused, and so is a plain line
// where TLS is required.
namespace {

class PgTls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new QString(makeTempDir(QStringLiteral("pg_tls_certs")));
        ASSERT_EQ(makeTestCerts(*certs_), QString());
    }
    static void TearDownTestSuite() {
        QDir(*certs_).removeRecursively();
        delete certs_;
    }
    static QString cert(const QString& name) { return *certs_ + QLatin1Char('/') + name; }
    static QStringList tlsServer(const QString& certificate) {
        return {QStringLiteral("--tls-cert"), cert(certificate + ".pem"),
                QStringLiteral("--tls-key"), cert(certificate + ".key")};
    }
    // Connects and asks the server whether the line is encrypted: "on", or the error's text.
    static QString attempt(const QString& address, const QString& caFile = {}) {
        try {
            OraConnectOptions options;
            options.tlsCaFile = caFile;
            auto connection =
                openOraConnection(address, PgServer::kUser, PgServer::kPassword, options);
            auto cursor = connection->execute(
                "SELECT CASE WHEN ssl THEN 'on' ELSE 'off' END FROM pg_stat_ssl WHERE pid = "
                "pg_backend_pid()",
                {}, false);
            return cursor->fetch() ? cursor->text(0) : QStringLiteral("no row");
        } catch (const EOraError& e) {
            return e.Message();
        }
    }

    static QString* certs_;
};

QString* PgTls::certs_ = nullptr;

TEST_F(PgTls, VerifyFullTakesOnlyTheServerOurAuthorityNamedForTheHost) {
    PgServer good(tlsServer("good"));
    ASSERT_NE(good.port(), 0);
    const QString verify = good.url() + "?sslmode=verify-full&sslrootcert=" + cert("ca.pem");
    EXPECT_EQ(attempt(verify), "on");
    // The settings' authorities file stands in for an sslrootcert the address leaves out.
    EXPECT_EQ(attempt(good.url() + "?sslmode=verify-full", cert("ca.pem")), "on");
    // Without TLS asked for, the line stays plain: the test sees the difference.
    EXPECT_EQ(attempt(good.url() + "?sslmode=disable"), "off");

    for (const char* name : {"wronghost", "untrusted"}) {
        SCOPED_TRACE(name);
        PgServer other(tlsServer(name));
        ASSERT_NE(other.port(), 0);
        const QString answer =
            attempt(other.url() + "?sslmode=verify-full&sslrootcert=" + cert("ca.pem"));
        EXPECT_TRUE(answer.startsWith("ORA-29024")) << answer.toStdString();
        EXPECT_NE(answer, "on");
    }
}

TEST_F(PgTls, RequiredTlsToAPlainServerIsRefused) {
    PgServer plain;
    ASSERT_NE(plain.port(), 0);
    const QString answer =
        attempt(plain.url() + "?sslmode=verify-full&sslrootcert=" + cert("ca.pem"));
    EXPECT_TRUE(answer.startsWith("ORA-29024")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("SSL")) << answer.toStdString();
}

}  // namespace

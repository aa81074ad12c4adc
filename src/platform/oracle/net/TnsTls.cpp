#include "platform/oracle/net/TnsTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <mutex>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsSocket.h"

// Members of TnsTls::State: named, so that they may be (no file-local type in a class).
namespace tns {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace tns

namespace {

QString openSslErrors() {
    QStringList texts;
    char buffer[256];
    while (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts << QString::fromLatin1(buffer);
    }
    return texts.join(QStringLiteral("; "));
}

// The socket BIO, but writing through the OS layer, which never raises a signal: a server
// gone away must end in an error, not in SIGPIPE ending the program.
int sendWithoutSignal(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    os::Status st;
    const qint64 n = os::sendSome(os::SocketHandle(BIO_get_fd(bio, nullptr)), data, size, &st);
    if (n < 0 && st.busy())
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                         "socket without SIGPIPE");
        BIO_meth_set_write(m, sendWithoutSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

// Waits on the socket for what TLS wants (SSL_ERROR_WANT_READ or _WRITE); false at the
// deadline, OraFault::LostLine when the wait itself fails.
bool waitForTls(os::SocketHandle socket, int want, QDeadlineTimer deadline) {
    const os::Status st = os::waitFor(
        socket, want == SSL_ERROR_WANT_READ ? os::SocketWait::Readable : os::SocketWait::Writable,
        deadline);
    if (st.deadlinePassed())
        return false;
    if (!st.ok())
        throw oraError(OraFault::LostLine);
    return true;
}

// Why the server's certificate was refused, in words a database administrator acts on.
QString certificateProblem(long result, const QString& host, const QString& caFile) {
    const QString trusted = caFile.isEmpty() ? QStringLiteral("the system's trusted authorities")
                                             : QStringLiteral("the CA file \"%1\"").arg(caFile);
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return QStringLiteral("its certificate is not for the host name %1").arg(host);
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return QStringLiteral("its certificate has expired");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return QStringLiteral("its certificate is not valid yet");
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return QStringLiteral("its certificate is not signed by %1").arg(trusted);
        case X509_V_ERR_CERT_REVOKED:
            return QStringLiteral("its certificate has been revoked");
        default:
            return QStringLiteral("its certificate does not verify (%1)")
                .arg(QString::fromLatin1(X509_verify_cert_error_string(result)));
    }
}

}  // namespace

struct TnsTls::State {
    os::SocketHandle socket = os::kNoSocket;
    std::unique_ptr<SSL_CTX, tns::SslCtxFree> ctx;
    std::unique_ptr<SSL, tns::SslFree> ssl;
    bool failed = false;  // after a fatal error OpenSSL allows no goodbye
    // A cancel writes its break from another thread while a call reads: OpenSSL takes one
    // thread at a time on a session, so every call into it holds this (never a wait).
    std::mutex mutex;
};

TnsTls::TnsTls(std::unique_ptr<State> state) : state_(std::move(state)) {}

TnsTls::~TnsTls() {
    ERR_clear_error();
}

void TnsTls::closeNotify() {
    if (!state_->failed)
        SSL_shutdown(state_->ssl.get());
    ERR_clear_error();
}

std::unique_ptr<TnsTls> TnsTls::handshake(os::SocketHandle socket, const QString& host, int port,
                                          const QString& caFile, QDeadlineTimer deadline) {
    ERR_clear_error();
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    auto fatal = [&where](const QString& what) {
        return oraError(OraFault::TlsFailed, {where, what});
    };
    auto state = std::make_unique<State>();
    state->socket = socket;
    state->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!state->ctx)
        throw fatal(openSslErrors());
    SSL_CTX_set_min_proto_version(state->ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(state->ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (caFile.isEmpty()) {
        SSL_CTX_set_default_verify_paths(state->ctx.get());
    } else {
        const QByteArray path = QFile::encodeName(caFile);
        if (SSL_CTX_load_verify_locations(state->ctx.get(), path.constData(), nullptr) != 1)
            throw oraError(OraFault::CaFileUnreadable, {caFile, openSslErrors()});
    }
    state->ssl.reset(SSL_new(state->ctx.get()));
    BIO* bio = state->ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio)
        throw fatal(openSslErrors());
    BIO_set_fd(bio, static_cast<int>(socket), BIO_NOCLOSE);
    SSL* ssl = state->ssl.get();
    SSL_set_bio(ssl, bio, bio);
    // The certificate must name what was connected to: an address as its IP, a name as its
    // DNS name (which also goes along so a shared listener picks the right certificate).
    const QByteArray hostBytes = host.toUtf8();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (os::isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, hostBytes.constData());
        SSL_set_tlsext_host_name(ssl, hostBytes.constData());
    }
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1)
            break;
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!waitForTls(socket, error, deadline))
                throw oraError(OraFault::TlsConnectTimeout, {where});
            continue;
        }
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            throw oraError(OraFault::CertificateRefused,
                           {where, certificateProblem(verified, host, caFile)});
        const QString detail = openSslErrors();
        throw fatal((detail.isEmpty() ? QStringLiteral("the server ended the handshake") : detail) +
                    QStringLiteral("; a listener without TLS takes the address form "
                                   "host:port/service"));
    }
    return std::unique_ptr<TnsTls>(new TnsTls(std::move(state)));
}

namespace {

// Moves `size` bytes through one OpenSSL call (SSL_write_ex or SSL_read_ex), waiting on the
// socket whenever TLS needs it to be readable or writable. False on a fatal TLS error.
template <typename Byte, typename Call>
bool transferAll(SSL* ssl, std::mutex& mutex, os::SocketHandle socket, Byte* data, qsizetype size,
                 Call call, QDeadlineTimer deadline, bool connecting) {
    qsizetype done = 0;
    while (done < size) {
        int error = SSL_ERROR_NONE;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::size_t moved = 0;
            const int rc = call(ssl, data + done, static_cast<std::size_t>(size - done), &moved);
            if (rc == 1) {
                done += static_cast<qsizetype>(moved);
                continue;
            }
            error = SSL_get_error(ssl, rc);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
        }
        if (!waitForTls(socket, error, deadline))
            throw oraError(connecting ? OraFault::ConnectTimeout : OraFault::ReadTimeout);
    }
    return true;
}

}  // namespace

void TnsTls::sendAll(const char* data, qsizetype size, QDeadlineTimer deadline, bool connecting) {
    if (!transferAll(state_->ssl.get(), state_->mutex, state_->socket, data, size, SSL_write_ex,
                     deadline, connecting)) {
        state_->failed = true;
        throw oraError(OraFault::LostLine);
    }
}

void TnsTls::receiveExactly(char* data, qsizetype size, QDeadlineTimer deadline, bool connecting) {
    if (!transferAll(state_->ssl.get(), state_->mutex, state_->socket, data, size, SSL_read_ex,
                     deadline, connecting)) {
        state_->failed = true;
        throw oraError(OraFault::LostLine);
    }
}

int TnsTls::pendingInput() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    SSL* ssl = state_->ssl.get();
    if (SSL_pending(ssl) > 0)
        return 1;
    // The socket does not block, so a peek reads only what has arrived.
    char c = 0;
    std::size_t read = 0;
    const int rc = SSL_peek_ex(ssl, &c, 1, &read);
    if (rc == 1)
        return 1;
    const int error = SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    ERR_clear_error();
    state_->failed = true;
    return -1;
}

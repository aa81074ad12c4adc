#include "platform/pg/PgLink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

#include "platform/os/Sockets.h"
#include "platform/pg/PgErrors.h"

namespace {

QString connectionMessage(PGconn* conn) {
    return conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QString();
}

// Why a log-on failed, as the windows know it from Oracle: refused credentials, an unknown
// database, or no server at all.
EOraError logonError(const QString& message) {
    if (message.contains(QLatin1String("password authentication failed")) ||
        message.contains(QLatin1String("no password supplied")) ||
        message.contains(QLatin1String("authentication failed")))
        return oraError(OraFault::LogonDenied, {message});
    // A certificate not signed by the trusted authorities or not naming the host, or a
    // server without TLS where the address asks for it: as Oracle's TLS refusal.
    if (message.contains(QLatin1String("certificate")) || message.contains(QLatin1String("SSL")))
        return oraError(OraFault::CertificateFailure, {message});
    if (message.contains(QLatin1String("does not exist")))
        return oraError(OraFault::UnknownDatabase, {message});
    return oraError(OraFault::CannotConnect, {message});
}

}  // namespace

PgLink::PgLink(const QString& server, const QString& username, const QString& password,
               const QString& tlsCaFile, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds callTimeout)
    : callTimeout_(callTimeout) {
    const QByteArray dbname = server.trimmed().toUtf8();
    const QByteArray user = username.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray program =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray caFile = tlsCaFile.toUtf8();
    // The password is the session's or none: never one from a password file in the home.
    std::vector<const char*> keys = {
        "dbname", "user", "password", "passfile", "client_encoding", "application_name"};
    std::vector<const char*> values = {dbname.constData(), user.constData(), pass.constData(),
                                       "/dev/null",        "UTF8",           program.constData()};
    // The settings' authorities file stands in for an sslrootcert the address leaves out.
    if (!tlsCaFile.isEmpty() && !server.contains(QLatin1String("sslrootcert="))) {
        keys.push_back("sslrootcert");
        values.push_back(caFile.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // Expanding only the first dbname: the address's own parameters, then ours over them.
    conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!conn_)
        throw oraError(OraFault::CannotConnect, {QStringLiteral("out of memory")});
    const QDeadlineTimer deadline(connectTimeout);
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && poll != PGRES_POLLING_OK &&
           poll != PGRES_POLLING_FAILED) {
        const os::SocketHandle socket = PQsocket(conn_);
        if (socket < 0)
            break;
        const os::Status waited = os::waitFor(
            socket,
            poll == PGRES_POLLING_READING ? os::SocketWait::Readable : os::SocketWait::Writable,
            deadline);
        if (waited.deadlinePassed()) {
            close();
            throw oraError(OraFault::ConnectTimeout);
        }
        poll = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        const EOraError error = logonError(connectionMessage(conn_));
        close();
        throw error;
    }
    if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) {
        const EOraError error = pgLostError(connectionMessage(conn_));
        close();
        throw error;
    }
    cancel_ = PQgetCancel(conn_);
}

PgLink::~PgLink() {
    close();
}

void PgLink::close() {
    {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        if (cancel_)
            PQfreeCancel(cancel_);
        cancel_ = nullptr;
    }
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

void PgLink::lost() {
    const EOraError error = pgLostError(connectionMessage(conn_));
    close();
    throw error;
}

void PgLink::timedOut() {
    // Whatever the server still sends belongs to a call we gave up on: the line is closed
    // so that nothing of it is taken for the next call's answer.
    close();
    throw pgTimeoutError(callTimeout_);
}

void PgLink::waitReadable(QDeadlineTimer deadline) {
    const os::Status waited = os::waitFor(PQsocket(conn_), os::SocketWait::Readable, deadline);
    if (waited.deadlinePassed())
        timedOut();
    if (!waited.ok() || PQconsumeInput(conn_) != 1)
        lost();
}

void PgLink::flush(QDeadlineTimer deadline) {
    for (;;) {
        const int left = PQflush(conn_);
        if (left == 0)
            return;
        if (left < 0)
            lost();
        // The server may be answering the first commands while the last still go out: read
        // its answers too, or both sides wait on full buffers.
        const os::Status waited =
            os::waitFor(PQsocket(conn_), os::SocketWait::Writable,
                        QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 20)));
        if (waited.deadlinePassed()) {
            if (deadline.hasExpired())
                timedOut();
            if (PQconsumeInput(conn_) != 1)
                lost();
        } else if (!waited.ok()) {
            lost();
        }
    }
}

PGresult* PgLink::nextResult(QDeadlineTimer deadline) {
    while (PQisBusy(conn_)) {
        flush(deadline);
        waitReadable(deadline);
    }
    return PQgetResult(conn_);
}

PgReply PgLink::run(const std::vector<PgCommand>& commands) {
    if (!conn_)
        throw pgNotConnectedError();
    const QDeadlineTimer deadline(callTimeout_);
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const PgCommand& command : commands) {
        values.clear();
        lengths.clear();
        for (const std::optional<QByteArray>& value : command.values) {
            values.push_back(value ? value->constData() : nullptr);
            lengths.push_back(value ? int(value->size()) : 0);
        }
        const int count = int(values.size());
        int sent;
        if (command.prepareOnly)
            sent = PQsendPrepare(conn_, "", command.text.constData(), count, nullptr);
        else if (command.reuse)
            sent = PQsendQueryPrepared(conn_, "", count, values.data(), lengths.data(), nullptr, 0);
        else
            sent = PQsendQueryParams(conn_, command.text.constData(), count, nullptr, values.data(),
                                     lengths.data(), nullptr, 0);
        if (sent != 1)
            lost();
        // Long lists go out as they are queued, so the buffer never holds them all.
        if (PQflush(conn_) < 0)
            lost();
    }
    if (PQpipelineSync(conn_) != 1)
        lost();
    flush(deadline);

    PgReply reply;
    bool failed = false;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // A command's results end with a null; a failed one's is its error.
        PgResult last;
        while (PGresult* result = nextResult(deadline)) {
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_FATAL_ERROR && !failed) {
                failed = true;
                const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
                if (PQstatus(conn_) == CONNECTION_BAD || !state) {
                    PQclear(result);
                    lost();
                }
                reply.error = pgServerError(QString::fromUtf8(state),
                                            QString::fromUtf8(message ? message : ""));
                if (reply.error->ErrorCode() == oraFaultInfo(OraFault::LostLine).number) {
                    PQclear(result);
                    // The server said it ends the session (shut down, restarted).
                    const EOraError error = *reply.error;
                    close();
                    throw error;
                }
            }
            last.reset(result);
        }
        if (PQstatus(conn_) == CONNECTION_BAD)
            lost();
        reply.results.push_back(std::move(last));
    }
    // The sync's own result ends the call; anything else in its place means the two sides
    // no longer agree on where the call ends.
    for (int nulls = 0;;) {
        PGresult* result = nextResult(deadline);
        if (!result) {
            if (PQstatus(conn_) == CONNECTION_BAD || ++nulls > 1)
                lost();
            continue;
        }
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_PIPELINE_SYNC)
            break;
    }
    if (failed) {
        // Only the results up to the failing command tell anything.
        while (!reply.results.empty() && reply.results.back() &&
               PQresultStatus(reply.results.back().get()) == PGRES_PIPELINE_ABORTED)
            reply.results.pop_back();
    }
    return reply;
}

bool PgLink::cancel() {
    const std::lock_guard<std::mutex> lock(cancelMutex_);
    if (!cancel_)
        return false;
    char message[256];
    return PQcancel(cancel_, message, int(sizeof message)) == 1;
}

bool PgLink::checkIdle() {
    if (!conn_)
        return false;
    // An idle connection has nothing to say; bytes, or the end, mean the server closed it.
    for (int i = 0; i < 2; ++i) {
        const os::Status waited =
            os::waitFor(PQsocket(conn_), os::SocketWait::Readable, QDeadlineTimer(0));
        if (waited.deadlinePassed())
            break;
        if (!waited.ok() || PQconsumeInput(conn_) != 1 || PQstatus(conn_) == CONNECTION_BAD) {
            close();
            return false;
        }
    }
    return PQstatus(conn_) == CONNECTION_OK;
}

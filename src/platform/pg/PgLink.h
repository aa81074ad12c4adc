#pragma once

#include <libpq-fe.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/oracle/driver/OraError.h"

struct PgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// One command of a pipeline: a statement with its text values (nullopt binds NULL), or,
// with `prepareOnly`, the statement made ready for the rows that follow it (`reuse`).
struct PgCommand {
    QByteArray text;
    std::vector<std::optional<QByteArray>> values;
    bool prepareOnly = false;
    bool reuse = false;  // runs the statement the last prepareOnly command made ready
};

// What came back for a pipeline: a result per command up to and including the first that
// failed (its error then in `error`).
struct PgReply {
    std::vector<PgResult> results;
    std::optional<EOraError> error;
};

// A libpq connection in pipeline mode, used without ever blocking: the commands of one
// call go out together and end in one sync, so a call costs one round trip however many
// statements it holds, and every wait is on the socket with the call's deadline. A
// connection that runs out its deadline or loses its line is closed for good.
class PgLink {
public:
    PgLink(const QString& server, const QString& username, const QString& password,
           const QString& tlsCaFile, std::chrono::milliseconds connectTimeout,
           std::chrono::milliseconds callTimeout);
    ~PgLink();
    PgLink(const PgLink&) = delete;
    PgLink& operator=(const PgLink&) = delete;

    // Sends the commands and reads their results up to the sync. A server error comes back
    // in the reply; a lost line or the deadline raise EOraError and close the link.
    PgReply run(const std::vector<PgCommand>& commands);
    // Asks the server to stop the running call; any thread. False when it could not ask.
    bool cancel();
    bool open() const { return conn_ != nullptr; }
    // False (and closed) when the server has ended the idle connection.
    bool checkIdle();

private:
    [[noreturn]] void lost();
    [[noreturn]] void timedOut();
    void close();
    void flush(QDeadlineTimer deadline);
    void waitReadable(QDeadlineTimer deadline);
    PGresult* nextResult(QDeadlineTimer deadline);

    PGconn* conn_ = nullptr;
    std::chrono::milliseconds callTimeout_;
    std::mutex cancelMutex_;  // guards cancel_ against the link closing meanwhile
    PGcancel* cancel_ = nullptr;
};

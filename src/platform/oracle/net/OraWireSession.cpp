#include "platform/oracle/net/OraWireSession.h"

#include "platform/oracle/OraError.h"

OraWireSession::~OraWireSession() {
    logoff();
}

void OraWireSession::open(const TnsConnectOptions& options, const QString& user,
                          const QByteArray& password) {
    logoff();
    try {
        connection_.connect(options);
        info_ = oraLogon(connection_, user, password, options.identity);
        sequence_ = 2;
        open_ = true;
    } catch (const EOraError&) {
        connection_.close();
        throw;
    }
}

void OraWireSession::call(std::uint8_t function) {
    if (!isOpen())
        throw EOraError(QStringLiteral("ORA-03114: not connected to ORACLE"), 3114);
    sequence_ = sequence_ == 255 ? 1 : sequence_ + 1;
    TtcWriter w;
    w.ub1(ttc::kMsgFunction);
    w.ub1(function);
    w.ub1(sequence_);
    try {
        connection_.sendData(w.bytes());
        ttcReadReply(connection_);
    } catch (const EOraError&) {
        if (!connection_.isConnected())
            open_ = false;
        throw;
    }
}

void OraWireSession::commit() {
    call(ttc::kFuncCommit);
}

void OraWireSession::rollback() {
    call(ttc::kFuncRollback);
}

void OraWireSession::logoff() {
    if (isOpen()) {
        try {
            call(ttc::kFuncLogoff);
            connection_.sendData({}, tns::kDataFlagEof);
        } catch (const EOraError&) {
            // The session ends either way.
        }
    }
    open_ = false;
    connection_.close();
}

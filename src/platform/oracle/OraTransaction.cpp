#include "platform/oracle/OraTransaction.h"

#include "platform/oracle/OraSession.h"

OraTransaction::OraTransaction(TOraSession& session) : session_(session) {
    session_.StartTransaction();
}

OraTransaction::~OraTransaction() {
    if (!open_)
        return;
    // Left without a commit, so an error is already on its way; a connection too broken to
    // roll back has nothing committed either, and the session is out of the transaction.
    try {
        session_.Rollback();
    } catch (...) {
    }
}

void OraTransaction::Commit() {
    open_ = false;
    session_.Commit();
}

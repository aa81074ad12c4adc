#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/core/Waiting.h"
#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/OraError.h"

// A call the user cancelled while it waited (ORA-01013): the server stopped it and nothing
// of it was committed.
class EOraCancelled : public EOraError {
public:
    using EOraError::EOraError;
};

// Runs a driver call through the installed waiter. `connection` is the one the call runs on
// (null while connecting: nothing to cancel yet); `finishing` marks a commit or rollback,
// which is not offered for cancelling. The server's ORA-01013 comes out as EOraCancelled, and
// so does a connection dropped after the break because the server ignored it (by the
// driver's break wait or the call limit): the transaction went with it, nothing committed.
template <class Work>
auto oraWait(OraConnection* connection, bool finishing, Work&& work) {
    using Result = decltype(work());
    BlockingCall call;
    call.finishing = finishing;
    bool cancelAsked = false;
    if (connection && !finishing) {
        call.cancel = [connection, &cancelAsked] {
            const bool sent = connection->cancel();
            cancelAsked = cancelAsked || sent;
            return sent;
        };
    }
    try {
        if constexpr (std::is_void_v<Result>) {
            call.work = [&work] { work(); };
            runBlocking(call);
        } else {
            std::optional<Result> result;
            call.work = [&work, &result] { result.emplace(work()); };
            runBlocking(call);
            return std::move(*result);
        }
    } catch (const EOraCancelled&) {
        throw;
    } catch (const EOraError& e) {
        const OraFaultInfo& cancelled = oraFaultInfo(OraFault::Cancelled);
        if (e.ErrorCode() == cancelled.number)
            throw EOraCancelled(e.Message(), e.ErrorCode());
        if (cancelAsked && (e.ErrorCode() == oraFaultInfo(OraFault::LostLine).number ||
                            e.ErrorCode() == oraFaultInfo(OraFault::CallTimeout).number))
            throw EOraCancelled(QString::fromUtf8(cancelled.text), cancelled.number);
        throw;
    }
}

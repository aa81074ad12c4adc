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
// which is not offered for cancelling. The server's ORA-01013 comes out as EOraCancelled.
template <class Work>
auto oraWait(OraConnection* connection, bool finishing, Work&& work) {
    using Result = decltype(work());
    BlockingCall call;
    call.finishing = finishing;
    if (connection && !finishing)
        call.cancel = [connection] { return connection->cancel(); };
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
        if (e.ErrorCode() == oraFaultInfo(OraFault::Cancelled).number)
            throw EOraCancelled(e.Message(), e.ErrorCode());
        throw;
    }
}

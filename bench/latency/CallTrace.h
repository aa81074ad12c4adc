#pragma once

#include <QString>
#include <vector>

#include "platform/core/Waiting.h"

class DelayProxy;
class TOraQuery;

// Stands in front of the window's waiter and notes each call the window makes to the
// server: the statement its query holds (by its short name in NoticeSql::all(), marked
// "(fetch)" while the query is open and reads more rows, "commit" for a call past the point
// of no return) and the round trips the proxy counted while the call ran. Installed for as long as
// it lives; it must go before the window does.
class CallTrace : public Waiter {
public:
    CallTrace(const DelayProxy& proxy, const TOraQuery& query);
    ~CallTrace() override;
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    void wait(const BlockingCall& call) override;

    struct Call {
        QString statement;
        long trips;
    };
    // The calls noted since the last take.
    std::vector<Call> take();

private:
    const DelayProxy& proxy_;
    const TOraQuery& query_;
    Waiter* inner_;
    std::vector<Call> calls_;
};

// Prints the calls as a table: each with its round trips and why it is a call of its own,
// then the total.
void printCallTable(const std::vector<CallTrace::Call>& calls);

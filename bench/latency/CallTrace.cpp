/*
 * Records each blocking server call a window makes: CallTrace puts itself in as the current Waiter
 * on construction, keeping the one it replaced. Its wait names the call from the query's SQL, runs
 * it through the replaced waiter or directly, and notes how many round trips the proxy counted
 * meanwhile. take hands the notes over and starts a fresh list, and printCallTable renders a list
 * as a Markdown table with a reason for each statement.
 */
#include "CallTrace.h"

#include <cstdio>

#include "DelayProxy.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"

namespace {

// The first entry of NoticeSql::all() whose trimmed text matches gives the name; SQL that matches
// none shows as its first 40 characters.
QString statementName(const QString& text) {
    const QString wanted = text.trimmed();
    for (const NoticeSql::Named& named : NoticeSql::all()) {
        if (named.text.trimmed() == wanted)
            return QString::fromLatin1(named.name);
    }
    return wanted.left(40);
}

}  // namespace

CallTrace::CallTrace(const DelayProxy& proxy, const TOraQuery& query)
    : proxy_(proxy), query_(query), inner_(currentWaiter()) {
    setWaiter(this);
}

CallTrace::~CallTrace() {
    // Only restored while this trace is still current, so a waiter installed on top of it is not
    // removed.
    if (currentWaiter() == this)
        setWaiter(inner_);
}

void CallTrace::wait(const BlockingCall& call) {
    // A call while the query is open fetches more of its rows.
    const QString statement = call.finishing ? QStringLiteral("commit")
                              : query_.Active()
                                  ? statementName(query_.SQL.Text()) + QStringLiteral(" (fetch)")
                                  : statementName(query_.SQL.Text());
    // The trips are the counter's rise across the call, e.g. 12 before and 15 after note 3.
    const long before = proxy_.roundTrips();
    auto note = [&] { calls_.push_back({statement, proxy_.roundTrips() - before}); };
    try {
        if (inner_)
            inner_->wait(call);
        else
            call.work();
    } catch (...) {
        // A call that throws is still noted before the exception goes on.
        note();
        throw;
    }
    note();
}

std::vector<CallTrace::Call> CallTrace::take() {
    std::vector<Call> calls;
    // Swapping leaves calls_ empty, so the next take returns only later calls.
    calls.swap(calls_);
    return calls;
}

namespace {

// Why a statement of a registration or a rewrite is a call of its own.
QString whyACallOfItsOwn(const QString& statement) {
    // Tested first because a fetch entry is a statement name plus this suffix, e.g. "lock_notice
    // (fetch)" gets this reason.
    if (statement.endsWith(QLatin1String(" (fetch)")))
        return QStringLiteral(
            "the rows past those that came with the execute (the wire's first 200 rows)");
    if (statement == QLatin1String("lock_numbers"))
        return QStringLiteral(
            "the number lock: granted before the largest number is read, so two registrations "
            "never read the same one");
    if (statement == QLatin1String("next_number"))
        return QStringLiteral("the largest number comes back to be bound, plus one, in the rows");
    if (statement == QLatin1String("lock_notice"))
        return QStringLiteral(
            "the check: the notice locked and read (its fields and how many stores) in one row, "
            "compared before anything is written");
    if (statement == QLatin1String("delete_notice") || statement == QLatin1String("delete_targets"))
        return QStringLiteral("the old rows go; a failure rolls back with 서버입력오류2");
    if (statement == QLatin1String("delete_target"))
        return QStringLiteral(
            "the old stores go, one array call by the stores read: fewer than counted is a "
            "colleague's change");
    if (statement == QLatin1String("insert_notice"))
        return QStringLiteral(
            "the notice row; its failure says 서버입력오류, so it is answered before the stores "
            "go");
    if (statement == QLatin1String("insert_target"))
        return QStringLiteral("every store in one array call; its failure says 서버입력오류3");
    if (statement == QLatin1String("commit"))
        return QStringLiteral(
            "once the window has seen the stores go in; riding on their call would take the "
            "window asking for it");
    // Unknown statements get an empty reason cell.
    return {};
}

}  // namespace

void printCallTable(const std::vector<CallTrace::Call>& calls) {
    std::printf("| call | round trips | why a call of its own |\n|---|--:|---|\n");
    long total = 0;
    for (const CallTrace::Call& call : calls) {
        total += call.trips;
        std::printf("| %s | %ld | %s |\n", qPrintable(call.statement), call.trips,
                    qPrintable(whyACallOfItsOwn(call.statement)));
    }
    // The closing row sums the trips of every call listed.
    std::printf("| all | %ld | |\n", total);
}

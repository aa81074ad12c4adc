#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/OraRequests.h"

// What the answer to each call must show before anything of it is used: the cursor it
// names and the rows it counts, judged by the call object that went out. One case per
// rule, each with an answer that fits and the answers that do not.
namespace {

// The values and results the calls below point at; they outlive every case.
const QString kSelect = QStringLiteral("SELECT 1 FROM DUAL");
const QString kInsert = QStringLiteral("INSERT INTO t(a) VALUES(:a)");
const std::vector<OraWireValue> kNoValues;
const std::vector<OraWireValue> kOneValue{QStringLiteral("x")};
const std::vector<qsizetype> kOneSize{1};
const TtcBindValues kFiveRows(5, QByteArray("v"));
const std::vector<const TtcBindValues*> kPositions{&kFiveRows};
OraWireResult gResult;

TtcCallEnd answer(std::uint32_t cursor, int code, std::uint64_t rows) {
    TtcCallEnd end;
    end.cursor = cursor;
    end.code = code;
    end.rowCount = rows;
    return end;
}

struct CallCase {
    const char* name;
    std::function<std::unique_ptr<TtcCall>()> call;
    TtcCallEnd end;
    bool fits;
};

std::unique_ptr<TtcCall> commit() {
    return std::make_unique<TtcBareCall>(ttc::kFuncCommit);
}
// A parse while cursors 3 and 5 are open.
std::unique_ptr<TtcCall> parse(const QString& sql, bool insertsRows) {
    return std::make_unique<TtcExecuteCall>(sql, insertsRows ? kOneValue : kNoValues, !insertsRows,
                                            10, std::vector<std::uint32_t>{3, 5}, insertsRows,
                                            gResult);
}
std::unique_ptr<TtcCall> runAgain(bool insertsRows) {
    return std::make_unique<TtcReexecuteCall>(5, insertsRows ? kOneValue : kNoValues,
                                              insertsRows ? kOneSize : std::vector<qsizetype>{},
                                              !insertsRows, 10, insertsRows, gResult);
}
std::unique_ptr<TtcCall> fetch() {
    gResult.cursor = 5;
    return std::make_unique<TtcFetchCall>(10, gResult);
}
std::unique_ptr<TtcCall> array() {
    return std::make_unique<TtcExecuteArrayCall>(kInsert, kPositions, 0, 5,
                                                 std::vector<std::uint32_t>{3}, true, gResult);
}

class ReplyFitsCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(ReplyFitsCall, OrIsRefusedAsOutOfStep) {
    const CallCase& c = GetParam();
    const std::unique_ptr<TtcCall> call = c.call();
    if (c.fits) {
        EXPECT_NO_THROW(ttcCheckCallEnd(c.end, call->expected()));
        return;
    }
    try {
        ttcCheckCallEnd(c.end, call->expected());
        ADD_FAILURE() << "an answer that does not fit its call was taken";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode(), 3106) << e.Message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReplyFitsCall,
    ::testing::Values(
        // Commit, rollback and logoff work on no cursor and count no rows.
        CallCase{"commit_plain", commit, answer(0, 0, 0), true},
        CallCase{"commit_server_error", commit, answer(0, 2091, 0), true},
        CallCase{"commit_naming_a_cursor", commit, answer(4, 0, 0), false},
        CallCase{"commit_counting_rows", commit, answer(0, 0, 1), false},
        // A parse opens a cursor none of the session's.
        CallCase{"parse_new_cursor", [] { return parse(kSelect, false); }, answer(7, 0, 0), true},
        CallCase{"parse_open_cursor", [] { return parse(kSelect, false); }, answer(3, 0, 0), false},
        CallCase{"parse_no_cursor", [] { return parse(kSelect, false); }, answer(0, 0, 0), false},
        CallCase{"parse_failed_without_cursor", [] { return parse(kSelect, false); },
                 answer(0, 942, 0), true},
        // An INSERT ... VALUES adds one row when it succeeds, none when it fails.
        CallCase{"insert_one_row", [] { return parse(kInsert, true); }, answer(7, 0, 1), true},
        CallCase{"insert_no_row", [] { return parse(kInsert, true); }, answer(7, 0, 0), false},
        CallCase{"insert_two_rows", [] { return parse(kInsert, true); }, answer(7, 0, 2), false},
        CallCase{"insert_failed", [] { return parse(kInsert, true); }, answer(7, 1, 0), true},
        CallCase{"insert_failed_with_its_row", [] { return parse(kInsert, true); }, answer(7, 1, 1),
                 false},
        // Run again or fetched, a cursor answers for itself, or no cursor.
        CallCase{"run_again_same_cursor", [] { return runAgain(false); }, answer(5, 0, 0), true},
        CallCase{"run_again_no_cursor", [] { return runAgain(false); }, answer(0, 1001, 0), true},
        CallCase{"run_again_other_cursor", [] { return runAgain(false); }, answer(6, 0, 0), false},
        CallCase{"run_again_insert_one_row", [] { return runAgain(true); }, answer(5, 0, 1), true},
        CallCase{"run_again_insert_no_row", [] { return runAgain(true); }, answer(5, 0, 0), false},
        CallCase{"fetch_same_cursor", fetch, answer(5, 0, 0), true},
        CallCase{"fetch_out_of_rows", fetch, answer(5, 1403, 0), true},
        CallCase{"fetch_other_cursor", fetch, answer(3, 1403, 0), false},
        // An array of five rows adds five, or fewer when a row fails.
        CallCase{"array_all_rows", array, answer(7, 0, 5), true},
        CallCase{"array_fewer_rows", array, answer(7, 0, 4), false},
        CallCase{"array_failed_at_row_3", array, answer(7, 1, 2), true},
        CallCase{"array_failed_with_all_rows", array, answer(7, 1, 5), false},
        CallCase{"array_open_cursor", array, answer(3, 0, 5), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

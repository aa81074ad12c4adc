#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/oracle/net/OraCall.h"
#include "platform/oracle/net/OraReplies.h"
#include "platform/oracle/net/OraValues.h"

// The calls a statement makes: execute (parse, bind, run, and a query's first rows), run
// again on a kept cursor, fetch, and execute for an array of rows. Every value binds as
// VARCHAR2 text; the layout follows the writer's field version. Each reads its reply into
// the OraWireResult it was given.

// One execute call: parse, bind the values, run, and for a query fetch up to prefetchRows.
// openCursors: the cursors open before the call, none of which the parse may answer for;
// insertsRows: an INSERT ... VALUES, which adds one row when it succeeds.
class TtcExecuteCall : public TtcCall {
public:
    TtcExecuteCall(const QString& sql, const std::vector<OraWireValue>& values, bool query,
                   std::uint32_t prefetchRows, std::vector<std::uint32_t> openCursors,
                   bool insertsRows, OraWireResult& result);
    void write(TtcWriter& w, std::uint8_t sequence) const override;
    TtcCallEnd read(TtcReader& r) override;
    TtcExpected expected() const override;

private:
    const QString& sql_;
    const std::vector<OraWireValue>& values_;
    bool query_;
    std::uint32_t prefetchRows_;
    std::vector<std::uint32_t> openCursors_;
    bool insertsRows_;
    OraWireResult& result_;
};

// Runs a statement already parsed on `cursor` again with new values, one per placeholder
// occurrence; each must fit the room declared when it was parsed (declaredSizes), which
// also fixes the order the server reads them in. A query fetches up to prefetchRows with it.
class TtcReexecuteCall : public TtcCall {
public:
    TtcReexecuteCall(std::uint32_t cursor, const std::vector<OraWireValue>& values,
                     const std::vector<qsizetype>& declaredSizes, bool query,
                     std::uint32_t prefetchRows, bool insertsRows, OraWireResult& result);
    void write(TtcWriter& w, std::uint8_t sequence) const override;
    TtcCallEnd read(TtcReader& r) override;
    TtcExpected expected() const override;

private:
    std::uint32_t cursor_;
    const std::vector<OraWireValue>& values_;
    const std::vector<qsizetype>& declaredSizes_;
    bool query_;
    std::uint32_t prefetchRows_;
    bool insertsRows_;
    OraWireResult& result_;
};

// The next rows of the query open on result.cursor.
class TtcFetchCall : public TtcCall {
public:
    TtcFetchCall(std::uint32_t rows, OraWireResult& result)
        : cursor_(result.cursor), rows_(rows), result_(result) {}
    void write(TtcWriter& w, std::uint8_t sequence) const override;
    TtcCallEnd read(TtcReader& r) override;
    TtcExpected expected() const override;

private:
    std::uint32_t cursor_;  // as sent: the reply may name another
    std::uint32_t rows_;
    OraWireResult& result_;
};

// The room a bind declares for a value: its UTF-8 bytes, at least 1. Past the longest
// string the server takes (4000 bytes) it is a long value, sent after the others.
qsizetype ttcBindSize(const OraWireValue& value);

// Array execution: one execute call runs a writing statement for many rows, each bind
// declared once with the longest value among the rows and the values following row by
// row, as the independent thin clients' executemany sends them.

// One bind position's values as UTF-8, one per row; std::nullopt binds NULL.
using TtcBindValues = std::vector<std::optional<QByteArray>>;

namespace ttc {
// At most this many rows in one execution; a longer list takes several.
constexpr std::size_t kMaxArrayRows = 32767;
}  // namespace ttc

// Bytes the values of one row take in an execute call.
std::size_t ttcArrayRowBytes(const std::vector<const TtcBindValues*>& positions, std::size_t row);

// How many rows from `first` go into one execution: as many as fit in `budget` bytes of
// values, at least one, at most ttc::kMaxArrayRows.
std::size_t ttcArrayRowsThatFit(const std::vector<const TtcBindValues*>& positions,
                                std::size_t first, std::size_t rows, std::size_t budget);

// Rows [first, first + count) of an array execution: an execute call that parses the
// statement and runs it `count` times. `positions` holds the values of each placeholder
// occurrence in statement order (the server binds by position). openCursors and insertsRows
// as for TtcExecuteCall: an INSERT ... VALUES adds `count` rows when it succeeds.
class TtcExecuteArrayCall : public TtcCall {
public:
    TtcExecuteArrayCall(const QString& sql, const std::vector<const TtcBindValues*>& positions,
                        std::size_t first, std::size_t count,
                        std::vector<std::uint32_t> openCursors, bool insertsRows,
                        OraWireResult& result);
    void write(TtcWriter& w, std::uint8_t sequence) const override;
    TtcCallEnd read(TtcReader& r) override;
    TtcExpected expected() const override;

private:
    const QString& sql_;
    const std::vector<const TtcBindValues*>& positions_;
    std::size_t first_;
    std::size_t count_;
    std::vector<std::uint32_t> openCursors_;
    bool insertsRows_;
    OraWireResult& result_;
};

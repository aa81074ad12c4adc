// Replies to an execute and the fetches after it, read the way the session reads them:
// descriptions, row headers, bit vectors, rows and the end-of-call block.
//
// Input: [field version | 0x80 for a changing statement] [packet size - 1], then replies,
// each a big-endian 16-bit length and its bytes: the first answers the execute, the rest
// fetches on its cursor while the one before said more rows are due.
// Run: fuzz_statement_reply -max_total_time=300 <work corpus> fuzz/oracle_net/corpus/statement
#include <cstdint>

#include "FuzzInput.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzinput;
    if (size < 2)
        return 0;
    const int version = fieldVersion(data[0]);
    const bool change = (data[0] & 0x80) != 0;
    const int packetSize = 1 + data[1];
    OraWireResult result;
    TtcStatementCall call = change ? TtcStatementCall::Change : TtcStatementCall::Query;
    for (std::size_t at = 2; at + 2 <= size;) {
        const std::size_t length =
            std::min<std::size_t>((std::size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        at += 2;
        PacketFeed feed(bytes(data + at, length), packetSize);
        at += length;
        TtcReader r = feed.reader(version);
        try {
            const TtcCallEnd end = ttcReadStatementReply(r, result, call);
            check(end.code == 0 || end.code == 1403 || !end.text.isEmpty());
        } catch (const EOraError&) {
            return 0;
        }
        // Every row the reader kept has a value slot per column.
        for (const auto& row : result.rows)
            check(row.size() == static_cast<std::size_t>(result.columns.size()));
        check(result.types.size() == static_cast<std::size_t>(result.columns.size()));
        if (!result.moreRows)
            break;
        call = TtcStatementCall::Fetch;
    }
    return 0;
}

// The replies of the logon exchange and of commit, rollback and logoff: protocol and data
// type negotiation, returned key/value pairs, the end-of-call block, and what a server
// sends after breaking a reply off.
//
// Input: [field version | reader << 2] [packet size - 1] [reply]; reader 0: returned pairs,
// 1: protocol reply, 2: data types reply, 3: after a break, 4: end-of-call block alone,
// 5: the answer to a call on no cursor (commit, rollback, logoff), checked as the session
// checks it.
// Run: fuzz_call_reply -max_total_time=300 <work corpus> fuzz/oracle_net/corpus/call
#include <QMap>
#include <cstdint>

#include "FuzzInput.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraLogon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzinput;
    if (size < 2)
        return 0;
    const int version = fieldVersion(data[0]);
    PacketFeed feed(bytes(data + 2, size - 2), 1 + data[1]);
    TtcReader r = feed.reader(version);
    try {
        switch ((data[0] >> 2) % 6) {
            case 0: {
                QMap<QString, QString> values;
                ttcReadReply(r, values);
                break;
            }
            case 1: {
                OraSessionInfo info;
                int agreed = 0;
                const TtcCallEnd end = ttcReadProtocolReply(r, info, agreed);
                check(end.code != 0 || (agreed >= 0 && agreed <= ttc::kFieldVersion));
                break;
            }
            case 2:
                ttcReadDataTypesReply(r);
                break;
            case 3:
                check(ttcReadBrokenReply(r).code != 0);
                break;
            case 4: {
                const TtcCallEnd end = ttcReadCallEnd(r);
                check(end.code >= 0 && end.code <= 999999);
                break;
            }
            default: {
                const TtcCallEnd end = ttcReadBareReply(r);
                ttcCheckCallEnd(end, TtcExpected{});
                // Only an answer naming no cursor and no rows gets through.
                check(end.cursor == 0 && end.rowCount == 0);
                break;
            }
        }
    } catch (const EOraError&) {
    }
    return 0;
}

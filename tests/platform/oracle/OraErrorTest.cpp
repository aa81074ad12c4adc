#include <gtest/gtest.h>

#include "platform/oracle/driver/OraError.h"

// The drivers' own errors come from one catalogue: the number a caller tells them apart by
// is the number the text shows, and the details go where the text says.
namespace {

TEST(OraErrorCatalogue, NumberAndTextAgreeAndTheDetailsFillTheText) {
    const struct {
        OraFault fault;
        QStringList args;
        int number;
        const char* text;
    } cases[] = {
        {OraFault::NotConnected, {}, 3114, "ORA-03114: not connected to ORACLE"},
        {OraFault::LostLine, {}, 3113, "ORA-03113: end-of-file on communication channel"},
        {OraFault::NotAllBound, {}, 1008, "ORA-01008: not all variables bound"},
        {OraFault::Cancelled, {}, 1013, "ORA-01013: user requested cancel of current operation"},
        {OraFault::ProtocolError,
         {QStringLiteral("bytes after the end of the reply")},
         3106,
         "ORA-03106: fatal two-task communication protocol error (bytes after the end of the "
         "reply)"},
        {OraFault::CallTimeout,
         {QStringLiteral("1.5")},
         3156,
         "ORA-03156: call timed out after 1.5 s; the connection was closed"},
        {OraFault::NoListener,
         {QStringLiteral("db.example"), QStringLiteral("1521")},
         12541,
         "ORA-12541: TNS:no listener at db.example:1521"},
        // A detail holding a placeholder of its own stays as it is.
        {OraFault::TlsFailed,
         {QStringLiteral("h:2484"), QStringLiteral("50%2 done")},
         28860,
         "ORA-28860: Fatal SSL error: TLS with h:2484 failed: 50%2 done"},
        // The listener's own number, as Oracle writes it.
        {OraFault::HandOffFailed,
         {QStringLiteral("12518")},
         12518,
         "ORA-12518: TNS:listener could not hand off client connection"},
        {OraFault::RefusedByListener,
         {QStringLiteral("1153")},
         1153,
         "ORA-01153: TNS:connection refused by the listener"},
        {OraFault::Refused,
         {QStringLiteral("0"), QStringLiteral("12")},
         12564,
         "ORA-12564: TNS:connection refused (reasons 0/12)"},
    };
    for (const auto& c : cases) {
        const EOraError e = oraError(c.fault, c.args);
        EXPECT_EQ(e.ErrorCode(), c.number) << c.text;
        EXPECT_EQ(e.Message(), QString::fromUtf8(c.text));
    }
}

TEST(OraErrorCatalogue, OnlyTheBindErrorAndACancelLeaveTheConnectionUsable) {
    EXPECT_TRUE(oraFaultInfo(OraFault::NotAllBound).connectionSurvives);
    EXPECT_TRUE(oraFaultInfo(OraFault::Cancelled).connectionSurvives);
    for (const OraFault fault : {OraFault::LostLine, OraFault::NotConnected,
                                 OraFault::ProtocolError, OraFault::CallTimeout})
        EXPECT_FALSE(oraFaultInfo(fault).connectionSurvives);
}

}  // namespace

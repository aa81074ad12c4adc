/*
 * Turns each fault a driver raises itself into an EOraError, taking the text and number from one
 * fixed table. oraFaultInfo finds a fault's row by scanning the table. oraError then fills the
 * row's "%1" and "%2" slots from the caller's arguments. A row whose number is 0 takes its number
 * from the first argument, which also fills "%1" zero-padded to five digits. The resulting
 * exception carries that number as its ErrorCode, so callers match faults by number.
 */
#include "platform/oracle/driver/OraError.h"

#include <QLatin1Char>

namespace {

// One row of the catalogue: the fault and the number, text and connection flag it raises with.
// Several faults share one number and differ only in text, for example 12170 for both
// ConnectTimeout and TlsConnectTimeout.
struct Entry {
    OraFault fault;
    OraFaultInfo info;
};

// clang-format off
const Entry kCatalogue[] = {
    {OraFault::NotAllBound, {1008, "ORA-01008: not all variables bound", true}},
    {OraFault::Cancelled, {1013, "ORA-01013: user requested cancel of current operation", true}},
    {OraFault::ProtocolError,
     {3106, "ORA-03106: fatal two-task communication protocol error (%1)", false}},
    {OraFault::LostLine, {3113, "ORA-03113: end-of-file on communication channel", false}},
    {OraFault::NotConnected, {3114, "ORA-03114: not connected to ORACLE", false}},
    {OraFault::CallTimeout,
     {3156, "ORA-03156: call timed out after %1 s; the connection was closed", false}},
    {OraFault::ReadTimeout, {3136, "ORA-03136: inbound connection timed out", false}},
    {OraFault::BadLength, {3146, "ORA-03146: invalid buffer length for TTC field", false}},
    {OraFault::ConnectTimeout, {12170, "ORA-12170: TNS:Connect timeout occurred", false}},
    {OraFault::TlsConnectTimeout,
     {12170, "ORA-12170: TNS:Connect timeout occurred: the server at %1 did not answer the TLS "
             "handshake; a listener without TLS takes the address form host:port/service",
      false}},
    {OraFault::NoListener, {12541, "ORA-12541: TNS:no listener at %1:%2", false}},
    {OraFault::UnknownHost,
     {12545, "ORA-12545: Connect failed because target host or object does not exist (%1)",
      false}},
    {OraFault::UnknownSid,
     {12505, "ORA-12505: TNS:listener does not currently know of SID given in connect "
             "descriptor", false}},
    {OraFault::UnknownService,
     {12514, "ORA-12514: TNS:listener does not currently know of service requested in connect "
             "descriptor", false}},
    {OraFault::HandOffFailed,
     {0, "ORA-%1: TNS:listener could not hand off client connection", false}},
    {OraFault::InstancesBlocking,
     {12528, "ORA-12528: TNS:listener: all appropriate instances are blocking new connections",
      false}},
    {OraFault::Refused, {12564, "ORA-12564: TNS:connection refused (reasons %1/%2)", false}},
    {OraFault::RefusedByListener, {0, "ORA-%1: TNS:connection refused by the listener", false}},
    {OraFault::TooManyRedirects,
     {12564, "ORA-12564: TNS:connection refused (too many redirects)", false}},
    {OraFault::BadPacket, {12592, "ORA-12592: TNS:bad packet (%1)", false}},
    {OraFault::TlsFailed, {28860, "ORA-28860: Fatal SSL error: TLS with %1 failed: %2", false}},
    {OraFault::CaFileUnreadable,
     {29024, "ORA-29024: Certificate validation failure: the CA file \"%1\" cannot be read as "
             "PEM certificates (%2)", false}},
    {OraFault::CertificateRefused,
     {29024, "ORA-29024: Certificate validation failure: the server at %1 is refused: %2",
      false}},
    {OraFault::ServerError, {0, "ORA-%1: %2", true}},
    {OraFault::LockWaitTimeout,
     {30006, "ORA-30006: resource busy; acquire with WAIT timeout expired", true}},
    {OraFault::LostLineBecause,
     {3113, "ORA-03113: end-of-file on communication channel (%1)", false}},
    {OraFault::LogonDenied, {1017, "ORA-01017: invalid username/password; logon denied (%1)",
                             false}},
    {OraFault::CannotConnect, {12541, "ORA-12541: cannot connect to the server (%1)", false}},
    {OraFault::UnknownDatabase, {12514, "ORA-12514: %1", false}},
    {OraFault::CertificateFailure, {29024, "ORA-29024: Certificate validation failure (%1)",
                                    false}},
    {OraFault::BadAddress, {12154, "ORA-12154: %1: %2", false}},
};
// clang-format on

}  // namespace

// Scans the table in order. Each enumerator has exactly one row, so the first match is the only
// match. The reference points into the static table and stays valid for the whole run.
const OraFaultInfo& oraFaultInfo(OraFault fault) {
    for (const Entry& entry : kCatalogue) {
        if (entry.fault == fault)
            return entry.info;
    }
    // Reached only for a value with no row; every enumerator currently has one.
    Q_UNREACHABLE();
}

// The arguments are copied into `rest`, so taking the listener's number off the front leaves the
// caller's list untouched.
EOraError oraError(OraFault fault, const QStringList& args) {
    const OraFaultInfo& info = oraFaultInfo(fault);
    QString text = QString::fromUtf8(info.text);
    QStringList rest = args;
    // A zero-number row called with no arguments keeps number 0 and leaves its "%1" unfilled.
    int number = info.number;
    if (number == 0 && !rest.empty()) {
        // The listener's own number, written as Oracle writes it: five digits.
        number = rest.takeFirst().toInt();
        // Example: ServerError with {"942", "table or view does not exist"}. The number becomes
        // 942, "%1" becomes "00942", and the remaining argument fills "%2", giving "ORA-00942:
        // table or view does not exist".
        text = text.arg(number, 5, 10, QLatin1Char('0'));
    }
    // All at once, so an argument holding "%2" stays as it is.
    switch (rest.size()) {
        // No arguments left: the text keeps whatever slots it has.
        case 0:
            break;
        case 1:
            // QString::arg replaces the lowest-numbered slot still present, so after the
            // listener's number took "%1", this fills "%2".
            text = text.arg(rest[0]);
            break;
        default:
            // Arguments beyond the second are dropped; no row has a slot above "%2".
            text = text.arg(rest[0], rest[1]);
            break;
    }
    // A first argument that is not numeric parses to 0 through toInt, so ErrorCode is then 0.
    return EOraError(text, number);
}

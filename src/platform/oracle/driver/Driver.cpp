/*
 * Parses a server text into an OraServerAddress with one regular expression, returning false and
 * leaving the address untouched when the text does not match.
 */
#include "platform/oracle/driver/Driver.h"

#include <QRegularExpression>

bool parseOraServerAddress(const QString& server, OraServerAddress& address) {
    // host:port:SID or host:port/service, behind tcps:// for TLS; a drive letter path
    // ("C:/x.db") has no port digits.
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:(tcps?)://|//)?([^:/\\\s]+):(\d{1,5})([:/])([^:/\\\s]+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(server.trimmed());
    if (!m.hasMatch())
        return false;
    address = OraServerAddress{};
    // Only a "tcps" prefix sets TLS; the separator picks the field, so "host:1521/svc" sets
    // serviceName "svc" and "host:1521:X" sets sid "X".
    address.tls = m.captured(1).compare(QLatin1String("tcps"), Qt::CaseInsensitive) == 0;
    address.host = m.captured(2);
    address.port = m.captured(3).toInt();
    if (m.captured(4) == QLatin1String(":"))
        address.sid = m.captured(5);
    else
        address.serviceName = m.captured(5);
    return true;
}

/*
 * Tells a listener address from a file path and picks the driver from that: a matching text opens
 * the network driver, and any other non-empty text is taken as a SQLite database path.
 */
#include "platform/oracle/Driver.h"

#include <QRegularExpression>

#include "platform/oracle/OraError.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/net/OraWireDriver.h"

bool parseOraServerAddress(const QString& server, OraServerAddress& address) {
    // host:port:SID or host:port/service, behind tcps:// for TLS; a drive letter path
    // ("C:/x.db") has no port digits.
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:(tcps?)://|//)?([^:/\\\s]+):(\d{1,5})([:/])([^:/\\\s]+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(server.trimmed());
    if (!m.hasMatch())
        return false;
    // The reset keeps whichever of sid and serviceName goes unset empty.
    address = OraServerAddress{};
    address.tls = m.captured(1).compare(QLatin1String("tcps"), Qt::CaseInsensitive) == 0;
    address.host = m.captured(2);
    address.port = m.captured(3).toInt();
    if (m.captured(4) == QLatin1String(":"))
        address.sid = m.captured(5);
    else
        address.serviceName = m.captured(5);
    return true;
}

std::unique_ptr<OraConnection> openOraConnection(const QString& server, const QString& username,
                                                 const QString& password,
                                                 const OraConnectOptions& options) {
    if (server.trimmed().isEmpty())
        throw EOraError(QStringLiteral("No server is set for this session"));
    OraServerAddress address;
    if (parseOraServerAddress(server, address))
        return openOraWireConnection(address, username, password, options);
    return openSqliteConnection(server);
}

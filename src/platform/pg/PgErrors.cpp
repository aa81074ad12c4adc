#include "platform/pg/PgErrors.h"

#include <QHash>

int pgOracleCode(const QString& state) {
    // The errors a writer or reader meets, by the number Oracle gives the same failure.
    static const QHash<QString, int> codes = {
        {QStringLiteral("23505"), 1},      // unique constraint violated
        {QStringLiteral("23502"), 1400},   // cannot insert NULL
        {QStringLiteral("23514"), 2290},   // check constraint violated
        {QStringLiteral("23503"), 2291},   // parent key not found
        {QStringLiteral("22001"), 12899},  // value too large for column
        {QStringLiteral("42P01"), 942},    // table or view does not exist
        {QStringLiteral("42703"), 904},    // invalid identifier
        {QStringLiteral("42601"), 900},    // invalid SQL statement
        {QStringLiteral("57014"), 1013},   // user requested cancel of current operation
        {QStringLiteral("40P01"), 60},     // deadlock detected while waiting for resource
        {QStringLiteral("55P03"), 54},     // resource busy
        {QStringLiteral("28P01"), 1017},   // invalid username/password
        {QStringLiteral("28000"), 1017},
        {QStringLiteral("3D000"), 12514},  // the database asked for is not there
    };
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return 3113;  // the connection, or the server, is gone
    return codes.value(state, 0);
}

EOraError pgServerError(const QString& state, const QString& message) {
    const int code = pgOracleCode(state);
    const QString text = QStringLiteral("%1 (SQLSTATE %2)").arg(message.trimmed(), state);
    if (code == 0)
        return EOraError(text);
    return oraError(OraFault::ServerError, {QString::number(code), text});
}

EOraError pgLostError(const QString& detail) {
    if (detail.trimmed().isEmpty())
        return oraError(OraFault::LostLine);
    return oraError(OraFault::LostLineBecause, {detail.trimmed()});
}

EOraError pgTimeoutError(std::chrono::milliseconds callTimeout) {
    return oraError(OraFault::CallTimeout, {QString::number(double(callTimeout.count()) / 1000.0)});
}

EOraError pgNotConnectedError() {
    return oraError(OraFault::NotConnected);
}

/*
 * Adds to_char, with one or two arguments, and nvl to one SQLite connection as scalar functions.
 * Two-argument to_char reads its first argument as date-time text in one of a few accepted forms,
 * then walks the format model element by element with formatDate. An unparsable value or an
 * unknown element becomes an SQLite error result, failing the statement. registerOracleFunctions
 * stops at the first registration that fails and returns its code.
 */
#include "platform/oracle/SqliteFunctions.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace {

QString argText(sqlite3_value* value) {
    // The text is fetched before the byte count, the order SQLite documents so that the count
    // matches the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QString::fromUtf8(text, sqlite3_value_bytes(value));
}

void resultText(sqlite3_context* ctx, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because utf8 is freed when this
    // function returns.
    sqlite3_result_text(ctx, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// Date-time values travel as ISO text ("yyyy-mm-dd hh:mi:ss", the form sysdate has).
QDateTime parseDateTime(const QString& text) {
    // Forms are tried in order and the first valid parse wins; text matching none gives an invalid
    // QDateTime, which to_char reports as an error.
    for (const char* form : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss",
                             "yyyy-MM-dd", "yyyyMMdd"}) {
        const QDateTime dt = QDateTime::fromString(text, QLatin1String(form));
        if (dt.isValid())
            return dt;
    }
    return QDateTime();
}

bool startsWithCi(const QString& s, qsizetype at, const char* token) {
    // Compares only the next strlen(token) characters, ignoring case; near the end of fmt, mid
    // returns fewer characters and the compare fails.
    return s.mid(at, qsizetype(qstrlen(token)))
               .compare(QLatin1String(token), Qt::CaseInsensitive) == 0;
}

// Formats a date-time with a date format model (YYYY, YY, MM, DD, HH24, HH12, HH, MI, SS,
// quoted literals and punctuation). Returns false for an element it does not know.
bool formatDate(const QDateTime& dt, const QString& fmt, QString& out) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    qsizetype i = 0;
    while (i < fmt.size()) {
        const QChar c = fmt[i];
        // Longer tokens are tested before their prefixes: YYYY before YY, HH24 and HH12 before HH;
        // otherwise "HH24" would match HH and then fail on the digits "24".
        if (startsWithCi(fmt, i, "YYYY")) {
            out += QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            i += 4;
        } else if (startsWithCi(fmt, i, "YY")) {
            out += two(d.year() % 100);
            i += 2;
        } else if (startsWithCi(fmt, i, "MM")) {
            out += two(d.month());
            i += 2;
        } else if (startsWithCi(fmt, i, "MI")) {
            out += two(t.minute());
            i += 2;
        } else if (startsWithCi(fmt, i, "DD")) {
            out += two(d.day());
            i += 2;
        } else if (startsWithCi(fmt, i, "HH24")) {
            out += two(t.hour());
            i += 4;
        } else if (startsWithCi(fmt, i, "HH12")) {
            // Twelve-hour clock: hour 0 gives 12, hour 13 gives 01.
            out += two(t.hour() % 12 == 0 ? 12 : t.hour() % 12);
            i += 4;
        } else if (startsWithCi(fmt, i, "HH")) {
            out += two(t.hour() % 12 == 0 ? 12 : t.hour() % 12);
            i += 2;
        } else if (startsWithCi(fmt, i, "SS")) {
            out += two(t.second());
            i += 2;
        } else if (c == QLatin1Char('"')) {
            // A quoted literal is copied without its quotes; an unclosed quote fails the whole
            // format.
            const qsizetype end = fmt.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                return false;
            out += fmt.mid(i + 1, end - i - 1);
            i = end + 1;
        } else if (c.isLetterOrNumber()) {
            // Any other letter or digit is an unknown element; for example "Mon" matches neither
            // MM nor MI, so 'M' ends here.
            return false;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

void toCharFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // A NULL value gives NULL whatever the format.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // With one argument the value comes back as plain text, unformatted: 42 gives "42".
    if (argc == 1) {
        resultText(ctx, argText(argv[0]));
        return;
    }
    const QString value = argText(argv[0]);
    const QString fmt = argText(argv[1]);
    const QDateTime dt = parseDateTime(value);
    if (!dt.isValid()) {
        sqlite3_result_error(ctx, "to_char: value is not a date", -1);
        return;
    }
    QString out;
    if (!formatDate(dt, fmt, out)) {
        sqlite3_result_error(ctx, "to_char: date format not recognized", -1);
        return;
    }
    resultText(ctx, out);
}

void nvlFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Hands back the first argument unless it is NULL, otherwise the second, each keeping its own
    // type.
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

}  // namespace

int registerOracleFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function_v2(db, "to_char", 1, flags, nullptr, toCharFunction, nullptr,
                                        nullptr, nullptr);
    // Each registration runs only when the one before succeeded.
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "to_char", 2, flags, nullptr, toCharFunction, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "nvl", 2, flags, nullptr, nvlFunction, nullptr, nullptr,
                                        nullptr);
    return rc;
}

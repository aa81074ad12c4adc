/*
 * Scans the statement once, left to right, skipping quoted text, quoted identifiers, line comments
 * and block comments, and collects each colon-prefixed name the first time it appears. Names are
 * compared without case, so ":Id" then ":ID" give one entry, spelled as first seen.
 */
#include "platform/oracle/Placeholders.h"

namespace {

// Name characters are letters, digits, '_', '$' and '#', so ":a$b#1" yields "a$b#1".
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
           c == QLatin1Char('#');
}

}  // namespace

QStringList parsePlaceholders(const QString& sql) {
    QStringList names;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Quoted text or identifier; a doubled quote stays inside.
            const QChar quote = c;
            ++i;
            while (i < n) {
                if (sql[i] == quote) {
                    if (i + 1 < n && sql[i + 1] == quote) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Steps past the closing quote; an unclosed quote has already run i to n, and this
            // step only takes it past n, which still ends the scan.
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment swallows the rest of the statement.
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':')) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            // A colon with no name after it, as in ":=" or a trailing ":", gives no entry.
            if (j > i + 1) {
                const QString name = sql.mid(i + 1, j - i - 1);
                if (!names.contains(name, Qt::CaseInsensitive))
                    names.append(name);
            }
            i = j;
        } else {
            ++i;
        }
    }
    return names;
}

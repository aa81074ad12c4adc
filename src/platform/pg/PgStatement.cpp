/*
 * Turns Oracle-spelled SQL into a PgStatement by walking the lexer's tokens once and splicing
 * replacements into a growing copy of the text. The lock clause found by oraLockClause sets
 * `locks` and `lockWait`, and its OF and WAIT spans are rewritten by their positions.
 * Placeholders, NVL, SYSDATE and FROM DUAL are rewritten token by token. Text outside the replaced
 * spans is copied unchanged.
 */
#include "platform/pg/PgStatement.h"

#include <vector>

#include "platform/oracle/driver/StatementText.h"

namespace {

bool isWord(const OraToken& token, const char* word) {
    return !token.placeholder && token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The first character after `at` that is not a blank, or a null character at the end.
QChar nextNonBlank(const QString& sql, qsizetype at) {
    while (at < sql.size() && sql[at].isSpace())
        ++at;
    return at < sql.size() ? sql[at] : QChar();
}

bool onlyBlanksBetween(const QString& sql, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (!sql[i].isSpace())
            return false;
    }
    return true;
}

}  // namespace

PgStatement pgStatement(const QString& sql) {
    PgStatement out;
    const OraLockClause lock = oraLockClause(sql);
    out.locks = lock.kind != OraLockClause::Kind::None;
    out.reading = oraIsQuery(sql);
    // Only a positive wait becomes lockWait. WAIT 0 is rewritten to NOWAIT below instead, so it
    // needs no lock_timeout.
    if (lock.wait && lock.wait->count() > 0)
        out.lockWait = lock.wait;
    const std::vector<OraToken> tokens = oraTokens(sql);
    qsizetype copied = 0;
    // Appends the untouched text from `copied` up to `start`, then the replacement, and moves
    // `copied` past the replaced span. Calls must come in ascending `start` order, which the token
    // loop keeps.
    auto replace = [&](qsizetype start, qsizetype length, const QString& with) {
        out.text += QStringView(sql).mid(copied, start - copied);
        out.text += with;
        copied = start + length;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const OraToken& token = tokens[i];
        const qsizetype end = token.start + token.length;
        if (token.start == lock.ofStart) {
            replace(lock.ofStart, lock.ofEnd - lock.ofStart,
                    lock.ofTables.isEmpty()
                        ? QString()
                        : QStringLiteral("OF ") + lock.ofTables.join(QStringLiteral(", ")));
            // Skips the tokens inside the replaced span so none of them is rewritten again.
            while (i + 1 < tokens.size() && tokens[i + 1].start < lock.ofEnd)
                ++i;
        } else if (token.start == lock.waitStart) {
            replace(lock.waitStart, lock.waitEnd - lock.waitStart,
                    lock.wait->count() == 0 ? QStringLiteral("NOWAIT") : QString());
            while (i + 1 < tokens.size() && tokens[i + 1].start < lock.waitEnd)
                ++i;
        } else if (token.placeholder) {
            // Names match case-insensitively, so `:a, :b, :A` becomes $1, $2, $1 with params [a,
            // b].
            qsizetype index = -1;
            for (qsizetype p = 0; p < out.params.size(); ++p) {
                if (out.params[p].compare(token.text, Qt::CaseInsensitive) == 0)
                    index = p;
            }
            if (index < 0) {
                index = out.params.size();
                out.params.append(token.text);
            }
            replace(token.start, token.length, QStringLiteral("$%1").arg(index + 1));
        } else if (isWord(token, "NVL") && nextNonBlank(sql, end) == QLatin1Char('(')) {
            replace(token.start, token.length, QStringLiteral("COALESCE"));
        } else if (isWord(token, "SYSDATE") && nextNonBlank(sql, end) != QLatin1Char('(') &&
                   nextNonBlank(sql, end) != QLatin1Char('.') &&
                   (token.start == 0 || sql[token.start - 1] != QLatin1Char('.'))) {
            // SYSDATE is replaced only when it stands alone: not called like a function, not
            // qualified as x.sysdate, and not followed by a dot.
            replace(token.start, token.length, QStringLiteral("LOCALTIMESTAMP(0)"));
        } else if (isWord(token, "FROM") && i + 1 < tokens.size() &&
                   isWord(tokens[i + 1], "DUAL") &&
                   onlyBlanksBetween(sql, end, tokens[i + 1].start) &&
                   nextNonBlank(sql, tokens[i + 1].start + 4) != QLatin1Char('.')) {
            // Removes FROM, the blanks and DUAL (4 characters) in one span. A comment between
            // them, or a dot after DUAL, leaves the text as it is.
            replace(token.start, tokens[i + 1].start + 4 - token.start, QString());
            ++i;
        }
    }
    // Copies whatever follows the last replacement, or the whole text when nothing was replaced.
    out.text += QStringView(sql).mid(copied);
    return out;
}

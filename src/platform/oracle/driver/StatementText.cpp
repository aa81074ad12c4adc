/*
 * Reads SQL text through a single lexer that yields words and colon placeholders with their
 * offsets, skipping quoted text, quoted identifiers and comments. Each public function lexes its
 * argument again and then looks only at the token list. Placeholder collection gathers names, the
 * query and insert checks test leading words, and the lock-clause reader finds LOCK TABLE or FOR
 * UPDATE. That reader records where each part of the clause sits, so a driver can cut or rewrite
 * it.
 */
#include "platform/oracle/driver/StatementText.h"

#include <algorithm>
#include <vector>

namespace {

// Digits count as name characters, so the "5" of "WAIT 5" is a word and ":2" is a placeholder
// named "2".
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
           c == QLatin1Char('#');
}

using Token = OraToken;

// The words and placeholders of a statement, in order. Anything else (blanks, operators,
// parentheses) only separates them.
std::vector<Token> tokens(const QString& sql) {
    std::vector<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // Nothing between a quote and its matching quote becomes a token, so 'it''s :x' yields no
        // placeholder.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            for (++i; i < n; ++i) {
                if (sql[i] == c) {
                    // A doubled quote is an escaped quote inside the same quoted run, not its end.
                    if (i + 1 < n && sql[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            // Steps past the closing quote. An unclosed quote leaves i past the end, which ends
            // the loop.
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            // The newline itself is left to the separator branch.
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment swallows the rest of the text.
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':') || isNameChar(c)) {
            // The token's start is i, the colon included, while the name starts after the colon.
            const bool placeholder = c == QLatin1Char(':');
            const qsizetype start = placeholder ? i + 1 : i;
            qsizetype j = start;
            while (j < n && isNameChar(sql[j]))
                ++j;
            // A colon with no name after it, as in ":=", produces no token.
            if (j > start)
                out.push_back({placeholder, sql.mid(start, j - start), i, j - i});
            // Always moves at least one character, so a lone colon is not read again.
            i = std::max(j, i + 1);
        } else {
            ++i;
        }
    }
    return out;
}

// Returns false for an index past the end, so callers may probe beyond the list without checking
// its size.
bool isWord(const std::vector<Token>& words, std::size_t at, const char* word) {
    return at < words.size() && !words[at].placeholder &&
           words[at].text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<OraToken> oraTokens(const QString& sql) {
    return tokens(sql);
}

// Example: ":a, :B, :A" gives names {a, B} and occurrences {a, B, A}.
OraPlaceholders oraPlaceholders(const QString& sql) {
    OraPlaceholders found;
    for (const Token& token : tokens(sql)) {
        if (!token.placeholder)
            continue;
        found.occurrences.append(token.text);
        if (!found.names.contains(token.text, Qt::CaseInsensitive))
            found.names.append(token.text);
    }
    return found;
}

bool oraIsQuery(const QString& sql) {
    const std::vector<Token> all = tokens(sql);
    return isWord(all, 0, "SELECT") || isWord(all, 0, "WITH");
}

bool oraInsertsOneRowEach(const QString& sql) {
    const std::vector<Token> all = tokens(sql);
    if (!isWord(all, 0, "INSERT") || !isWord(all, 1, "INTO"))
        return false;
    // VALUES may stand anywhere after INTO, but "INSERT INTO t SELECT ..." returns false.
    for (std::size_t i = 2; i < all.size(); ++i) {
        if (isWord(all, i, "VALUES"))
            return true;
    }
    return false;
}

namespace {

// Reads "NOWAIT" or "WAIT n" at `at` into the clause; returns the index after it.
std::size_t readWait(const std::vector<Token>& all, std::size_t at, OraLockClause& lock) {
    if (isWord(all, at, "NOWAIT")) {
        lock.wait = std::chrono::seconds(0);
        lock.waitStart = all[at].start;
        lock.waitEnd = all[at].start + all[at].length;
        return at + 1;
    }
    // The next token is read as seconds only if it exists and is a word. toInt leaves `number`
    // false for a non-numeric word such as MODE.
    bool number = false;
    const int seconds =
        at + 1 < all.size() && !all[at + 1].placeholder ? all[at + 1].text.toInt(&number) : 0;
    if (isWord(all, at, "WAIT") && number && seconds >= 0) {
        lock.wait = std::chrono::seconds(seconds);
        lock.waitStart = all[at].start;
        lock.waitEnd = all[at + 1].start + all[at + 1].length;
        return at + 2;
    }
    // Neither form matched: the index is returned unchanged and `wait` stays empty.
    return at;
}

}  // namespace

OraLockClause oraLockClause(const QString& sql) {
    const std::vector<Token> all = tokens(sql);
    OraLockClause lock;
    if (isWord(all, 0, "LOCK") && isWord(all, 1, "TABLE")) {
        lock.kind = OraLockClause::Kind::Table;
        // Tests every token from the table name onward as the start of NOWAIT or WAIT n, stopping
        // at the first one found.
        for (std::size_t i = 2; i < all.size() && !lock.wait; ++i)
            readWait(all, i, lock);
        return lock;
    }
    // Only a query can carry FOR UPDATE.
    if (!isWord(all, 0, "SELECT") && !isWord(all, 0, "WITH"))
        return lock;
    std::size_t i = 0;
    // Stops at the first adjacent FOR, UPDATE pair. With none, i ends at the last index and the
    // next test returns kind None.
    while (i + 1 < all.size() && !(isWord(all, i, "FOR") && isWord(all, i + 1, "UPDATE")))
        ++i;
    if (i + 1 >= all.size())
        return lock;
    lock.kind = OraLockClause::Kind::Rows;
    lock.forUpdateStart = all[i].start;
    i += 2;
    if (isWord(all, i, "OF")) {
        lock.ofStart = all[i].start;
        // The OF list runs until a WAIT or NOWAIT word, or to the end. ofEnd follows the end of
        // its last token.
        for (++i; i < all.size() && !isWord(all, i, "WAIT") && !isWord(all, i, "NOWAIT"); ++i) {
            const Token& word = all[i];
            lock.ofEnd = word.start + word.length;
            // "t.column": the word right before a dot names the table.
            const qsizetype after = word.start + word.length;
            // Example: "OF e.sal, d.name" gives ofTables {e, d}. The dot must follow the word
            // directly, with no blank between them.
            if (after < sql.size() && sql[after] == QLatin1Char('.') &&
                !lock.ofTables.contains(word.text, Qt::CaseInsensitive))
                lock.ofTables << word.text;
        }
    }
    // Reads the wait part at the token right after FOR UPDATE or after the OF list.
    readWait(all, i, lock);
    return lock;
}

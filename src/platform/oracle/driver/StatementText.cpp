#include "platform/oracle/driver/StatementText.h"

#include <algorithm>
#include <vector>

namespace {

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
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            for (++i; i < n; ++i) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':') || isNameChar(c)) {
            const bool placeholder = c == QLatin1Char(':');
            const qsizetype start = placeholder ? i + 1 : i;
            qsizetype j = start;
            while (j < n && isNameChar(sql[j]))
                ++j;
            if (j > start)
                out.push_back({placeholder, sql.mid(start, j - start), i, j - i});
            i = std::max(j, i + 1);
        } else {
            ++i;
        }
    }
    return out;
}

bool isWord(const std::vector<Token>& words, std::size_t at, const char* word) {
    return at < words.size() && !words[at].placeholder &&
           words[at].text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<OraToken> oraTokens(const QString& sql) {
    return tokens(sql);
}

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
    for (std::size_t i = 2; i < all.size(); ++i) {
        if (isWord(all, i, "VALUES"))
            return true;
    }
    return false;
}

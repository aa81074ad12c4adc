/*
 * Implements the text, number, date and UTF-8 helpers; failed conversions return false, a fallback
 * or nullopt, or raise EConvertError quoting the input.
 */
#include "platform/core/SysUtils.h"

#include <QLocale>
#include <QStringDecoder>

#include "platform/core/Exception.h"

namespace SysUtils {

QString Trim(const QString& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    // An all-blank input leaves first equal to last, so the result is empty.
    while (first < last && s.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && s.at(last - 1).unicode() <= 0x20)
        --last;
    return s.mid(first, last - first);
}

QByteArray TrimBytes(const QByteArray& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && static_cast<unsigned char>(s.at(first)) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(s.at(last - 1)) <= 0x20)
        --last;
    return s.mid(first, last - first);
}

bool TryStrToInt(const QString& s, int& value) {
    if (s.isEmpty())
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (s.at(0) == QLatin1Char('-') || s.at(0) == QLatin1Char('+')) {
        negative = s.at(0) == QLatin1Char('-');
        i = 1;
    }
    // A lone sign such as "-" has no digits and is refused.
    if (i == s.size())
        return false;
    qint64 acc = 0;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        acc = acc * 10 + (c.unicode() - '0');
        // Capping at INT32_MAX + 1 keeps acc small on long inputs yet lets -2147483648 through;
        // "2147483648" passes here and then fails the range check after the sign is applied.
        if (acc > qint64(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        acc = -acc;
    if (acc > INT32_MAX || acc < INT32_MIN)
        return false;
    value = static_cast<int>(acc);
    return true;
}

int StrToIntDef(const QString& s, int fallback) {
    int v = 0;
    return TryStrToInt(s, v) ? v : fallback;
}

int StrToInt(const QString& s) {
    int v = 0;
    if (!TryStrToInt(s, v)) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    }
    return v;
}

QString FormatThousands(qint64 value) {
    // E.g. 1234567: commas go in at positions 4 then 1, giving "1,234,567".
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype pos = digits.size() - 3; pos > 0; pos -= 3)
        digits.insert(pos, QLatin1Char(','));
    // The sign goes in front of the grouped magnitude, e.g. -1234 gives "-1,234".
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString DateToStr(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QDate StrToDate(const QString& s) {
    const QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
    // Exactly ten characters are required, so only the full yyyy-MM-dd spelling passes.
    if (!d.isValid() || s.size() != 10) {
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(s));
    }
    return d;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // A leading byte order mark is text like any other here, kept as sent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Stateless decoding holds nothing back for a later call, so invalid bytes show up here as an
    // error rather than as replacement text in the result.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool hasControlChars(QStringView text, ControlChars rule) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tested before the range check, so under AsciiButTab a tab passes even though it is below
        // 0x20.
        if (u == u'\t' && rule == ControlChars::AsciiButTab)
            continue;
        if (u < 0x20 || u == 0x7f)
            return true;
        // E.g. U+0085 is refused only by the two Unicode rules.
        if (rule == ControlChars::Unicode || rule == ControlChars::UnicodeAndLineSeparators) {
            if (u >= 0x80 && u < 0xa0)
                return true;
        }
        if (rule == ControlChars::UnicodeAndLineSeparators && (u == 0x2028 || u == 0x2029))
            return true;
    }
    return false;
}

}  // namespace SysUtils

/*
 * Converts values the server sends into text. Strings must be strict UTF-8, or EOraError names
 * what was being read. NUMBER and DATE bytes are decoded into decimal and "YYYY-MM-DD HH:MM:SS"
 * text, and every other readable type is taken as server text.
 */
#include "platform/oracle/net/OraValues.h"

#include "platform/core/SysUtils.h"
#include "platform/oracle/driver/OraError.h"

QString oraServerText(const QByteArray& bytes, const QString& what) {
    // Invalid UTF-8 raises rather than being replaced, so a wrong character set shows as an error
    // and not as altered text.
    const std::optional<QString> text = SysUtils::strictUtf8(bytes);
    if (!text)
        throw EOraError(
            QStringLiteral("The server sent text that is not valid UTF-8 (%1)").arg(what));
    return *text;
}

QString oraValueText(std::uint8_t type, const QByteArray& bytes, const QString& column) {
    switch (type) {
        case ttc::kTypeNumber:
            return oraNumberText(bytes);
        case ttc::kTypeDate:
            return oraDateText(bytes);
        default:
            return oraServerText(bytes, QStringLiteral("a value of column %1").arg(column));
    }
}

QString oraNumberText(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    const auto head = static_cast<std::uint8_t>(bytes[0]);
    // A lone 0x80 head is zero; any digit bytes after it are ignored.
    if (head == 0x80)
        return QStringLiteral("0");
    const bool positive = (head & 0x80) != 0;
    // A negative number stores the head's complement, so both signs use the same 65 bias; e.g.
    // head 0xC2 gives 66 - 65 = 1.
    const int exponent = (positive ? (head & 0x7F) : ((~head) & 0x7F)) - 65;
    QString digits;  // base-100 digits as pairs of decimal digits
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        // For negative numbers byte 102 ends the digits, and anything after it is not read.
        if (!positive && b == 102)
            break;
        const int d = positive ? b - 1 : 101 - b;
        if (d < 0 || d > 99)
            throw EOraError(QStringLiteral("The server sent a malformed number"));
        digits += QStringLiteral("%1").arg(d, 2, 10, QLatin1Char('0'));
    }
    // exponent counts base-100 places before the point, less one.
    qsizetype point = 2 * (exponent + 1);
    // Traced with {0xC2, 0x02, 0x18}: digits "0123" and point 4 give "123". With head 0xC0 and
    // byte 51, the exponent is -1 and point 0, so digits "50" become fraction "5" and the text is
    // "0.5".
    if (point <= 0) {
        digits.prepend(QString(-point, QLatin1Char('0')));
        point = 0;
    } else if (point > digits.size()) {
        digits.append(QString(point - digits.size(), QLatin1Char('0')));
    }
    QString whole = digits.left(point);
    QString fraction = digits.mid(point);
    // Leading zeros of the whole part and trailing zeros of the fraction are trimmed, and an empty
    // whole part becomes "0".
    while (whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    QString text = positive ? QString() : QStringLiteral("-");
    text += whole;
    if (!fraction.isEmpty())
        text += QLatin1Char('.') + fraction;
    return text;
}

QString oraDateText(const QByteArray& bytes) {
    if (bytes.size() < 7)
        throw EOraError(QStringLiteral("The server sent a malformed date"));
    auto at = [&bytes](int i) { return static_cast<int>(static_cast<std::uint8_t>(bytes[i])); };
    // Century and year are each stored plus 100: bytes 120 and 124 give 20 * 100 + 24 = 2024.
    // Hour, minute and second are stored plus one, and bytes past the seventh are ignored.
    const int year = (at(0) - 100) * 100 + at(1) - 100;
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(at(2), 2, 10, QLatin1Char('0'))
        .arg(at(3), 2, 10, QLatin1Char('0'))
        .arg(at(4) - 1, 2, 10, QLatin1Char('0'))
        .arg(at(5) - 1, 2, 10, QLatin1Char('0'))
        .arg(at(6) - 1, 2, 10, QLatin1Char('0'));
}

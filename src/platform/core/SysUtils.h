#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringView>
#include <optional>

// Text, number and date helpers with the runtime library's semantics.
namespace SysUtils {

// Removes leading and trailing characters at or below U+0020 (blanks and control
// characters), as the runtime's Trim does.
QString Trim(const QString& s);
QByteArray TrimBytes(const QByteArray& s);

// Whole-number conversion: optional sign and decimal digits only, within 32 bits.
bool TryStrToInt(const QString& s, int& value);
int StrToIntDef(const QString& s, int fallback);
// Raises EConvertError "'%s' is not a valid integer value".
int StrToInt(const QString& s);

// "#,##0": digits grouped by thousands with a comma, no decimals.
QString FormatThousands(qint64 value);

// Dates in the short date form yyyy-mm-dd, the form every window assumes.
QString DateToStr(const QDate& date);
// Raises EConvertError "'%s' is not a valid date" for anything but a real date in that form.
QDate StrToDate(const QString& s);

// UTF-8 bytes as text, or nothing when they are not valid UTF-8: no replacement characters
// standing in for what was sent.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// Which characters a one-line text (a name, a login, a comment, a settings value) may not
// hold. Every rule refuses U+0000 to U+001F and DEL, which end or break a line.
enum class ControlChars {
    Ascii,        // those alone
    AsciiButTab,  // those but the tab, where tabs separate fields
    Unicode,      // also the C1 controls U+0080 to U+009F (all of Unicode's category Cc)
    // also U+2028 and U+2029, which editors show as line ends: a text read line by line
    UnicodeAndLineSeparators,
};
bool hasControlChars(QStringView text, ControlChars rule = ControlChars::Ascii);

}  // namespace SysUtils

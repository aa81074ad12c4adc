#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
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

}  // namespace SysUtils

#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Values as the server sends them, read as text.

// A value as it travels: text, or SQL NULL.
using OraWireValue = std::optional<QString>;

// The data types this driver reads and binds.
namespace ttc {
constexpr std::uint8_t kTypeVarchar = 1;
constexpr std::uint8_t kTypeNumber = 2;
constexpr std::uint8_t kTypeLong = 8;
constexpr std::uint8_t kTypeDate = 12;
constexpr std::uint8_t kTypeChar = 96;
}  // namespace ttc

// Text the server sent, which must be UTF-8: the session declared AL32UTF8 and the server
// converts to it. Anything else raises EOraError naming `what` it was (a column's value,
// an error message, ...), rather than showing replacement characters as if they were sent.
QString oraServerText(const QByteArray& bytes, const QString& what);

// Column values as text: NUMBER in plain decimal, DATE as "yyyy-MM-dd HH:mm:ss", character
// types as they are.
QString oraNumberText(const QByteArray& bytes);
QString oraDateText(const QByteArray& bytes);
// A value of a column of `type` (ttc::kType...), called `column`.
QString oraValueText(std::uint8_t type, const QByteArray& bytes, const QString& column);

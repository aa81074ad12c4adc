#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Turning the names stored in a cabinet into safe relative paths below the unpack folder.
// Archives come from outside, so every name is checked before anything is written.
namespace CabNames {

// Decodes a stored name: UTF-8 when the archive flags it so, otherwise the legacy Korean
// code page (CP949, the unified Hangul code). Nothing when the bytes are not valid text.
std::optional<QString> decode(const QByteArray& stored, bool utf8);

// The first path that clashes with another when case is ignored, either as the same file
// or as a file that another entry needs as a folder; nothing when all are distinct.
std::optional<QString> firstCaseClash(const QStringList& paths);

}  // namespace CabNames

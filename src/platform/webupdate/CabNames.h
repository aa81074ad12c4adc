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

// The stored name as a relative path with "/" separators, or nothing when it is unsafe:
// empty, absolute, with a drive letter or any colon, with a "." or ".." step or an empty
// step, with control characters or characters a Windows file name cannot hold, with a
// step ending in a dot or blank, or with a device name (CON, NUL, COM1, LPT1, ...) as a step.
std::optional<QString> relativePath(const QString& name);

// True for a Windows device name, with or without an extension ("con", "NUL.txt", "COM1").
bool isDeviceName(const QString& step);

// The first path that clashes with another when case is ignored, either as the same file
// or as a file that another entry needs as a folder; nothing when all are distinct.
std::optional<QString> firstCaseClash(const QStringList& paths);

}  // namespace CabNames

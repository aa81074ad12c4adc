#pragma once

#include <QByteArray>
#include <QString>

#include "platform/core/Exception.h"
#include "platform/os/Status.h"

// A write to an INI file that did not reach the disk; `Status` says why (a full disk...).
class EIniFileException : public Exception {
public:
    explicit EIniFileException(const QString& message, os::Status status = {})
        : Exception(message), Status(status) {}
    os::Status Status;
};

// INI files with the system profile functions' rules: section and key names match without
// regard to letter case; a missing file, section or key reads as the default; a write
// creates the file and the section; lines end in CR LF. Values are bytes in the file's own
// code page and are kept as they are, apart from blanks and tabs around them, which the
// profile functions drop on reading too. Every call reads the file afresh. A write replaces the
// file durably: after a power cut the file is the old one or the whole new one.
class TIniFile {
public:
    explicit TIniFile(const QString& fileName) : fileName_(fileName) {}

    QString FileName() const { return fileName_; }
    QByteArray ReadString(const QString& section, const QString& key, const QByteArray& def) const;
    // Raises EIniFileException naming the file when the file cannot be written, and for a
    // section, key or value that the file's line format cannot hold.
    void WriteString(const QString& section, const QString& key, const QByteArray& value);
    // A missing file, section or key is no error.
    void DeleteKey(const QString& section, const QString& key);

private:
    QString fileName_;
};

// The text rules behind TIniFile, on a file's whole content (for tests and fuzzing).
namespace IniText {
// The value, or `def` when the section or key is missing.
QByteArray read(const QByteArray& content, const QByteArray& section, const QByteArray& key,
                const QByteArray& def);
// The content with the key set (value non-null) or removed (value null).
QByteArray write(const QByteArray& content, const QByteArray& section, const QByteArray& key,
                 const QByteArray* value);
}  // namespace IniText

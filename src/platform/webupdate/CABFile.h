#pragma once

#include <QObject>
#include <QString>

#include "platform/core/Strings.h"

// Settings used only when building archives; the reader ignores them.
enum TCompressionType { typNone, typMSZIP, typLZX };
enum TLZXMemory { lzxLowest, lzxLow, lzxMedium, lzxHigh, lzxHighest };

// Reads a cabinet archive and unpacks every file below a target folder.
//
// ExtractAll checks the whole archive before it writes anything: a multi-part cabinet,
// Quantum or unknown compression, too many entries, too much unpacked data, or any stored
// name that is unsafe or clashes with another ignoring case makes it return false with
// nothing written. It then unpacks every file into a temporary name beside its final
// place and only when all of them unpacked completely renames them over the old files, so
// a running program never sees a half-written file. A failed rename part-way leaves the
// files renamed so far in place and returns false. Every unpacked file is flushed to the disk
// before it is renamed.
class TCABFile : public QObject {
    Q_OBJECT
public:
    explicit TCABFile(QObject* owner = nullptr);

    QString CABFile;     // path of the archive to read
    QString TargetPath;  // folder the files are unpacked into; created when missing

    TCompressionType CompressionType = typMSZIP;
    TLZXMemory LZXMemory = lzxLowest;
    TStrings CABFileContents;

    // Limits for archives from outside.
    qint64 MaxEntries = 10000;
    qint64 MaxUnpackedSize = qint64(1) << 30;

    // True when every file was unpacked and put in place.
    bool ExtractAll();

    // Why the last ExtractAll returned false, in English, for logs and tests.
    const QString& LastError() const { return lastError_; }
    // True when the last ExtractAll failed because the disk (or the quota) was full.
    bool DiskFull() const;

private:
    bool fail(const QString& why);
    QString lastError_;
    int lastWriteError_ = 0;
};

#pragma once

#include <QString>
#include <QStringList>

// Text rules of the update check, free of the window so they can be tested and fuzzed.
// Texts compared with the server's listings hold one character per byte (see TIdFTP).

namespace update {

// The pieces of a location text "user:password@host:port/folder", cut by position.
struct FtpLocation {
    QString userName;
    QString password;
    QString host;
    QString portText;
    QString folder;

    bool operator==(const FtpLocation&) const = default;
};

FtpLocation cutLocation(const QString& text);

// The port text as a number; 1 when it is not a valid integer (empty included).
int portNumber(const QString& portText);

// Upper-cases a to z only; every other character, Korean bytes included, stays.
QString upperText(const QString& text);

// The path with its extension (from the last "." of the file name) replaced by ext, which
// starts with "."; appended when the name has none.
QString changeFileExt(const QString& path, const QString& ext);

// The executable's file name as the server would list it: its UTF-8 bytes, one char per byte.
QString listedName(const QString& exePath);

// How many name-listing entries name the control file or the archive.
int presenceCount(const QStringList& names, const QString& exeFileName);

// The decision over the listings: true when a detailed line holding the archive's name
// differs from the recorded value. controlFileName is set whenever an entry names the control
// file, newUpdateCode only when an update is due; nothing stops early.
bool updateDue(const QStringList& names, const QStringList& details, const QString& exeFileName,
               const QString& recorded, QString& controlFileName, QString& newUpdateCode);

// Rules of the download run.

// The extension of a path: from the last "." after the last "\\", "/" or ":", dot included;
// empty when there is none.
QString fileExtension(const QString& path);

// "12,288 / 1,048,576 Byte".
QString progressText(qint64 pos, qint64 size);

// FTPDirectory for a location's folder: "." keeps the shipped value (the login folder),
// anything else is taken from the server's root.
QString ftpDirectory(const QString& folder, const QString& shipped);

// The name fix-up before a listed file is fetched: the server's spelling of url when an entry
// matches it ignoring case of a to z (entry trimmed, url not). Every entry is visited, so
// the last match decides; an exact match leaves url as it is.
QString serverSpelling(const QStringList& names, const QString& url);

// A received file is an archive when its own name ends in ".CAB", in any case; the folders
// it lies in do not matter.
bool namesArchive(const QString& path);

// Messages for what the window was not designed to meet: a full disk, a program folder that
// cannot be written, an update cut short that cannot be mended, another copy updating, an
// update the updater could not put in place. Shown with the caption "업데이트 오류" (the
// other copy: "업데이트 확인").
namespace message {
QString diskFull();
QString folderNotWritable();
QString recoveryFailed();
QString updateUnderWay();
QString updateNotApplied();
}  // namespace message

// The build sequence of the program at exePath: the whole number in "<exe base>.build" beside
// it, 0 when that file is missing or unreadable.
qint64 installedSequence(const QString& exePath);

}  // namespace update

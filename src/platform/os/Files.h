#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

#include "platform/os/Status.h"

// Files with every result checked and the durability a power cut needs: a file that counts
// is written whole, flushed to the disk, renamed into place and its folder flushed, so after
// a cut either the old file or the whole new one is there, never a part.
namespace os {

// What lstat tells of a path; a link is reported as a link, never followed.
struct PathInfo {
    bool exists = false;
    bool regular = false;
    bool folder = false;
    bool link = false;
    int mode = 0;  // permission bits
    qint64 size = 0;
};
PathInfo pathInfo(const QString& path);

// The suffix of the unfinished files the writers below leave after a cut ("<name>.<random>
// .part", beside their target); nothing else makes such names.
inline constexpr char kPartialSuffix[] = ".part";

// A new file opened for writing: created exclusively (never through a link), written whole,
// flushed, closed; removed again unless commit() was reached.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `path` itself, or with `path` empty a fresh unfinished name beside `beside`.
    Status create(const QString& path, int mode = 0644, const QString& beside = QString());
    Status write(const char* bytes, qint64 size);
    Status write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Sets the permission bits exactly (the creation mode passes the umask).
    Status setMode(int mode);
    // Flushes the content to the disk and closes; the file stays.
    Status commit();
    // commit(), then renames the file over `target` and flushes the folder; on failure the
    // file is gone and `target` is as it was.
    Status commitAs(const QString& target);
    // Closes and removes the file (also what the destructor does before commit()).
    void discard();
    const QString& path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
    bool committed_ = false;
};

// Writes the bytes to a fresh name beside `path`, flushes them, renames the file over
// `path` and flushes the folder. `mode` -1 keeps the permissions of the file it replaces
// (0644 for a new one). On any failure `path` is left as it was and nothing else remains.
Status writeFileDurably(const QString& path, const QByteArray& bytes, int mode = -1);
// The same for a copy of another file's content.
Status copyFileDurably(const QString& from, const QString& to);

// Flushes a file's content (opened afresh for it) or a folder's entries to the disk.
Status syncFile(const QString& path);
Status syncFolder(const QString& folder);

// rename(2); `to` is replaced. durable: the folder(s) flushed afterwards.
Status renamePath(const QString& from, const QString& to, bool durable = true);
// A second name for a file (a hard link); fails where the file system has none.
Status linkFile(const QString& existing, const QString& newName);
// A second name for a file that stays when the first goes: a hard link (its folder flushed),
// or a durable copy where there can be none (a file system without links, another device).
// A full disk or a folder that cannot be written stops it.
Status linkOrCopy(const QString& existing, const QString& newName);
// Removes a file or a link (never what it points at); a missing one is no error.
Status removeFile(const QString& path);
// Removes a folder and everything in it without following links; missing is no error.
Status removeTree(const QString& path);
// Creates the folder and its missing parents with `mode`.
Status makeFolders(const QString& path, int mode = 0755);
// Creates one folder; an existing folder is an error (EEXIST).
Status makeFolder(const QString& path, int mode = 0755);
// Removes an empty folder.
Status removeFolder(const QString& path);
Status setMode(const QString& path, int mode);
// Sets the modification time (seconds since the epoch) of the path itself.
Status setModifiedTime(const QString& path, qint64 secondsSinceEpoch);

// stdio streams for libraries that want them. The reader opens regular files only; the
// writer creates exclusively and never through a link. nullptr on failure (errno set).
FILE* openRegularForReading(const QString& path);
FILE* createForWriting(const QString& path, int mode = 0644);
// fflush, fsync and fclose of a written stream, the first failure reported.
Status syncAndClose(FILE* stream);

}  // namespace os

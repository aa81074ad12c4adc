#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One file the tool downloaded and verified, waiting beside its target.
struct StagedFile {
    QString staged;     // relative to the application folder
    QString target;     // relative to the application folder
    QByteArray sha256;  // 32 raw bytes
};

// What the tool hands over on its command line:
//   --app-dir DIR --pid N [--wait-ms MS]
//   --file STAGED TARGET SHA256HEX   (repeated)
//   [--start PROGRAM --start-sha256 HEX [--params TEXT]]
struct UpdatePlan {
    QString appDir;
    qint64 pid = 0;
    int waitMs = 60000;
    QList<StagedFile> files;
    QString startProgram;  // relative to the application folder; empty: start nothing
    QByteArray startSha256;
    QString startParams;
};

enum UpdaterExit : int {
    ExitOk = 0,
    ExitUsage = 1,
    ExitStillRunning = 2,
    ExitVerifyFailed = 3,
    ExitSwapFailed = 4,
    ExitStartFailed = 5,
};

std::optional<UpdatePlan> parseUpdaterArgs(const QStringList& args, QString& error);
QStringList formatUpdaterArgs(const UpdatePlan& plan);

// A path that stays inside the application folder: relative, no drive, no "..", no control
// characters.
bool isSafeRelativePath(const QString& path);
// SHA-256 of a file's content; empty when it cannot be read.
QByteArray fileSha256(const QString& path);
// Waits until the process has ended (a zombie counts as ended); false on time-out.
bool waitForProcessEnd(qint64 pid, int waitMs);

// Appends short, readable lines to <app folder>/notices-updater.log.
class UpdaterLog {
public:
    explicit UpdaterLog(const QString& appDir);
    void line(const QString& text) const;
    QString path() const { return path_; }

private:
    QString path_;
};

// Undoes (or finishes, when it was done) a swap that an earlier run left, and removes what an
// interrupted run left. Returns false if something could not be restored (logged).
bool rollBackUnfinishedSwap(const QString& appDir, const UpdaterLog& log);

// The whole hand-over: take the folder, wait for the tool, verify, swap through the journal
// (the old files and the record put back on any outcome but success), start.
int runUpdate(const UpdatePlan& plan);

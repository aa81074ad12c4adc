#pragma once

#include <QString>

#include "platform/webupdate/UpdatePlan.h"

enum UpdaterExit : int {
    ExitOk = 0,
    ExitUsage = 1,
    ExitStillRunning = 2,
    ExitVerifyFailed = 3,
    ExitSwapFailed = 4,
    ExitStartFailed = 5,
};

// Appends short, readable lines to <app folder>/notices-updater.log.
class UpdaterLog {
public:
    explicit UpdaterLog(const QString& appDir);
    void line(const QString& text) const;
    QString path() const { return path_; }

private:
    QString path_;
};

// The whole hand-over: take the folder (the tool's lock, handed down), wait for the tool,
// verify, swap through the journal (the old files put back on any outcome but success),
// start the new build, or the old one again with the reason it is back.
int runUpdate(const UpdatePlan& plan);

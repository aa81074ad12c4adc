#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

#include "platform/os/Status.h"

namespace os {

// A process as the system knows it across id reuse and reboots: its id, the moment it
// started (clock ticks after boot) and the boot it runs in. Another process that gets the
// same id later has another start time; after a reboot the boot id differs.
struct ProcessIdentity {
    qint64 pid = 0;
    quint64 startTime = 0;  // 0: unknown (then the id alone is looked at)
    QString bootId;         // empty: unknown

    bool isNull() const { return pid <= 0; }
    bool operator==(const ProcessIdentity&) const = default;
};

ProcessIdentity currentProcess();
// The identity of the process running under `pid` now; null when there is none.
ProcessIdentity identityOf(qint64 pid);
// True while that very process runs (a zombie counts as ended).
bool isRunning(const ProcessIdentity& process);
// Waits until that process has ended (true), or `wait` has passed (false). Told by the
// system where it can, not by looking again and again.
bool waitForEnd(const ProcessIdentity& process, std::chrono::milliseconds wait);

struct StartRequest {
    QString program;
    QStringList arguments;
    QString workingFolder;
    qint64 inheritHandle = -1;           // a descriptor the program gets too (a lock handed down)
    QList<QByteArray> environment;       // "NAME=value" added to this process's environment
    QList<QByteArray> unsetEnvironment;  // names left out
};
// Starts the program detached (it outlives this process and is no child of it). Returns
// its id, or 0 with `status` set when it could not be started (the program's own exec
// failure included).
qint64 startDetached(const StartRequest& request, Status* status = nullptr);

// Ends this process at once, as a power cut would end it (test switches only).
[[noreturn]] void killSelf();

}  // namespace os

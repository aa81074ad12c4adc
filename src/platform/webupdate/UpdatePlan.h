#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/os/Process.h"

// One file the tool received and checked, waiting in the stage, and where it goes. Both
// paths relative to the program folder.
struct StagedFile {
    QString staged;
    QString target;
    QByteArray sha256;  // 32 raw bytes

    bool operator==(const StagedFile&) const = default;
};

// The hand-over from the tool to the updater, as the updater's command line carries it:
//   --app-dir DIR --pid N --start-time T --boot-id ID [--lock-handle FD] [--wait-ms MS]
//   --file STAGED TARGET SHA256HEX   (repeated, in swap order)
//   [--start PROGRAM --start-sha256 HEX [--params TEXT]]
struct UpdatePlan {
    QString appDir;
    os::ProcessIdentity tool;  // the process the updater waits for
    qint64 lockHandle = -1;    // the folder's lock, handed down; -1: the updater takes it itself
    std::chrono::milliseconds wait{60000};
    QList<StagedFile> files;
    QString startProgram;  // relative to the program folder; empty: start nothing
    QByteArray startSha256;
    QString startParams;

    bool operator==(const UpdatePlan&) const = default;
};

// The updater's arguments (without the program's own name) and back.
QStringList formatUpdaterArgs(const UpdatePlan& plan);
std::optional<UpdatePlan> parseUpdaterArgs(const QStringList& args, QString& error);

// Set by the updater for the build it starts again after an update it could not put in
// place. That start says so and leaves the update for the next one.
inline constexpr char kUpdateOutcomeVariable[] = "NOTICES_UPDATE_OUTCOME";
enum class UpdateOutcome { None, Failed, DiskFull };
// The variable's value for an outcome ("failed", "disk-full"; empty for None) and back (an
// unknown value reads as Failed).
QByteArray outcomeText(UpdateOutcome outcome);
UpdateOutcome outcomeFromText(const QByteArray& text);

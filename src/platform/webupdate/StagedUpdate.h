#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/os/Status.h"
#include "platform/webupdate/UpdateJournal.h"
#include "platform/webupdate/UpdatePlan.h"

struct UpdateFile;

// One update on its way into the program folder. Received and checked files, unpacked
// archives and the files handlers add (the next record) wait in the stage inside the program
// folder, each flushed to the disk; nothing outside the stage changes until they go in
// together through the swap journal: here (swapHere) or by the updater (handOver). Unless one
// of those completed, the destructor throws the stage away.
class StagedUpdate {
public:
    // Creates a fresh stage, private to the user, in place of whatever sat at its name.
    static std::unique_ptr<StagedUpdate> open(const QString& appDir, os::Status* status);
    ~StagedUpdate();
    StagedUpdate(const StagedUpdate&) = delete;
    StagedUpdate& operator=(const StagedUpdate&) = delete;

    const QString& appDir() const { return appDir_; }
    // Where a download of `name` is written while it arrives (an unfinished name).
    QString receiveFolder() const;
    // Puts a received, checked file at its place in the stage and plans it for `rel`.
    os::Status placeReceived(const QString& received, const QString& rel, QString* placedPath);
    // Plans what is at `placedPath` (in the stage) again, after handlers ran.
    void planPlaced(const QString& placedPath, const QString& rel, bool appFile,
                    const QByteArray& sha256);

    // While the handler of file `fileIdx` runs (0: none runs).
    void setHandlerFile(int fileIdx);
    // Where a handler puts files meant for `folder` (inside the program folder): a folder in
    // the stage, swapped in with the rest. Empty when `folder` cannot receive files
    // (something that is not a folder is in the way); `folder` itself outside the program
    // folder or when no handler runs.
    QString folderFor(const QString& folder);
    // Where a handler writes the next version of `file` (inside the program folder): a copy
    // in the stage, made now from the file as it is, that goes in last of all, once every
    // other file is in. `file` itself when it lies outside the program folder.
    QString pathFor(const QString& file, os::Status* status = nullptr);

    // Unpacks an archive into the stage for its target folder. False with `why` set when it
    // cannot; `diskFull` tells whether the disk was full.
    bool unpack(const QString& archive, const UpdateFile& file, int fileIdx, QString* why,
                bool* diskFull);
    // Plans what a handler unpacked for the file.
    void planHandlerFiles(int fileIdx);

    // The files that differ from what is in place, in swap order (the handlers' files last),
    // each with its SHA-256; `programChanges` tells whether one is a program file.
    QList<StagedFile> changes(bool* programChanges) const;

    // Swaps the files in under the journal, by this process. A failure before the journal
    // says done puts everything back (or, when that fails too, leaves it to the next start's
    // recovery); after it, the swap only goes forward and counts as made.
    os::Status swapHere(const QList<StagedFile>& files, const updatejournal::Log& log);
    // What the updater is to do besides the swap.
    struct Handover {
        QString updater;       // the updater program
        QString startProgram;  // relative; started after the swap when its hash is known
        QByteArray startSha256;
        QString startParams;
        qint64 lockHandle = -1;  // the folder's lock, shared with the updater
        std::chrono::milliseconds wait{
            60000};                      // how long the updater waits for this process to end
        std::function<void()> starting;  // called once the journal is written, before the start
    };
    struct HandedOver {
        qint64 pid = 0;            // the updater's process; 0: none runs
        QStringList args;          // its arguments
        os::Status status;         // why not
        QString what;              // what failed
        bool startFailed = false;  // the updater itself could not be started
    };
    // Hands the files to the updater: a program new to the folder made runnable, the
    // hand-over journal written (the stage is the updater's from here on), the updater
    // started with the plan as its arguments. On any failure nothing was swapped and the
    // stage is gone.
    HandedOver handOver(const QList<StagedFile>& files, const Handover& handover);
    // What the updater that started this process said of an update it could not put in
    // place; taken from the environment, so that this process's children do not see it.
    static UpdateOutcome takeUpdaterOutcome();
    // Throws the stage (and a hand-over journal) away now.
    os::Status discard();

private:
    explicit StagedUpdate(QString appDir);
    struct Planned {
        QString staged;  // relative to the program folder
        QString target;
        bool appFile = false;
        QByteArray sha256;  // known for a listed file; empty: work it out
    };
    void planTree(const QString& stagedRoot, const QString& targetRoot, bool appFile);
    QString stage() const;

    QString appDir_;
    QList<Planned> plan_;
    QList<Planned> extras_;   // the handlers' next versions of files
    int handlerFileIdx_ = 0;  // the file whose handler is running
    QString handlerFolder_;   // the staged folder that handler asked for
    bool kept_ = false;
};

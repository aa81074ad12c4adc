#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/DownloadTransfer.h"
#include "platform/webupdate/StagedUpdate.h"
#include "platform/webupdate/UpdateJournal.h"

enum TUpdateType { ftpUpdate, httpUpdate, fileUpdate };
enum TUpdateConnect { wucNoConnect, wucConnect, wucConnectDisconnect };
enum TUpdateUpdate { wuuSilent, wuuPrompt };
enum TVersionCheck { vcUpdateOnly, vcAlways };

struct TPostUpdateInfo {
    bool Enabled = false;
    QString URL;
};
struct TLastURLEntry {
    bool Save = false;
    QString Key;
};

// Status codes of OnStatus; the numbers are the component's own.
enum TWebUpdateStatus : int {
    wusConnectFailed = 1,
    wusFileFailed = 2,
    wusDownloading = 3,
    wusDownloaded = 4,
    wusFinished = 5,
    wusUpToDate = 6,
    wusUnpackFailed = 8,
    wusUpdaterFailed = 9,
    wusSourceInvalid = 10,
    wusSignatureMismatch = 11,
    wusRestarting = 12,
    // The component's own, beyond the codes the window was designed for.
    wusDiskFull = 13,           // a write in the program folder found the disk full
    wusFolderNotWritable = 14,  // the program folder cannot be written (read-only, rights)
    wusRecoveryFailed = 15,     // an earlier update cut short could not be finished or undone
    wusUpdateUnderWay = 16,     // another copy of the program is updating the folder now
    wusUnknown = 255,
};

// The update component: fetches a signed control file and the files it lists from an FTP
// folder, checks every byte against the control file, unpacks archives and, when the update
// replaces the application, hands the application's own files to the updater program.
// Runs on the calling thread and pumps the message loop before every received block, so
// handlers (a cancel button) run nested inside DoUpdate.
class TWebUpdate : public QObject {
    Q_OBJECT
public:
    explicit TWebUpdate(QObject* owner = nullptr);
    ~TWebUpdate() override;

    // Where the update comes from. Only the part of URL after its last "/" or "\" is used:
    // the control file's name in FTPDirectory on Host.
    QString URL;
    QString Host;
    int Port = 21;
    QString UserID;
    QString Password;  // kept in memory only
    QString FTPDirectory;

    TUpdateType UpdateType = ftpUpdate;
    bool ExtractCAB = true;
    bool KeepIntermediateFiles = false;
    // The control file is always verified; this only makes a bad signature report status 11
    // instead of a failed download.
    bool SignatureCheck = false;
    QString TempDirectory = QStringLiteral(".");
    bool FTPPassive = false;

    // Settings the window ships with that have no effect here: there is no dialling, no
    // prompting, no patching, no logging, no posting and no remembered location, versions are
    // the control file's sequence and files are checked by SHA-256.
    TUpdateConnect UpdateConnect = wucNoConnect;
    TUpdateUpdate UpdateUpdate = wuuSilent;
    TVersionCheck VersionCheck = vcUpdateOnly;
    bool UseCRC32 = false;
    bool Logging = false;
    bool ApplyPatch = false;
    TPostUpdateInfo PostUpdateInfo;
    TLastURLEntry LastURLEntry;
    QString Agent = QStringLiteral("TWebUpdate");
    QString DateFormat = QStringLiteral("dd/mm/yyyy");
    QString DateSeparator = QStringLiteral("/");
    QString TimeFormat = QStringLiteral("hh:nn");
    QString TimeSeparator = QStringLiteral(":");

    // The publisher's minisign public keys (current and backup). With none, every update is
    // refused.
    QStringList PublicKeys;
    // Build sequence of the running application; an older control file is refused.
    qint64 InstalledSequence = 0;
    // The updater program; empty: notices-updater beside the executable.
    QString UpdaterPath;
    // Folder the listed files belong in; empty: the working folder.
    QString AppDirectory;
    // Opening a TCP connection to the server; 0: the system's own limit.
    std::chrono::milliseconds ConnectTimeout{0};
    // Each reply of the server, and a transfer that stops moving, within this; whole seconds.
    std::chrono::milliseconds ReplyTimeout{30000};
    // How long the updater waits for this process to end.
    std::chrono::milliseconds UpdaterWait{60000};

    // What the component needs of its host, handed in so that it runs without a window: the
    // event pump called before every received block, the running program's path (the
    // program restarted when the control file names none) and the request to quit after an
    // allowed restart. Any may be left empty.
    std::function<void()> ProcessMessages;
    QString ExeName;
    std::function<void()> Terminate;

    std::function<void(QObject* Sender, const QString& FileName, int Pos, int Size)> OnFileProgress;
    std::function<void(QObject* Sender, const QString& StatusStr, TWebUpdateStatus StatusCode,
                       int ErrCode)>
        OnStatus;
    std::function<void(QObject* Sender, int FileIdx, const QString& FileDescription, QString& URL)>
        OnBeforeFileDownload;
    std::function<void(QObject* Sender, const QString& FileName)> OnFileDownloaded;
    std::function<void(QObject* Sender, bool& Allow)> OnAppRestart;
    // For an update that does not replace the application: raised once every listed file has
    // arrived and been checked (none failed, every archive unpacked), before they are swapped
    // in. What the handler writes through Stage()->pathFor goes in with them, last; Allow
    // false keeps them all out.
    std::function<void(QObject* Sender, bool& Allow)> OnBeforeSwap;

    // The whole run: control file, listed files, closing, restart. Nothing in the program
    // folder changes until every file is received and checked; then the files go in through
    // the swap journal, by the updater after the program has quit when program files change,
    // otherwise by the run itself. Reports its errors through OnStatus; raises only when it
    // cannot create its temporary files.
    virtual void DoUpdate();
    // Closes the FTP connection and deletes the local copy of the control file. May be called
    // from a handler during a transfer: that transfer and every later one of the run fail.
    virtual void CloseConnection();

    // The update being staged by the run in progress, for handlers that add files to it (the
    // files of an archive, the next record); nullptr outside a run.
    StagedUpdate* Stage() const { return staged_.get(); }

    // The arguments handed to the updater by the last allowed restart and the process it
    // runs in, 0 when none started (for diagnostics).
    const QStringList& LastUpdaterArguments() const { return updaterArgs_; }
    qint64 LastUpdaterProcess() const { return updaterPid_; }

private:
    void status(TWebUpdateStatus code, const QString& text, int errCode = 0);
    void progress(const QString& fileName, qint64 pos, qint64 size);
    QString appDir() const;
    QString remotePath(const QString& name) const;
    bool fetchControlFile(UpdateManifest& manifest);
    bool fetchListedFile(const UpdateManifest& manifest, const UpdateFile& file, int fileIdx);
    void reportFetchFailure(const QString& what, DownloadTransfer::Result result,
                            const QString& text, int errCode, bool first);
    // Reports a failed write in the program folder by what it was.
    void writeFailed(const os::Status& st, const QString& what);
    bool openFolder(const QString& dir);
    void apply(const UpdateManifest& manifest);
    void swapHere(const QList<StagedFile>& files);
    void restart(const UpdateManifest& manifest, const QList<StagedFile>& files);

    std::unique_ptr<DownloadTransfer> transfer_;
    updatejournal::FolderLock lock_;
    std::unique_ptr<QTemporaryDir> controlDir_;
    QString controlCopy_;
    std::unique_ptr<StagedUpdate> staged_;  // the run's update; empty outside a run
    bool unpackFailed_ = false;
    QStringList updaterArgs_;
    qint64 updaterPid_ = 0;
    bool running_ = false;
};

#pragma once

#include <QElapsedTimer>
#include <QString>
#include <memory>

#include "platform/core/Strings.h"
#include "platform/ui/Form.h"
#include "platform/webupdate/WebUpdate.h"

namespace update {
struct UpdateSource;
}
class TCABFile;
class TGauge;
class TIdFTP;
class TLabel;
class TOraQuery;
class TOraSession;
class TPanel;
class TSpeedButton;
class QLabel;

// Set when a received archive could not be unpacked; one per program.
extern bool UnpackFailed;

// The update window: checks at start-up whether the program's update folder on the FTP
// server holds a newer archive than the one recorded beside the executable, and runs the
// download with its stage display, progress and cancel button (ZZUPDATERun.cpp; the layout
// is in ZZUPDATEDesign.cpp).
//
// Texts compared with the server's listings (the listings themselves, ControlFileName,
// NewUpdateCode and the record file's value) hold one character per byte.
class TZZUpdateForm : public TForm {
    Q_OBJECT
public:
    // Loads the window: its own database session is connected here, so a database failure
    // raises and leaves no window. Then runs FormCreate.
    explicit TZZUpdateForm(QWidget* owner = nullptr);
    ~TZZUpdateForm() override;

    // True when an update is due; the location and file names for it are then in the fields.
    bool CheckForUpdate();

    // The download run: returns when WebUpdate1's run has ended, whatever its outcome.
    void RunUpdate();
    // Makes one of Label5, Label7, Label8 bold and moves the marker beside it.
    void MarkStage(TLabel* label);

    // Event handlers.
    void WebUpdate1FileProgress(QObject* Sender, const QString& FileName, int Pos, int Size);
    void WebUpdate1Status(QObject* Sender, const QString& StatusStr, TWebUpdateStatus StatusCode,
                          int ErrCode);
    void WebUpdate1BeforeFileDownload(QObject* Sender, int FileIdx, const QString& FileDescription,
                                      QString& URL);
    void WebUpdate1FileDownloaded(QObject* Sender, const QString& FileName);
    void WebUpdate1AppRestart(QObject* Sender, bool& Allow);
    void WebUpdate1BeforeSwap(QObject* Sender, bool& Allow);
    void SpeedButton1Click(QObject* Sender);

    static QString UpperText(const QString& text);
    QString ReadIniText(const QString& section, const QString& key);
    void WriteIniText(const QString& section, const QString& key, const QString& value);
    // The same for the record file at `path` (the next record in the update's stage).
    static void writeIniTextAt(const QString& path, const QString& section, const QString& key,
                               const QString& value);

    // Components.
    TOraSession* OraSession1 = nullptr;
    TOraQuery* OraQuery1 = nullptr;
    TIdFTP* IdFTP1 = nullptr;
    TWebUpdate* WebUpdate1 = nullptr;
    TCABFile* CABFile1 = nullptr;

    // Controls.
    TPanel* Panel2 = nullptr;
    QWidget* Shape1 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label8 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    TPanel* Panel1 = nullptr;
    QWidget* Shape2 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TGauge* Gauge1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;

    // Location that connected (FtpPassword lives in memory only).
    QString FtpHost;
    QString FtpPort;
    QString FtpUserName;
    QString FtpPassword;
    QString FtpFolder;

    QString IniFileName;
    std::unique_ptr<TStringList> DetailListing;
    std::unique_ptr<TStringList> NameListing;
    QString ControlFileName;
    QString NewUpdateCode;
    bool UserCancelled = false;

protected:
    void FormCreate() override;
    void FormClose(TCloseAction& Action) override;

private:
    QElapsedTimer progressShown_;  // since the progress display was last brought up to date
    QString shownFile_;
    QElapsedTimer pumped_;  // since pending messages were last processed during the run
    qint64 frameMs_ = 16;   // one frame of the screen
    void CreateComponents();
    void setLabel1(const QString& text);
    void setLabel2(const QString& text);
    void centreOnScreen();
    // The last failed unpacking (UnpackFailed) found the disk full: the user is told that,
    // not that the file is damaged.
    bool unpackFoundDiskFull() const;
    bool connectAndChangeDir(const update::UpdateSource& source);
};

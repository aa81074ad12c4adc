// The update window's download run and the handlers of WebUpdate1's events.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include "platform/core/Exception.h"
#include "platform/core/IniFiles.h"
#include "platform/ftp/IdFTP.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"
#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/WebUpdate.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

// Listings and the names taken from them hold one character per byte; the component works
// with the names' real characters.
QString fromListed(const QString& listed) {
    return QString::fromUtf8(listed.toLatin1());
}

QString exeFolder() {
    return QFileInfo(Application->ExeName()).absolutePath();
}

// One frame of the screen the window is on, in milliseconds.
qint64 frameMs() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    return qint64(1000.0 / hz);
}

QString unpackFolder() {
    return QDir(exeFolder()).filePath(QStringLiteral("Data"));
}

void errorBox(const QString& text) {
    Application->MessageBox(text, QStringLiteral("업데이트 오류"), MB_OK | MB_ICONERROR);
}

void writeFailedBox(const os::Status& st) {
    errorBox(st.diskFull() ? update::message::diskFull() : update::message::folderNotWritable());
}

}  // namespace

void TZZUpdateForm::RunUpdate() {
    const QString folder = exeFolder();
    if (!QDir::setCurrent(folder))
        throw Exception(QStringLiteral("Cannot change the working folder to %1").arg(folder));
    SetCaption(QStringLiteral("업데이트 중입니다...."));
    // Outer 435 x 206 with the single fixed border and caption bar: the client is 427 x 179.
    setFixedSize(427, 179);
    Application->ProcessMessages();
    MarkStage(Label5);
    frameMs_ = frameMs();

    WebUpdate1->Host = FtpHost;
    WebUpdate1->Port = update::portNumber(FtpPort);
    WebUpdate1->UserID = FtpUserName;
    WebUpdate1->Password = FtpPassword;
    if (FtpFolder != QLatin1String("."))
        WebUpdate1->FTPDirectory = update::ftpDirectory(FtpFolder, QString());
    WebUpdate1->URL = QStringLiteral("ftp://") + fromListed(ControlFileName);
    // An update without program files is recorded too, once its files are in.
    WebUpdate1->OnBeforeSwap = [this](QObject* s, bool& allow) { WebUpdate1BeforeSwap(s, allow); };
    // A server that falls silent during the run leaves the window painted, its cancel button
    // and close box live; after a second a box says what is awaited, and its 취소 asks as the
    // cancel button does.
    BusyWait busy(this, QStringLiteral("업데이트 서버의 응답을 기다리는 중..."));
    busy.holdInput = false;
    busy.onCancel = [this] { SpeedButton1Click(this); };
    WebUpdate1->DoUpdate();
}

bool TZZUpdateForm::unpackFoundDiskFull() const {
    // The window's unpacker keeps why its last unpacking failed; an empty target was never
    // unpacked into.
    return UnpackFailed && !CABFile1->TargetPath.isEmpty() && CABFile1->DiskFull();
}

void TZZUpdateForm::MarkStage(TLabel* label) {
    for (TLabel* stage : {Label5, Label7, Label8}) {
        QFont font = stage->font();
        font.setBold(false);
        stage->setFont(font);
    }
    Image1->move(241, label->y() - 2);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

void TZZUpdateForm::WebUpdate1FileProgress(QObject*, const QString& FileName, int Pos, int Size) {
    // Called before every block of 4 KiB; the display follows the screen's rate instead: a new
    // file and a completed one always show, the blocks between at most once a frame.
    const bool complete = Pos == Size;
    if (!complete && FileName == shownFile_ && progressShown_.isValid() &&
        progressShown_.elapsed() < frameMs_)
        return;
    progressShown_.start();
    shownFile_ = FileName;
    setLabel1(FileName);
    setLabel2(update::progressText(Pos, Size));
    Gauge1->SetMaxValue(Size);
    Gauge1->SetProgress(Pos);
    if (complete && UpperText(update::fileExtension(FileName)) != QLatin1String(".UPI"))
        MarkStage(Label8);
}

void TZZUpdateForm::WebUpdate1Status(QObject*, const QString&, TWebUpdateStatus StatusCode, int) {
    QString text;
    switch (StatusCode) {
        case wusConnectFailed:
            text = QStringLiteral("업데이트 서버에 연결할수 없습니다");
            break;
        case wusFileFailed:
            // After a confirmed cancel the failures it causes are expected.
            if (UserCancelled)
                return;
            text = QStringLiteral("업데이트 파일을 찾을수 없습니다");
            break;
        case wusUnpackFailed:
            text = unpackFoundDiskFull() ? update::message::diskFull()
                                         : QStringLiteral("업데이트 파일이 손상되었습니다");
            break;
        case wusDiskFull:
            text = update::message::diskFull();
            break;
        case wusFolderNotWritable:
            text = update::message::folderNotWritable();
            break;
        case wusRecoveryFailed:
            text = update::message::recoveryFailed();
            break;
        case wusUpdateUnderWay:
            Application->MessageBox(update::message::updateUnderWay(),
                                    QStringLiteral("업데이트 확인"), MB_OK | MB_ICONINFORMATION);
            return;
        case wusSourceInvalid:
            text = QStringLiteral("업데이트 정보에 오류가 있습니다");
            break;
        case wusSignatureMismatch:
            text = QStringLiteral("업데이트 인증이 일치하지 않습니다");
            break;
        case wusUnknown:
            text = QStringLiteral("알수없는 업데이트 오류입니다");
            break;
        default:
            return;
    }
    Application->MessageBox(text, QStringLiteral("업데이트 오류"), MB_OK | MB_ICONERROR);
}

void TZZUpdateForm::SpeedButton1Click(QObject*) {
    if (UnpackFailed)
        return;
    if (Application->MessageBox(QStringLiteral("업데이트를 중지하시겠습니까?"),
                                QStringLiteral("업데이트 중지"),
                                MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    UserCancelled = true;
    WebUpdate1->CloseConnection();
}

void TZZUpdateForm::FormClose(TCloseAction& Action) {
    SpeedButton1Click(this);
    if (!UserCancelled) {
        Action = caNone;
        return;
    }
    IdFTP1->Disconnect();
    // Hidden now; the start-up pass deletes the window once RunUpdate has returned.
    Action = caFree;
}

void TZZUpdateForm::WebUpdate1BeforeFileDownload(QObject*, int, const QString&, QString& URL) {
    MarkStage(Label7);
    QStringList names;
    if (NameListing)
        for (const QString& entry : *NameListing)
            names << fromListed(entry);
    URL = update::serverSpelling(names, URL);
}

void TZZUpdateForm::WebUpdate1FileDownloaded(QObject*, const QString& FileName) {
    if (!update::namesArchive(FileName))
        return;
    // During the run the files wait in the component's stage and go into Data with the rest
    // of the update, or not at all.
    StagedUpdate* stage = WebUpdate1->Stage();
    const QString target = stage ? stage->folderFor(unpackFolder()) : unpackFolder();
    CABFile1->CABFile = FileName;
    CABFile1->TargetPath = target;
    if (!target.isEmpty() && CABFile1->ExtractAll()) {
        UnpackFailed = false;
    } else {
        QFile::remove(FileName);
        UnpackFailed = true;
    }
    // A program file never runs from Data.
    if (!target.isEmpty())
        QFile::remove(QDir(target).filePath(QFileInfo(Application->ExeName()).fileName()));
}

void TZZUpdateForm::WebUpdate1AppRestart(QObject* Sender, bool& Allow) {
    if (UnpackFailed) {
        Allow = false;
        if (unpackFoundDiskFull())
            return;  // the full disk has been named already
        Application->MessageBox(
            QStringLiteral("[*] 수신받은 파일이 손상되었습니다.\r\n\r\n서버에서 업데이트가 "
                           "이루어지고있거나 회선 이상일 가능성이 높습니다.\r\n잠시후 다시 "
                           "수신받으시기바랍니다."),
            QStringLiteral("수신에러"), MB_OK | MB_ICONERROR);
        return;
    }
    WebUpdate1BeforeSwap(Sender, Allow);
}

void TZZUpdateForm::WebUpdate1BeforeSwap(QObject*, bool& Allow) {
    // During a run the new code goes into the record's next version in the stage, which the
    // swap renames in after every other file: the record names the update only once it is
    // wholly in. Outside a run, into the record itself.
    StagedUpdate* stage = WebUpdate1->Stage();
    os::Status st;
    const QString record = stage ? stage->pathFor(IniFileName, &st) : IniFileName;
    if (record.isEmpty()) {
        writeFailedBox(st);
        Allow = false;
        return;
    }
    try {
        writeIniTextAt(record, QStringLiteral("UPDATE"), QStringLiteral("UpdateCode"),
                       NewUpdateCode);
    } catch (const EIniFileException& e) {
        writeFailedBox(e.Status);
        Allow = false;
        return;
    }
    Allow = true;
}

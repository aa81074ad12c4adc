#include "update/ZZUPDATE.h"

#include <QFile>
#include <QFileInfo>

#include "db/ConnectionSettings.h"
#include "platform/core/IniFiles.h"
#include "platform/ftp/IdFTP.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "update/SettingsCheck.h"
#include "update/UpdateStatements.h"
#include "update/UpdateText.h"

bool UnpackFailed = false;

namespace {

// "Archive only": on this platform, writable by its owner; nothing else changes.
void makeOwnerWritable(const QString& path) {
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
}

void errorBox(const QString& text, const QString& caption) {
    Application->MessageBox(text, caption, MB_OK | MB_ICONERROR);
}

}  // namespace

TZZUpdateForm::TZZUpdateForm(QWidget* owner) : TForm(owner) {
    CreateComponents();

    const db::UpdateSettings settings = db::loadUpdateSettings();
    OraSession1 = new TOraSession(this);
    db::applyConnectionSettings(*OraSession1, settings.session);
    OraSession1->AutoCommit = false;
    OraQuery1 = new TOraQuery(this);  // no session of its own: the process's default one
    IdFTP1 = new TIdFTP(this);
    IdFTP1->Passive = false;
    IdFTP1->ConnectTimeout = settings.ftpConnectTimeout;
    // A server that stops answering ends the check or the run like any failed one, so the
    // tool starts. The download has the check's limits.
    IdFTP1->ReadTimeout = settings.ftpReplyTimeout;
    WebUpdate1->ConnectTimeout = settings.ftpConnectTimeout;
    WebUpdate1->ReplyTimeout = settings.ftpReplyTimeout;
    // Only updates signed by the publisher's keys (none configured: every update refused).
    WebUpdate1->PublicKeys = settings.publicKeys();

    // The session is stored connected, so loading the window opens it.
    OraSession1->SetConnected(true);
    DoCreate();
    centreOnScreen();
    show();
}

TZZUpdateForm::~TZZUpdateForm() = default;

QString TZZUpdateForm::UpperText(const QString& text) {
    return update::upperText(text);
}

QString TZZUpdateForm::ReadIniText(const QString& section, const QString& key) {
    return QString::fromLatin1(TIniFile(IniFileName).ReadString(section, key, QByteArray()));
}

void TZZUpdateForm::WriteIniText(const QString& section, const QString& key, const QString& value) {
    writeIniTextAt(IniFileName, section, key, value);
}

void TZZUpdateForm::writeIniTextAt(const QString& path, const QString& section, const QString& key,
                                   const QString& value) {
    TIniFile ini(path);
    ini.DeleteKey(section, key);
    ini.WriteString(section, key, value.toLatin1());
}

void TZZUpdateForm::FormCreate() {
    OraSession1->Connect();
    setFixedHeight(0);
    const QString exe = Application->ExeName();
    IniFileName = update::changeFileExt(exe, QStringLiteral(".INI"));
    DetailListing = std::make_unique<TStringList>();
    NameListing = std::make_unique<TStringList>();
    makeOwnerWritable(exe);
    if (QFileInfo::exists(IniFileName))
        makeOwnerWritable(IniFileName);
    else
        WriteIniText(QStringLiteral("UPDATE"), QStringLiteral("UpdateCode"), QString());
    UnpackFailed = false;
}

bool TZZUpdateForm::CheckForUpdate() {
    // First stage: where the update files are, and a connection to that folder.
    if (!OraSession1->Connected())
        return false;
    const update::UpdateSource source = update::readUpdateSource(*OraQuery1);
    if (source.rows <= 0) {
        errorBox(QStringLiteral("업데이트 할수있는 기초코드 정보가 부족합니다"),
                 QStringLiteral("기초코드 오류"));
        return false;
    }
    if (!connectAndChangeDir(source))
        return false;

    // Second stage: the listings against the record of the last update.
    if (!DetailListing || !NameListing)
        throw Exception(QStringLiteral("The update window was not created completely"));
    IdFTP1->List(*DetailListing, QStringLiteral("*.*"), true);
    IdFTP1->List(*NameListing, QStringLiteral("*.*"), false);
    const QString exeFile = update::listedName(Application->ExeName());
    const QString recorded =
        UpperText(ReadIniText(QStringLiteral("UPDATE"), QStringLiteral("UpdateCode")));
    if (update::presenceCount(NameListing->list(), exeFile) != 2) {
        errorBox(QStringLiteral("업데이트 정보파일이나 업데이트 파일이 존재하지 않습니다"),
                 QStringLiteral("FTP 파일정보 오류"));
        return false;
    }
    return update::updateDue(NameListing->list(), DetailListing->list(), exeFile, recorded,
                             ControlFileName, NewUpdateCode);
}

bool TZZUpdateForm::connectAndChangeDir(const update::UpdateSource& source) {
    // FTP2 is the update location; FTP1, when present, is where to look if it fails.
    const update::FtpLocation primary = update::cutLocation(source.primaryText);
    const update::FtpLocation fallback = update::cutLocation(source.fallbackText);

    // Returns false after the missing-folder message; raises when the connection fails.
    auto attempt = [this](const update::FtpLocation& loc) {
        IdFTP1->Host = loc.host;
        IdFTP1->Port = update::portNumber(loc.portText);
        IdFTP1->Username = loc.userName;
        IdFTP1->Password = loc.password;
        IdFTP1->Connect();
        FtpHost = loc.host;
        FtpPort = loc.portText;
        FtpUserName = loc.userName;
        FtpPassword = loc.password;
        FtpFolder = loc.folder;
        if (loc.folder == QLatin1String("."))
            return true;
        try {
            IdFTP1->ChangeDir(QLatin1Char('/') + loc.folder);
        } catch (const EIdCancelled&) {
            throw;
        } catch (const std::exception&) {
            IdFTP1->Disconnect();
            errorBox(QStringLiteral("FTP 서버에 폴더가 존재하지 않습니다"),
                     QStringLiteral("FTP 연결 오류"));
            return false;
        }
        return true;
    };

    // A check the user skipped ends here, without a word and without the fallback.
    try {
        return attempt(primary);
    } catch (const EIdCancelled&) {
        throw;
    } catch (const std::exception&) {
        IdFTP1->Disconnect();  // no word about the primary location
    }
    try {
        return attempt(fallback);
    } catch (const EIdCancelled&) {
        throw;
    } catch (const std::exception&) {
        IdFTP1->Disconnect();
        errorBox(QStringLiteral("FTP 서버에 접속할수가 없습니다"), QStringLiteral("FTP 연결 오류"));
        return false;
    }
}

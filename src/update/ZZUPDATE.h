#pragma once

#include <QString>
#include <memory>

#include "platform/core/Strings.h"
#include "platform/ui/Form.h"

class TIdFTP;
class TOraQuery;
class TOraSession;

// Set when a received archive could not be unpacked; one per program.
extern bool UnpackFailed;

// The update window: checks at start-up whether the program's update folder on the FTP
// server holds a newer archive than the one recorded beside the executable.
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

    static QString UpperText(const QString& text);
    QString ReadIniText(const QString& section, const QString& key);
    void WriteIniText(const QString& section, const QString& key, const QString& value);

    // Components.
    TOraSession* OraSession1 = nullptr;
    TOraQuery* OraQuery1 = nullptr;
    TIdFTP* IdFTP1 = nullptr;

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

private:
    bool connectAndChangeDir();
};

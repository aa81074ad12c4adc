/*
 * Runs the help desk's settings check and writes one line per check to the stream. checkSettings
 * reads the settings file and loads the main and update connection settings. It checks each
 * database by connecting and asking for its time. Only when the update database answers does it
 * read that session's FT rows, connect to the FTP location they name (FTP2, then FTP1), list the
 * folder and judge the listings against the record beside the program. The publisher keys are
 * parsed last, apart from the databases, and each failed check sets its own bit in the result.
 */
#include "update/SettingsCheck.h"

#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <utility>

#include "db/ConnectionSettings.h"
#include "db/SettingsKeys.h"
#include "platform/core/IniFiles.h"
#include "platform/core/Strings.h"
#include "platform/ftp/IdFTP.h"
#include "platform/oracle/Ora.h"
#include "platform/oracle/OraDrivers.h"
#include "platform/webupdate/Signature.h"
#include "update/UpdateStatements.h"
#include "update/UpdateText.h"

namespace update {

UpdateSource readUpdateSource(TOraQuery& query) {
    // Close and Clear come first, so a query that already ran leaves neither an open result nor
    // earlier statement lines ahead of the FT statement.
    query.Close();
    query.SQL.Clear();
    for (const QString& line : UpdateSql::SourceRows)
        query.SQL.Add(line);
    query.Open();
    UpdateSource source;
    // RecordCount counts every FT row, including rows whose code is neither FTP2 nor FTP1.
    source.rows = query.RecordCount();
    while (!query.Eof()) {
        const QString code = query.FieldByName(QStringLiteral("코드")).AsString();
        // Every row is visited, so when a code appears more than once, the last such row's text is
        // kept; rows with other codes are ignored.
        if (code == QLatin1String("FTP2"))
            source.primaryText = query.FieldByName(QStringLiteral("코드명")).AsString();
        else if (code == QLatin1String("FTP1"))
            source.fallbackText = query.FieldByName(QStringLiteral("코드명")).AsString();
        query.Next();
    }
    return source;
}

namespace {

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Where a session connects, for the reader: server, account and where its password came from.
QString sessionLabel(const QString& section, const db::ConnectionSettings& s) {
    QString label = s.server;
    // Only a network server gets the account part; otherwise the label is the server text alone.
    if (!isNetworkServer(s.server))
        return label;  // the embedded database needs no account
    label +=
        QStringLiteral(", user ") + (s.username.isEmpty() ? QStringLiteral("(none)") : s.username);
    // The variable follows the section, e.g. section "update" gives NOTICES_UPDATE_PASSWORD; it is
    // checked before the settings' password, and the label names only the source, never the text.
    const QString envName = QStringLiteral("NOTICES_%1_PASSWORD").arg(section.toUpper());
    if (qEnvironmentVariableIsSet(envName.toLatin1().constData()))
        label += QStringLiteral(", password from ") + envName;
    else if (!s.password.isEmpty())
        label += QStringLiteral(", password from the keyring");
    else
        label += QStringLiteral(", no password in ") + envName + QStringLiteral(" or the keyring");
    return label;
}

// Connects the session and asks the server for its time. False with the driver's message.
bool serverTime(TOraSession& session, QString& answer) {
    // Any std::exception from connecting or querying lands in answer, so one unreachable server
    // becomes a FAILED line instead of ending the whole check.
    try {
        // Nothing here disconnects the session; checkUpdateFolder later queries the same update
        // session, and only after this returned true.
        session.Connect();
        TOraQuery query;
        query.Session = &session;
        query.SQL.Add(QStringLiteral("select to_char(sysdate,'yyyy-mm-dd hh24:mi:ss') 서버시각"));
        query.SQL.Add(QStringLiteral("  from dual"));
        query.Open();
        answer = query.FieldByName(QStringLiteral("서버시각")).AsString();
        return true;
    } catch (const std::exception& e) {
        answer = QString::fromUtf8(e.what());
        return false;
    }
}

bool checkDatabase(const QString& section, const db::ConnectionSettings& settings,
                   TOraSession& session, QTextStream& out) {
    db::applyConnectionSettings(session, settings);
    QString answer;
    const bool ok = serverTime(session, answer);
    out << section << " database (" << sessionLabel(section, settings)
        << "): " << (ok ? QStringLiteral("answers, server time ") : QStringLiteral("FAILED: "))
        << answer << '\n';
    return ok;
}

// ftp://user@host:port/folder, without the password.
QString locationLabel(const FtpLocation& loc) {
    const QString folder = loc.folder == QLatin1String(".") ? QStringLiteral(" (login folder)")
                                                            : QLatin1Char('/') + loc.folder;
    return QStringLiteral("ftp://%1@%2:%3%4").arg(loc.userName, loc.host, loc.portText, folder);
}

// Connects as the update check does (address, login, folder). Returns the failure text,
// empty when the client is in the folder.
QString connectFolder(TIdFTP& ftp, const UpdateSource& source, QString& where) {
    const FtpLocation primary = cutLocation(source.primaryText);
    const FtpLocation fallback = cutLocation(source.fallbackText);
    auto connect = [&ftp](const FtpLocation& loc) {
        ftp.Host = loc.host;
        ftp.Port = portNumber(loc.portText);
        ftp.Username = loc.userName;
        ftp.Password = loc.password;
        ftp.Connect();
    };
    const FtpLocation* used = &primary;
    where = locationLabel(primary);
    try {
        connect(primary);
    } catch (const std::exception& primaryError) {
        ftp.Disconnect();
        const QString first = QStringLiteral("FTP2: ") + QString::fromUtf8(primaryError.what());
        if (source.fallbackText.isEmpty())
            return QStringLiteral("cannot connect: ") + first;
        try {
            connect(fallback);
        } catch (const std::exception& fallbackError) {
            ftp.Disconnect();
            return QStringLiteral("cannot connect: %1; FTP1 (%2): %3")
                .arg(first, locationLabel(fallback), QString::fromUtf8(fallbackError.what()));
        }
        used = &fallback;
        where = locationLabel(fallback) + QStringLiteral(", the FTP1 fallback; ") + first;
    }
    // Folder "." stays in the login folder, so no ChangeDir is made; any other folder is taken
    // from the server root, as ftpDirectory does.
    if (used->folder == QLatin1String("."))
        return QString();
    try {
        ftp.ChangeDir(QLatin1Char('/') + used->folder);
    } catch (const std::exception& e) {
        ftp.Disconnect();
        return QStringLiteral("folder %1 missing: %2")
            .arg(quoted(QLatin1Char('/') + used->folder), QString::fromUtf8(e.what()));
    }
    // On success the client is left connected inside the folder; the caller lists it and
    // disconnects.
    return QString();
}

// The folder's listings against the program's record, decided by the update check's rules.
QString judgeListings(const QStringList& names, const QStringList& details, const QString& exePath,
                      bool& ok) {
    // exeFile is the byte-per-char spelling used to match listings; fileName is the readable name
    // used only in the messages.
    const QString exeFile = listedName(exePath);
    const QString fileName = QFileInfo(exePath).fileName();
    const QString controlName = changeFileExt(fileName, QStringLiteral(".UPI"));
    const QString archiveName = changeFileExt(fileName, QStringLiteral(".CAB"));
    ok = false;
    // Only a total of exactly two matching entries passes; zero, one, three or more fail the check
    // with ok still false.
    if (presenceCount(names, exeFile) != 2) {
        return QStringLiteral("%1 and %2 are not both listed once in the folder (%3 names listed)")
            .arg(controlName, archiveName)
            .arg(names.size());
    }
    // With a record no line can equal, the decision gives the archive's last listing line.
    QString control, archiveLine, newCode;
    // This first call only fetches, for the report, the last detail line holding the archive's
    // name; false means no detail line holds it, which counts as answering with nothing due.
    if (!updateDue(names, details, exeFile, QStringLiteral("\n"), control, archiveLine)) {
        ok = true;
        return QStringLiteral("answers, but no listing line holds %1; no update due")
            .arg(archiveName);
    }
    // The record is "<exe base>.INI", key UpdateCode in [UPDATE]; it gets the same a-to-z
    // upper-casing as the listing lines, because updateDue compares them exactly.
    const QString recordPath = changeFileExt(exePath, QStringLiteral(".INI"));
    const QString recorded = upperText(QString::fromLatin1(
        TIniFile(recordPath)
            .ReadString(QStringLiteral("UPDATE"), QStringLiteral("UpdateCode"), {})));
    const bool due = updateDue(names, details, exeFile, recorded, control, newCode);
    // ok means the folder answered and was judged; an update being due does not fail the check.
    ok = true;
    QString text =
        QStringLiteral("answers, listing line of %1: %2; ").arg(archiveName, quoted(archiveLine));
    if (!due)
        return text + QStringLiteral("no update due (the record beside the program matches)");
    if (recorded.isEmpty())
        return text + QStringLiteral("update due (no update recorded beside the program yet)");
    return text + QStringLiteral("update due (recorded: %1)").arg(quoted(recorded));
}

bool checkUpdateFolder(TOraSession& session, const db::UpdateSettings& update,
                       const QString& exePath, QTextStream& out) {
    out << "update folder";
    UpdateSource source;
    try {
        TOraQuery query;
        query.Session = &session;
        // A query of its own on the update session, which checkDatabase has just connected.
        source = readUpdateSource(query);
    } catch (const std::exception& e) {
        out << ": FAILED: the FT rows of 공통기초코드 cannot be read: "
            << QString::fromUtf8(e.what()) << '\n';
        return false;
    }
    if (source.rows <= 0 || (source.primaryText.isEmpty() && source.fallbackText.isEmpty())) {
        out << ": FAILED: 공통기초코드 has no row of group FT with code FTP2 (or FTP1)\n";
        return false;
    }
    TIdFTP ftp;
    ftp.Passive = false;  // as the start-up check connects
    ftp.ConnectTimeout = update.ftpConnectTimeout;
    ftp.ReadTimeout = update.ftpReplyTimeout;
    QString where;
    const QString failure = connectFolder(ftp, source, where);
    // where is printed even on failure, because connectFolder sets it before its first attempt.
    out << " (" << where << "): ";
    if (!failure.isEmpty()) {
        out << "FAILED: " << failure << '\n';
        return false;
    }
    TStringList details, names;
    try {
        // The detailed lines feed updateDue's comparison with the record; the bare names feed
        // presenceCount.
        ftp.List(details, QStringLiteral("*.*"), true);
        ftp.List(names, QStringLiteral("*.*"), false);
    } catch (const std::exception& e) {
        ftp.Disconnect();
        out << "FAILED: " << QString::fromUtf8(e.what()) << '\n';
        return false;
    }
    ftp.Disconnect();
    bool ok = false;
    const QString text = judgeListings(names.list(), details.list(), exePath, ok);
    out << (ok ? QString() : QStringLiteral("FAILED: ")) << text << '\n';
    return ok;
}

// minisign's key id: the 8 bytes as one little-endian number in hex, as its .pub comment shows.
QString keyIdText(const QByteArray& keyId) {
    // Example: id bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    QByteArray reversed = keyId;
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

bool checkUpdateKey(const db::UpdateSettings& settings, QTextStream& out) {
    const QString section = QString::fromLatin1(db::kUpdateSection);
    QStringList found, bad;
    const std::pair<const db::TextKey&, QString> keys[] = {
        {db::keys::UpdatePublicKey, settings.publicKey},
        {db::keys::UpdatePublicKeyBackup, settings.publicKeyBackup}};
    for (const auto& [key, text] : keys) {
        // An unset key is skipped rather than reported; the check fails below only when both are
        // unset.
        if (text.isEmpty())
            continue;
        try {
            found << QStringLiteral("%1 key id %2")
                         .arg(QLatin1String(key.name),
                              keyIdText(MinisignPublicKey::parse(text).keyId));
        } catch (const std::exception& e) {
            // A key that does not parse fails the whole check even when the other key is valid.
            bad << QStringLiteral("%1 is not a minisign public key (%2)")
                       .arg(QLatin1String(key.name), QString::fromUtf8(e.what()));
        }
    }
    out << "update key: ";
    if (!bad.isEmpty()) {
        out << "FAILED: " << bad.join(QStringLiteral("; ")) << '\n';
        return false;
    }
    if (found.isEmpty()) {
        out << "FAILED: no " << db::keys::UpdatePublicKey.name << " in [" << section
            << "]; every update will be refused\n";
        return false;
    }
    out << found.join(QStringLiteral(", ")) << '\n';
    return true;
}

}  // namespace

int checkSettings(const QString& exePath, QTextStream& out) {
    const QString path = db::settingsFilePath();
    const QString problem = db::settingsFileProblem(path);
    if (!problem.isEmpty()) {
        // Every check needs the file: none is made with defaults in its place.
        out << "settings: " << path << ": FAILED: cannot be read: " << problem << '\n';
        for (const char* check :
             {"main database", "update database", "update folder", "update key"})
            out << check << ": not checked, the settings file cannot be read\n";
        out.flush();
        // All four bits: 1|2|4|8 = 15.
        return MainDatabaseFailed | UpdateDatabaseFailed | UpdateFolderFailed | UpdateKeyFailed;
    }
    out << "settings: " << path
        << (QFileInfo::exists(path) ? QString() : QStringLiteral(" (missing: defaults used)"))
        << '\n';
    // Flushed before each connection attempt, so the lines already written show while a slow
    // server is awaited.
    out.flush();
    db::ConnectionSettings main;
    db::UpdateSettings update;
    try {
        main = db::loadConnectionSettings(QString::fromLatin1(db::kMainSection));
        update = db::loadUpdateSettings();
    } catch (const std::exception& e) {
        // Unreadable since a moment ago.
        out << "settings: FAILED: " << QString::fromUtf8(e.what()) << '\n';
        return MainDatabaseFailed | UpdateDatabaseFailed | UpdateFolderFailed | UpdateKeyFailed;
    }
    int failures = 0;
    {
        // The main session lives only in this block, so it is destroyed before the update session
        // is made.
        TOraSession session;
        if (!checkDatabase(QString::fromLatin1(db::kMainSection), main, session, out))
            failures |= MainDatabaseFailed;
    }
    out.flush();
    TOraSession updateSession;
    updateSession.AutoCommit = false;
    if (!checkDatabase(QString::fromLatin1(db::kUpdateSection), update.session, updateSession,
                       out)) {
        // Without the update database the FT rows cannot be read, so the folder bit is set too:
        // 2|4 = 6.
        failures |= UpdateDatabaseFailed | UpdateFolderFailed;
        out << "update folder: not checked, the update database does not answer\n";
    } else {
        out.flush();
        if (!checkUpdateFolder(updateSession, update, exePath, out))
            failures |= UpdateFolderFailed;
    }
    // The key check needs no database and runs whatever happened above; e.g. a failed main
    // database and no key give 1|8 = 9.
    if (!checkUpdateKey(update, out))
        failures |= UpdateKeyFailed;
    out.flush();
    return failures;
}

}  // namespace update

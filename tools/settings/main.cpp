// notices-settings: writes the settings file and keeps the sessions' passwords in the system
// keyring, for scripts/install and the help desk.
//
//   notices-settings path
//   notices-settings write [--server S] [--username U] [--main-server S] ... [--replace-settings]
//   notices-settings accounts
//   notices-settings store-password SECTION USERNAME     (the password on standard input)
//   notices-settings forget-password SECTION USERNAME
//
// Exit status: 0 done, 1 failed, 2 wrong use, 3 a change of an existing setting refused.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <string>

#include "db/ConnectionSettings.h"
#include "db/Keyring.h"
#include "db/SettingsKeys.h"
#include "platform/core/SysUtils.h"
#include "platform/oracle/OraDrivers.h"
#include "platform/webupdate/Signature.h"

namespace {

// A function-local static gives one buffered stream per standard handle, made on first use; main
// flushes both before it returns.
QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Every command walks these two sections in this order. The per-section options are looked up as
// the section name followed by -server or -username, so these names must match the option
// prefixes.
const QStringList kSections{QString::fromLatin1(db::kMainSection),
                            QString::fromLatin1(db::kUpdateSection)};

// One value to set: section, key and the new text.
struct Change {
    QString section;
    // Its name field forms the INI entry name, as section/name.
    db::TextKey key;
    QString value;
};

// An Oracle or PostgreSQL address stays as given; anything else is an embedded database file, made
// absolute so the program finds it from whatever folder it starts in.
QString serverValue(const QString& given) {
    // A missing file draws only a warning. The absolute path is still returned and written, so a
    // database can be named before it exists.
    if (isNetworkServer(given))
        return given;
    const QString path = QFileInfo(given).absoluteFilePath();
    if (!QFileInfo(path).isFile())
        err() << "notices-settings: warning: " << path
              << " is neither an Oracle address (host:port:SID), a PostgreSQL one "
                 "(postgresql://host:port/database) nor an existing database file\n";
    return path;
}

// The key line of a minisign public key given as the line itself or as its .pub file.
QString publicKeyValue(const QString& given) {
    // At most 4096 bytes of a file are read. Text that is not a file name is taken as the key
    // itself.
    QString text = given;
    if (QFileInfo(given).isFile()) {
        QFile file(given);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("cannot read %1").arg(given));
        text = QString::fromUtf8(file.read(4096));
    }
    MinisignPublicKey::parse(text);  // raises for anything but a minisign public key
    // After parse() has validated the text, the last trimmed line is kept; in a .pub file that is
    // the key line below its comment line.
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    return lines.last().trimmed();
}

// A section's own option wins over the shared one: --server A --update-server B sets main to A and
// update to B.
int writeSettings(const QCommandLineParser& p) {
    QList<Change> changes;
    for (const QString& section : kSections) {
        const QString server = p.value(section + QStringLiteral("-server")).isEmpty()
                                   ? p.value(QStringLiteral("server"))
                                   : p.value(section + QStringLiteral("-server"));
        const QString user = p.value(section + QStringLiteral("-username")).isEmpty()
                                 ? p.value(QStringLiteral("username"))
                                 : p.value(section + QStringLiteral("-username"));
        // This check runs before anything is written, so one bad value stops the whole write with
        // status 2.
        if (SysUtils::hasControlChars(server) || SysUtils::hasControlChars(user)) {
            err() << "notices-settings: a server or user name holds control characters\n";
            return 2;
        }
        if (!server.isEmpty())
            changes.append({section, db::keys::Server, serverValue(server)});
        if (!user.isEmpty())
            changes.append({section, db::keys::Username, user});
    }
    const QString update = QString::fromLatin1(db::kUpdateSection);
    try {
        if (!p.value(QStringLiteral("update-key")).isEmpty())
            changes.append({update, db::keys::UpdatePublicKey,
                            publicKeyValue(p.value(QStringLiteral("update-key")))});
        if (!p.value(QStringLiteral("update-key-backup")).isEmpty())
            changes.append({update, db::keys::UpdatePublicKeyBackup,
                            publicKeyValue(p.value(QStringLiteral("update-key-backup")))});
    } catch (const std::exception& e) {
        err() << "notices-settings: the update key: " << QString::fromUtf8(e.what()) << '\n';
        return 2;
    }

    const QString path = db::settingsFilePath();
    const bool existed = QFileInfo::exists(path);
    QSettings ini(path, QSettings::IniFormat);
    QStringList differing;
    QList<Change> needed;  // values the file does not hold yet; the file is left alone otherwise
    for (const Change& c : changes) {
        const QString name = c.section + QLatin1Char('/') + QLatin1String(c.key.name);
        // A key the file lacks is added even without --replace-settings; only a present key with
        // other text counts as a change to refuse.
        if (!ini.contains(name)) {
            needed << c;
            continue;
        }
        const QString old = ini.value(name).toString();
        if (old != c.value) {
            differing << QStringLiteral("  %1: \"%2\" -> \"%3\"").arg(name, old, c.value);
            needed << c;
        }
    }
    // The refusal is all or nothing. If any one value differs, none of the new values are written,
    // not even keys the file lacks.
    if (!differing.isEmpty() && !p.isSet(QStringLiteral("replace-settings"))) {
        err() << "notices-settings: " << path << " already has other values; not changed:\n"
              << differing.join(QLatin1Char('\n')) << "\n"
              << "notices-settings: give --replace-settings to change them\n";
        return 3;
    }
    // Every given value already matches, or none was given, so the file is not rewritten. The
    // result is "(none written)" when no file exists yet.
    if (needed.isEmpty()) {
        out() << "settings: " << path << (existed ? " (kept)" : " (none written)") << '\n';
        return 0;
    }
    try {
        // Values are set on the QSettings object only after prepareSettingsFolder succeeds, and
        // commitSettings runs after all of them. An exception from any step gives status 1.
        db::prepareSettingsFolder(path);
        for (const Change& c : needed)
            ini.setValue(c.section + QLatin1Char('/') + QLatin1String(c.key.name), c.value);
        db::commitSettings(ini);
    } catch (const std::exception& e) {
        err() << "notices-settings: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    out() << "settings: " << path << (existed ? " (updated)" : " (written)") << '\n';
    // Each replaced value is reported in the form "section/key: old -> new".
    for (const QString& line : differing)
        out() << line << '\n';
    return 0;
}

// Sections that log in to a database server with a user name: those that need a password.
int listAccounts() {
    // Embedded database files need no login, so a section is listed only when it has a user name
    // and a network server. Each listed section gives one tab-separated line: section, user,
    // server.
    QSettings ini(db::settingsFilePath(), QSettings::IniFormat);
    for (const QString& section : kSections) {
        const QString server = db::settingValue(ini, section, db::keys::Server);
        const QString user = db::settingValue(ini, section, db::keys::Username);
        if (!user.isEmpty() && isNetworkServer(server))
            out() << section << '\t' << user << '\t' << server << '\n';
    }
    return 0;
}

bool accountArgs(const QStringList& args, QString& section, QString& user) {
    // args[0] is the command itself, so exactly two operands means size 3. The section must be one
    // of kSections, and the user name must be non-empty with no control characters.
    if (args.size() != 3 || !kSections.contains(args[1]) || args[2].isEmpty() ||
        SysUtils::hasControlChars(args[2])) {
        err() << "notices-settings: give the section (main or update) and the user name\n";
        return false;
    }
    section = args[1];
    user = args[2];
    return true;
}

int storePassword(const QString& section, const QString& user) {
    std::string line;
    // Only the first line of standard input is read. getline drops the newline, and the loop below
    // also strips a carriage return left by CRLF input.
    if (!std::getline(std::cin, line)) {
        err() << "notices-settings: no password on standard input; nothing stored\n";
        return 1;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    QString password = QString::fromStdString(line);
    // The std::string copy is zeroed as soon as the QString holds the password. The QString is
    // zeroed after the keyring call, whether that call succeeds or fails.
    line.assign(line.size(), '\0');
    if (password.isEmpty()) {
        err() << "notices-settings: empty password; nothing stored for " << section << '/' << user
              << '\n';
        return 1;
    }
    try {
        db::storeKeyringPassword(section, user, password);
    } catch (const std::exception& e) {
        password.fill(QChar(0));
        err() << "notices-settings: " << QString::fromUtf8(e.what())
              << "; the password was not stored anywhere\n";
        return 1;
    }
    password.fill(QChar(0));
    out() << "keyring: stored the password of " << section << '/' << user << '\n';
    return 0;
}

int forgetPassword(const QString& section, const QString& user) {
    try {
        // Any exception from the keyring gives status 1 and its message.
        db::forgetKeyringPassword(section, user);
    } catch (const std::exception& e) {
        err() << "notices-settings: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    out() << "keyring: no password of " << section << '/' << user << " left\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The settings file is the tool's: the same folder the program reads.
    QCoreApplication::setApplicationName(QStringLiteral("notices"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes the settings file of the notices tool and keeps its passwords in the keyring.\n"
        "Commands: path | write | accounts | store-password SECTION USER | forget-password "
        "SECTION USER"));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));
    const QString valueName = QStringLiteral("text");
    p.addOptions({
        {QStringLiteral("server"), QStringLiteral("Both sessions' Server."), valueName},
        {QStringLiteral("username"), QStringLiteral("Both sessions' Username."), valueName},
        {QStringLiteral("main-server"), QStringLiteral("The main window's Server."), valueName},
        {QStringLiteral("main-username"), QStringLiteral("The main window's Username."), valueName},
        {QStringLiteral("update-server"), QStringLiteral("The update window's Server."), valueName},
        {QStringLiteral("update-username"), QStringLiteral("The update window's Username."),
         valueName},
        {QStringLiteral("update-key"),
         QStringLiteral("The publisher's minisign public key (its line or its .pub file)."),
         valueName},
        {QStringLiteral("update-key-backup"), QStringLiteral("The next publisher key."), valueName},
        {QStringLiteral("replace-settings"), QStringLiteral("Change values the file already has.")},
    });
    p.process(app);
    const QStringList args = p.positionalArguments();
    const QString command = args.value(0);
    QString section, user;
    // Status starts at 2, so an unknown command, or path, write or accounts given extra operands,
    // prints help to standard error and exits as wrong use.
    int status = 2;
    if (command == QLatin1String("path") && args.size() == 1) {
        out() << db::settingsFilePath() << '\n';
        status = 0;
    } else if (command == QLatin1String("write") && args.size() == 1) {
        status = writeSettings(p);
    } else if (command == QLatin1String("accounts") && args.size() == 1) {
        status = listAccounts();
    } else if (command == QLatin1String("store-password")) {
        status = accountArgs(args, section, user) ? storePassword(section, user) : 2;
    } else if (command == QLatin1String("forget-password")) {
        status = accountArgs(args, section, user) ? forgetPassword(section, user) : 2;
    } else {
        err() << p.helpText();
    }
    // Both streams are buffered statics, so they are flushed here to put all text out before main
    // returns.
    out().flush();
    err().flush();
    return status;
}

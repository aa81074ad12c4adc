// notices-demodb: creates the tables and loads the demo data into a fresh SQLite file, or into
// a PostgreSQL database (postgresql://host:port/database) with the main window's account.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>

#include "db/ConnectionSettings.h"
#include "db/DemoData.h"
#include "db/Schema.h"
#include "db/SettingsKeys.h"
#include "platform/core/Exception.h"
#include "platform/oracle/OraDrivers.h"
#include "platform/pg/PgDriver.h"

namespace {

// Points both windows' Server at `server` in the settings file, keeping the account names.
void pointSettingsAt(const QString& server) {
    // Reads the settings file to keep each section's Username. Both sections get the same server.
    const QSettings current(db::settingsFilePath(), QSettings::IniFormat);
    for (const char* name : {db::kMainSection, db::kUpdateSection}) {
        // Keep the account name; the password is not this tool's business.
        const QString section = QString::fromLatin1(name);
        db::ConnectionSettings s;
        s.server = server;
        s.username = db::settingValue(current, section, db::keys::Username);
        db::saveConnectionSettings(section, s);
    }
    std::printf("settings: %s\n", qPrintable(db::settingsFilePath()));
}

// The tables and demo rows on a PostgreSQL server, through the tool's own driver.
int fillServer(const QString& server, const QString& updateLocation, bool writeSettings) {
    try {
        // The account is the main window's section. A failure to connect or load is printed and
        // returns 1.
        const db::ConnectionSettings account = db::loadConnectionSettings(db::kMainSection);
        auto connection =
            openOraConnection(server, account.username, account.password, account.options);
        db::DemoDataOptions options;
        options.updateLocation = updateLocation;
        db::loadDemoData(*connection, options);
        // The settings are rewritten only after the data has loaded, so a failed load leaves them
        // untouched.
        if (writeSettings)
            pointSettingsAt(server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "notices-demodb: %s\n", e.what());
        return 1;
    }
    std::printf("demo database: %s (%d stores)\n", qPrintable(server), db::demoStoreCount());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notices"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Creates the notice tables and demo stores in an SQLite file, or in a "
                       "PostgreSQL database as the main window's account (Username of [main], "
                       "its password from NOTICES_MAIN_PASSWORD or the keyring)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("database"),
                                 QStringLiteral("SQLite database file, or "
                                                "postgresql://host:port/database"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Replace a file that already holds data."));
    const QCommandLineOption location(
        QStringLiteral("update-location"),
        QStringLiteral("Add the update source row (group FT, code FTP2) with this text."),
        QStringLiteral("text"));
    const QCommandLineOption writeSettings(
        QStringLiteral("write-settings"),
        QStringLiteral("Point both windows' Server at the file in the settings file."));
    parser.addOption(force);
    parser.addOption(location);
    parser.addOption(writeSettings);
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // Exactly one database argument is allowed. Usage errors return 2, kept apart from 1 for
    // failures.
    if (args.size() != 1) {
        std::fputs(
            "usage: notices-demodb [--force] [--update-location TEXT] "
            "[--write-settings] <sqlite file | postgresql://host:port/database>\n",
            stderr);
        return 2;
    }
    // A server address is taken before any file check, so --force plays no part for PostgreSQL.
    if (isPgServerAddress(args[0]))
        return fillServer(args[0], parser.value(location), parser.isSet(writeSettings));
    // Made absolute so that the printed path and the one --write-settings stores do not depend on
    // the working directory.
    const QString path = QFileInfo(args[0]).absoluteFilePath();
    const QFileInfo info(path);
    // An existing but empty file is used as it is without --force.
    if (info.exists() && info.size() > 0 && !parser.isSet(force)) {
        std::fprintf(stderr, "notices-demodb: %s already exists and is not empty; use --force\n",
                     qPrintable(path));
        return 1;
    }
    if (info.exists() && parser.isSet(force)) {
        // Start over rather than merge into whatever the file holds.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
    }
    // The schema is created first, then the demo rows are loaded into the same file. Only the
    // platform's Exception is caught here.
    try {
        db::createSchema(path);
        db::DemoDataOptions options;
        options.updateLocation = parser.value(location);
        db::loadDemoData(path, options);
        if (parser.isSet(writeSettings))
            pointSettingsAt(path);
    } catch (const Exception& e) {
        std::fprintf(stderr, "notices-demodb: %s\n", e.what());
        return 1;
    }
    std::printf("demo database: %s (%d stores)\n", qPrintable(path), db::demoStoreCount());
    return 0;
}

// notices-demodb: creates the tables and loads the demo data into a fresh SQLite file.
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notices"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Creates the notice tables and demo stores in an SQLite file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("SQLite database file"));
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
    if (args.size() != 1) {
        std::fputs(
            "usage: notices-demodb [--force] [--update-location TEXT] "
            "[--write-settings] <sqlite file>\n",
            stderr);
        return 2;
    }
    const QString path = QFileInfo(args[0]).absoluteFilePath();
    const QFileInfo info(path);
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
    try {
        db::createSchema(path);
        db::DemoDataOptions options;
        options.updateLocation = parser.value(location);
        db::loadDemoData(path, options);
        if (parser.isSet(writeSettings)) {
            const QSettings current(db::settingsFilePath(), QSettings::IniFormat);
            for (const char* name : {db::kMainSection, db::kUpdateSection}) {
                // Keep the account name; the password is not this tool's business.
                const QString section = QString::fromLatin1(name);
                db::ConnectionSettings s;
                s.server = path;
                s.username = db::settingValue(current, section, db::keys::Username);
                db::saveConnectionSettings(section, s);
            }
            std::printf("settings: %s\n", qPrintable(db::settingsFilePath()));
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "notices-demodb: %s\n", e.what());
        return 1;
    }
    std::printf("demo database: %s (%d stores)\n", qPrintable(path), db::demoStoreCount());
    return 0;
}

#pragma once

#include <gtest/gtest.h>

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include "support/TestFiles.h"

// What a command did.
struct Ran {
    int status = -1;
    QString out, err;
    std::string shown() const { return ("stdout:\n" + out + "\nstderr:\n" + err).toStdString(); }
};

// A person's HOME in a temporary folder (with a blank in its name, as home folders may have)
// and a clean environment with nothing but that HOME: no XDG variables, no NOTICES_CONFIG, no
// display. Files the test needs outside HOME (keys, databases, the FTP folder) go in `work`.
class InstallFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a program in the environment; standard input gets `input` and is then closed.
    Ran run(const QString& program, const QStringList& args, const QByteArray& input = {}) const;
    // scripts/install from the test's build, without setup or build.
    Ran install(const QStringList& args, const QByteArray& input = {}) const;

    QString appDir() const { return home + "/.local/share/notices"; }
    QString settingsPath() const { return home + "/.config/notices/notices.ini"; }
    QString desktopPath() const { return home + "/.local/share/applications/notices.desktop"; }
    QString iconPath() const {
        return home + "/.local/share/icons/hicolor/scalable/apps/notices.svg";
    }

    // Every folder and file below root: relative path -> "dir" or "file <mode> <sha256>".
    static QMap<QString, QString> snapshot(const QString& root);
    // Processes whose program is `exe`.
    static QList<int> processesOf(const QString& exe);
    // True when the process has `path` open.
    static bool hasOpen(int pid, const QString& path);
    // The Exec key of a desktop entry split into its arguments, as a launcher does.
    static QStringList execArguments(const QString& desktopFile);
    // The value of a key of the [Desktop Entry] group, string escapes undone.
    static QString desktopValue(const QString& desktopFile, const QString& key);
    // A minisign key pair (no password) in folder; returns the .pub file's path.
    static QString makeMinisignKey(const QString& folder);

    QString dir, home, work;
    QProcessEnvironment env;
};

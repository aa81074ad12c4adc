/*
 * Recognises the settings-check command and runs it as a console-only Qt application, with no
 * window, writing each check's line to standard output.
 */
#include "app/CheckSettings.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <cstring>

#include "update/SettingsCheck.h"

bool IsCheckSettingsCommand(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], "--check-settings") == 0;
}

int RunCheckSettings(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    return update::checkSettings(QCoreApplication::applicationFilePath(), out);
}

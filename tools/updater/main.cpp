/*
 * Parses the arguments into an update plan and hands it to runUpdate, whose result becomes the
 * exit code; on bad arguments it prints the error and returns ExitUsage.
 */
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "updater/UpdaterCore.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<UpdatePlan> plan = parseUpdaterArgs(app.arguments().mid(1), error);
    if (!plan) {
        std::fprintf(stderr, "notices-updater: %s\n", error.toLocal8Bit().constData());
        // Still leave a trace where a support person looks, when the folder is known.
        const qsizetype at = app.arguments().indexOf(QStringLiteral("--app-dir"));
        // With no parsed plan, --app-dir is found by hand, and the log is written only when that
        // folder exists.
        if (at >= 0 && at + 1 < app.arguments().size() && QDir(app.arguments().at(at + 1)).exists())
            UpdaterLog(app.arguments().at(at + 1)).line(QStringLiteral("refused: ") + error);
        return ExitUsage;
    }
    return runUpdate(*plan);
}

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>

#include "platform/webupdate/UpdateJournal.h"
#include "updater/UpdaterCore.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Test switch: killed outright after this many changes on disk, as a power cut would.
    const int stopAfter = qEnvironmentVariableIntValue("NOTICES_UPDATER_STOP_AFTER");
    if (stopAfter > 0) {
        updatejournal::setStepHook([stopAfter, done = 0]() mutable {
            if (++done >= stopAfter)
                std::raise(SIGKILL);
        });
    }
    QString error;
    const std::optional<UpdatePlan> plan = parseUpdaterArgs(app.arguments(), error);
    if (!plan) {
        std::fprintf(stderr, "notices-updater: %s\n", error.toLocal8Bit().constData());
        // Still leave a trace where a support person looks, when the folder is known.
        const qsizetype at = app.arguments().indexOf(QStringLiteral("--app-dir"));
        if (at >= 0 && at + 1 < app.arguments().size() && QDir(app.arguments().at(at + 1)).exists())
            UpdaterLog(app.arguments().at(at + 1)).line(QStringLiteral("refused: ") + error);
        return ExitUsage;
    }
    return runUpdate(*plan);
}

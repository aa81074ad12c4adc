/*
 * Builds the Qt and TApplication objects once for the whole test run and installs one shared
 * ScriptedAnswerer on the application. It also registers a listener that resets that answerer
 * before each test starts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QUuid>

#include "platform/ui/Application.h"
#include "support/TestApp.h"

namespace {
std::shared_ptr<ScriptedAnswerer> g_answerer;

// Clears the recorded boxes and script before each test so tests stay independent.
class ResetAnswerer : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        if (g_answerer)
            g_answerer->clear();
    }
};
}  // namespace

// Valid only after main() has set g_answerer.
ScriptedAnswerer& answerer() {
    return *g_answerer;
}

QString makeTempDir(const QString& name) {
    QString path = QDir(QStringLiteral(NOTICES_BINARY_DIR "/test-tmp"))
                       .filePath(name + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8));
    QDir().mkpath(path);
    return path;
}

QString artifactDir() {
    QString path = QStringLiteral(NOTICES_BINARY_DIR "/artifacts");
    QDir().mkpath(path);
    return path;
}

int main(int argc, char** argv) {
    // Falls back to offscreen so the tests run without a display, and keeps any platform the
    // caller set.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Runs before QApplication so gtest removes its own flags from argc and argv first.
    testing::InitGoogleTest(&argc, argv);
    QApplication qapp(argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TApplication app(args);
    app.Initialize();
    g_answerer = std::make_shared<ScriptedAnswerer>();
    app.setAnswerer(g_answerer);
    testing::UnitTest::GetInstance()->listeners().Append(new ResetAnswerer);
    return RUN_ALL_TESTS();
}

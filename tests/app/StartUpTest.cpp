#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>

#include "app/StartUp.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"
#include "support/TestApp.h"

namespace {

// A settings file that is there but cannot be read (here a folder in its place): the main
// window cannot be made. The error reaches the general error report and start-up ends with
// a failure status instead of taking the program down.
TEST(StartUp, MainWindowThatCannotBeMadeIsReportedAndEndsWithAFailureStatus) {
    const QString dir = makeTempDir(QStringLiteral("startup"));
    const QString settings = QDir(dir).filePath(QStringLiteral("notices.ini"));
    ASSERT_TRUE(QDir().mkpath(settings));
    qputenv("NOTICES_CONFIG", settings.toUtf8());
    // Should the window come up after all, the message loop ends at once instead of hanging.
    QTimer::singleShot(0, [] { Application->Terminate(); });

    TForm2* form = nullptr;
    const int status = RunStartUp(form);
    EXPECT_NE(status, 0);
    EXPECT_EQ(form, nullptr);
    delete form;
    ASSERT_EQ(answerer().boxes().size(), 1) << answerer().texts().join("; ").toStdString();
    EXPECT_EQ(answerer().boxes()[0].text,
              QStringLiteral("Cannot read the settings file \"%1\": it is a folder").arg(settings));
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    QDir(dir).removeRecursively();
}

}  // namespace

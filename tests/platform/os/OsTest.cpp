// The OS folder on its own: durable writes that leave the old file or the whole new one, the
// lock file, process identity across id reuse and boots, detached starts and waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/os/Files.h"
#include "platform/os/Lock.h"
#include "platform/os/Process.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

namespace {

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST(OsFiles, DurableWriteReplacesWholeKeepsTheModeAndLeavesNothingElse) {
    const QString dir = makeTempDir("os-files");
    const QString path = dir + "/record.INI";
    writeFile(path, "old");
    ASSERT_TRUE(os::setMode(path, 0600).ok());
    ASSERT_TRUE(os::writeFileDurably(path, "new content").ok());
    EXPECT_EQ(readFile(path), "new content");
    EXPECT_EQ(os::pathInfo(path).mode, 0600) << "the replaced file's mode";
    EXPECT_EQ(entries(dir), QStringList{"record.INI"});

    // A folder that is not there: an error, and no file anywhere.
    const os::Status st = os::writeFileDurably(dir + "/missing/x", "x");
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(st.text().isEmpty());
    EXPECT_EQ(entries(dir), QStringList{"record.INI"});

    // An unfinished file that is discarded is gone.
    {
        os::NewFile file;
        ASSERT_TRUE(file.create(QString(), 0644, path).ok());
        EXPECT_TRUE(file.path().endsWith(".part"));
        ASSERT_TRUE(file.write("half").ok());
    }
    EXPECT_EQ(entries(dir), QStringList{"record.INI"});
    EXPECT_EQ(readFile(path), "new content");
}

TEST(OsFiles, RemoveTreeNeverFollowsALink) {
    const QString dir = makeTempDir("os-tree");
    const QString outside = makeTempDir("os-tree-outside");
    writeFile(outside + "/keep.txt", "keep");
    writeFile(dir + "/stage/a/b.txt", "b");
    ASSERT_TRUE(QFile::link(outside, dir + "/stage/a/link"));
    ASSERT_TRUE(os::removeTree(dir + "/stage").ok());
    EXPECT_FALSE(QFileInfo::exists(dir + "/stage"));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(os::removeTree(dir + "/stage").ok()) << "missing is no error";
}

TEST(OsLock, OneHolderAtATimeHandedDownWithoutAGap) {
    const QString path = makeTempDir("os-lock") + "/folder.lock";
    os::FileLock first, second, heir;
    ASSERT_TRUE(first.lock(path).ok());
    const os::Status busy = second.lock(path);
    EXPECT_TRUE(busy.busy()) << busy.text().toStdString();
    // The holder's handle, as a child gets its own copy of it, is the same lock.
    ASSERT_TRUE(heir.adopt(path, ::dup(int(first.handle()))).ok());
    os::FileLock stranger;
    EXPECT_FALSE(stranger.adopt(path + ".other", 0).ok()) << "a handle on another file";
    first.unlock();
    EXPECT_TRUE(second.lock(path).busy()) << "the heir still holds it";
    heir.unlock();
    EXPECT_TRUE(second.lock(path).ok());
    // A folder that cannot hold the lock file says so.
    os::FileLock none;
    EXPECT_FALSE(none.lock("/proc/no-such-folder/x.lock").ok());
}

TEST(OsProcess, IdentityTellsAReusedIdAndAnotherBootApart) {
    const os::ProcessIdentity me = os::currentProcess();
    ASSERT_FALSE(me.isNull());
    EXPECT_GT(me.startTime, 0u);
    EXPECT_FALSE(me.bootId.isEmpty());
    EXPECT_TRUE(os::isRunning(me));
    EXPECT_FALSE(os::isRunning({me.pid, me.startTime + 1, me.bootId})) << "a later process";
    EXPECT_FALSE(os::isRunning({me.pid, me.startTime, "another-boot"}));
    EXPECT_TRUE(os::isRunning({me.pid, 0, QString()})) << "unknown start: by id alone";
    EXPECT_TRUE(os::waitForEnd({me.pid, me.startTime + 1, me.bootId}, std::chrono::milliseconds(0)))
        << "not that one";
}

TEST(OsProcess, StartsDetachedWaitsAndReportsAProgramThatCannotRun) {
    const QString dir = makeTempDir("os-start");
    os::Status st;
    const qint64 pid = os::startDetached({"/bin/sh",
                                          {"-c", "echo \"$OS_TEST_VALUE\" > out.txt"},
                                          dir,
                                          -1,
                                          {"OS_TEST_VALUE=공지"},
                                          {}},
                                         &st);
    ASSERT_GT(pid, 0) << st.text().toStdString();
    EXPECT_TRUE(os::waitForEnd({pid, 0, QString()}, std::chrono::seconds(30)));
    EXPECT_EQ(readFile(dir + "/out.txt"), "공지\n");

    const qint64 sleeper = os::startDetached({"/bin/sleep", {"30"}, dir, -1, {}, {}}, &st);
    ASSERT_GT(sleeper, 0);
    const os::ProcessIdentity running = os::identityOf(sleeper);
    EXPECT_TRUE(os::isRunning(running));
    EXPECT_FALSE(os::waitForEnd(running, std::chrono::milliseconds(50)))
        << "still running after 50 ms";
    ::kill(pid_t(sleeper), SIGKILL);
    EXPECT_TRUE(os::waitForEnd(running, std::chrono::seconds(30)));

    EXPECT_EQ(os::startDetached({dir + "/no-such-program", {}, dir, -1, {}, {}}, &st), 0);
    EXPECT_EQ(st.error, ENOENT);
}

}  // namespace

/*
 * Supports install tests that run the installer script and the installed programs as child
 * processes inside a throwaway home. SetUp makes a temp folder with home, work and a private
 * runtime folder and builds a minimal environment. run and install start programs with that
 * environment, feed them stdin and collect exit status and output. TearDown kills any process
 * still running the notices or notices-updater executables in appDir(). The static helpers check
 * results: snapshot hashes a tree, processesOf and hasOpen read /proc, desktopValue and
 * execArguments parse .desktop files, and makeMinisignKey creates a signing key pair.
 */
#include "InstallFixture.h"

#include <signal.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "support/TestApp.h"
#include "support/TestFiles.h"

void InstallFixture::SetUp() {
    dir = makeTempDir(QStringLiteral("install"));
    // The home path contains spaces, so any unquoted use of HOME by the installed scripts breaks
    // in these tests.
    home = dir + "/home of kim";
    work = dir + "/work";
    QDir().mkpath(home);
    QDir().mkpath(work);
    const QString runtime = dir + "/runtime";
    QDir().mkpath(runtime);
    // The runtime folder is owner-only (0700), the mode the XDG base directory spec requires of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The environment is built from scratch: only PATH (falling back to /usr/bin:/bin), locale,
    // HOME, runtime folder, offscreen Qt platform, the no-keyring flag and ASan options reach the
    // child, so the developer's own settings and display stay out.
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", outer.value("PATH", "/usr/bin:/bin"));
    env.insert("LANG", "C.UTF-8");
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("NOTICES_NO_KEYRING", "1");
    if (outer.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", outer.value("ASAN_OPTIONS"));
}

void InstallFixture::TearDown() {
    // A build the updater started is this test's too: stop whatever still runs from the folder.
    for (const QString& exe : {appDir() + "/notices", appDir() + "/notices-updater"})
        for (int pid : processesOf(exe))
            ::kill(pid, SIGKILL);
}

Ran InstallFixture::run(const QString& program, const QStringList& args,
                        const QByteArray& input) const {
    // Allows 30 s to start and 300 s to finish; on either timeout only err is set. Stdin is
    // written whole and then closed so a program reading it sees end of input, and a crash gives
    // status -1.
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work);
    p.start(program, args);
    Ran ran;
    if (!p.waitForStarted(30000)) {
        ran.err = program + " did not start";
        return ran;
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        ran.err = program + " did not finish";
        return ran;
    }
    ran.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.out = QString::fromUtf8(p.readAllStandardOutput());
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

Ran InstallFixture::install(const QStringList& args, const QByteArray& input) const {
    // Runs scripts/install through bash with --no-build and the build folder, so it installs
    // binaries already built; extra args come after these.
    return run(QStringLiteral("/bin/bash"),
               QStringList{QStringLiteral(NOTICES_SOURCE_DIR "/scripts/install"), "--no-build",
                           "--build-dir", QStringLiteral(NOTICES_BINARY_DIR)} +
                   args,
               input);
}

QMap<QString, QString> InstallFixture::snapshot(const QString& root) {
    QMap<QString, QString> found;
    // Each path relative to root maps to "dir" for a real folder, otherwise to "file", the
    // permissions in hex and the SHA-256 of the content; a symlink to a folder is hashed as a
    // file. Comparing two snapshots shows any change of content or mode.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        if (info.isDir() && !info.isSymLink()) {
            found[rel] = QStringLiteral("dir");
            continue;
        }
        const QByteArray hash =
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        found[rel] = QStringLiteral("file %1 %2")
                         .arg(int(info.permissions()), 0, 16)
                         .arg(QString::fromLatin1(hash));
    }
    return found;
}

QList<int> InstallFixture::processesOf(const QString& exe) {
    QList<int> pids;
    // Non-numeric /proc entries are skipped; Linux appends " (deleted)" to the exe link once the
    // binary was replaced or removed, so a process still running an overwritten build is found
    // too.
    const QString wanted = QFileInfo(exe).absoluteFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (target == wanted || target == wanted + QStringLiteral(" (deleted)"))
            pids << pid;
    }
    return pids;
}

bool InstallFixture::hasOpen(int pid, const QString& path) {
    // True when any descriptor link of pid points at exactly path, so path must be in the absolute
    // form the kernel reports.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (QFile::symLinkTarget(fds + "/" + fd) == path)
            return true;
    return false;
}

// Looks only in the [Desktop Entry] group, and the first matching key wins. \s, \n, \t and \r are
// decoded, any other escaped character is kept as itself, and a lone trailing backslash stays;
// "a\sb" gives "a b". A missing key gives a null QString.
QString InstallFixture::desktopValue(const QString& desktopFile, const QString& key) {
    const QStringList lines = QString::fromUtf8(readFile(desktopFile)).split('\n');
    bool inGroup = false;
    for (const QString& line : lines) {
        if (line.startsWith('['))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.startsWith(key + "=")) {
            const QString raw = line.mid(key.size() + 1);
            QString value;
            for (int i = 0; i < raw.size(); ++i) {
                if (raw[i] != '\\' || i + 1 == raw.size()) {
                    value += raw[i];
                    continue;
                }
                const QChar next = raw[++i];
                value += next == 's'   ? QChar(' ')
                         : next == 'n' ? QChar('\n')
                         : next == 't' ? QChar('\t')
                         : next == 'r' ? QChar('\r')
                                       : next;
            }
            return value;
        }
    }
    return QString();
}

QStringList InstallFixture::execArguments(const QString& desktopFile) {
    // Splits Exec on spaces; double quotes group text and, inside them, a backslash takes the next
    // character literally. "" still yields an empty argument because any is set, and %% becomes %
    // after splitting: "/home of kim/app" --x %%u gives [/home of kim/app, --x, %u].
    const QString exec = desktopValue(desktopFile, QStringLiteral("Exec"));
    QStringList args;
    QString current;
    bool quoted = false, any = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else
                current += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any)
                args << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        args << current;
    for (QString& a : args)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

QString InstallFixture::makeMinisignKey(const QString& folder) {
    QDir().mkpath(folder);
    QProcess gen;
    // -W leaves the secret key without a password, so nothing has to be typed; failures are only
    // reported with EXPECT, and the public key path is returned either way.
    gen.start(QStringLiteral("minisign"),
              {"-G", "-W", "-p", folder + "/test.pub", "-s", folder + "/test.key"});
    EXPECT_TRUE(gen.waitForFinished(30000));
    EXPECT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    return folder + "/test.pub";
}

/*
 * Drives TWebUpdate against a local FTP server through the fixture, checking the order of events,
 * what reaches the program folder and what is refused. Each test publishes files with a signed
 * control file, starts the server, runs DoUpdate and compares the recorded events, status codes
 * and folder listings. Failure cases check that nothing of a failed or refused run lands in the
 * program folder. Restart cases check the staged tree and the hand-over, using a shell script, a
 * missing updater, or, end to end, the real updater and a probe program.
 */
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "CabFixtures.h"
#include "WebUpdateFixture.h"
#include "platform/os/Process.h"
#include "platform/webupdate/UpdatePlan.h"
#include "support/TestApp.h"

namespace {

// Produces deterministic test bytes. i * 7 % 251 binds as (i * 7) % 251, which is added to seed
// and wrapped into a char, so different seeds give different contents.
QByteArray pattern(int size, char seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7 % 251);
    return data;
}

// A.DAT goes to the app folder root and B.TXT under sub. The expected list is the folded log, so
// each file has one progress entry.
TEST_F(WebUpdateTest, FetchesControlFileAndListedFilesInOrder) {
    const QByteArray a = pattern(10000, 'a');
    publish({{"A.DAT", a}, {"B.TXT", "hello", "sub"}});
    ASSERT_TRUE(startServer());
    update->DoUpdate();

    // The control file's own progress is expected as one folded run at its full size.
    const QString upi = QString::number(lastControlFile.size());
    EXPECT_EQ(
        foldedEvents(),
        QStringList({"progress TMP/APP.UPI " + upi + "/" + upi, "downloaded TMP/APP.UPI",
                     "before 1 A.DAT", "status 3", "progress A.DAT 10000/10000", "status 4",
                     "downloaded A.DAT", "before 2 B.TXT", "status 3", "progress sub/B.TXT 5/5",
                     "status 4", "downloaded sub/B.TXT", "status 5"}));
    // Blocks of 4096 at most, then the final report repeated once.
    const QStringList aProgress = events({"progress"}).filter("A.DAT");
    // 10000 bytes in blocks of at most 4096 need three reports (4096, 8192 and 10000) plus the
    // repeated final one, hence at least four.
    ASSERT_GE(aProgress.size(), 4);
    EXPECT_EQ(aProgress.at(aProgress.size() - 2), "progress A.DAT 10000/10000");
    EXPECT_EQ(readFile(appPath("A.DAT")), a);
    EXPECT_EQ(readFile(appPath("sub/B.TXT")), "hello");
    EXPECT_EQ(listFiles(appDir), QStringList({"A.DAT", "sub/B.TXT"}));
    // The system temporary folder, where shortName shows the control copy arriving, must hold no
    // APP.UPI after the run.
    EXPECT_FALSE(QFile::exists(QDir::temp().filePath("APP.UPI"))) << "control copy left behind";

    // Everything matches now: the next run fetches only the control file.
    log.clear();
    // Same component, same server: with every file matching, only two status codes remain.
    update->DoUpdate();
    EXPECT_TRUE(events({"before"}).isEmpty());
    EXPECT_EQ(statusCodes(), QStringList({"status 6", "status 5"}));
}

// The handler's url replaces the listed name. The file is fetched from that path on the same
// server and stored under its last name, APP.DAT, although the control file lists app.dat. Another
// host, another scheme, or a path that climbs out and ends in a slash is refused with status 2,
// and nothing is stored.
TEST_F(WebUpdateTest, UrlChangedByTheHandlerDecidesNameAndSource) {
    publish({{"app.dat", "x"}});
    writeFile(servedPath("APP.DAT"), "x");
    writeFile(servedPath("other/APP.DAT"), "x");
    ASSERT_TRUE(startServer());
    const QString server = QStringLiteral("ftp://127.0.0.1:%1").arg(update->Port);
    struct Case {
        QString url;
        QStringList files;
    } cases[] = {
        {"APP.DAT", {"APP.DAT"}},
        {"other/APP.DAT", {"APP.DAT"}},
        {server + "/other/APP.DAT", {"APP.DAT"}},
        {"ftp://127.0.0.2:1/APP.DAT", {}},
        {"http://127.0.0.1/APP.DAT", {}},
        {"../APP.DAT/", {}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty app folder, so the listing shows only that case's result.
        QDir(appDir).removeRecursively();
        QDir().mkpath(appDir);
        log.clear();
        // Captures the case by reference; the handler is replaced each round before the run.
        update->OnBeforeFileDownload = [&c](QObject*, int, const QString&, QString& url) {
            url = c.url;
        };
        update->DoUpdate();
        EXPECT_EQ(listFiles(appDir), c.files) << c.url.toStdString();
        EXPECT_EQ(statusCodes().contains("status 2"), c.files.isEmpty()) << c.url.toStdString();
    }
}

// GONE.DAT is listed and signed but deleted from the server, so its fetch fails after the listing
// has been accepted.
TEST_F(WebUpdateTest, FileMissingOnServerIsReportedTwiceAndNoRestart) {
    publish({{"A.DAT", "aaa", "", true}, {"GONE.DAT", "ggg"}, {"C.DAT", "ccc"}}, 7, true);
    QFile::remove(servedPath("GONE.DAT"));
    ASSERT_TRUE(startServer());
    update->DoUpdate();
    // The run goes on to C.DAT after the failure, and at least two status texts name GONE.DAT.
    EXPECT_EQ(events({"status", "before"}),
              QStringList({"before 1 A.DAT", "status 3", "status 4", "before 2 GONE.DAT",
                           "status 3", "status 2", "status 2", "before 3 C.DAT", "status 3",
                           "status 4", "status 5"}));
    EXPECT_TRUE(statusTexts.filter("GONE.DAT").size() >= 2);
    EXPECT_TRUE(events({"restart"}).isEmpty());
    // Nothing of a run with a failed file reaches the program folder.
    EXPECT_TRUE(listFiles(appDir).isEmpty()) << listFiles(appDir).join(' ').toStdString();
}

// With no control file on the server, the run gives two status 2 reports and no other event.
TEST_F(WebUpdateTest, MissingControlFileIsReportedTwice) {
    ASSERT_TRUE(startServer());
    update->DoUpdate();
    EXPECT_EQ(events(), QStringList({"status 2", "status 2"}));
}

// A closed port, a listener that never greets and a wrong password each end the run with one
// status 1 and nothing else.
TEST_F(WebUpdateTest, ConnectionFailuresReportStatusOneOnly) {
    publish({{"A.DAT", "a"}});
    SilentListener silent;
    ASSERT_TRUE(silent.ok());
    enum Where { Closed, Silent, Real };
    struct Case {
        const char* what;
        Where where;
        QString password;
    } cases[] = {{"nothing listening", Closed, "secret"},
                 {"server never greets", Silent, "secret"},
                 {"wrong password", Real, "wrong"}};
    for (const Case& c : cases) {
        log.clear();
        update->Host = "127.0.0.1";
        // Only the real case starts a server, and startServer replaces the host and port set here.
        if (c.where == Real) {
            ASSERT_TRUE(startServer());
        } else {
            update->Port = c.where == Closed ? closedLoopbackPort() : silent.port();
        }
        update->Password = c.password;
        update->DoUpdate();
        EXPECT_EQ(events(), QStringList({"status 1"})) << c.what;
        // The wrong password is the text "wrong", so any status text repeating it fails this
        // check.
        EXPECT_FALSE(statusTexts.join('\n').contains("wrong")) << "password in a status text";
    }
}

// The server cuts the connection after 6000 of the 20000 bytes. Exactly one status 1 or 2 report
// is expected, a status 2, with no restart and no downloaded event for app.
TEST_F(WebUpdateTest, ServerDroppingMidTransferLeavesNoFile) {
    publish({{"app", pattern(20000, 'p'), "", true}}, 7, true);
    FtpServerOptions options;
    options.dropAfterBytes = 6000;
    ASSERT_TRUE(startServer(options));
    update->DoUpdate();
    EXPECT_EQ(statusCodes().filter(QRegularExpression("status [12]$")), QStringList({"status 2"}));
    EXPECT_TRUE(events({"restart", "downloaded"}).filter("app").isEmpty());
    EXPECT_TRUE(listFiles(appDir).isEmpty()) << listFiles(appDir).join(' ').toStdString();
}

// A file the server announces larger than the control file lists is refused before a block
// of it is read.
TEST_F(WebUpdateTest, OversizeIsRefusedFromTheAnnouncedSize) {
    // The control file lists five bytes; the served file is then replaced with 300000.
    publish({{"A.DAT", "small"}});
    writeFile(servedPath("A.DAT"), pattern(300000, 'x'));
    ASSERT_TRUE(startServer());
    update->DoUpdate();
    EXPECT_TRUE(statusCodes().contains("status 2"));
    EXPECT_EQ(statusTexts.filter("more than the allowed 5 bytes").size(), 1)
        << statusTexts.join('\n').toStdString();
    // No progress for A.DAT shows that the refusal came from the size the server announced, before
    // any block was read.
    EXPECT_TRUE(events({"progress"}).filter("A.DAT").isEmpty()) << "nothing of it was read";
    EXPECT_TRUE(listFiles(appDir).isEmpty());
}

// Throttling to 200000 bytes a second keeps the 50000-byte transfer running while the handler
// acts.
TEST_F(WebUpdateTest, CloseConnectionFromProgressHandlerFailsTheRestOfTheRun) {
    writeFile(appPath("app"), "build 1");
    publish({{"app", pattern(50000, 'p'), "", true}, {"B.DAT", pattern(9000, 'b')}}, 7, true);
    FtpServerOptions options;
    options.throttleBytesPerSec = 200000;
    ASSERT_TRUE(startServer(options));
    // The new handler wraps the fixture's, so events are still recorded, then closes the
    // connection once 8192 bytes of app have arrived.
    auto record = update->OnFileProgress;
    update->OnFileProgress = [&](QObject* s, const QString& name, int pos, int size) {
        record(s, name, pos, size);
        if (name == "app" && pos >= 8192)
            update->CloseConnection();
    };
    update->DoUpdate();
    // Only the control file counts as downloaded, the old app stays, and the host is not asked to
    // quit.
    EXPECT_EQ(events({"status", "restart", "downloaded"})
                  .filter(QRegularExpression("status [12]$|restart|downloaded")),
              QStringList({"downloaded TMP/APP.UPI", "status 2", "status 2"}));
    EXPECT_EQ(listFiles(appDir), QStringList({"app"}));
    EXPECT_EQ(readFile(appPath("app")), "build 1");
    EXPECT_FALSE(terminated);
}

// Each case starts from the same state: the fixture key only, installed sequence 0, an app folder
// holding only build 1 of app, and a fresh publish. arrange then breaks one thing, and every case
// must end with status 2, no restart and the folder as it was.
TEST_F(WebUpdateTest, RefusesAnythingNotSignedOrNotMatching) {
    const TestKey other = TestKey::make();
    struct Case {
        const char* what;
        std::function<void(WebUpdateTest&)> arrange;
    } cases[] = {
        {"tampered file",
         [](WebUpdateTest& t) { writeFile(t.servedPath("A.DAT"), "AAAA-altered"); }},
        {"tampered file of the same size",
         [](WebUpdateTest& t) { writeFile(t.servedPath("A.DAT"), "AAAB"); }},
        {"tampered control file",
         [](WebUpdateTest& t) {
             // Changes the sequence in the served control file without re-signing it.
             writeFile(t.servedPath("APP.UPI"),
                       QByteArray(t.lastControlFile).replace("sequence: 7", "sequence: 8"));
         }},
        {"unsigned control file",
         [](WebUpdateTest& t) { QFile::remove(t.servedPath("APP.UPI.minisig")); }},
        {"wrong key", [&other](WebUpdateTest& t) { t.update->PublicKeys = {other.publicText}; }},
        {"no key", [](WebUpdateTest& t) { t.update->PublicKeys.clear(); }},
        {"older build", [](WebUpdateTest& t) { t.update->InstalledSequence = 8; }},
        {"signed for another product's control file",
         [](WebUpdateTest& t) {
             // A valid signature by the right key over the right bytes, but its trusted comment
             // names another control file.
             writeFile(t.servedPath("APP.UPI.minisig"),
                       signMinisign(t.lastControlFile, t.key.secret,
                                    "timestamp:1700000000 file:OTHER.UPI sequence:7", "other"));
         }},
        {"signature naming no file",
         [](WebUpdateTest& t) {
             // The same, with a trusted comment that names no file at all.
             writeFile(t.servedPath("APP.UPI.minisig"),
                       signMinisign(t.lastControlFile, t.key.secret,
                                    "timestamp:1700000000 sequence:7", "no name"));
         }},
        {"signed by the other key",
         [&other](WebUpdateTest& t) {
             // Republishes everything signed by a key that is not configured.
             t.publish({{"A.DAT", "AAAA"}, {"app", "new", "", true}}, 7, true, &other);
         }},
    };
    ASSERT_TRUE(startServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        statusTexts.clear();
        // Reset on every round because the wrong key, no key and older build cases change these.
        update->PublicKeys = {key.publicText};
        update->InstalledSequence = 0;
        QDir(appDir).removeRecursively();
        QDir().mkpath(appDir);
        writeFile(appPath("app"), "build 1");
        publish({{"A.DAT", "AAAA"}, {"app", "new", "", true}}, 7, true);
        c.arrange(*this);
        update->DoUpdate();
        EXPECT_TRUE(statusCodes().contains("status 2"));
        EXPECT_TRUE(events({"restart"}).isEmpty());
        EXPECT_EQ(listFiles(appDir), QStringList({"app"}));
        EXPECT_EQ(readFile(appPath("app")), "build 1");
    }
    // With the backup key configured too, the other key's update goes through.
    log.clear();
    // With both keys trusted, a signature by the second key is accepted; replacesApp is off, so no
    // restart is involved.
    update->PublicKeys = {key.publicText, other.publicText};
    publish({{"A.DAT", "AAAA"}}, 7, false, &other);
    update->DoUpdate();
    EXPECT_EQ(readFile(appPath("A.DAT")), "AAAA");
}

TEST_F(WebUpdateTest, UnpacksArchivesAndReportsBrokenOnes) {
    // Uses MSZIP compression; the stored name uses a backslash as the folder separator.
    const QByteArray cab = QByteArray::fromStdString(CabFixtures::gcabArchive(
        {{"doc\\readme.txt", "read me"}, {"top.txt", "top"}}, CabFixtures::Compression::MSZIP));
    // A broken archive keeps the whole update out; a good one alone goes in, unpacked.
    publish({{"APP.CAB", cab}, {"BAD.CAB", "not a cabinet"}});
    ASSERT_TRUE(startServer());
    update->DoUpdate();
    // Both archives are downloaded, then status 8 is reported and the good archive is not unpacked
    // either.
    EXPECT_EQ(
        events({"downloaded", "status"}).filter(QRegularExpression("downloaded|status [128]$")),
        QStringList(
            {"downloaded TMP/APP.UPI", "downloaded APP.CAB", "downloaded BAD.CAB", "status 8"}));
    EXPECT_TRUE(listFiles(appDir).isEmpty()) << listFiles(appDir).join(' ').toStdString();

    log.clear();
    // The new control file lists only the good archive, under a lowercase name; BAD.CAB stays on
    // the server but is no longer listed.
    publish({{"app.cab", cab}});
    update->DoUpdate();
    // No status 1, 2 or 8 this time, and the stored backslash folder becomes doc/ in the app
    // folder.
    EXPECT_EQ(statusCodes().filter(QRegularExpression("status [128]$")), QStringList());
    // The archive itself is gone after unpacking.
    EXPECT_EQ(listFiles(appDir), QStringList({"doc/readme.txt", "top.txt"}));
}

// data.txt is unchanged and so is left out of the hand-over; app and lib/lib.so differ and are
// staged.
TEST_F(WebUpdateTest, AllowedRestartHandsStagedFilesToTheUpdater) {
    writeFile(appPath("app"), "build 1");
    writeFile(appPath("data.txt"), "same");
    const QByteArray build2 = "build 2 program";
    publish({{"app", build2, "", true}, {"data.txt", "same"}, {"lib.so", "library", "lib", true}},
            9, true);
    // A stand-in updater that records its arguments.
    const QString record = appPath("updater-args.txt");
    const QString updater = QDir(makeTempDir("wu-updater")).filePath("fake-updater");
    // The script writes its arguments, one per line, to a .part file and then renames it, so the
    // record appears only when complete.
    writeFile(updater, ("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record +
                        ".part'\nmv '" + record + ".part' '" + record + "'\n")
                           .toUtf8());
    QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    update->UpdaterPath = updater;
    // Leaves allow as it arrives; the check shows that the restart is allowed unless a handler
    // refuses it.
    update->OnAppRestart = [this](QObject*, bool& allow) {
        log << "restart";
        EXPECT_TRUE(allow);
    };
    ASSERT_TRUE(startServer());
    update->DoUpdate();

    // One restart event, no status 9, and the host asked to quit.
    EXPECT_EQ(events({"restart"}), QStringList({"restart"}));
    EXPECT_FALSE(statusCodes().contains("status 9"));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(readFile(appPath("app")), "build 1") << "the updater swaps, not the run";
    EXPECT_EQ(readFile(appPath(".notices-update/tree/app")), build2);
    EXPECT_EQ(readFile(appPath(".notices-update/tree/lib/lib.so")), "library");
    EXPECT_TRUE(QFile::exists(appPath("notices-update.journal"))) << "handed over, not undone";
    // The real updater accepts exactly this hand-over: this process by id, start time and
    // boot, the changed files in swap order, the program to start.
    QString error;
    // Parses the arguments the run passed, using the updater's own parser.
    const std::optional<UpdatePlan> plan = parseUpdaterArgs(update->LastUpdaterArguments(), error);
    ASSERT_TRUE(plan.has_value()) << error.toStdString();
    EXPECT_EQ(plan->appDir, QDir(appDir).absolutePath());
    EXPECT_TRUE(plan->tool == os::currentProcess());
    EXPECT_FALSE(plan->tool.bootId.isEmpty());
    EXPECT_GT(plan->tool.startTime, 0u);
    // The updater waits up to 60000 ms for this process, identified by id, start time and boot id.
    EXPECT_EQ(plan->wait.count(), 60000);
    EXPECT_GE(plan->lockHandle, 0) << "the folder's lock goes with the hand-over";
    // Only changed files appear, each as stage path, target path and SHA-256 of the new bytes, in
    // the order app, then lib/lib.so.
    EXPECT_EQ(
        plan->files,
        (QList<StagedFile>{{".notices-update/tree/app", "app", sha256(build2)},
                           {".notices-update/tree/lib/lib.so", "lib/lib.so", sha256("library")}}));
    EXPECT_EQ(plan->startProgram, "app");
    EXPECT_EQ(plan->startSha256, sha256(build2));
    EXPECT_EQ(plan->startParams, "--after-update");
    QDeadlineTimer deadline(60000);  // only turns a hang into a failure
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    // The script's record must match the arguments the component reports, line for line.
    EXPECT_EQ(QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts),
              update->LastUpdaterArguments());
}

// The fixture's handler refuses, so the staged files are discarded, only app remains, and the host
// keeps running.
TEST_F(WebUpdateTest, RefusedRestartOrMissingUpdaterLeavesTheBuildRunning) {
    writeFile(appPath("app"), "build 1");
    publish({{"app", "build 2", "", true}}, 9, true);
    ASSERT_TRUE(startServer());
    update->DoUpdate();  // the fixture's handler refuses
    EXPECT_EQ(events({"restart"}), QStringList({"restart"}));
    EXPECT_FALSE(terminated);
    EXPECT_EQ(listFiles(appDir), QStringList({"app"}));

    log.clear();
    // This handler leaves allow untouched, which allows the restart. With no updater present, the
    // run reports status 9.
    update->OnAppRestart = [](QObject*, bool&) {};
    update->UpdaterPath = appPath("no-such-updater");
    update->DoUpdate();
    EXPECT_TRUE(statusCodes().contains("status 9"));
    // The application quits all the same.
    EXPECT_TRUE(terminated);
    EXPECT_EQ(listFiles(appDir), QStringList({"app"}));
}

}  // namespace

namespace {

// The server's command log from before each run must show an active (PORT or EPRT) or passive
// (PASV or EPSV) data connection request. MultilineOption lets ^ match at the start of each line.
TEST_F(WebUpdateTest, ActiveByDefaultAndPassiveOnRequest) {
    publish({{"A.DAT", "aaa"}});
    ASSERT_TRUE(startServer());
    struct Case {
        bool passive;
        QRegularExpression command;
    } cases[] = {{false, QRegularExpression("^(PORT|EPRT) ", QRegularExpression::MultilineOption)},
                 {true, QRegularExpression("^(PASV|EPSV)", QRegularExpression::MultilineOption)}};
    for (const Case& c : cases) {
        // Removing the file forces a fresh download each round.
        QFile::remove(appPath("A.DAT"));
        update->FTPPassive = c.passive;
        const qsizetype before = server->log().size();
        update->DoUpdate();
        EXPECT_EQ(readFile(appPath("A.DAT")), "aaa") << c.passive;
        EXPECT_TRUE(c.command.match(server->log().mid(before)).hasMatch())
            << c.passive << server->log().mid(before).toStdString();
    }
}

// A missing temporary folder is thrown out of DoUpdate as Exception rather than reported through a
// status, and nothing is written.
TEST_F(WebUpdateTest, MissingTemporaryFolderRaisesOutOfTheRun) {
    publish({{"A.DAT", "aaa"}});
    ASSERT_TRUE(startServer());
    update->TempDirectory = appPath("no-such-folder");
    EXPECT_THROW(update->DoUpdate(), Exception);
    EXPECT_TRUE(listFiles(appDir).isEmpty());
    // The component is usable again afterwards.
    update->TempDirectory = appDir;
    update->DoUpdate();
    EXPECT_EQ(readFile(appPath("A.DAT")), "aaa");
}

}  // namespace

namespace {

// The build-time paths PROBE_EXE, UPDATE_TOOL_EXE and UPDATER_EXE name the probe, the tool and the
// real updater. build2 is build1 with bytes appended, so it still runs as the probe.
TEST_F(WebUpdateTest, EndToEndToolQuitsUpdaterSwapsAndStartsNewBuild) {
    // Build 1 is the probe program; build 2 the same with bytes appended.
    const QByteArray build1 = readFile(PROBE_EXE);
    const QByteArray build2 = build1 + "\nbuild 2\n";
    writeFile(appPath("app"), build1);
    QFile::setPermissions(appPath("app"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(appPath("version.txt"), "1\n");
    // Both files are app files; sequence 9 with replacesApp makes the run hand over to the
    // updater.
    publish({{"app", build2, "", true}, {"version.txt", "2\n", "", true}}, 9, true);
    ASSERT_TRUE(startServer());

    QProcess tool;
    tool.start(UPDATE_TOOL_EXE, {server->host(), QString::number(server->port()), key.publicText,
                                 appDir, UPDATER_EXE});
    // The tool exits 0 only when the run asked it to quit, and status 12 must appear among its
    // printed reports.
    ASSERT_TRUE(tool.waitForFinished(60000));
    const QString output = tool.readAllStandardOutput();
    EXPECT_EQ(tool.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("status 12")) << output.toStdString();

    // Polls up to 20 seconds for the probe's record. Its expected text holds version 2 and the
    // start parameter; on a mismatch the updater's log is printed.
    const QString record = appPath("probe-args.txt");
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(readFile(record), "version=2\n--after-update\n")
        << readFile(appPath("notices-updater.log")).toStdString();
    // After the swap, build 2 is in place and executable, with no .notices-new or .notices-old
    // name left beside it.
    EXPECT_EQ(readFile(appPath("app")), build2);
    EXPECT_TRUE(QFileInfo(appPath("app")).isExecutable());
    EXPECT_FALSE(QFile::exists(appPath("app.notices-new")));
    EXPECT_FALSE(QFile::exists(appPath("app.notices-old")));
}

}  // namespace

namespace {

// Another user plants a link where a fixed temporary name would be, a file of their own, and
// a link where the stage goes: nothing outside is touched and the update still applies.
TEST_F(WebUpdateTest, PlantedLinksAndForeignFilesInTemporaryFoldersAreNeverUsed) {
    // tmp serves as a shared temporary folder, and outside holds files the run must never touch.
    const QString tmp = makeTempDir("wu-shared-tmp");
    const QString outside = makeTempDir("wu-victim");
    writeFile(outside + "/victim.txt", "precious");
    writeFile(outside + "/folder/inside.txt", "precious too");
    // A link at the fixed control file name points at the victim file.
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", tmp + "/APP.UPI"));
    writeFile(tmp + "/notices-update-foreign", "another user's file");
    // When run as root, the test gives the planted file to another owner, so it is not the test
    // user's own.
    if (::geteuid() == 0) {
        ASSERT_EQ(
            ::chown(QFile::encodeName(tmp + "/notices-update-foreign").constData(), 65534, 65534),
            0);
    }
    // The stage folder inside the app folder is a link to a folder outside.
    ASSERT_TRUE(QFile::link(outside + "/folder", appPath(".notices-update")));
    publish({{"A.DAT", "new data"}});
    ASSERT_TRUE(startServer());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // QDir::tempPath follows TMPDIR on Unix, so the run uses tmp; the old value is restored right
    // after.
    qputenv("TMPDIR", tmp.toUtf8());
    update->DoUpdate();
    qputenv("TMPDIR", savedTmp);
    // The update still applies, and both outside files keep their contents.
    EXPECT_EQ(readFile(appPath("A.DAT")), "new data");
    EXPECT_EQ(readFile(outside + "/victim.txt"), "precious");
    EXPECT_EQ(readFile(outside + "/folder/inside.txt"), "precious too");
    EXPECT_EQ(listFiles(outside), QStringList({"folder/inside.txt", "victim.txt"}));
    EXPECT_EQ(readFile(tmp + "/notices-update-foreign"), "another user's file");
    // Only the two planted entries remain in tmp.
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList({"APP.UPI", "notices-update-foreign"}))
        << "the run's private folder is gone";
    EXPECT_EQ(listFiles(appDir), QStringList({"A.DAT"}));
}

// A half-written swap name, a .part file beside the program, one in recv and an unswapped staged
// file must all be removed, leaving only the new A.DAT.
TEST_F(WebUpdateTest, LeftoversOfAnInterruptedRunAreRemovedByTheNext) {
    writeFile(appPath("app.notices-new"), "half a program");
    writeFile(appPath("A.DAT.1234abcd.part"), "half a file");
    writeFile(appPath(".notices-update/recv/B.DAT.5678.part"), "half a file");
    writeFile(appPath(".notices-update/tree/B.DAT"), "received, never swapped");
    publish({{"A.DAT", "data"}});
    ASSERT_TRUE(startServer());
    update->DoUpdate();
    EXPECT_EQ(listFiles(appDir), QStringList({"A.DAT"}));
}

// Nothing left to swap (the build on the server is the one installed): the restart handler
// still runs, so the record can be written, and nothing is started.
TEST_F(WebUpdateTest, UpdateWithNothingToSwapStillReachesTheRestartHandler) {
    // Both published files match the installed ones, so nothing is swapped.
    writeFile(appPath("app"), "build 7");
    writeFile(appPath("A.DAT"), "data");
    publish({{"A.DAT", "data"}, {"app", "build 7", "", true}}, 7, true);
    ASSERT_TRUE(startServer());
    // The record file is app.INI; the handler writes its next version into the stage.
    const QString recordFile = appPath("app.INI");
    writeFile(recordFile, "old");
    update->UpdaterPath = appPath("no-such-updater");
    int round = 0;
    update->OnAppRestart = [&](QObject*, bool& allow) {
        log << "restart";
        // The record's next version waits in the stage and goes in last.
        const QString next = update->Stage()->pathFor(recordFile);
        EXPECT_NE(next, recordFile);
        EXPECT_EQ(readFile(next), readFile(recordFile)) << "a copy of the record as it is";
        writeFile(next, "recorded " + QByteArray::number(++round));
        // In the first round the record still reads "old". In the second round it must still read
        // "recorded 1", because the write from round 1 went in and round 2's has not.
        EXPECT_EQ(readFile(recordFile), round == 1 ? "old" : "recorded 1") << "not yet";
        allow = true;
    };
    // With nothing to swap, the staged record goes in without an updater: no status 9 and no quit,
    // even though UpdaterPath names no file.
    update->DoUpdate();
    EXPECT_EQ(events({"restart"}), QStringList({"restart"}));
    EXPECT_EQ(readFile(recordFile), "recorded 1");
    EXPECT_FALSE(terminated);
    EXPECT_FALSE(statusCodes().contains("status 9"));
    EXPECT_EQ(listFiles(appDir), QStringList({"A.DAT", "app", "app.INI"}));

    // With a program file to swap and no updater to do it, the record stays as it was.
    log.clear();
    // Build 8 now needs a swap, so the missing updater gives status 9. The record written in the
    // handler is not moved in, and app stays at build 7.
    publish({{"A.DAT", "data"}, {"app", "build 8", "", true}}, 8, true);
    update->DoUpdate();
    EXPECT_TRUE(statusCodes().contains("status 9"));
    EXPECT_TRUE(terminated) << "the program quits all the same";
    EXPECT_EQ(readFile(recordFile), "recorded 1");
    EXPECT_EQ(readFile(appPath("app")), "build 7");
    EXPECT_EQ(listFiles(appDir), QStringList({"A.DAT", "app", "app.INI"}));
}

}  // namespace

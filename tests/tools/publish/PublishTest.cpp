/*
 * Runs the publish tool on a small build tree and inspects its output with the minisign and
 * cabextract commands and with the program's own control-file and signature code. SetUp makes a
 * password-free key pair and a build holding program files, a time-stamped readme and a nested
 * non-ASCII folder. Each test calls publish() with extra options. It then checks the files written
 * to out_, or, for refused requests, the message printed and that no control file appeared.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/Signature.h"
#include "support/TestApp.h"

namespace {

struct RunResult {
    int exitCode = -1;
    QString output;
};

RunResult run(const QString& program, const QStringList& args,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    // stdout and stderr are merged, so the output checks see both streams.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that cannot start, such as a missing minisign, gives exitCode -1 and empty output.
    if (!p.waitForStarted()) {
        return {};
    }
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // Unlike readFile in TestFiles.h, a missing file here gives empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class PublishTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("publish"));
        build_ = path("build");
        out_ = path("out");
        const RunResult keys =
            run("minisign", {"-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")});
        ASSERT_EQ(keys.exitCode, 0) << keys.output.toStdString();
        writeFile(build_ + "/bin/Notices.exe", "MZ new build");
        writeFile(build_ + "/Notices.dll", "dll");
        writeFile(build_ + "/readme.txt", "read me");
        writeFile(build_ + "/도움말/sub/안내.txt", "공지 안내");
        // The fixed modification time on readme.txt is what the cabinet listing is later checked
        // for, to the second.
        QFile stamp(build_ + "/readme.txt");
        ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamp.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8)),
                                      QFileDevice::FileModificationTime));
    }
    void TearDown() override { QDir(dir_).removeRecursively(); }

    QString path(const QString& name) const { return QDir(dir_).filePath(name); }
    RunResult publish(const QStringList& extra) const {
        // The fixed options name the output NOTICES with sequence 12. extra comes last, so the
        // refusal cases rely on a repeated option taking the later value.
        return run(QStringLiteral(NOTICES_PUBLISH_EXE),
                   QStringList{"--name", "NOTICES", "--build", build_, "--key", path("key.sec"),
                               "--sequence", "12", "--out", out_} +
                       extra);
    }

    QString dir_, build_, out_;
};

TEST_F(PublishTest, WritesSignedControlFileCabinetAndProgramFiles) {
    const RunResult r = publish({"--app-file", "bin/Notices.exe", "--app-file", "Notices.dll",
                                 "--params", "NOTUPDATE \"두 단어\""});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    // Program files land flat in out_, so bin/Notices.exe becomes Notices.exe. QDir::Name sorts
    // case-sensitively, so the uppercase NOTICES names come before Notices.dll.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files, QDir::Name),
              QStringList({"NOTICES.CAB", "NOTICES.UPI", "NOTICES.UPI.minisig", "Notices.dll",
                           "Notices.exe"}));

    // The cabinet holds only the files that are not the program's own, folders kept.
    const RunResult list = run("cabextract", {"-l", out_ + "/NOTICES.CAB"});
    ASSERT_EQ(list.exitCode, 0) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains("readme.txt"));
    EXPECT_TRUE(list.output.contains("04.03.2021 05:06:08")) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains(QStringLiteral("도움말/sub/안내.txt")))
        << list.output.toStdString();
    // contains() is case-sensitive, so only the mixed-case program file names can trip this check.
    EXPECT_FALSE(list.output.contains("Notices"));
    const QString extracted = path("extracted");
    // Extracting the cabinet and reading back the nested file checks that the non-ASCII folder
    // names, file name and contents all survive.
    ASSERT_EQ(run("cabextract", {"-q", "-d", extracted, out_ + "/NOTICES.CAB"}).exitCode, 0);
    EXPECT_EQ(readFile(extracted + QStringLiteral("/도움말/sub/안내.txt")),
              QByteArray("공지 안내"));

    // The signature checks with the minisign command and with ours.
    const RunResult verify =
        run("minisign", {"-V", "-H", "-p", path("key.pub"), "-m", out_ + "/NOTICES.UPI"});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
    const QByteArray control = readFile(out_ + "/NOTICES.UPI");
    // The trusted text returned must carry sequence 12 and the control file's name.
    const QString trusted =
        verifyMinisign(control, readFile(out_ + "/NOTICES.UPI.minisig"),
                       {MinisignPublicKey::parse(QString::fromUtf8(readFile(path("key.pub"))))});
    EXPECT_EQ(trustedSequence(trusted), 12);
    EXPECT_TRUE(trusted.contains("file:NOTICES.UPI"));

    // The control file lists exactly what was written, with sizes and hashes of the files.
    const UpdateManifest m = parseControlFile(control);
    EXPECT_EQ(m.sequence, 12);
    // replacesApp and startApp follow from the --app-file options; with no --start given, the
    // first program file is the one started.
    EXPECT_TRUE(m.replacesApp);
    EXPECT_EQ(m.startApp, QStringLiteral("bin/Notices.exe"));
    EXPECT_EQ(m.startParams, QStringLiteral("NOTUPDATE \"두 단어\""));
    ASSERT_EQ(m.files.size(), 3);
    // Expected order: the cabinet first, then the program files in command-line order, each with
    // the build folder it came from as its target.
    const struct {
        const char* name;
        const char* target;
        bool app;
    } expected[] = {
        {"NOTICES.CAB", "", false}, {"Notices.exe", "bin", true}, {"Notices.dll", "", true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const UpdateFile& f = m.files[i];
        EXPECT_EQ(f.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(f.targetDir, QString::fromUtf8(expected[i].target));
        EXPECT_EQ(f.appFile, expected[i].app);
        // Size and SHA-256 are checked against the bytes actually written to out_.
        const QByteArray bytes = readFile(out_ + "/" + f.name);
        EXPECT_EQ(f.size, bytes.size());
        EXPECT_EQ(f.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
}

TEST_F(PublishTest, WithoutProgramFilesTheUpdateDoesNotReplaceTheApp) {
    // With no --app-file, every build file goes into the cabinet, bin/Notices.exe included. The
    // manifest then lists only NOTICES.CAB.
    const RunResult r = publish({});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const UpdateManifest m = parseControlFile(readFile(out_ + "/NOTICES.UPI"));
    EXPECT_FALSE(m.replacesApp);
    ASSERT_EQ(m.files.size(), 1);
    EXPECT_EQ(m.files[0].name, QStringLiteral("NOTICES.CAB"));
    const RunResult list = run("cabextract", {"-l", out_ + "/NOTICES.CAB"});
    EXPECT_TRUE(list.output.contains("bin/Notices.exe")) << list.output.toStdString();
}

TEST_F(PublishTest, PasswordComesFromTheNamedEnvironmentVariable) {
    // A key protected by a password: only the right one opens it.
    QProcess gen;
    // -f overwrites any existing key, and minisign reads the new password twice from stdin, given
    // the same both times here.
    gen.start("minisign", {"-G", "-f", "-p", path("p.pub"), "-s", path("p.sec")});
    gen.write("geheim-42\ngeheim-42\n");
    gen.closeWriteChannel();
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    const QStringList args{"--name",      "N",          "--build", build_,  "--key",
                           path("p.sec"), "--sequence", "1",       "--out", out_};
    struct Case {
        const char* what;
        const char* password;  // nullptr: the variable is not set
        bool named;            // --key-password-env given
        bool works;
    };
    const Case cases[] = {
        {"right password", "geheim-42", true, true},
        {"wrong password", "geheim-43", true, false},
        {"variable not set", nullptr, true, false},
        {"no option, the key needs one", "geheim-42", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // out_ is emptied for each case so the N.UPI check reflects only this run.
        QDir(out_).removeRecursively();
        QDir().mkpath(out_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing the variable first keeps an inherited PUBLISH_KEY_PW from deciding the unset
        // cases.
        env.remove("PUBLISH_KEY_PW");
        if (c.password)
            env.insert("PUBLISH_KEY_PW", c.password);
        const RunResult r = run(
            QStringLiteral(NOTICES_PUBLISH_EXE),
            args + (c.named ? QStringList{"--key-password-env", "PUBLISH_KEY_PW"} : QStringList{}),
            env);
        EXPECT_EQ(r.exitCode == 0, c.works) << r.output.toStdString();
        // The output holds stdout and stderr together, so the password must appear in neither.
        EXPECT_FALSE(r.output.contains("geheim")) << "the password is never shown";
        // The name N gives N.UPI, which must exist exactly when the run succeeds.
        EXPECT_EQ(QFile::exists(out_ + "/N.UPI"), c.works);
        if (c.works) {
            const RunResult verify =
                run("minisign", {"-V", "-H", "-p", path("p.pub"), "-m", out_ + "/N.UPI"});
            EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
        }
    }
}

TEST_F(PublishTest, RefusesABuildWhoseCabinetWouldBeEmpty) {
    // Only the program file remains, and it is published as a program file, which leaves nothing
    // for the cabinet.
    QDir(build_).removeRecursively();
    writeFile(build_ + "/Notices.exe", "program");
    const RunResult r = publish({"--app-file", "Notices.exe"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains("nothing is left for the cabinet")) << r.output.toStdString();
    EXPECT_TRUE(QDir(out_).entryList(QDir::Files).isEmpty());
}

TEST_F(PublishTest, RefusesBadRequestsWithoutWritingAnything) {
    // other/Notices.exe exists outside the build, so the outside case fails because of where the
    // file is, not because it is missing.
    writeFile(path("other/Notices.exe"), "x");
    // x/notices.cab differs from the cabinet's name NOTICES.CAB only in case, and the tool is
    // expected to report it as listed twice.
    writeFile(build_ + "/x/notices.cab", "x");
    const struct {
        const char* what;
        QStringList args;
        const char* error;
    } cases[] = {
        {"missing app file", {"--app-file", "bin/Missing.exe"}, "not in the build folder"},
        {"app file outside", {"--app-file", "../other/Notices.exe"}, "not inside"},
        {"start climbs out", {"--app-file", "Notices.dll", "--start", "../x.exe"}, "\"..\" step"},
        {"name clash", {"--app-file", "x/notices.cab"}, "listed twice"},
        {"negative sequence", {"--sequence", "-1"}, "--sequence"},
        {"no such key", {"--key", "/nonexistent/key"}, "cannot read"},
        {"output inside build", {"--out", "OUT_IN_BUILD"}, "outside the build folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args = c.args;
        // OUT_IN_BUILD stands for an output folder inside the build.
        args.replaceInStrings("OUT_IN_BUILD", build_ + "/out");
        const RunResult r = publish(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.error))) << r.output.toStdString();
        EXPECT_FALSE(QFile::exists(out_ + "/NOTICES.UPI"));
        EXPECT_FALSE(QFile::exists(out_ + "/Notices.UPI"));
    }
}

}  // namespace

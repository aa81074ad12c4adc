// The update window's layout and its run handlers, driven directly, as tables of cases.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include "UpdateFixture.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StdCtrls.h"
#include "platform/webupdate/WebUpdate.h"
#include "support/TestApp.h"
#include "update/ZZUPDATE.h"

namespace {

// Caption expected on every error box the window raises, whether the run, the status handler or
// the connection failure raised it.
const QString kErrorCaption = QStringLiteral("업데이트 오류");

// Gives each test a new TZZUpdateForm. The application's executable name is first pointed at a
// file "standin" in the fixture's app folder, holding "build 1".
class UpdateWindowTest : public UpdateFixture {
protected:
    // The program file is set and written before the form is constructed, so anything the form
    // reads from beside the program at construction finds "standin".
    void SetUp() override {
        UpdateFixture::SetUp();
        // Saved because RunUpdate changes the working directory (see the run test) and SetUp
        // changes the executable name.
        savedExe = Application->ExeName();
        savedCwd = QDir::currentPath();
        Application->setExeName(appPath("standin"));
        writeFile(appPath("standin"), "build 1");
        form = std::make_unique<TZZUpdateForm>();
    }
    void TearDown() override {
        // The form is destroyed first, while the executable name, working directory and base
        // fixture are still as the test left them.
        form.reset();
        Application->setExeName(savedExe);
        QDir::setCurrent(savedCwd);
        UpdateFixture::TearDown();
    }
    // The bold stage label: its caption, and the marker must stand beside it.
    QString boldStage() const {
        // Checks the three stage labels. More than one bold label fails the test. The bold label's
        // caption is returned, or an empty string if none is bold.
        QString bold;
        for (TLabel* l : {form->Label5, form->Label7, form->Label8}) {
            if (l->font().bold()) {
                EXPECT_TRUE(bold.isEmpty()) << "two stages bold";
                bold = l->text();
                // The marker sits 2 pixels above the bold label: a label at y 30 needs Image1 at y
                // 28, always at x 241.
                EXPECT_EQ(form->Image1->y(), l->y() - 2);
                EXPECT_EQ(form->Image1->x(), 241);
            }
        }
        return bold;
    }

    QString savedExe, savedCwd;
    // Several tests replace it for each case. Assigning a new unique_ptr destroys the previous
    // window first.
    std::unique_ptr<TZZUpdateForm> form;
};

// What a user sees and clicks; the pictures of a run are checked by the pass's tests.
TEST_F(UpdateWindowTest, LooksAndAnswersClicksAsDesigned) {
    // During the check: collapsed, on top of other windows, only the close box.
    EXPECT_EQ(form->Caption(), QStringLiteral("업데이트확인중 입니다...."));
    // Height 0 is the collapsed state before a run. RunUpdate grows the window to 427 x 179.
    EXPECT_EQ(form->height(), 0);
    // Each flag is tested on its own, so other flags the window may carry do not matter.
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Before any run, only the first of the three stage labels is bold.
    EXPECT_EQ(boldStage(), QStringLiteral("서버에 접속하는 중"));
    EXPECT_EQ(form->Label7->text(), QStringLiteral("파일을 수신 받는 중"));
    EXPECT_EQ(form->Label8->text(), QStringLiteral("프로그램 재시작"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("파일명"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("파일용량"));
    EXPECT_EQ(form->SpeedButton1->text(), QStringLiteral("  취소"));
    // Only updates signed by the publisher's key from the settings, none older than the build.
    EXPECT_EQ(form->WebUpdate1->PublicKeys, QStringList{publicKey});
    EXPECT_EQ(form->WebUpdate1->InstalledSequence, 0) << "no .build file beside the program";

    // At the working size: the colours as drawn, the gauge still empty.
    form->setFixedSize(427, 179);
    // The grab is taken at the fixed size before Show, so these pixel probes see the layout at 427
    // x 179.
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 100), QColor(255, 255, 255)) << "upper panel";
    EXPECT_EQ(shot.pixelColor(300, 15), QColor(233, 255, 232)) << "stage shape";
    EXPECT_EQ(shot.pixelColor(200, 172), QColor(230, 240, 251)) << "lower panel";
    // Scans row 133 from x 10 to 415, where the gauge lies. Pure red anywhere there counts as
    // progress drawn at 0, and the first such pixel stops the test.
    for (int x = 10; x < 416; ++x)
        ASSERT_NE(shot.pixelColor(x, 133), QColor(255, 0, 0)) << "gauge at 0: " << x;

    // The cancel button answers a click at its designed place (346, 47 on the lower panel,
    // 71 x 22), and only there.
    form->Show();
    // at is in window coordinates. asks says whether the stop question must appear.
    struct Click {
        QPoint at;
        bool asks;
    };
    // The lower panel starts at y 105, so the button covers x 346..416 and y 152..173. The inside
    // points are the centre (381,163) and near two corners (348,154) and (415,172). The outside
    // points are 3 px to the left, (343,163), and 3 px above, (381,149).
    const Click clicks[] = {
        {{346 + 35, 105 + 47 + 11}, true}, {{346 + 2, 105 + 47 + 2}, true},
        {{346 + 69, 105 + 47 + 20}, true}, {{346 - 3, 105 + 47 + 11}, false},
        {{346 + 35, 105 + 47 - 3}, false},
    };
    for (const Click& c : clicks) {
        // Each click gets a fresh answerer with one No queued. A question is answered No, so the
        // window stays open and the flag stays false.
        answerer().clear();
        answerer().push(IDNO);
        // childAt finds the deepest widget at the point. The click goes to it in its own
        // coordinates, so a miss lands on the panel and must ask nothing.
        QWidget* target = form->childAt(c.at);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(form.get(), c.at));
        EXPECT_EQ(
            answerer().texts(),
            c.asks ? QStringList{QStringLiteral("업데이트를 중지하시겠습니까?")} : QStringList())
            << c.at.x() << "," << c.at.y();
    }
    // Every question was answered No, so none of the five clicks may set the flag.
    EXPECT_FALSE(form->UserCancelled);
}

TEST_F(UpdateWindowTest, RunMapsPortAndFolderAndReportsTheFailedConnection) {
    // port and folder are the texts set on the form; wantPort and wantDir are what the run must
    // give WebUpdate1.
    struct Case {
        QString port, folder;
        int wantPort;
        QString wantDir;
    };
    // The test expects a connection to this loopback port to fail, which yields the single error
    // box checked below.
    const QString closed = QString::number(closedLoopbackPort());
    // A port text that is not a number, "21a" or "", becomes 1. The folder gets a leading slash:
    // "upd" becomes "/upd" and "a/b" becomes "/a/b". "." becomes empty, while an empty folder
    // becomes "/".
    const Case cases[] = {
        {closed, "upd", closed.toInt(), "/upd"},
        {"21a", ".", 1, ""},
        {"", "", 1, "/"},
        {closed, "a/b", closed.toInt(), "/a/b"},
    };
    for (const Case& c : cases) {
        // A fresh form per case, because a run leaves the caption, size and stage changed.
        form = std::make_unique<TZZUpdateForm>();
        answerer().clear();
        form->FtpHost = "127.0.0.1";
        form->FtpPort = c.port;
        form->FtpUserName = "tester";
        form->FtpPassword = "secret";
        form->FtpFolder = c.folder;
        form->ControlFileName = "standin.UPI";
        form->Show();
        // The checks below rely on RunUpdate returning only after the failed connection has been
        // reported.
        form->RunUpdate();
        EXPECT_EQ(form->WebUpdate1->Port, c.wantPort) << c.port.toStdString();
        EXPECT_EQ(form->WebUpdate1->FTPDirectory, c.wantDir) << c.folder.toStdString();
        EXPECT_EQ(form->WebUpdate1->URL, "ftp://standin.UPI");
        EXPECT_EQ(form->WebUpdate1->Host, "127.0.0.1");
        EXPECT_EQ(form->WebUpdate1->UserID, "tester");
        EXPECT_EQ(form->Caption(), QStringLiteral("업데이트 중입니다...."));
        // After a run the window is expanded and the working directory is the app folder, which
        // TearDown restores.
        EXPECT_EQ(form->size(), QSize(427, 179));
        EXPECT_EQ(QDir::currentPath(), appDir);
        // The connection never succeeds, so the stage stays on the first label.
        EXPECT_EQ(boldStage(), QStringLiteral("서버에 접속하는 중"));
        ASSERT_EQ(answerer().boxes().size(), 1);
        EXPECT_EQ(answerer().boxes()[0].text, QStringLiteral("업데이트 서버에 연결할수 없습니다"));
        EXPECT_EQ(answerer().boxes()[0].caption, kErrorCaption);
        EXPECT_EQ(answerer().boxes()[0].flags, MB_OK | MB_ICONERROR);
    }
}

TEST_F(UpdateWindowTest, ProgressEventsToLabelsGaugeAndStage) {
    // stage3 says whether the third label must end up bold. percent is the gauge's whole-number
    // percentage.
    struct Case {
        QString file;
        int pos, size;
        QString sizeText;
        bool stage3;
        int percent;
    };
    // The size text uses thousands separators. 12,288 of 1,048,576 is 1.17 percent and shows as 1.
    // The third stage follows a complete transfer (pos equal to size, 0 of 0 included) of any file
    // except one ending in .UPI in either case; "/tmp/upi.d/README" still counts.
    const Case cases[] = {
        {"/tmp/standin.UPI", 300, 300, "300 / 300 Byte", false, 100},
        {"/tmp/standin.upi", 300, 300, "300 / 300 Byte", false, 100},
        {"standin.CAB", 12288, 1048576, "12,288 / 1,048,576 Byte", false, 1},
        {"standin.CAB", 1048576, 1048576, "1,048,576 / 1,048,576 Byte", true, 100},
        {"bin/app.dat", 0, 0, "0 / 0 Byte", true, 100},
        {"/tmp/standin.UPI", 0, 4096, "0 / 4,096 Byte", false, 0},
        {"/tmp/upi.d/README", 10, 10, "10 / 10 Byte", true, 100},
        {"big.bin", 2000000000, 2000000000, "2,000,000,000 / 2,000,000,000 Byte", true, 100},
    };
    for (const Case& c : cases) {
        // Resets the stage to the second label each case, so a previous case's move to the third
        // does not carry over.
        form->MarkStage(form->Label7);
        form->WebUpdate1FileProgress(form->WebUpdate1, c.file, c.pos, c.size);
        EXPECT_EQ(form->Label1->text(), c.file);
        EXPECT_EQ(form->Label2->text(), c.sizeText);
        // The right edge stays at 413 whatever the text's length.
        EXPECT_EQ(form->Label2->geometry().right() + 1, 413) << "right-justified";
        EXPECT_EQ(form->Gauge1->MaxValue(), c.size);
        EXPECT_EQ(form->Gauge1->Progress(), c.pos);
        EXPECT_EQ(form->Gauge1->PercentDone(), c.percent) << c.file.toStdString();
        EXPECT_EQ(boldStage(), c.stage3 ? QStringLiteral("프로그램 재시작")
                                        : QStringLiteral("파일을 수신 받는 중"))
            << c.file.toStdString() << " " << c.pos;
    }
    // The gauge keeps its progress within its bounds.
    form->WebUpdate1FileProgress(form->WebUpdate1, "x", 5000, 4096);
    EXPECT_EQ(form->Gauge1->Progress(), 4096);
}

TEST_F(UpdateWindowTest, StatusCodesToMessages) {
    const QString lost = QStringLiteral("업데이트 파일을 찾을수 없습니다");
    struct Case {
        int code;
        bool cancelled;
        // An empty text means no box may appear for this code.
        QString text;  // empty: no box
    };
    // Codes 1, 8, 10, 11, 13, 14, 15 and 255 each map to their own message. Code 2 is the only one
    // silenced by an earlier cancel; 1, 8 and 13 still show. Codes 3, 9, 12, 0 and -1 raise
    // nothing.
    const Case cases[] = {
        {1, false, QStringLiteral("업데이트 서버에 연결할수 없습니다")},
        {1, true, QStringLiteral("업데이트 서버에 연결할수 없습니다")},
        {2, false, lost},
        {2, true, ""},
        {8, false, QStringLiteral("업데이트 파일이 손상되었습니다")},
        {8, true, QStringLiteral("업데이트 파일이 손상되었습니다")},
        {10, false, QStringLiteral("업데이트 정보에 오류가 있습니다")},
        {11, false, QStringLiteral("업데이트 인증이 일치하지 않습니다")},
        {255, false, QStringLiteral("알수없는 업데이트 오류입니다")},
        // The component's own codes: a full disk, a folder that cannot be written, an earlier
        // update that cannot be mended (another copy updating: UpdatePassTest).
        {13, false, QStringLiteral("디스크 공간이 부족하여 업데이트할수 없습니다")},
        {13, true, QStringLiteral("디스크 공간이 부족하여 업데이트할수 없습니다")},
        {14, false, QStringLiteral("프로그램 폴더에 쓸수 없어 업데이트할수 없습니다")},
        {15, false,
         QStringLiteral("중단된 업데이트를 복구할수 없습니다\r\n관리자에게 문의하시기바랍니다")},
        {3, false, ""},
        {9, false, ""},
        {12, false, ""},
        {0, false, ""},
        {-1, false, ""},
    };
    for (const Case& c : cases) {
        answerer().clear();
        // The form is shared across cases, so the flag is set for every case.
        form->UserCancelled = c.cancelled;
        // The server text and the number 530 must not change the message, which is fixed per code.
        form->WebUpdate1Status(form->WebUpdate1, "server text", TWebUpdateStatus(c.code), 530);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(answerer().boxes().isEmpty()) << c.code;
            continue;
        }
        ASSERT_EQ(answerer().boxes().size(), 1) << c.code;
        EXPECT_EQ(answerer().boxes()[0].text, c.text);
        EXPECT_EQ(answerer().boxes()[0].caption, kErrorCaption);
        EXPECT_EQ(answerer().boxes()[0].flags, MB_OK | MB_ICONERROR);
    }
}

TEST_F(UpdateWindowTest, CancelButtonAndCloseBox) {
    struct Case {
        const char* name;
        // unpackFailed sets the global UnpackFailed that the unpacking code also writes.
        bool viaClose, unpackFailed, cancelledBefore;
        MessageBoxResult answer;  // 0: no question expected
        bool cancelledAfter, windowGone;
    };
    // With a failed unpacking, no question is asked and the flag is left as it was. The button
    // never closes the window. The close box closes it only when the flag ends true. Answering No
    // after an earlier cancel does not clear the flag.
    const Case cases[] = {
        {"button yes", false, false, false, IDYES, true, false},
        {"button no", false, false, false, IDNO, false, false},
        {"button unpack failed", false, true, false, MessageBoxResult(0), false, false},
        {"button after cancel, no", false, false, true, IDNO, true, false},
        {"close yes", true, false, false, IDYES, true, true},
        {"close no", true, false, false, IDNO, false, false},
        {"close unpack failed", true, true, false, MessageBoxResult(0), false, false},
        {"close after cancel, no", true, false, true, IDNO, true, true},
        {"close after cancel, unpack failed", true, true, true, MessageBoxResult(0), true, true},
    };
    for (const Case& c : cases) {
        // A fresh form per case, because a case may close and release the window.
        form = std::make_unique<TZZUpdateForm>();
        form->setFixedSize(427, 179);
        answerer().clear();
        UnpackFailed = c.unpackFailed;
        form->UserCancelled = c.cancelledBefore;
        // An answer is queued only when the question is expected.
        if (c.answer)
            answerer().push(c.answer);
        if (c.viaClose)
            form->close();
        else
            form->SpeedButton1->click();
        if (c.answer) {
            ASSERT_EQ(answerer().boxes().size(), 1) << c.name;
            EXPECT_EQ(answerer().boxes()[0].text, QStringLiteral("업데이트를 중지하시겠습니까?"));
            EXPECT_EQ(answerer().boxes()[0].caption, QStringLiteral("업데이트 중지"));
            EXPECT_EQ(answerer().boxes()[0].flags, MB_YESNO | MB_ICONQUESTION);
        } else {
            EXPECT_TRUE(answerer().boxes().isEmpty()) << c.name;
        }
        EXPECT_EQ(form->UserCancelled, c.cancelledAfter) << c.name;
        // A window that is gone must be both hidden and released.
        EXPECT_EQ(form->isVisible(), !c.windowGone) << c.name;
        EXPECT_EQ(form->Released(), c.windowGone) << c.name;
    }
    // Reset so that later tests start with the flag false.
    UnpackFailed = false;
}

TEST_F(UpdateWindowTest, NameFixUpTakesTheServerSpellingLastMatchWins) {
    struct Case {
        QStringList listing;
        QString url, want;
    };
    // Matching ignores case, and the listing's spelling replaces the url in place. The last match
    // wins: "app.cab" then "App.Cab" gives "App.Cab". A listing entry " APP.CAB" still matches,
    // leading space included. A trailing space in the url or a folder in front of it prevents any
    // match. "notices" does not match "notices.BUILD".
    const Case cases[] = {
        {{"APP.UPI", "APP.CAB"}, "app.cab", "APP.CAB"},
        {{"APP.CAB"}, "APP.CAB", "APP.CAB"},
        {{"app.cab", "App.Cab"}, "app.cab", "App.Cab"},
        {{"App.Cab", "app.cab"}, "app.cab", "app.cab"},
        {{" APP.CAB"}, "app.cab", " APP.CAB"},
        {{"APP.CAB"}, "app.cab ", "app.cab "},
        {{"APP.CAB"}, "/update/app.cab", "/update/app.cab"},
        {{}, "app.cab", "app.cab"},
        {{"notices", "NOTICES.build"}, "notices.BUILD", "NOTICES.build"},
    };
    for (const Case& c : cases) {
        // The stage is reset to the first label, so each case shows the handler moving it to the
        // second.
        form->MarkStage(form->Label5);
        form->NameListing->Clear();
        for (const QString& e : c.listing)
            form->NameListing->Add(e);
        // The handler rewrites its url argument in place, so each case works on its own copy.
        QString url = c.url;
        form->WebUpdate1BeforeFileDownload(form->WebUpdate1, 1, "description", url);
        EXPECT_EQ(url, c.want) << c.url.toStdString();
        EXPECT_EQ(boldStage(), QStringLiteral("파일을 수신 받는 중"));
    }
}

// A real cabinet from the publisher: two data files and one bearing the program's name.
class ReceivedFileTest : public UpdateWindowTest {
protected:
    // Publishes three files, one of them named "standin" like the program, with sequence 3, and
    // keeps the resulting cabinet's bytes for the cases.
    void SetUp() override {
        UpdateWindowTest::SetUp();
        const QString build = dir + "/build";
        writeFile(build + "/readme.txt", "read me");
        writeFile(build + "/forms/help.txt", "help");
        writeFile(build + "/standin", "a program file in the archive");
        publish(build, 3, {}, "standin");
        cabinet = readFile(ftpRoot + "/upd/standin.CAB");
        // Stops here if publishing produced an empty or truncated cabinet, rather than failing
        // later in every case.
        ASSERT_GT(cabinet.size(), 20);
    }
    QByteArray cabinet;
};

TEST_F(ReceivedFileTest, ArchivesUnpackIntoDataOthersAreLeftAlone) {
    struct Case {
        // valid writes the real cabinet, otherwise junk bytes. treated says whether the handler
        // acts on the file at all.
        QString rel;  // under dir
        bool valid;
        bool treated;
    };
    // Only names ending in ".CAB", in either case and in any folder, are treated. ZIP files, the
    // .UPI and names that merely contain "cab" elsewhere are left alone.
    const Case cases[] = {
        {"app/standin.CAB", true, true},
        {"app/sub/standin.cab", true, true},
        {"app/NEW.ZIP", false, false},
        {"Cabinet/NEW.ZIP", false, false},
        {"app/broken.CAB", false, true},
        {"tmp/ArcAbc/standin.UPI", false, false},
        {"cabinet-test/vocab.dat", false, false},
    };
    for (const Case& c : cases) {
        // Data is removed each case, so its presence proves this case unpacked something.
        QDir(appPath("Data")).removeRecursively();
        const QString path = dir + "/" + c.rel;
        writeFile(path, c.valid ? cabinet : QByteArray("not an archive"));
        UnpackFailed = !c.valid;  // the opposite of the expected outcome
        form->WebUpdate1FileDownloaded(form->WebUpdate1, path);
        const std::string name = c.rel.toStdString();
        if (!c.treated) {
            EXPECT_EQ(UnpackFailed, !c.valid) << name << ": untouched";
            EXPECT_TRUE(QFile::exists(path)) << name;
            EXPECT_FALSE(QFileInfo::exists(appPath("Data"))) << name;
            continue;
        }
        EXPECT_EQ(UnpackFailed, !c.valid) << name;
        // A cabinet that unpacked is kept; a broken one is deleted.
        EXPECT_EQ(QFile::exists(path), c.valid) << name << ": a broken file is deleted";
        if (c.valid) {
            EXPECT_EQ(readFile(appPath("Data/readme.txt")), "read me");
            EXPECT_EQ(readFile(appPath("Data/forms/help.txt")), "help");
        }
        // The cabinet's entry named like the program is never extracted into Data.
        EXPECT_FALSE(QFile::exists(appPath("Data/standin"))) << name;
    }
    UnpackFailed = false;
}

TEST_F(ReceivedFileTest, FailureThenSuccessClearsTheFlagAndDataAsFileFails) {
    // A broken cabinet sets the flag, and a good one afterwards clears it again.
    writeFile(appPath("first.CAB"), "broken");
    writeFile(appPath("second.CAB"), cabinet);
    form->WebUpdate1FileDownloaded(form->WebUpdate1, appPath("first.CAB"));
    EXPECT_TRUE(UnpackFailed);
    form->WebUpdate1FileDownloaded(form->WebUpdate1, appPath("second.CAB"));
    EXPECT_FALSE(UnpackFailed);

    QDir(appPath("Data")).removeRecursively();
    // A plain file where the Data folder belongs makes even a valid cabinet fail. The failed
    // cabinet is then deleted.
    writeFile(appPath("Data"), "a file where the folder belongs");
    writeFile(appPath("third.CAB"), cabinet);
    form->WebUpdate1FileDownloaded(form->WebUpdate1, appPath("third.CAB"));
    EXPECT_TRUE(UnpackFailed);
    EXPECT_FALSE(QFile::exists(appPath("third.CAB")));
    UnpackFailed = false;
}

TEST_F(UpdateWindowTest, RestartRecordsTheCodeOrRefusesAfterAFailedUnpacking) {
    // Only the exact text matters here; it is stored whole.
    form->NewUpdateCode = "-RW-R--R-- 1 OWNER GROUP 4321 DEC 16 02:00 STANDIN.CAB";
    form->WriteIniText("UPDATE", "UpdateCode", "OLD LINE");
    // Snapshot used to prove that a refused restart leaves the settings file unchanged, byte for
    // byte.
    const QByteArray before = readFile(form->IniFileName);

    UnpackFailed = true;
    // allow goes in true and out false when the handler refuses the restart.
    bool allow = true;
    form->WebUpdate1AppRestart(form->WebUpdate1, allow);
    EXPECT_FALSE(allow);
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text,
              QStringLiteral("[*] 수신받은 파일이 손상되었습니다.\r\n\r\n서버에서 업데이트가 "
                             "이루어지고있거나 회선 이상일 가능성이 높습니다.\r\n잠시후 다시 "
                             "수신받으시기바랍니다."));
    EXPECT_EQ(answerer().boxes()[0].caption, QStringLiteral("수신에러"));
    EXPECT_EQ(answerer().boxes()[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(readFile(form->IniFileName), before);

    answerer().clear();
    UnpackFailed = false;
    allow = true;
    form->WebUpdate1AppRestart(form->WebUpdate1, allow);
    EXPECT_TRUE(allow);
    EXPECT_TRUE(answerer().boxes().isEmpty());
    // A successful restart stores the new code and drops the old line entirely.
    EXPECT_EQ(form->ReadIniText("UPDATE", "UpdateCode"), form->NewUpdateCode);
    EXPECT_FALSE(readFile(form->IniFileName).contains("OLD LINE"));
}

}  // namespace

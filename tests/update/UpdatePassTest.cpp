// The start-up update pass in this process: the switch, a run whose unpacking fails, a
// confirmed cancel and a confirmed close mid-transfer, errors inside the pass.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include "UpdateFixture.h"
#include "app/StartUp.h"
#include "app/UpdatePass.h"
#include "notices/Unit2.h"
#include "platform/core/IniFiles.h"
#include "platform/os/Lock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StdCtrls.h"
#include "platform/webupdate/UpdateJournal.h"
#include "support/FaultServer.h"
#include "support/TestApp.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

const QString kDamaged = QStringLiteral(
    "[*] 수신받은 파일이 손상되었습니다.\r\n\r\n서버에서 업데이트가 이루어지고있거나 회선 "
    "이상일 가능성이 높습니다.\r\n잠시후 다시 수신받으시기바랍니다.");
const QString kUnpackStatus = QStringLiteral("업데이트 파일이 손상되었습니다");
const QString kQuestion = QStringLiteral("업데이트를 중지하시겠습니까?");

// Counts update windows being shown anywhere in the process.
class ShowSpy : public QObject {
public:
    int shown = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<TZZUpdateForm*>(o))
            ++shown;
        return false;
    }
};

// Runs `hook` on each update window as it is first shown, before its check starts.
class EventHook : public QObject {
public:
    explicit EventHook(std::function<void(TZZUpdateForm*)> hook) : hook_(std::move(hook)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* f = qobject_cast<TZZUpdateForm*>(o);
        if (f && e->type() == QEvent::Show && !seen_.contains(f)) {
            seen_ << f;
            hook_(f);
        }
        return false;
    }

private:
    std::function<void(TZZUpdateForm*)> hook_;
    QList<QObject*> seen_;
};

struct PassResult {
    bool terminated = false;
    int windowsShown = 0;
    bool windowLeft = false;      // the pass left its window behind
    bool leftWindowGone = false;  // ... and it went with the application object
};

class UpdatePassTest : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        savedCwd = QDir::currentPath();
        exe = appPath("standin");
        writeFile(exe, "build 1");
        writeFile(appPath("standin.build"), "1\n");
    }
    void TearDown() override {
        QDir::setCurrent(savedCwd);
        UpdateFixture::TearDown();
    }

    // Build 2 of the stand-in: a new program file and sequence, and a data file for the cabinet.
    void publishBuild2(const QByteArray& program = "build 2") {
        const QString build = dir + "/build2";
        writeFile(build + "/standin", program);
        writeFile(build + "/standin.build", "2\n");
        writeFile(build + "/notes/readme.txt", "notes of build 2");
        publish(build, 2, {"standin", "standin.build"}, "standin");
    }

    // Runs the pass under an application object with this command line (after the program).
    // `during` runs after each progress report of the run.
    PassResult runPass(const QStringList& args, const std::function<void()>& during = {}) {
        PassResult r;
        ShowSpy spy;
        qApp->installEventFilter(&spy);
        TApplication* const saved = Application;
        QPointer<TZZUpdateForm> left;
        {
            TApplication app(QStringList{exe} + args);
            app.setExeName(exe);
            app.setAnswerer(std::shared_ptr<MessageBoxAnswerer>(&answerer(), [](auto*) {}));
            app.Initialize();
            // `during` runs inside the window's progress handler, after it, block by block.
            EventHook hook([&](TZZUpdateForm* f) {
                if (!during)
                    return;
                auto original = f->WebUpdate1->OnFileProgress;
                f->WebUpdate1->OnFileProgress = [original, during](QObject* s, const QString& n,
                                                                   int pos, int size) {
                    original(s, n, pos, size);
                    during();
                };
            });
            qApp->installEventFilter(&hook);
            RunUpdatePass();
            qApp->removeEventFilter(&hook);
            r.terminated = app.Terminated();
            left = ZZUpdateForm;
            r.windowLeft = !left.isNull();
            if (left) {
                EXPECT_TRUE(left->isVisible()) << "left in whatever state it had";
            }
        }
        Application = saved;
        qApp->removeEventFilter(&spy);
        r.leftWindowGone = left.isNull() && ZZUpdateForm == nullptr;
        r.windowsShown = spy.shown;
        return r;
    }

    QString recordedCode() const {
        return QString::fromLatin1(
            TIniFile(appPath("standin.INI")).ReadString("UPDATE", "UpdateCode", "<none>"));
    }
    int count(const QString& command) const { return server->commands().filter(command).size(); }

    QString exe, savedCwd;
};

TEST_F(UpdatePassTest, SwitchOnTheFirstArgumentOnlyByteForByte) {
    server = startServer();
    addCode("FTP2", location());
    struct Case {
        QStringList args;
        bool skip;
    };
    const Case cases[] = {
        {{"NOTUPDATE"}, true},
        {{"notupdate"}, true},
        {{"NOTUPDATE", "x"}, true},
        {{"NotUpdate"}, false},
        {{}, false},
        {{"x", "NOTUPDATE"}, false},
        {{"NOTUPDATE "}, false},
        {{" notupdate"}, false},
        {{"NOTUPDATEX"}, false},
        {{""}, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.join('|').toStdString();
        answerer().clear();
        const int connects = count("CONNECT");
        const int lines = server->commands().size();
        const PassResult r = runPass(c.args);
        EXPECT_FALSE(r.terminated) << name;
        EXPECT_FALSE(r.windowLeft) << name;
        if (c.skip) {
            EXPECT_EQ(r.windowsShown, 0) << name;
            EXPECT_EQ(server->commands().size(), lines) << name << ": no FTP traffic";
            EXPECT_TRUE(answerer().boxes().isEmpty()) << name;
        } else {
            // The served folder holds no update files yet: the check says so and ends.
            EXPECT_EQ(r.windowsShown, 1) << name;
            EXPECT_EQ(count("CONNECT"), connects + 1) << name;
            EXPECT_EQ(answerer().texts(),
                      QStringList{QStringLiteral(
                          "업데이트 정보파일이나 업데이트 파일이 존재하지 않습니다")})
                << name;
        }
    }
}

TEST_F(UpdatePassTest, FailedUnpackingRefusesTheRestartAndTheSameUpdateIsDueAgain) {
    publishBuild2();
    server = startServer();
    addCode("FTP2", location());
    writeFile(appPath("Data"), "a file where the unpack folder belongs");
    for (int round = 0; round < 2; ++round) {
        answerer().clear();
        const int received = count("RETR standin.CAB");
        const PassResult r = runPass({});
        EXPECT_EQ(answerer().texts(), (QStringList{kUnpackStatus, kDamaged})) << round;
        EXPECT_FALSE(r.terminated) << "no restart: the main window of build 1 opens";
        EXPECT_FALSE(r.windowLeft);
        EXPECT_EQ(count("RETR standin.CAB"), received + 1) << "due again";
        EXPECT_EQ(recordedCode(), "") << "record untouched";
        EXPECT_EQ(readFile(exe), "build 1");
        expectNoUpdateLeftovers(appDir, "round " + std::to_string(round));
        EXPECT_FALSE(QFile::exists(appPath("standin.CAB")));
    }
    ASSERT_EQ(answerer().boxes().size(), 2);
    EXPECT_EQ(answerer().boxes()[1].caption, QStringLiteral("수신에러"));
}

TEST_F(UpdatePassTest, UnsignedOrOlderUpdatesAreRefusedWithNothingFetched) {
    publishBuild2();
    server = startServer();
    addCode("FTP2", location());
    const QString lost = QStringLiteral("업데이트 파일을 찾을수 없습니다");
    struct Case {
        const char* name;
        QByteArray settingsKey;  // the UpdatePublicKey line
        QByteArray installed;    // standin.build
        QString tamper;          // served file to alter
    };
    const Case cases[] = {
        {"no key", "", "1\n", ""},
        {"another key", "UpdatePublicKey=" + makeMinisignKey(makeTempDir("other-key")).toUtf8(),
         "1\n", ""},
        {"older than installed", "UpdatePublicKey=" + publicKey.toUtf8(), "5\n", ""},
        {"altered control file", "UpdatePublicKey=" + publicKey.toUtf8(), "1\n", "standin.UPI"},
    };
    const QByteArray control = readFile(ftpRoot + "/upd/standin.UPI");
    for (const Case& c : cases) {
        writeFile(settingsPath, "[update]\nServer=" + dbPath.toUtf8() + "\nUsername=updater\n" +
                                    c.settingsKey + "\n");
        writeFile(appPath("standin.build"), c.installed);
        writeFile(ftpRoot + "/upd/standin.UPI", c.tamper.isEmpty() ? control : control + "#\n");
        answerer().clear();
        const int fetched = count("RETR standin.CAB");
        const PassResult r = runPass({});
        EXPECT_EQ(answerer().texts(), QStringList{lost}) << c.name;
        EXPECT_FALSE(r.terminated) << c.name;
        EXPECT_EQ(count("RETR standin.CAB"), fetched) << c.name << ": nothing fetched";
        EXPECT_EQ(server->commands().count("RETR standin"), 0) << c.name;
        EXPECT_EQ(readFile(exe), "build 1") << c.name;
        EXPECT_EQ(recordedCode(), "") << c.name;
    }
}

// Build 2 with a program file large enough to be caught mid-transfer on a slow server.
class MidTransferTest : public UpdatePassTest {
protected:
    void SetUp() override {
        UpdatePassTest::SetUp();
        QByteArray program(256 * 1024, '\0');
        for (char& c : program)
            c = char(QRandomGenerator::global()->bounded(256));
        publishBuild2(program);
        server = startServer(64 * 1024);
        addCode("FTP2", location());
    }
    // True once the program file is on its way (some bytes in, not all).
    static bool programArriving() {
        TZZUpdateForm* f = ZZUpdateForm;
        return f && f->isVisible() && f->Label1->text() == "standin" &&
               f->Gauge1->Progress() > 8192 && f->Gauge1->Progress() < f->Gauge1->MaxValue();
    }
};

// What a user sees of the stage display and the gauge, read from a picture of the window at
// the designed places: the marker left of a stage label, the label's ink, the gauge's bar.
int markerPixels(const QImage& shot, int labelTop) {
    int n = 0;
    for (int y = labelTop - 2; y < labelTop + 14; ++y)
        for (int x = 241; x < 258; ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += c.green() > 100 && c.red() < 80 && c.blue() < 80;
        }
    return n;
}
int labelInk(const QImage& shot, int labelTop) {
    int n = 0;
    for (int y = labelTop; y < labelTop + 16; ++y)
        for (int x = 265; x < 410; ++x)
            n += qGray(shot.pixel(x, y)) < 128;
    return n;
}
// Red pixels along the top row inside the gauge (9, 27 on the lower panel at 0, 105).
int gaugeBar(const QImage& shot) {
    int n = 0;
    for (int x = 10; x < 416; ++x)
        n += shot.pixelColor(x, 133) == QColor(255, 0, 0);
    return n;
}

TEST_F(MidTransferTest, ConfirmedCancelStopsSilentlyAndRecordsNothing) {
    bool clicked = false;
    QImage connecting, receiving;
    int barShouldBe = -1;
    const PassResult r = runPass({}, [&] {
        // First the control file arrives (stage 1), then the program file (stage 2).
        if (connecting.isNull() && ZZUpdateForm && ZZUpdateForm->isVisible())
            connecting = ZZUpdateForm->grab().toImage();
        if (clicked || !programArriving())
            return;
        clicked = true;
        receiving = ZZUpdateForm->grab().toImage();
        barShouldBe =
            int(qint64(ZZUpdateForm->Gauge1->Progress()) * 406 / ZZUpdateForm->Gauge1->MaxValue());
        answerer().push(IDYES);
        ZZUpdateForm->SpeedButton1->click();
    });
    ASSERT_TRUE(clicked) << "never saw the program file arriving";
    EXPECT_EQ(answerer().texts(), QStringList{kQuestion}) << "no message after the question";
    EXPECT_FALSE(r.terminated) << "the main window opens";
    EXPECT_FALSE(r.windowLeft);
    EXPECT_EQ(recordedCode(), "");
    EXPECT_EQ(readFile(exe), "build 1");
    EXPECT_EQ(readFile(appPath("standin.build")), "1\n");
    expectNoUpdateLeftovers(appDir, "after the cancel");

    // The pictures, for a reviewer, and what they show.
    ASSERT_EQ(connecting.size(), QSize(427, 179));
    ASSERT_EQ(receiving.size(), QSize(427, 179));
    connecting.save(artifactDir() + "/update-window-connecting.png");
    receiving.save(artifactDir() + "/update-window-mid-run.png");
    const int stage1 = 20, stage2 = 47, stage3 = 75;
    EXPECT_GT(markerPixels(connecting, stage1), 30) << "marker beside stage 1";
    EXPECT_EQ(markerPixels(connecting, stage2) + markerPixels(connecting, stage3), 0);
    EXPECT_GT(markerPixels(receiving, stage2), 30) << "marker beside stage 2";
    EXPECT_EQ(markerPixels(receiving, stage1) + markerPixels(receiving, stage3), 0);
    // Bold takes more ink: it moved from stage 1 to stage 2; stage 3 stayed regular.
    EXPECT_GT(labelInk(receiving, stage2), labelInk(connecting, stage2) * 11 / 10);
    EXPECT_LT(labelInk(receiving, stage1) * 11 / 10, labelInk(connecting, stage1));
    EXPECT_EQ(labelInk(receiving, stage3), labelInk(connecting, stage3));
    // The bar shows the share of the program file received, part way.
    EXPECT_GT(barShouldBe, 0);
    EXPECT_LT(barShouldBe, 406);
    EXPECT_NEAR(gaugeBar(receiving), barShouldBe, 1);
}

TEST_F(MidTransferTest, ConfirmedCloseHidesAndTheWindowIsReleasedOnceAfterTheRun) {
    QPointer<TZZUpdateForm> closed;
    bool aliveAfterClose = false;
    const PassResult r = runPass({}, [&] {
        if (closed || !programArriving())
            return;
        closed = ZZUpdateForm;
        answerer().push(IDYES);
        ZZUpdateForm->close();
        // Still inside the run: hidden and marked released, not deleted.
        aliveAfterClose = closed && !closed->isVisible() && closed->Released();
    });
    ASSERT_TRUE(r.leftWindowGone);
    EXPECT_TRUE(aliveAfterClose);
    EXPECT_TRUE(closed.isNull()) << "released after RunUpdate returned";
    EXPECT_EQ(answerer().texts(), QStringList{kQuestion});
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(recordedCode(), "");
    EXPECT_EQ(readFile(exe), "build 1");
    expectNoUpdateLeftovers(appDir, "after the close");
}

// What the pass says itself, before any window or FTP traffic: another copy holds the
// folder's lock; a journal it cannot read (the update stays blocked until someone looks);
// the updater started this build again after an update it could not put in place.
TEST_F(UpdatePassTest, SaysWhyItStartsWithoutUpdating) {
    publishBuild2();
    server = startServer();
    addCode("FTP2", location());
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString caption, text;
    };
    os::FileLock other;
    const Case cases[] = {
        {"another copy holds the lock",
         [&] { ASSERT_TRUE(other.lock(updatejournal::lockPath(appDir)).ok()); },
         QStringLiteral("업데이트 확인"), update::message::updateUnderWay()},
        {"a journal that cannot be read",
         [&] { writeFile(updatejournal::journalPath(appDir), ""); },
         QStringLiteral("업데이트 오류"), update::message::recoveryFailed()},
        {"the updater could not put the update in place: full disk",
         [] { qputenv(kUpdateOutcomeVariable, "disk-full"); }, QStringLiteral("업데이트 오류"),
         update::message::diskFull()},
        {"the updater could not put the update in place",
         [] { qputenv(kUpdateOutcomeVariable, "failed"); }, QStringLiteral("업데이트 오류"),
         update::message::updateNotApplied()},
    };
    for (const Case& c : cases) {
        answerer().clear();
        c.arrange();
        const int lines = server->commands().size();
        const PassResult r = runPass({});
        ASSERT_EQ(answerer().boxes().size(), 1) << c.what;
        EXPECT_EQ(answerer().boxes()[0].caption, c.caption) << c.what;
        EXPECT_EQ(answerer().boxes()[0].text, c.text) << c.what;
        EXPECT_EQ(r.windowsShown, 0) << c.what;
        EXPECT_EQ(server->commands().size(), lines) << c.what << ": no FTP traffic";
        EXPECT_EQ(readFile(exe), "build 1") << c.what;
        EXPECT_FALSE(qEnvironmentVariableIsSet(kUpdateOutcomeVariable)) << "for this start only";
        other.unlock();
        QFile::remove(updatejournal::journalPath(appDir));
    }
    // The journal blocks nothing once it is gone: the next start updates.
    answerer().clear();
    const PassResult r = runPass({});
    EXPECT_TRUE(r.terminated) << answerer().texts().join('|').toStdString();
}

// Clicks the skip button of each of the checking window's boxes as it shows (a wait that
// cannot be cancelled goes on), and keeps what the window said.
class SkipWhenAsked : public QObject {
public:
    QString windowTitle, said;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() != QEvent::Show || !w || w->objectName() != "busyBox")
            return false;
        const QWidget* window = w->window();
        auto* skip = w->findChild<QPushButton*>();
        // Waits on the local database offer no skip; the one on the server does.
        if (window->objectName() != "updateCheckWindow" || !skip || !skip->isVisibleTo(w))
            return false;
        clicked_ = true;
        windowTitle = window->windowTitle();
        const auto labels = w->findChildren<QLabel*>();
        said = labels.isEmpty() ? QString() : labels.front()->text();
        QTimer::singleShot(0, skip, &QPushButton::click);
        return false;
    }
    bool clicked() const { return clicked_; }

private:
    bool clicked_ = false;
};

TEST_F(UpdatePassTest, ASilentServerShowsTheCheckWhichTheUserSkips) {
    publishBuild2();
    FtpServerOptions options;
    options.root = ftpRoot;
    options.silent = true;  // takes the connection, never greets
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->start()) << server->errors().toStdString();
    addCode("FTP2", location());
    SkipWhenAsked skipper;
    qApp->installEventFilter(&skipper);
    const PassResult r = runPass({});
    qApp->removeEventFilter(&skipper);
    ASSERT_TRUE(skipper.clicked());
    EXPECT_EQ(skipper.windowTitle, "업데이트 확인");
    EXPECT_EQ(skipper.said, "업데이트를 확인하는 중입니다...");
    // Skipped: no error box, no update; start-up goes on to the main window.
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join('|').toStdString();
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(readFile(exe), "build 1");
    EXPECT_TRUE(LastUpdatePassError().contains("cancel")) << LastUpdatePassError().toStdString();
}

// The server stops answering once the download starts (it never answers RETR): the update
// window keeps running its events, so after a second a box over it says what it waits for,
// and the window's cancel button, its close box and the box's own 취소 (Escape) each ask the
// cancel question and, answered Yes, end the run without a word; nothing is updated and
// start-up goes on.
struct StallGesture {
    const char* name;
    std::function<void(TZZUpdateForm*, QWidget* box)> press;
};
void PrintTo(const StallGesture& g, std::ostream* os) {
    *os << g.name;
}

class DownloadStall : public UpdatePassTest, public testing::WithParamInterface<StallGesture> {};

// Presses the gesture once a busy box shows over the update window, and keeps what it said.
class PressWhenBoxShows : public QObject {
public:
    explicit PressWhenBoxShows(StallGesture gesture) : gesture_(std::move(gesture)) {}
    QString said;
    int shown = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() != QEvent::Show || !w || w->objectName() != "busyBox")
            return false;
        auto* form = qobject_cast<TZZUpdateForm*>(w->window());
        if (!form)
            return false;
        if (++shown == 1) {
            const auto labels = w->findChildren<QLabel*>();
            said = labels.isEmpty() ? QString() : labels.front()->text();
            answerer().push(IDYES);
            QPointer<QWidget> box(w);
            QTimer::singleShot(0, form, [this, form, box] {
                // What the user sees while the server is silent, kept for a look.
                form->grab().save(artifactDir() + "/update-window-silent-server.png");
                gesture_.press(form, box);
            });
        }
        return false;
    }

private:
    StallGesture gesture_;
};

TEST_P(DownloadStall, TheWindowStaysLiveAndItsCancelEndsTheRun) {
    publishBuild2();
    FtpServerOptions options;
    options.root = ftpRoot;
    options.stallOn = "RETR";
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->start()) << server->errors().toStdString();
    addCode("FTP2", location());
    PressWhenBoxShows presser(GetParam());
    qApp->installEventFilter(&presser);
    const PassResult r = runPass({});
    qApp->removeEventFilter(&presser);
    EXPECT_EQ(r.windowsShown, 1);
    EXPECT_EQ(presser.shown, 1);
    EXPECT_EQ(presser.said, "업데이트 서버의 응답을 기다리는 중...");
    EXPECT_TRUE(server->commands().contains("STALL RETR")) << server->log().toStdString();
    // The question, answered Yes, and no error after it.
    EXPECT_EQ(answerer().texts(), QStringList{kQuestion});
    EXPECT_FALSE(r.terminated);
    EXPECT_FALSE(r.windowLeft);
    EXPECT_EQ(readFile(exe), "build 1");
    EXPECT_EQ(recordedCode(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DownloadStall,
    testing::Values(StallGesture{"CancelButton",
                                 [](TZZUpdateForm* f, QWidget*) {
                                     QTest::mouseClick(f->SpeedButton1, Qt::LeftButton);
                                 }},
                    StallGesture{"CloseBox", [](TZZUpdateForm* f, QWidget*) { f->close(); }},
                    StallGesture{"BoxEscape",
                                 [](TZZUpdateForm*, QWidget* box) {
                                     ASSERT_TRUE(box);
                                     QTest::keyClick(box->findChild<QPushButton*>(),
                                                     Qt::Key_Escape);
                                 }}),
    [](const testing::TestParamInfo<StallGesture>& info) { return std::string(info.param.name); });

// The whole start with the FTP server silent (it takes the connection and never greets): the
// checking window is up with its skip button before the check has any answer, the skip
// button pressed by mouse or by keys ends the check, and the main window opens.
struct SkipGesture {
    const char* name;
    std::function<void(QPushButton*)> press;
};
void PrintTo(const SkipGesture& g, std::ostream* os) {
    *os << g.name;
}

class StartUpSkip : public UpdatePassTest, public testing::WithParamInterface<SkipGesture> {};

// Watches the start: the checking window and its box as they show (pressing the skip
// button by the gesture), then the main window (ending the message loop).
class StartWatcher : public QObject {
public:
    explicit StartWatcher(SkipGesture gesture) : gesture_(std::move(gesture)) {}
    QStringList events;
    int pressed = 0;     // skip buttons pressed while their wait went on
    QStringList hidden;  // texts of the checking window under its box
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() != QEvent::Show || !w || (!w->isWindow() && w->objectName() != "busyBox"))
            return false;
        if (qobject_cast<TForm2*>(w)) {
            events << "main window";
            QTimer::singleShot(0, [] { Application->Terminate(); });
        } else if (w->objectName() == "updateCheckWindow") {
            events << "checking window " + w->windowTitle();
        } else if (w->objectName() == "busyBox" &&
                   w->window()->objectName() == "updateCheckWindow") {
            // Quick waits on the local database may flash a box of their own, without skip.
            auto* skip = w->findChild<QPushButton*>();
            if (skip && skip->isVisibleTo(w)) {
                events << "box " + skip->text();
                pressWhenConnected(skip);
            }
        }
        return false;
    }
    // Whether the FTP server has taken the check's connection.
    std::function<bool()> connected;

private:
    // The skip is pressed on the wait for the silent server's greeting, not on a quick wait
    // on the local database before it.
    void pressWhenConnected(QPushButton* skip) {
        QPointer<QPushButton> button(skip);
        QTimer::singleShot(10, skip, [this, button] {
            if (!button)
                return;
            if (!connected()) {
                pressWhenConnected(button);
                return;
            }
            ++pressed;
            // The checking window as the user sees it while the server is silent: the box
            // hides none of the window's own text.
            QWidget* window = button->window();
            window->grab().save(artifactDir() + "/update-check-window.png");
            const QWidget* box = button->parentWidget();
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (!box->isAncestorOf(label) && label->isVisible() &&
                    box->geometry().intersects(label->geometry()))
                    hidden << label->text();
            }
            gesture_.press(button);
        });
    }
    SkipGesture gesture_;
};

TEST_P(StartUpSkip, TheCheckingWindowShowsAndItsSkipButtonOpensTheMainWindow) {
    publishBuild2();
    FtpServerOptions options;
    options.root = ftpRoot;
    options.silent = true;
    server = std::make_unique<FtpServer>(options);
    ASSERT_TRUE(server->start()) << server->errors().toStdString();
    addCode("FTP2", location());
    // The main window on the same database.
    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write("[main]\nServer=" + dbPath.toUtf8() + "\nUsername=tester\n");
    settings.close();

    StartWatcher watcher(GetParam());
    watcher.connected = [this] { return server->commands().contains("CONNECT"); };
    qApp->installEventFilter(&watcher);
    TApplication* const saved = Application;
    TForm2* form = nullptr;
    int status = -1;
    {
        TApplication app(QStringList{exe});
        app.setExeName(exe);
        app.setAnswerer(std::shared_ptr<MessageBoxAnswerer>(&answerer(), [](auto*) {}));
        status = RunStartUp(form);
        delete form;
    }
    Application = saved;
    qApp->removeEventFilter(&watcher);
    EXPECT_EQ(status, 0);
    EXPECT_NE(form, nullptr);
    // Nothing from the server but the connection it took; the skip came first.
    EXPECT_FALSE(server->commands().contains("USER tester")) << server->log().toStdString();
    ASSERT_GE(watcher.events.size(), 3) << watcher.events.join('|').toStdString();
    EXPECT_EQ(watcher.events.first(), "checking window 업데이트 확인");
    EXPECT_EQ(watcher.events.last(), "main window");
    EXPECT_EQ(watcher.events.mid(1, watcher.events.size() - 2),
              QStringList(watcher.events.size() - 2, "box 이번에는 건너뛰기"));
    EXPECT_EQ(watcher.pressed, 1);
    EXPECT_EQ(watcher.hidden, QStringList());
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join('|').toStdString();
    EXPECT_EQ(readFile(exe), "build 1");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StartUpSkip,
    testing::Values(
        SkipGesture{"Click", [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        SkipGesture{"Space", [](QPushButton* b) { QTest::keyClick(b, Qt::Key_Space); }},
        SkipGesture{"Escape", [](QPushButton* b) { QTest::keyClick(b, Qt::Key_Escape); }}),
    [](const testing::TestParamInfo<SkipGesture>& info) { return std::string(info.param.name); });

// The update window's own database falls silent on the check's first statement (the
// scripted Oracle server holds it until the break): the checking window's skip cancels that
// call too, the server sees the break, and the start goes on without a word and without
// reaching the FTP server.
TEST_F(UpdatePassTest, ASilentDatabaseDuringTheCheckIsSkippedToo) {
    publishBuild2();
    server = startServer();
    addCode("FTP2", location());
    FaultServer line({"--db", dbPath, "--user", "updater", "--password", "update-secret"});
    ASSERT_NE(line.port(), 0) << "the scripted Oracle server did not start";
    writeFile(settingsPath, "[update]\nServer=" + line.address().toUtf8() +
                                "\nUsername=updater\nUpdatePublicKey=" + publicKey.toUtf8() + "\n");
    qputenv("NOTICES_UPDATE_PASSWORD", "update-secret");
    ASSERT_TRUE(line.arm("hold", "execute"));
    SkipWhenAsked skipper;
    qApp->installEventFilter(&skipper);
    const PassResult r = runPass({});
    qApp->removeEventFilter(&skipper);
    qputenv("NOTICES_UPDATE_PASSWORD", "");
    ASSERT_TRUE(skipper.clicked());
    EXPECT_EQ(skipper.said, "업데이트를 확인하는 중입니다...");
    EXPECT_TRUE(line.struck().contains("break-seen hold")) << line.struck().join('|').toStdString();
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join('|').toStdString();
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(count("CONNECT"), 0) << server->log().toStdString();
    EXPECT_EQ(readFile(exe), "build 1");
}

TEST_F(UpdatePassTest, ErrorsInsideThePassAreSwallowed) {
    server = startServer();
    addCode("FTP2", location());
    {
        // The code-table query fails: no word, and the window stays at height 0 until the
        // application object goes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE 공통기초코드", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        answerer().clear();
        const PassResult r = runPass({});
        EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join('|').toStdString();
        EXPECT_TRUE(r.windowLeft);
        EXPECT_TRUE(r.leftWindowGone);
        EXPECT_FALSE(r.terminated);
    }
    {
        // The update window's database cannot be opened: no word, no window.
        writeFile(settingsPath, "[update]\nServer=" + dir.toUtf8() + "/missing/none.db\n");
        answerer().clear();
        const PassResult r = runPass({});
        EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join('|').toStdString();
        EXPECT_FALSE(r.windowLeft);
        EXPECT_FALSE(r.terminated);
    }
}

}  // namespace

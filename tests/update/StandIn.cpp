// A small stand-in for the tool in the end-to-end test: the real start-up sequence with the
// real update pass and window, and a trivial main window. It writes what happens to
// "<program>.log" beside itself, or to the file STANDIN_LOG names (outside a folder whose disk
// a test fills); its build is the number in "<program>.build".
#include <QApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "app/UpdatePass.h"
#include "platform/os/Process.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StdCtrls.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

void note(const QString& line) {
    QFile log(qEnvironmentVariable(
        "STANDIN_LOG", QCoreApplication::applicationFilePath() + QStringLiteral(".log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

// Every box goes to the log. Questions are answered No, or Yes when the user is to cancel.
class LoggingAnswerer : public MessageBoxAnswerer {
public:
    MessageBoxResult answer(const MessageBoxRequest& r) override {
        note(QStringLiteral("box %1: %2").arg(r.caption, QString(r.text).replace("\r\n", "|")));
        if (r.buttons() != MB_YESNO)
            return IDOK;
        return qEnvironmentVariableIsSet("STANDIN_CANCEL") ? IDYES : IDNO;
    }
};

// With STANDIN_CANCEL set, the user clicks the cancel button once the program file is
// arriving (some of it in, not all): decided in the window's own progress handler, so it
// happens at that point of the transfer whatever the machine's speed.
void cancelMidTransfer(TZZUpdateForm* f, const QString& file, int pos, int size) {
    static bool clicked = false;
    if (clicked || file != QStringLiteral("standin") || pos <= 8192 || pos >= size)
        return;
    clicked = true;
    note(QStringLiteral("user clicks cancel"));
    f->SpeedButton1->click();
}

// STANDIN_HOLD=<step>:<file>: the program stops at that step until <file> exists, after
// creating <file>.reached to say it got there; so a test meets another start at a known step.
// Steps: "check" (the update window is open, its check not begun) and "download" (the
// program file is arriving, the folder's lock held).
void holdAt(const QString& step) {
    static bool held = false;
    const QString setting = qEnvironmentVariable("STANDIN_HOLD");
    if (held || setting.section(QLatin1Char(':'), 0, 0) != step)
        return;
    held = true;
    const QString release = setting.section(QLatin1Char(':'), 1);
    QFile reached(release + QStringLiteral(".reached"));
    if (reached.open(QIODevice::WriteOnly))
        reached.close();
    note(QStringLiteral("held at %1").arg(step));
    while (!QFile::exists(release))
        QThread::msleep(10);
}

// Hooks into the update window as soon as it shows (before its check runs).
class WindowHooks : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* f = qobject_cast<TZZUpdateForm*>(o);
        if (!f || e->type() != QEvent::Show || hooked_.contains(f))
            return false;
        hooked_ << f;
        holdAt(QStringLiteral("check"));
        auto shown = f->WebUpdate1->OnFileProgress;
        f->WebUpdate1->OnFileProgress = [shown](QObject* s, const QString& file, int pos,
                                                int size) {
            if (file == QStringLiteral("standin"))
                holdAt(QStringLiteral("download"));
            shown(s, file, pos, size);
        };
        if (qEnvironmentVariableIsSet("STANDIN_CANCEL")) {
            auto original = f->WebUpdate1->OnFileProgress;
            f->WebUpdate1->OnFileProgress = [f, original](QObject* s, const QString& file, int pos,
                                                          int size) {
                original(s, file, pos, size);
                cancelMidTransfer(f, file, pos, size);
            };
        }
        // The updater's process id goes to "<program>.updater", so the test can wait for
        // that process to end.
        auto quit = f->WebUpdate1->Terminate;
        f->WebUpdate1->Terminate = [f, quit] {
            if (const qint64 pid = f->WebUpdate1->LastUpdaterProcess()) {
                QFile file(QCoreApplication::applicationFilePath() + QStringLiteral(".updater"));
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(QByteArray::number(pid));
            }
            if (quit)
                quit();
        };
        // STANDIN_KILL_AFTER_RECORD: the power goes right after the record's next version is
        // written, before the hand-over.
        if (qEnvironmentVariableIsSet("STANDIN_KILL_AFTER_RECORD")) {
            auto original = f->WebUpdate1->OnAppRestart;
            f->WebUpdate1->OnAppRestart = [original](QObject* s, bool& allow) {
                original(s, allow);
                note(QStringLiteral("killed after the record"));
                os::killSelf();
            };
        }
        return false;
    }

private:
    QList<QObject*> hooked_;
};

// The main window: shows, then the user closes it at once.
class TStandInMain : public TForm {
public:
    explicit TStandInMain(QWidget* owner) : TForm(owner) { resize(200, 100); }

protected:
    void FormShow() override {
        note(QStringLiteral("main window shown"));
        QTimer::singleShot(0, this, [this] { close(); });
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    TApplication app(qapp.arguments());
    app.setAnswerer(std::make_shared<LoggingAnswerer>());
    note(QStringLiteral("start build=%1 args=%2")
             .arg(update::installedSequence(app.ExeName()))
             .arg(qapp.arguments().mid(1).join(QLatin1Char(' '))));
    Application->Initialize();
    WindowHooks hooks;
    qapp.installEventFilter(&hooks);
    RunUpdatePass();
    qapp.removeEventFilter(&hooks);
    if (!LastUpdatePassError().isEmpty())
        note(QStringLiteral("pass ended by: %1").arg(LastUpdatePassError()));
    note(QStringLiteral("pass over, end request pending=%1").arg(app.Terminated() ? 1 : 0));
    TStandInMain* form = nullptr;
    Application->CreateForm(form);
    Application->Run();
    note(QStringLiteral("end"));
    delete form;
    return 0;
}

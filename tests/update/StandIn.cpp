// A small stand-in for the tool in the end-to-end test: the real start-up sequence with the
// real update pass and window, and a trivial main window. It writes what happens to
// "<program>.log" beside itself; its build is the number in "<program>.build".
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "app/UpdatePass.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StdCtrls.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

void note(const QString& line) {
    QFile log(QCoreApplication::applicationFilePath() + QStringLiteral(".log"));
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
// arriving (some of it in, not all).
void cancelMidTransfer() {
    static bool clicked = false;
    TZZUpdateForm* f = ZZUpdateForm;
    if (clicked || !f || !f->isVisible() || f->Label1->text() != QStringLiteral("standin") ||
        f->Gauge1->Progress() <= 8192 || f->Gauge1->Progress() >= f->Gauge1->MaxValue())
        return;
    clicked = true;
    note(QStringLiteral("user clicks cancel"));
    f->SpeedButton1->click();
}

// The main window: shows, then the user closes it at once.
class TStandInMain : public TForm {
public:
    explicit TStandInMain(QWidget* owner) : TForm(owner) { resize(200, 100); }

protected:
    void FormShow() override {
        note(QStringLiteral("main window shown"));
        QTimer::singleShot(50, this, [this] { close(); });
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
    QTimer user;
    if (qEnvironmentVariableIsSet("STANDIN_CANCEL")) {
        QObject::connect(&user, &QTimer::timeout, &cancelMidTransfer);
        user.start(10);
    }
    RunUpdatePass();
    user.stop();
    note(QStringLiteral("pass over, end request pending=%1").arg(app.Terminated() ? 1 : 0));
    TStandInMain* form = nullptr;
    Application->CreateForm(form);
    Application->Run();
    note(QStringLiteral("end"));
    delete form;
    return 0;
}

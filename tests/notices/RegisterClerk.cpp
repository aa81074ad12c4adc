// A clerk for the race test: the real main window in a process of its own, on the database
// its settings file names. It fills a new notice (the title from the first argument, the
// stores given after it), says "READY", and presses 등록 when a line arrives on standard
// input, so several clerks press it at the same moment; with "--times=N" before the title it
// presses it N times in a row. Every message box it shows goes to standard output as
// "BOX <text>", then "DONE". With "--when-busy=ctrlq" or "--when-busy=close" it presses 등록
// once from its message loop, as the program runs, and presses Ctrl+Q or closes the window
// when the busy box shows; "DONE" then comes only if the loop ended, and a program that gave
// the call up ends without it. "--shot=PATH" after it saves the screen as it shows the box
// first (for a look by hand on a virtual desktop).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"

namespace {

class PrintingAnswerer : public MessageBoxAnswerer {
public:
    MessageBoxResult answer(const MessageBoxRequest& request) override {
        std::cout << "BOX " << QString(request.text).replace("\r\n", "|").toStdString()
                  << std::endl;
        return IDOK;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    QStringList args = qapp.arguments();
    int times = 1;
    if (args.value(1).startsWith(QStringLiteral("--times="))) {
        times = args[1].mid(8).toInt();
        args.removeAt(1);
    }
    QString whenBusy;
    if (args.value(1).startsWith(QStringLiteral("--when-busy="))) {
        whenBusy = args[1].mid(12);
        args.removeAt(1);
    }
    QString shot;
    if (args.value(1).startsWith(QStringLiteral("--shot="))) {
        shot = args[1].mid(7);
        args.removeAt(1);
    }
    TApplication app(args);
    app.setAnswerer(std::make_shared<PrintingAnswerer>());
    TForm2 form(nullptr);
    form.Show();
    QCoreApplication::processEvents();
    form.RadioGroup1->ClickItem(0);
    form.Edit1->SetText(args.value(1));
    form.memo1->SetText(QStringLiteral("동시 등록"));
    form.XStrGrid3->SetRowCount(int(args.size()) - 1);
    for (int i = 2; i < args.size(); ++i) {
        form.XStrGrid3->SetCells(0, i - 1, args[i]);
        form.XStrGrid3->SetCells(1, i - 1, args[i]);
    }
    std::cout << "READY" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (!whenBusy.isEmpty()) {
        QObject::connect(form.Busy(), &BusyWait::boxShown, &form, [&form, whenBusy, shot] {
            std::cout << "BUSY " << form.Busy()->boxText().toStdString() << std::endl;
            // The screen once the box has been painted (a moment later), then the gesture.
            QTimer::singleShot(shot.isEmpty() ? 0 : 500, &form, [&form, whenBusy, shot] {
                if (!shot.isEmpty())
                    QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
                if (whenBusy == QLatin1String("ctrlq"))
                    QTest::keyClick(
                        QApplication::focusWidget() ? QApplication::focusWidget() : &form,
                        Qt::Key_Q, Qt::ControlModifier);
                else
                    form.close();
            });
        });
        QTimer::singleShot(0, &form, [&form] { form.SpeedButton1->click(); });
        QApplication::exec();
    } else {
        for (int i = 0; i < times; ++i)
            form.SpeedButton1->click();
    }
    std::cout << "DONE" << std::endl;
    return 0;
}

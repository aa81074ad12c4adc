// A clerk for the tests of several people: the real main window in a process of its own, on
// the database its settings file names. Its arguments: [--times=N] [--rewrite=NUMBER |
// --delete=NUMBER] [title] [store ...].
// - by default it fills a new notice (the title, the stores) and presses 등록, N times in a
//   row with "--times=N";
// - "--rewrite=NUMBER" shows that notice in 기등록, puts the title in (unless it is empty) and
//   the stores in place of its own, and presses 등록;
// - "--delete=NUMBER" shows that notice in 기등록 and presses 삭제; given a title, it then
//   registers a new notice with it and the stores as above.
// It says "READY" with its window up and the notice shown, and acts when a line arrives on
// standard input, so several clerks act at the same moment. Every message box it shows goes
// to standard output as "BOX <text>", then "DONE".
// - "--when-busy=ctrlq" or "--when-busy=close" (after the others): it presses 등록 once from
//   its message loop, as the program runs, and presses Ctrl+Q or closes the window when the
//   busy box shows, saying "BUSY <the box's text>"; "DONE" then comes only if the loop ended,
//   and a program that gave the call up ends without it. "--shot=PATH" after it saves the
//   screen as the box shows (for a look by hand on a virtual desktop).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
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

// Takes "--name=value" off the front of args; empty when it is not there.
QString takeOption(QStringList& args, const QString& name) {
    const QString prefix = QStringLiteral("--%1=").arg(name);
    if (!args.value(1).startsWith(prefix))
        return {};
    return args.takeAt(1).mid(prefix.size());
}

// Makes the notice of that number the list's current row and shows it, as a click does.
void showNotice(TForm2& form, const QString& number) {
    form.RadioGroup1->ClickItem(1);
    for (int row = 1; row < form.XStrGrid1->RowCount(); ++row) {
        if (form.XStrGrid1->Cells(0, row) == number)
            form.XStrGrid1->SetRow(row);
    }
    form.XStrGrid1Click();
}

void fill(TForm2& form, const QString& title, const QStringList& stores) {
    if (!title.isEmpty())
        form.Edit1->SetText(title);
    form.N2Click();
    form.XStrGrid3->SetRowCount(std::max(2, int(stores.size()) + 1));
    for (int i = 0; i < stores.size(); ++i) {
        form.XStrGrid3->SetCells(0, i + 1, stores[i]);
        form.XStrGrid3->SetCells(1, i + 1, stores[i]);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    QStringList args = qapp.arguments();
    const QString timesText = takeOption(args, QStringLiteral("times"));
    const int times = timesText.isEmpty() ? 1 : timesText.toInt();
    const QString rewrite = takeOption(args, QStringLiteral("rewrite"));
    const QString remove = takeOption(args, QStringLiteral("delete"));
    const QString whenBusy = takeOption(args, QStringLiteral("when-busy"));
    const QString shot = takeOption(args, QStringLiteral("shot"));
    const QString title = args.value(1);
    const QStringList stores = args.mid(2);
    TApplication app(args);
    app.setAnswerer(std::make_shared<PrintingAnswerer>());
    TForm2 form(nullptr);
    form.Show();
    QCoreApplication::processEvents();
    if (!rewrite.isEmpty()) {
        showNotice(form, rewrite);
        fill(form, title, stores);
    } else if (!remove.isEmpty()) {
        showNotice(form, remove);
    } else {
        form.RadioGroup1->ClickItem(0);
        form.memo1->SetText(QStringLiteral("동시 등록"));
        fill(form, title, stores);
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
    } else if (!remove.isEmpty()) {
        form.SpeedButton2->click();
        if (!title.isEmpty()) {
            form.RadioGroup1->ClickItem(0);
            form.memo1->SetText(QStringLiteral("동시 등록"));
            fill(form, title, stores);
            form.SpeedButton1->click();
        }
    } else {
        for (int i = 0; i < times; ++i)
            form.SpeedButton1->click();
    }
    std::cout << "DONE" << std::endl;
    return 0;
}

// A stand-in for the tool in the end-to-end test: one update run with the real component,
// then the message loop ends on the restart's end request, as the tool's start-up does.
#include <QApplication>
#include <cstdio>

#include "platform/ui/Application.h"
#include "platform/webupdate/WebUpdate.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: update_tool HOST PORT PUBLIC-KEY APP-DIR UPDATER\n");
        return 1;
    }
    TApplication app(args);
    app.Initialize();
    TWebUpdate update;
    update.Host = args.at(1);
    update.Port = args.at(2).toInt();
    update.UserID = "tester";
    update.Password = "secret";
    update.URL = "ftp://APP.UPI";
    update.PublicKeys = {args.at(3)};
    update.AppDirectory = args.at(4);
    update.TempDirectory = args.at(4);
    update.UpdaterPath = args.at(5);
    update.OnStatus = [](QObject*, const QString& text, int code, int) {
        std::printf("status %d %s\n", code, qPrintable(text));
    };
    update.DoUpdate();
    std::printf("terminated %d\n", app.Terminated() ? 1 : 0);
    return app.Terminated() ? 0 : 3;
}

// A stand-in for the tool in the end-to-end test: one update run with the real component and
// no window at all; it ends with the quit the restart asks for.
#include <QCoreApplication>
#include <cstdio>

#include "platform/webupdate/WebUpdate.h"

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: update_tool HOST PORT PUBLIC-KEY APP-DIR UPDATER\n");
        return 1;
    }
    bool quit = false;
    TWebUpdate update;
    update.ProcessMessages = [] { QCoreApplication::processEvents(); };
    update.ExeName = QCoreApplication::applicationFilePath();
    update.Terminate = [&quit] { quit = true; };
    update.Host = args.at(1);
    update.Port = args.at(2).toInt();
    update.UserID = "tester";
    update.Password = "secret";
    update.URL = "ftp://APP.UPI";
    update.PublicKeys = {args.at(3)};
    update.AppDirectory = args.at(4);
    update.TempDirectory = args.at(4);
    update.UpdaterPath = args.at(5);
    update.OnStatus = [](QObject*, const QString& text, TWebUpdateStatus code, int) {
        std::printf("status %d %s\n", int(code), qPrintable(text));
    };
    update.DoUpdate();
    std::printf("terminated %d\n", quit ? 1 : 0);
    return quit ? 0 : 3;
}

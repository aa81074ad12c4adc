/*
 * The settings check is tested before any QApplication is made, so it needs no display; otherwise
 * the Qt application and its wrapper are built and start-up runs.
 */
#include <QApplication>
#include <memory>

#include "app/CheckSettings.h"
#include "app/StartUp.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"

int main(int argc, char* argv[]) {
    if (IsCheckSettingsCommand(argc, argv))
        return RunCheckSettings(argc, argv);
    QApplication qapp(argc, argv);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TApplication app(args);
    TForm2* form = nullptr;
    const int status = RunStartUp(form);
    // The form goes before the stack's application objects; deleting null does nothing.
    delete form;
    return status;
}

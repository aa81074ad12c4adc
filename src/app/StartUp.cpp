/*
 * Runs start-up after the application object exists, and turns a failure to make the main window
 * into exit status 1.
 */
#include "app/StartUp.h"

#include <exception>

#include "app/UpdatePass.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"

int RunStartUp(TForm2*& form) {
    Application->Initialize();
    // The pass lets no error out, so start-up always reaches the main window.
    RunUpdatePass();
    try {
        Application->CreateForm(form);
    } catch (const std::exception& e) {
        Application->ShowException(e);
        return 1;
    }
    Application->Run();
    return 0;
}

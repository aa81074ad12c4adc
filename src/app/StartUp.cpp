#include "app/StartUp.h"

#include "app/UpdatePass.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"

void RunStartUp(TForm2*& form) {
    Application->Initialize();
    RunUpdatePass();
    Application->CreateForm(form);
    Application->Run();
}

#include "app/UpdatePass.h"

#include <QObject>

#include "platform/ui/Application.h"
#include "update/ZZUPDATE.h"

TZZUpdateForm* ZZUpdateForm = nullptr;

namespace {

// The window has the application as owner: a window left behind by an error goes when the
// application object does.
TZZUpdateForm* createOwnedByApplication() {
    auto* form = new TZZUpdateForm(nullptr);
    QObject::connect(Application, &QObject::destroyed, form, [form] {
        if (ZZUpdateForm == form)
            ZZUpdateForm = nullptr;
        delete form;
    });
    return form;
}

}  // namespace

bool UpdatePassSwitchedOff() {
    const QString first = Application->ParamStr(1);
    return first == QLatin1String("NOTUPDATE") || first == QLatin1String("notupdate");
}

void RunUpdatePass() {
    try {
        if (UpdatePassSwitchedOff())
            return;
        ZZUpdateForm = createOwnedByApplication();
        if (ZZUpdateForm->CheckForUpdate()) {
            ZZUpdateForm->Show();
            ZZUpdateForm->RunUpdate();
        }
        // Released here only, after the run has returned, also when the user closed it.
        TZZUpdateForm* form = ZZUpdateForm;
        ZZUpdateForm = nullptr;
        delete form;
    } catch (...) {
        // The pass says nothing; start-up goes on to the main window.
    }
}

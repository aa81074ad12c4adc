#include "app/UpdatePass.h"

#include <QFileInfo>
#include <QObject>

#include "platform/ui/Application.h"
#include "platform/webupdate/UpdateJournal.h"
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

void RecoverInterruptedUpdate() {
    const QString folder = QFileInfo(Application->ExeName()).absolutePath();
    // An updater at work holds the folder; it finishes or undoes its swap itself.
    updatejournal::FolderLock lock;
    if (lock.lock(folder))
        updatejournal::recover(folder, [](const QString&) {});
}

bool UpdatePassSwitchedOff() {
    const QString first = Application->ParamStr(1);
    return first == QLatin1String("NOTUPDATE") || first == QLatin1String("notupdate");
}

void RunUpdatePass() {
    try {
        // Before anything else, also with the pass switched off: a cut update is undone (or
        // finished) so the program folder holds one whole build and the record tells which.
        RecoverInterruptedUpdate();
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

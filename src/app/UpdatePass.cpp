#include "app/UpdatePass.h"

#include <QFileInfo>
#include <QLabel>
#include <QObject>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>

#include "platform/ui/Application.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/MessageBox.h"
#include "platform/webupdate/StagedUpdate.h"
#include "platform/webupdate/UpdateJournal.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

TZZUpdateForm* ZZUpdateForm = nullptr;

namespace {

QString lastError;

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

// Up from the start of the check to its end, so a silent server never means a silent
// screen: says what the program is doing, and while the check waits its box offers to skip
// the update this time (the check then ends as one that found nothing).
class CheckingWindow {
public:
    CheckingWindow() : busy_(&window_, QStringLiteral("업데이트를 확인하는 중입니다...")) {
        window_.setObjectName(QStringLiteral("updateCheckWindow"));
        window_.setWindowTitle(QStringLiteral("업데이트 확인"));
        // The line at the top, the box that says what the check waits for below it: room
        // for both, so the box never hides the line.
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(new QLabel(
            QStringLiteral("새 버전이 있는지 확인한 뒤 프로그램을 시작합니다."), &window_));
        layout->addStretch();
        busy_.showAfterMs = 0;
        busy_.cancelText = QStringLiteral("이번에는 건너뛰기");
        window_.resize(380, 200);
        window_.show();
    }

private:
    QWidget window_;
    BusyWait busy_;
};

void errorBox(const QString& text) {
    Application->MessageBox(text, QStringLiteral("업데이트 오류"), MB_OK | MB_ICONERROR);
}

}  // namespace

bool UpdatePassSwitchedOff() {
    const QString first = Application->ParamStr(1);
    return first == QLatin1String("NOTUPDATE") || first == QLatin1String("notupdate");
}

QString LastUpdatePassError() {
    return lastError;
}

void RunUpdatePass() {
    lastError.clear();
    try {
        // Held only while this start mends the folder; the run takes it again for the
        // download and the swap (and hands it down to the updater). A copy that only checks
        // holds nothing, so a start beside it is not told an update is under way.
        const QString folder = QFileInfo(Application->ExeName()).absolutePath();
        updatejournal::FolderLock lock;
        const os::Status locked = lock.acquire(folder);
        bool underWay = locked.busy();
        bool recovered = true;
        if (locked.ok()) {
            // A cut update is undone (or finished) so the program folder holds one whole build
            // and the record tells which.
            recovered = updatejournal::recover(
                            folder, [](const QString&) {}, &underWay)
                            .ok() ||
                        underWay;
        }
        lock.release();
        const UpdateOutcome outcome = StagedUpdate::takeUpdaterOutcome();
        if (!recovered)
            errorBox(update::message::recoveryFailed());
        if (UpdatePassSwitchedOff() || !recovered)
            return;
        if (underWay) {
            Application->MessageBox(update::message::updateUnderWay(),
                                    QStringLiteral("업데이트 확인"), MB_OK | MB_ICONINFORMATION);
            return;
        }
        if (outcome != UpdateOutcome::None) {
            errorBox(outcome == UpdateOutcome::DiskFull ? update::message::diskFull()
                                                        : update::message::updateNotApplied());
            return;
        }
        bool due = false;
        {
            const CheckingWindow checking;
            ZZUpdateForm = createOwnedByApplication();
            due = ZZUpdateForm->CheckForUpdate();
        }
        if (due) {
            ZZUpdateForm->Show();
            ZZUpdateForm->RunUpdate();
        }
        // Released here only, after the run has returned, also when the user closed it.
        TZZUpdateForm* form = ZZUpdateForm;
        ZZUpdateForm = nullptr;
        delete form;
    } catch (const std::exception& e) {
        // The pass says nothing; start-up goes on to the main window.
        lastError = QString::fromUtf8(e.what());
    } catch (...) {
        lastError = QStringLiteral("an error of unknown kind");
    }
}

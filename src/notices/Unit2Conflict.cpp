// What the main window does when the notice it rewrites or deletes is no longer as it read
// it: nothing was written, and the user chooses.
#include "controls/Ustrgrid.h"
#include "notices/NoticeConflict.h"
#include "notices/Unit2.h"
#include "notices/WriteOutcome.h"
#include "platform/core/SysUtils.h"
#include "platform/oracle/OraWait.h"
#include "platform/ui/Application.h"

using namespace SysUtils;

namespace {

MessageBoxResult ask(const QString& text, MessageBoxFlags flags) {
    return Application->MessageBox(text, Application->Title(), flags);
}

}  // namespace

QHash<QString, QString> TForm2::storeNames() const {
    QHash<QString, QString> names;
    for (int row = 1; row < XStrGrid2->RowCount(); ++row)
        names.insert(XStrGrid2->Cells(0, row), XStrGrid2->Cells(1, row));
    return names;
}

void TForm2::reloadNotice(const QString& number) {
    if (!LoadNoticeList())
        return;
    for (int row = 1; row < XStrGrid1->RowCount(); ++row) {
        if (Trim(XStrGrid1->Cells(0, row)) == number) {
            XStrGrid1->SetRow(row);
            break;
        }
    }
    XStrGrid1Click();
}

bool TForm2::readMovedNotice(const QString& number, StoredNotice& now) {
    // The write was rolled back; what is stored now is read for the box.
    try {
        now = readStoredNotice(OraQuery1, number);
        return true;
    } catch (const EOraCancelled&) {
        ShowMessage(cancelledMessage());
    } catch (const std::exception&) {
        ShowMessage(QStringLiteral("서버입력오류2"));
    }
    return false;
}

void TForm2::answerRewriteConflict(const QString& number) {
    StoredNotice now;
    if (!readMovedNotice(number, now))
        return;
    const StoredNotice seen = seenNotice(number, now);
    if (compareNotice(seen, now) == NoticeChange::Gone) {
        if (ask(goneText(number), MB_YESNO | MB_ICONQUESTION) == IDYES)
            writeNotice(NewMode);
        return;
    }
    // Escape and Enter both take the choice that writes nothing.
    switch (ask(changedText(number, describeChange(seen, now, storeNames())),
                MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3)) {
        case IDYES:
            // Against the version just shown: the write locks and compares again, so a
            // change made while the box was open is asked about too.
            seen_ = now;
            writeNotice(RegisteredMode);
            break;
        case IDNO:
            writeNotice(NewMode);
            break;
        default:
            reloadNotice(number);
            break;
    }
}

void TForm2::answerDeleteConflict(const QString& number) {
    StoredNotice now;
    if (!readMovedNotice(number, now))
        return;
    const StoredNotice seen = seenNotice(number, now);
    if (compareNotice(seen, now) == NoticeChange::Gone) {
        ShowMessage(goneBeforeDeleteText(number));
        return;
    }
    switch (ask(changedBeforeDeleteText(number, describeChange(seen, now, storeNames())),
                MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3)) {
        case IDYES:
            seen_ = now;  // as for a rewrite: checked again against what was just shown
            SpeedButton2Click();
            break;
        case IDNO:
            reloadNotice(number);
            break;
        default:
            break;
    }
}

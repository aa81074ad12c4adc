#include "notices/Unit2.h"

#include <algorithm>

#include "controls/Ustrgrid.h"
#include "db/ConnectionSettings.h"
#include "notices/NoticeConflict.h"
#include "notices/NoticeStatements.h"
#include "notices/WriteOutcome.h"
#include "platform/core/SysUtils.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/oracle/OraTransaction.h"
#include "platform/oracle/OraWait.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/StdCtrls.h"

using namespace SysUtils;

namespace {

// Rows the clear routine blanks at least; a longer list is blanked whole.
constexpr int kClearedRows = 300;

// A write that stopped at a failing statement: rolled back, said with `Message()`.
class WriteFailed : public Exception {
public:
    using Exception::Exception;
};

// Someone else changed or deleted the notice since this window read it: rolled back before
// anything was written.
struct NoticeMoved {};

// The stored form of a picker's date: yyyymmdd cut out of the yyyy-mm-dd text.
QString storedDate(const TDateTimePicker* picker) {
    const QString s = DateToStr(picker->Date());
    return s.mid(0, 4) + s.mid(5, 2) + s.mid(8, 2);
}

// A stored yyyymmdd text as a date; the conversion error names the joined text.
QDate dateFromStored(const QString& stored) {
    return StrToDate(stored.mid(0, 4) + QLatin1Char('-') + stored.mid(4, 2) + QLatin1Char('-') +
                     stored.mid(6, 2));
}

void setStatement(TOraQuery* q, const QString& sql) {
    q->Close();
    q->SQL.Clear();
    q->SQL.Add(sql);
}

// Writes each row of the open query into the list's last row and adds a row; the trailing
// blank row goes only when at least one row came, so an empty result leaves the empty state.
void loadRows(TOraQuery* q, TStringGrid* grid, const QStringList& fields) {
    while (!q->Eof()) {
        const int row = grid->RowCount() - 1;
        for (int col = 0; col < fields.size(); ++col) {
            grid->SetCells(col, row, q->FieldByName(fields[col]).AsString());
        }
        grid->SetRowCount(grid->RowCount() + 1);
        q->Next();
    }
    if (q->RecordCount() > 0)
        grid->SetRowCount(grid->RowCount() - 1);
}

}  // namespace

TForm2::TForm2(QWidget* owner) : TForm(owner) {
    createComponents();
    busy_ = std::make_unique<BusyWait>(this, QStringLiteral("서버에서 읽는 중..."));
    db::applyConnectionSettings(*OraSession1, db::loadConnectionSettings(QStringLiteral("main")));
    DoCreate();
}

TForm2::~TForm2() = default;

void TForm2::clearGrid(TStringGrid* grid, int columns) {
    // Every row that held text is blanked, in every column written (the notice list keeps
    // its end dates past its visible columns), so none comes back when the list grows.
    const int rows = std::max(kClearedRows, grid->RowCount());
    columns = std::max(columns, grid->ColCount());
    grid->SetRowCount(2);
    for (int row = 1; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            if (!grid->Cells(col, row).isEmpty())
                grid->SetCells(col, row, QString());
        }
    }
}

void TForm2::ClearNoticeGrid() {
    clearGrid(XStrGrid1, 4);
}
void TForm2::ClearStoreGrid() {
    clearGrid(XStrGrid2, 2);
}
void TForm2::ClearTargetGrid() {
    clearGrid(XStrGrid3, 2);
}

void TForm2::FormShow() {
    LoadStartUpData();
}

void TForm2::LoadStartUpData() {
    ClearStoreGrid();
    setStatement(OraQuery1, NoticeSql::Stores);
    OraQuery1->Open();
    loadRows(OraQuery1, XStrGrid2, {QStringLiteral("거래처코드"), QStringLiteral("거래처명")});
    storesLoaded_ = true;

    setStatement(OraQuery1, NoticeSql::ServerDate);
    OraQuery1->Open();
    DateTimePicker1->SetDate(StrToDate(OraQuery1->FieldByName(QStringLiteral("일자")).AsString()));
}

void TForm2::SpeedButton3Click() {
    Close();
}

void TForm2::RadioGroup1Click() {
    Edit1->SetText(QString());
    memo1->SetText(QString());
    ClearNoticeGrid();
    ClearTargetGrid();
    shownNumber_.reset();
    readNumber_.reset();
    switch (RadioGroup1->ItemIndex()) {
        case NewMode:
            XStrGrid1->setVisible(false);
            // A start without the database left no stores to choose from: try again now.
            if (!storesLoaded_)
                LoadStartUpData();
            break;
        case RegisteredMode:
            XStrGrid1->setVisible(true);
            if (!storesLoaded_)
                LoadStartUpData();
            if (LoadNoticeList())
                XStrGrid1Click();
            break;
        default:
            break;
    }
}

bool TForm2::LoadNoticeList() {
    ClearNoticeGrid();
    setStatement(OraQuery1, NoticeSql::NoticeList);
    OraQuery1->Open();
    loadRows(OraQuery1, XStrGrid1,
             {QStringLiteral("공지번호"), QStringLiteral("제목"), QStringLiteral("시작일"),
              QStringLiteral("종료일")});
    return OraQuery1->RecordCount() > 0;
}

void TForm2::XStrGrid1Click() {
    const QString number = XStrGrid1->Cells(0, XStrGrid1->Row());
    if (number.isEmpty())
        return;
    // Until this detail is whole, the screen shows no one notice to rewrite or delete.
    shownNumber_.reset();
    readNumber_.reset();

    setStatement(OraQuery1, NoticeSql::Notice);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->Open();
    if (OraQuery1->Eof()) {
        // Deleted since the list was loaded: say so and show nothing of another notice, so a
        // later "등록" cannot write stale fields under this number by mistake.
        Edit1->SetText(QString());
        memo1->SetText(QString());
        ClearTargetGrid();
        seen_ = StoredNotice{};
        shownNumber_ = readNumber_ = Trim(number);
        ShowMessage(QStringLiteral("삭제된 공지사항입니다."));
        return;
    }
    seen_ = StoredNotice{1, {}, {}};
    for (const char* field : {"제목", "내용", "시작일", "종료일"})
        seen_.fields << OraQuery1->FieldByName(QString::fromUtf8(field)).AsString();
    Edit1->SetText(seen_.fields[0]);
    memo1->SetText(seen_.fields[1]);
    // The title on screen is this notice's from here, whatever stops the rest of the detail.
    readNumber_ = Trim(number);
    DateTimePicker1->SetDate(
        dateFromStored(OraQuery1->FieldByName(QStringLiteral("시작일")).AsString()));
    DateTimePicker2->SetDate(
        dateFromStored(OraQuery1->FieldByName(QStringLiteral("종료일")).AsString()));

    ClearTargetGrid();
    setStatement(OraQuery1, NoticeSql::Targets);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->Open();
    // Every target row goes into what was read, as a rewrite will find it (a row without a
    // code too); only stores are listed (a code missing from the partners, or of another
    // kind, is not).
    bool listed = false;
    for (; !OraQuery1->Eof(); OraQuery1->Next()) {
        const QString code = OraQuery1->FieldByName(QStringLiteral("매장코드")).AsString();
        seen_.stores << code;
        if (OraQuery1->FieldByName(QStringLiteral("거래처구분")).AsString().isEmpty())
            continue;
        const int row = XStrGrid3->RowCount() - 1;
        XStrGrid3->SetCells(0, row, code);
        XStrGrid3->SetCells(1, row,
                            OraQuery1->FieldByName(QStringLiteral("거래처약명")).AsString());
        XStrGrid3->SetRowCount(row + 2);
        listed = true;
    }
    if (listed)
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() - 1);
    seen_.stores.sort();
    shownNumber_ = Trim(number);
}

void TForm2::XStrGrid2DblClick() {
    // Every selected store, in list order; without a range that is the current row's.
    const TGridRect selection = XStrGrid2->Selection();
    for (int row = selection.Top; row <= selection.Bottom; ++row)
        addTargetStore(XStrGrid2->Cells(0, row), XStrGrid2->Cells(1, row));
}

void TForm2::addTargetStore(const QString& code, const QString& name) {
    bool added = false;
    if (!(XStrGrid3->RowCount() == 2 && XStrGrid3->Cells(0, 1).isEmpty())) {
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() + 1);
        added = true;
    }
    const int target = XStrGrid3->RowCount() - 1;
    // The prepared row is blank, whatever a longer list once left there; it takes part in
    // the search, so an empty code always counts as listed.
    XStrGrid3->SetCells(0, target, QString());
    XStrGrid3->SetCells(1, target, QString());
    bool listed = false;
    for (int row = 1; row < XStrGrid3->RowCount(); ++row) {
        if (XStrGrid3->Cells(0, row) == code)
            listed = true;
    }
    if (!listed) {
        XStrGrid3->SetCells(0, target, code);
        XStrGrid3->SetCells(1, target, name);
    } else if (added) {
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() - 1);
    }
}

void TForm2::XStrGrid2KeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    Q_UNUSED(Shift);
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        Key = 0;
        XStrGrid2DblClick();
    }
}

void TForm2::XStrGrid2KeyPress(const QString& Text) {
    // Letters and digits find a store; a blank only within a search, as names have them.
    const bool letters = std::all_of(Text.begin(), Text.end(), [](QChar ch) {
        return ch.isLetterOrNumber() || ch == QLatin1Char(' ');
    });
    if (!letters)
        return;
    const QString typed = StoreSearch.add(Text);
    if (typed.startsWith(QLatin1Char(' '))) {
        StoreSearch.reset();
        return;
    }
    for (int row = 1; row < XStrGrid2->RowCount(); ++row) {
        if (XStrGrid2->Cells(0, row).startsWith(typed, Qt::CaseInsensitive) ||
            XStrGrid2->Cells(1, row).startsWith(typed, Qt::CaseInsensitive)) {
            XStrGrid2->SetRow(row);
            return;
        }
    }
}

void TForm2::N1Click() {
    const int current = XStrGrid3->Row();
    XStrGrid3->SetCells(0, current, QString());
    XStrGrid3->SetCells(1, current, QString());
    if (XStrGrid3->RowCount() > 2) {
        const int last = XStrGrid3->RowCount() - 1;
        for (int row = current; row < last; ++row) {
            XStrGrid3->SetCells(0, row, XStrGrid3->Cells(0, row + 1));
            XStrGrid3->SetCells(1, row, XStrGrid3->Cells(1, row + 1));
        }
        // The row given up keeps no text to come back when the list grows again.
        XStrGrid3->SetCells(0, last, QString());
        XStrGrid3->SetCells(1, last, QString());
        XStrGrid3->SetRowCount(last);
    }
}

void TForm2::N2Click() {
    ClearTargetGrid();
}

void TForm2::N3Click() {
    ClearTargetGrid();
    for (int row = 1; row < XStrGrid2->RowCount(); ++row) {
        XStrGrid3->SetCells(0, row, XStrGrid2->Cells(0, row));
        XStrGrid3->SetCells(1, row, XStrGrid2->Cells(1, row));
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() + 1);
    }
    XStrGrid3->SetRowCount(XStrGrid3->RowCount() - 1);
}

QString TForm2::currentNoticeNumber() const {
    return Trim(XStrGrid1->Cells(0, XStrGrid1->Row()));
}

QStringList TForm2::targetStoreCodes() const {
    QStringList codes;
    for (int row = 1; row < XStrGrid3->RowCount(); ++row)
        codes << Trim(XStrGrid3->Cells(0, row));
    return codes;
}

void TForm2::executeOrFail(const QString& failMessage) {
    try {
        OraQuery1->Execute();
    } catch (const EOraCancelled&) {
        throw;
    } catch (const std::exception&) {
        throw WriteFailed(failMessage);
    }
}

RowsBefore TForm2::deleteNotice(const QString& number, const QStringList* seenStores) {
    RowsBefore removed;
    setStatement(OraQuery1, NoticeSql::DeleteNotice);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    executeOrFail(QStringLiteral("서버입력오류2"));
    removed.notices = OraQuery1->RowsAffected();
    if (!seenStores) {
        setStatement(OraQuery1, NoticeSql::DeleteTargets);
        OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
        executeOrFail(QStringLiteral("서버입력오류2"));
        removed.stores = OraQuery1->RowsAffected();
        return removed;
    }
    if (seenStores->isEmpty())
        return removed;
    // The stores read, one array execution: as many rows as the notice has, and only those,
    // when nobody changed them, in the round trip the deletion of all of them would take.
    setStatement(OraQuery1, NoticeSql::DeleteTarget);
    OraQuery1->SetArrayLength(static_cast<int>(seenStores->size()));
    TOraParam& code = OraQuery1->ParamByName(QStringLiteral("매장코드"));
    TOraParam& notice = OraQuery1->ParamByName(QStringLiteral("공지번호"));
    for (int row = 0; row < seenStores->size(); ++row) {
        code.SetItemAsString(row, (*seenStores)[row]);
        notice.SetItemAsString(row, number);
    }
    executeOrFail(QStringLiteral("서버입력오류2"));
    removed.stores = OraQuery1->RowsAffected();
    return removed;
}

StoredNotice TForm2::noticeToWrite(const QStringList& storeCodes) const {
    StoredNotice notice;
    notice.rows = 1;
    notice.fields = {Trim(Edit1->Text()), memo1->Text(), storedDate(DateTimePicker1),
                     storedDate(DateTimePicker2)};
    notice.stores = storeCodes;
    notice.stores.sort();
    return notice;
}

TForm2::LockedNotice TForm2::lockNotice(const QString& number) {
    LockedNotice now;
    // Twice at most: on PostgreSQL a lock that waited for a colleague's rewrite finds the
    // row it waited for deleted (a rewrite writes the notice anew) and returns nothing; the
    // statement run again sees and locks the new row.
    for (int attempt = 0; attempt < 2 && now.notice.rows == 0; ++attempt) {
        setStatement(OraQuery1, NoticeSql::LockNotice);
        OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
        try {
            OraQuery1->Open();
            if (!OraQuery1->Eof()) {
                now.notice.rows = 1;
                for (const char* field : {"제목", "내용", "시작일", "종료일"}) {
                    now.notice.fields
                        << OraQuery1->FieldByName(QString::fromUtf8(field)).AsString();
                }
                now.stores = OraQuery1->FieldByName(QStringLiteral("매장수")).AsString().toInt();
            }
        } catch (const EOraCancelled&) {
            throw;
        } catch (const EOraError& e) {
            // Another writer held the row past the wait: the same number on every engine.
            const bool busy = e.ErrorCode() == oraFaultInfo(OraFault::LockWaitTimeout).number;
            throw WriteFailed(busy ? busyText(number) : QStringLiteral("서버입력오류2"));
        }
        OraQuery1->Close();
    }
    return now;
}

bool TForm2::matchesSeen(const QString& number, const LockedNotice& now) const {
    if (now.notice.rows != seen_.rows)
        return false;
    if (now.notice.rows == 0)
        return true;  // gone when it was read, and still: written anew as before
    // A detail that stopped at its date read no stores: a deletion is judged by the row.
    const bool storesRead = shownNumber_ == number;
    return now.notice.fields == seen_.fields && (!storesRead || now.stores == seen_.stores.size());
}

RowsBefore TForm2::deleteSeenNotice(const QString& number) {
    const LockedNotice now = lockNotice(number);
    if (!matchesSeen(number, now))
        throw NoticeMoved{};
    const bool storesRead = shownNumber_ == number;
    const RowsBefore before = deleteNotice(number, storesRead ? &seen_.stores : nullptr);
    if (storesRead && before.stores != now.stores)
        throw NoticeMoved{};  // as many stores, but not the same ones
    return before;
}

StoredNotice TForm2::seenNotice(const QString& number, const StoredNotice& now) const {
    StoredNotice seen = seen_;
    if (shownNumber_ != number)
        seen.stores = now.stores;
    return seen;
}

void TForm2::insertNotice(const QString& number, const StoredNotice& notice) {
    setStatement(OraQuery1, NoticeSql::InsertNotice);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->ParamByName(QStringLiteral("제목")).AsString = notice.fields[0];
    OraQuery1->ParamByName(QStringLiteral("내용")).AsString = notice.fields[1];
    OraQuery1->ParamByName(QStringLiteral("시작일")).AsString = notice.fields[2];
    OraQuery1->ParamByName(QStringLiteral("종료일")).AsString = notice.fields[3];
    executeOrFail(QStringLiteral("서버입력오류"));
}

// One row per listed store, in list order, as one array execution: over a slow link the
// whole list costs one round trip instead of one per store.
void TForm2::insertTargets(const QString& number, const QStringList& storeCodes) {
    setStatement(OraQuery1, NoticeSql::InsertTarget);
    OraQuery1->SetArrayLength(static_cast<int>(storeCodes.size()));
    TOraParam& code = OraQuery1->ParamByName(QStringLiteral("매장코드"));
    TOraParam& notice = OraQuery1->ParamByName(QStringLiteral("공지번호"));
    for (int row = 0; row < storeCodes.size(); ++row) {
        code.SetItemAsString(row, storeCodes[row]);
        notice.SetItemAsString(row, number);
    }
    executeOrFail(QStringLiteral("서버입력오류3"));
}

void TForm2::SpeedButton1Click() {
    writeNotice(RadioGroup1->ItemIndex());
}

void TForm2::writeNotice(int mode) {
    if (Trim(Edit1->Text()).isEmpty()) {
        ShowMessage(QStringLiteral("제목을 입력하세요"));
        Edit1->SetFocus();
        return;
    }
    if (Trim(memo1->Text()).isEmpty()) {
        ShowMessage(QStringLiteral("공지사항을 입력하세요"));
        memo1->SetFocus();
        return;
    }
    // Without a chosen mode, or with no registered notice to rewrite, there is no number to
    // store under: say so instead of failing inside the database.
    if (mode != NewMode && mode != RegisteredMode) {
        ShowMessage(QStringLiteral("신규등록 또는 기등록을 선택하세요"));
        return;
    }
    if (mode == RegisteredMode && currentNoticeNumber().isEmpty()) {
        ShowMessage(QStringLiteral("수정할 공지사항이 없습니다"));
        return;
    }
    // The fields must be those of the notice that is rewritten, and all of them: a detail
    // that stopped after the title leaves the previous notice's dates and stores.
    if (mode == RegisteredMode && shownNumber_ != currentNoticeNumber()) {
        ShowMessage(
            readNumber_ == currentNoticeNumber()
                ? QStringLiteral("공지사항을 모두 읽지 못해 수정할 수 없습니다. 삭제만 가능합니다.")
                : QStringLiteral("공지사항을 다시 선택하세요"));
        return;
    }
    const QStringList storeCodes = targetStoreCodes();
    if (std::all_of(storeCodes.begin(), storeCodes.end(),
                    [](const QString& code) { return code.isEmpty(); })) {
        ShowMessage(QStringLiteral("해당매장을 선택하세요"));
        return;
    }

    const StoredNotice notice = noticeToWrite(storeCodes);
    QString number;
    RowsBefore before;
    const WaitText waiting(QStringLiteral("서버에 저장하는 중..."));
    try {
        OraTransaction transaction(*OraSession1);
        if (mode == NewMode) {
            // Two windows reading the largest number at once would draw the same one: the
            // lock makes the others wait until this registration is committed.
            setStatement(OraQuery1, NoticeSql::LockNumbers);
            OraQuery1->Execute();
            setStatement(OraQuery1, NoticeSql::NextNumber);
            OraQuery1->Open();
            const int last =
                StrToInt(OraQuery1->FieldByName(QStringLiteral("공지번호")).AsString());
            number = QStringLiteral("%1").arg(last + 1, 8, 10, QLatin1Char('0'));
        } else {
            number = currentNoticeNumber();
            before = deleteSeenNotice(number);
        }
        insertNotice(number, notice);
        insertTargets(number, storeCodes);
        transaction.Commit();
    } catch (const WriteFailed& failed) {
        ShowMessage(failed.Message());
        return;
    } catch (const NoticeMoved&) {
        answerRewriteConflict(number);
        return;
    } catch (const EOraCancelled&) {
        ShowMessage(cancelledMessage());
        return;
    } catch (const EOraCommitUnknown&) {
        // Nobody knows what the server did with the commit: what it holds once the lost
        // transaction is over tells. A user told "failed" would write the notice again.
        if (!commitLanded(mode == NewMode ? LostWrite::NewNotice : LostWrite::Rewrite, number,
                          notice, before))
            return;
    }
    // The next rewrite sets what it finds against this, not against the notice as first read.
    if (mode == RegisteredMode)
        seen_ = notice;
    ShowMessage(QStringLiteral("정상적으로 등록되었습니다."));
}

bool TForm2::commitLanded(LostWrite write, const QString& number, const StoredNotice& intended,
                          const RowsBefore& before) {
    switch (settleLostWrite(*OraSession1, OraQuery1, write, number, intended, before)) {
        case WriteOutcome::Done:
            return true;
        case WriteOutcome::NotDone:
            throw;  // nothing written: the commit's error, as any failed commit reports it
        case WriteOutcome::Unknown:
            break;
    }
    ShowMessage(write == LostWrite::Delete ? unsettledDeleteText(number)
                                           : unsettledWriteText(number));
    return false;
}

void TForm2::SpeedButton2Click() {
    if (RadioGroup1->ItemIndex() != RegisteredMode) {
        ShowMessage(QStringLiteral("기등록만 삭제 가능합니다."));
        return;
    }
    // Deleting needs the number alone, so the highlighted notice's own title on screen is
    // enough, even when the rest of its detail could not be shown.
    const QString number = currentNoticeNumber();
    if (!number.isEmpty() && readNumber_ != number) {
        ShowMessage(QStringLiteral("공지사항을 다시 선택하세요"));
        return;
    }
    RowsBefore before;
    const WaitText waiting(QStringLiteral("서버에서 삭제하는 중..."));
    try {
        OraTransaction transaction(*OraSession1);
        // An empty list names no notice: nothing to lock, nothing is deleted.
        before = number.isEmpty() ? deleteNotice(number, nullptr) : deleteSeenNotice(number);
        transaction.Commit();
    } catch (const WriteFailed& failed) {
        ShowMessage(failed.Message());
        return;
    } catch (const NoticeMoved&) {
        answerDeleteConflict(number);
        return;
    } catch (const EOraCancelled&) {
        ShowMessage(cancelledMessage());
        return;
    } catch (const EOraCommitUnknown&) {
        if (!commitLanded(LostWrite::Delete, number, StoredNotice{}, before))
            return;
    }
    seen_ = StoredNotice{};
    ShowMessage(QStringLiteral("삭제되었습니다."));
}

#include "notices/Unit2.h"

#include "controls/Ustrgrid.h"
#include "db/ConnectionSettings.h"
#include "platform/core/SysUtils.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

using namespace SysUtils;

namespace {

const QString kStoresSql = QStringLiteral(
    "SELECT 거래처코드,거래처명 FROM 공통거래처마스터 WHERE 거래처구분 = 'M' ORDER BY 1,2");
const QString kServerDateSql =
    QStringLiteral("select to_Char(sysdate,'yyyy-mm-dd') 일자 from dual");
const QString kNoticeListSql =
    QStringLiteral("SELECT 공지번호,제목,시작일,종료일 FROM 공지사항 order by 공지번호 Desc");
const QString kNoticeSql = QStringLiteral("SELECT * FROM 공지사항 WHERE 공지번호 = :공지번호");
const QString kTargetsSql = QStringLiteral(
    "SELECT A.매장코드 매장코드, B.거래처약명 거래처약명 FROM 공지사항확인 A, 공통거래처마스터 B "
    "WHERE B.거래처코드 = A.매장코드 AND A.공지번호 = :공지번호 AND B.거래처구분 = 'M' ORDER BY "
    "1,2");
const QString kNextNumberSql = QStringLiteral(
    "SELECT NVL(MAX(공지번호), '00000000') 공지번호    FROM 공지사항                               "
    "   ");
const QString kDeleteNoticeSql = QStringLiteral("DELETE FROM 공지사항 WHERE 공지번호 = :공지번호");
const QString kDeleteTargetsSql =
    QStringLiteral("DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호");
const QString kInsertNoticeSql = QStringLiteral(
    "INSERT INTO 공지사항(    공지번호,    제목    ,    내용    ,    시작일  ,    종료일   "
    ")VALUES(    "
    ":공지번호,    :제목    ,    :내용    ,    :시작일  ,    :종료일   )");
const QString kInsertTargetSql =
    QStringLiteral("INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)");

enum Mode { NoMode = -1, NewMode = 0, RegisteredMode = 1 };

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
    db::applyConnectionSettings(*OraSession1, db::loadConnectionSettings(QStringLiteral("main")));
    DoCreate();
}

TForm2::~TForm2() = default;

void TForm2::clearGrid(TStringGrid* grid) {
    grid->SetRowCount(300);
    for (int col = 0; col < grid->ColCount(); ++col) {
        for (int row = 1; row < 300; ++row)
            grid->SetCells(col, row, QString());
    }
    grid->SetRowCount(2);
}

void TForm2::ClearNoticeGrid() {
    clearGrid(XStrGrid1);
}
void TForm2::ClearStoreGrid() {
    clearGrid(XStrGrid2);
}
void TForm2::ClearTargetGrid() {
    clearGrid(XStrGrid3);
}

void TForm2::FormShow() {
    ClearStoreGrid();
    setStatement(OraQuery1, kStoresSql);
    OraQuery1->Open();
    loadRows(OraQuery1, XStrGrid2, {QStringLiteral("거래처코드"), QStringLiteral("거래처명")});

    setStatement(OraQuery1, kServerDateSql);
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
    switch (RadioGroup1->ItemIndex()) {
        case NewMode:
            XStrGrid1->setVisible(false);
            break;
        case RegisteredMode:
            XStrGrid1->setVisible(true);
            LoadNoticeList();
            break;
        default:
            break;
    }
}

void TForm2::LoadNoticeList() {
    ClearNoticeGrid();
    setStatement(OraQuery1, kNoticeListSql);
    OraQuery1->Open();
    loadRows(OraQuery1, XStrGrid1,
             {QStringLiteral("공지번호"), QStringLiteral("제목"), QStringLiteral("시작일"),
              QStringLiteral("종료일")});
    if (OraQuery1->RecordCount() > 0)
        XStrGrid1Click();
}

void TForm2::XStrGrid1Click() {
    const QString number = XStrGrid1->Cells(0, XStrGrid1->Row());
    if (number.isEmpty())
        return;

    setStatement(OraQuery1, kNoticeSql);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->Open();
    if (OraQuery1->Eof()) {
        // Deleted since the list was loaded: say so and show nothing of another notice, so a
        // later "등록" cannot write stale fields under this number by mistake.
        Edit1->SetText(QString());
        memo1->SetText(QString());
        ClearTargetGrid();
        ShowMessage(QStringLiteral("삭제된 공지사항입니다."));
        return;
    }
    Edit1->SetText(OraQuery1->FieldByName(QStringLiteral("제목")).AsString());
    memo1->SetText(OraQuery1->FieldByName(QStringLiteral("내용")).AsString());
    DateTimePicker1->SetDate(
        dateFromStored(OraQuery1->FieldByName(QStringLiteral("시작일")).AsString()));
    DateTimePicker2->SetDate(
        dateFromStored(OraQuery1->FieldByName(QStringLiteral("종료일")).AsString()));

    ClearTargetGrid();
    setStatement(OraQuery1, kTargetsSql);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->Open();
    loadRows(OraQuery1, XStrGrid3, {QStringLiteral("매장코드"), QStringLiteral("거래처약명")});
}

void TForm2::XStrGrid2DblClick() {
    const int source = XStrGrid2->Row();
    const QString code = XStrGrid2->Cells(0, source);
    const QString name = XStrGrid2->Cells(1, source);

    bool added = false;
    if (!(XStrGrid3->RowCount() == 2 && XStrGrid3->Cells(0, 1).isEmpty())) {
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() + 1);
        added = true;
    }
    const int target = XStrGrid3->RowCount() - 1;
    // The prepared row takes part in the search, so an empty code always counts as listed.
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

void TForm2::N1Click() {
    const int current = XStrGrid3->Row();
    XStrGrid3->SetCells(0, current, QString());
    XStrGrid3->SetCells(1, current, QString());
    if (XStrGrid3->RowCount() > 2) {
        for (int row = current; row < XStrGrid3->RowCount() - 1; ++row) {
            XStrGrid3->SetCells(0, row, XStrGrid3->Cells(0, row + 1));
            XStrGrid3->SetCells(1, row, XStrGrid3->Cells(1, row + 1));
        }
        XStrGrid3->SetRowCount(XStrGrid3->RowCount() - 1);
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

void TForm2::rollBackQuietly() {
    // The failure is already being reported; a connection too broken to roll back has
    // nothing committed either.
    try {
        OraSession1->Rollback();
    } catch (const std::exception&) {
    }
}

bool TForm2::executeOrRollBack(const QString& failMessage) {
    try {
        OraQuery1->Execute();
        return true;
    } catch (const std::exception&) {
        rollBackQuietly();
        ShowMessage(failMessage);
        return false;
    }
}

bool TForm2::deleteNotice(const QString& number) {
    setStatement(OraQuery1, kDeleteNoticeSql);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    if (!executeOrRollBack(QStringLiteral("서버입력오류2")))
        return false;
    setStatement(OraQuery1, kDeleteTargetsSql);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    return executeOrRollBack(QStringLiteral("서버입력오류2"));
}

void TForm2::SpeedButton1Click() {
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
    const int mode = RadioGroup1->ItemIndex();
    // Without a chosen mode, or with no registered notice to rewrite, there is no number to
    // store under: say so instead of failing inside the database.
    if (mode != NewMode && mode != RegisteredMode) {
        ShowMessage(QStringLiteral("신규등록 또는 기등록을 선택하세요"));
        return;
    }
    if (mode == RegisteredMode && Trim(XStrGrid1->Cells(0, XStrGrid1->Row())).isEmpty()) {
        ShowMessage(QStringLiteral("수정할 공지사항이 없습니다"));
        return;
    }

    OraSession1->StartTransaction();
    QString number;
    if (mode == NewMode) {
        try {
            setStatement(OraQuery1, kNextNumberSql);
            OraQuery1->Open();
            const int last =
                StrToInt(OraQuery1->FieldByName(QStringLiteral("공지번호")).AsString());
            number = QStringLiteral("%1").arg(last + 1, 8, 10, QLatin1Char('0'));
        } catch (...) {
            // Not left open: the error goes on to the general error report.
            rollBackQuietly();
            throw;
        }
    } else {
        number = Trim(XStrGrid1->Cells(0, XStrGrid1->Row()));
        if (!deleteNotice(number))
            return;
    }

    setStatement(OraQuery1, kInsertNoticeSql);
    OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
    OraQuery1->ParamByName(QStringLiteral("제목")).AsString = Trim(Edit1->Text());
    OraQuery1->ParamByName(QStringLiteral("내용")).AsString = memo1->Text();
    OraQuery1->ParamByName(QStringLiteral("시작일")).AsString = storedDate(DateTimePicker1);
    OraQuery1->ParamByName(QStringLiteral("종료일")).AsString = storedDate(DateTimePicker2);
    if (!executeOrRollBack(QStringLiteral("서버입력오류")))
        return;

    for (int row = 1; row < XStrGrid3->RowCount(); ++row) {
        setStatement(OraQuery1, kInsertTargetSql);
        OraQuery1->ParamByName(QStringLiteral("매장코드")).AsString =
            Trim(XStrGrid3->Cells(0, row));
        OraQuery1->ParamByName(QStringLiteral("공지번호")).AsString = number;
        if (!executeOrRollBack(QStringLiteral("서버입력오류3")))
            return;
    }

    OraSession1->Commit();
    ShowMessage(QStringLiteral("정상적으로 등록되었습니다."));
}

void TForm2::SpeedButton2Click() {
    if (RadioGroup1->ItemIndex() != RegisteredMode) {
        ShowMessage(QStringLiteral("기등록만 삭제 가능합니다."));
        return;
    }
    OraSession1->StartTransaction();
    const QString number = Trim(XStrGrid1->Cells(0, XStrGrid1->Row()));
    if (!deleteNotice(number))
        return;
    OraSession1->Commit();
    ShowMessage(QStringLiteral("삭제되었습니다."));
}

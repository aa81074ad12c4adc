#include <QDir>
#include <QTest>

#include "NoticeFixture.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

namespace {

using MainWindow = NoticeFixture;

TEST_F(MainWindow, OpensWithItsDesignedLayoutAndNothingChosen) {
    addStore("S002", "강남점", "강남");
    TForm2* f = open();
    EXPECT_EQ(f->Caption(), "공지사항[Ver 0.9.9]");
    EXPECT_EQ(f->size(), QSize(938, 591));
    EXPECT_EQ(f->SpeedButton1->text(), "등록");
    EXPECT_EQ(f->SpeedButton2->text(), "삭제");
    EXPECT_EQ(f->SpeedButton3->text(), "종료");
    EXPECT_EQ(f->RadioGroup1->ItemIndex(), -1);
    EXPECT_EQ(f->RadioGroup1->itemButton(0)->text(), "신규등록");
    EXPECT_EQ(f->RadioGroup1->itemButton(1)->text(), "기등록");
    EXPECT_TRUE(f->XStrGrid1->isVisible());
    EXPECT_EQ(f->XStrGrid1->RowCount(), 2);
    EXPECT_EQ(f->XStrGrid1->ColCount(), 3);
    EXPECT_EQ(gridRows(f->XStrGrid1, 1), QStringList{""});
    // Five captions on three columns: only the first three show.
    EXPECT_EQ(f->XStrGrid1->Cells(0, 0), "공지번호");
    EXPECT_EQ(f->XStrGrid1->Cells(2, 0), "입력일");
    EXPECT_EQ(f->XStrGrid2->Cells(0, 0), "매장코드");
    EXPECT_EQ(f->XStrGrid3->Cells(1, 0), "매장명");
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->memo1->Text(), "memo1");
    EXPECT_FALSE(f->DateTimePicker2->isVisible());
    EXPECT_FALSE(f->Label5->isVisible());
    EXPECT_EQ(f->DateTimePicker2->Date(), QDate(2005, 1, 17));
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"|"});
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();
}

TEST_F(MainWindow, FormShowListsStoresOfKindMOrderedByCodeThenName) {
    addStore("S003", "서초점", "서초");
    addStore("S001", "종로점", "종로");
    addStore("P001", "납품업체", "납품", "V");
    addStore("S002", "강남점", "강남");
    TForm2* f = open();
    EXPECT_EQ(gridRows(f->XStrGrid2, 2),
              (QStringList{"S001|종로점", "S002|강남점", "S003|서초점"}));
    // The server date lands in the start-date picker at midnight (yesterday's, when the
    // window opened just before midnight).
    const QDate shown = f->DateTimePicker1->Date();
    EXPECT_TRUE(shown == QDate::currentDate() || shown == QDate::currentDate().addDays(-1));
    EXPECT_EQ(f->DateTimePicker1->DateTime().time(), QTime(0, 0));
}

TEST_F(MainWindow, NoStoresLeavesTheEmptyState) {
    addStore("P001", "납품업체", "납품", "V");
    TForm2* f = open();
    EXPECT_EQ(f->XStrGrid2->RowCount(), 2);
    EXPECT_EQ(gridRows(f->XStrGrid2, 2), QStringList{"|"});
}

TEST_F(MainWindow, DatabaseErrorIsReportedAndTheWindowStillOpens) {
    exec("DROP TABLE 공통거래처마스터");
    TForm2* f = open();
    EXPECT_TRUE(f->isVisible());
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_TRUE(answerer().boxes()[0].text.contains("공통거래처마스터"))
        << answerer().boxes()[0].text.toStdString();
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    // The date statement never ran: the picker keeps its design value.
    EXPECT_EQ(f->DateTimePicker1->Date(), QDate(2005, 1, 17));
}

TEST_F(MainWindow, ClearingAfterMoreThan299RowsKeepsRowsBeyondTheCount) {
    TForm2* f = open();
    TStringGrid* g = f->XStrGrid3;
    g->SetRowCount(320);
    for (int row = 1; row < 320; ++row)
        g->SetCells(0, row, QString::number(row));
    f->ClearTargetGrid();
    EXPECT_EQ(g->RowCount(), 2);
    EXPECT_EQ(g->Cells(0, 1), "");
    EXPECT_EQ(g->Cells(0, 299), "");
    EXPECT_EQ(g->Cells(0, 300), "300");
    g->SetRowCount(320);
    EXPECT_EQ(g->Cells(0, 319), "319");
    EXPECT_EQ(g->Cells(0, 150), "");
}

TEST_F(MainWindow, CloseButtonClosesTheWindow) {
    TForm2* f = open();
    QTest::mouseClick(f->SpeedButton3, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
}

TEST_F(MainWindow, ScreenshotForReview) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addNotice("00000001", "연말 재고조사 안내", "12월 31일 재고조사를 실시합니다.", "20261201",
              "20261231", {"S001"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    const QString path = QDir(artifactDir()).filePath("main-window.png");
    ASSERT_TRUE(f->grab().save(path));
    EXPECT_GT(QFileInfo(path).size(), 0);
}

}  // namespace

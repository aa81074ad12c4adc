#include <QDir>
#include <QMouseEvent>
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

TEST_F(MainWindow, CloseButtonClosesTheWindow) {
    TForm2* f = open();
    QTest::mouseClick(f->SpeedButton3, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
}

// Where the window draws what, in window pixels, as designed: the notice list under the
// button bar and the mode switch, the body on the left, the two store lists with their
// captions on the right. The picture is kept for review.
TEST_F(MainWindow, ScreenshotShowsEachPartAtItsDesignedPlace) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addNotice("00000001", "연말 재고조사 안내", "12월 31일 재고조사를 실시합니다.", "20261201",
              "20261231", {"S001"});
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    const QImage shot = f->grab().toImage();
    shot.save(QDir(artifactDir()).filePath("main-window.png"));
    ASSERT_EQ(shot.size(), QSize(938, 591));
    auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
    struct Probe {
        const char* what;
        QPoint at;
        QColor expected;
    };
    // Lists start at y 70 (notice list) and 255 (store lists: panel at 230, list at 25), the
    // store lists at x 494 and 721 with a first column 89 wide; every cell has a light top
    // edge and a dark line under it and to its right.
    for (const Probe& p : {
             Probe{"notice list top edge", {300, 70}, clHighlightText},
             Probe{"notice list caption row", {300, 88}, clBtnFace},
             Probe{"notice list line under the captions", {300, 90}, clBlack},
             Probe{"all-stores top edge", {574, 255}, clHighlightText},
             Probe{"all-stores line under the captions", {574, 275}, clBlack},
             Probe{"all-stores line right of the codes", {583, 265}, clBlack},
             Probe{"target list top edge", {801, 255}, clHighlightText},
             Probe{"target list line under the captions", {801, 275}, clBlack},
             Probe{"target list line right of the codes", {810, 265}, clBlack},
             Probe{"notice list, the notice shown", {300, 108}, clHighlight},
             Probe{"notice list below its rows", {300, 150}, clSilver},
             Probe{"all-stores caption shape", {504, 243}, clInfoBk},
             Probe{"all-stores caption row", {574, 273}, clBtnFace},
             Probe{"all-stores current row", {574, 293}, clHighlight},
             Probe{"all-stores second row", {574, 314}, clSilver},
             Probe{"target caption shape", {731, 243}, clInfoBk},
             Probe{"target list, the notice's store", {801, 293}, clHighlight},
             Probe{"target list below its rows", {801, 314}, clSilver},
             Probe{"between the two lists", {715, 400}, clBtnFace},
             Probe{"body", {480, 580}, clWhite},
         }) {
        EXPECT_EQ(at(p.at.x(), p.at.y()).name(), p.expected.name()) << p.what;
    }
    // The target list's caption is drawn in red on its shape; the all-stores one is not.
    auto redInk = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (at(x, y).red() > 180 && at(x, y).green() < 120 && at(x, y).blue() < 120)
                    ++n;
        return n;
    };
    EXPECT_GT(redInk(QRect(789, 237, 92, 13)), 10);
    EXPECT_EQ(redInk(QRect(557, 237, 95, 13)), 0);
}

// A click at a place the design puts a control lands on that control and does its work.
TEST_F(MainWindow, ClicksAtDesignedPlacesDoTheirWork) {
    addStore("S001", "종로점", "종로");
    addStore("S002", "강남점", "강남");
    addNotice("00000001", "첫 공지", "본문1", "20260101", "20260131", {"S001"});
    addNotice("00000002", "둘째 공지", "본문2", "20260201", "20260228", {"S002"});
    TForm2* f = open();
    // As the window system delivers it: to the control under the point, in its coordinates.
    auto target = [&](QPoint p) {
        QWidget* w = f->childAt(p);
        return std::make_pair(w, w ? w->mapFrom(f, p) : p);
    };
    auto click = [&](QPoint p) {
        auto [w, local] = target(p);
        ASSERT_NE(w, nullptr) << p.x() << "," << p.y();
        QTest::mouseClick(w, Qt::LeftButton, {}, local);
    };
    auto doubleClick = [&](QPoint p) {
        auto [w, local] = target(p);
        ASSERT_NE(w, nullptr) << p.x() << "," << p.y();
        QTest::mousePress(w, Qt::LeftButton, {}, local);
        QTest::mouseRelease(w, Qt::LeftButton, {}, local);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, local, w->mapToGlobal(local), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &dbl);
        QTest::mouseRelease(w, Qt::LeftButton, {}, local);
    };
    // The mode switch's items sit in its band under the button bar, left and right half.
    for (int i : {0, 1}) {
        const QRect item(f->RadioGroup1->itemButton(i)->mapTo(f, QPoint(0, 0)),
                         f->RadioGroup1->itemButton(i)->size());
        EXPECT_GE(item.top(), 35);
        EXPECT_LE(item.bottom(), 69);
        EXPECT_EQ(item.left() < 469, i == 0);
    }
    click(f->RadioGroup1->itemButton(1)->mapTo(f, QPoint(8, 8)));
    EXPECT_EQ(f->RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(f->Edit1->Text(), "둘째 공지");
    click({50, 70 + 42 + 10});  // the notice list's second row
    EXPECT_EQ(f->Edit1->Text(), "첫 공지");
    click({242, 215});  // the title
    EXPECT_EQ(f->focusWidget(), f->Edit1);
    doubleClick({534, 255 + 42 + 10});  // the all-stores list's second row
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S001|종로", "S002|강남점"}));
    click({730, 17});  // 등록
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(rows("SELECT 매장코드 FROM 공지사항확인 WHERE 공지번호='00000001' ORDER BY 1"),
              (QStringList{"S001", "S002"}));
    click({761, 255 + 21 + 10});  // the target list's first row
    EXPECT_EQ(f->XStrGrid3->Row(), 1);
    answerer().clear();
    click({810, 17});  // 삭제
    EXPECT_EQ(answerer().texts(), QStringList{"삭제되었습니다."});
    EXPECT_EQ(rows("SELECT 공지번호 FROM 공지사항"), QStringList{"00000002"});
    click({890, 17});  // 종료
    EXPECT_FALSE(f->isVisible());
}

}  // namespace

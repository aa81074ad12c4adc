// The main window on a high-density screen. ctest runs this program as designed (scale 1) and
// with QT_SCALE_FACTOR 1.5 and 2: the window keeps its designed layout and scales as one
// piece, nothing overlaps, no caption or cell text is cut, and the button pictures are drawn
// for the scale. Each run keeps its screenshot among the build folder's artifacts.
#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>

#include "NoticeFixture.h"
#include "db/DemoData.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/TextFitCheck.h"

namespace {

class HighDensity : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        db::loadDemoData(dbPath_);
        // Titles up to the longest that fits the title column as designed.
        addNotice("00000001", "설 연휴 매장 영업시간 변경 및 배송 일정 안내", "본문", "20260105",
                  "20260131", {"M0019", "M0022", "M0025"});
        addNotice("00000002", "재고조사", "본문", "20260201", "20260228", {"M0001"});
    }
    static qreal scale() { return qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble(); }
};

// Direct children of `parent` that show, each against the others: none overlaps another,
// but for a caption lying on its shape.
QStringList overlaps(QWidget* parent) {
    QStringList found;
    QList<QWidget*> shown;
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            shown << w;
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect a = shown[i]->geometry();
            const QRect b = shown[j]->geometry();
            if (!a.intersects(b))
                continue;
            const bool captionOnShape = (qobject_cast<QLabel*>(shown[i]) && b.contains(a)) ||
                                        (qobject_cast<QLabel*>(shown[j]) && a.contains(b));
            if (!captionOnShape)
                found << QStringLiteral("%1 and %2")
                             .arg(shown[i]->metaObject()->className(),
                                  shown[j]->metaObject()->className());
        }
    }
    return found;
}

TEST_F(HighDensity, WindowScalesAsOnePieceAndCutsNothing) {
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    ASSERT_EQ(f->devicePixelRatioF(), scale());

    // The designed layout, in the window's own pixels, whatever the screen's scale.
    EXPECT_EQ(f->size(), QSize(938, 591));
    struct Place {
        QWidget* control;
        QRect designed;  // in the window
    };
    for (const Place& p :
         {Place{f->RadioGroup1, {0, 35, 938, 35}}, Place{f->XStrGrid1, {0, 70, 938, 128}},
          Place{f->Edit1, {42, 206, 447, 19}}, Place{f->DateTimePicker1, {568, 206, 85, 21}},
          Place{f->XStrGrid2, {494, 255, 216, 335}}, Place{f->XStrGrid3, {721, 255, 216, 335}}})
        EXPECT_EQ(QRect(p.control->mapTo(f, QPoint(0, 0)), p.control->size()), p.designed)
            << p.control->metaObject()->className();
    for (QWidget* parent : {static_cast<QWidget*>(f), static_cast<QWidget*>(f->Bevel1),
                            static_cast<QWidget*>(f->Panel1), static_cast<QWidget*>(f->Panel2),
                            static_cast<QWidget*>(f->RadioGroup1)})
        EXPECT_EQ(overlaps(parent), QStringList{}) << parent->metaObject()->className();

    // The screenshot: every part at its designed place times the scale.
    const QImage shot = f->grab().toImage();
    const QString name = QStringLiteral("main-window@%1x.png").arg(scale());
    shot.save(QDir(artifactDir()).filePath(name));
    EXPECT_EQ(shot.size(), QSize(qRound(938 * scale()), qRound(591 * scale())));
    struct Probe {
        const char* what;
        QPoint at;  // designed, in the middle of a part
        QColor expected;
    };
    for (const Probe& p :
         {Probe{"notice list caption row", {300, 80}, clBtnFace},
          Probe{"notice list, the notice shown", {200, 101}, clHighlight},
          Probe{"notice list below its rows", {300, 150}, clSilver},
          Probe{"all-stores caption shape", {504, 243}, clInfoBk},
          Probe{"all-stores caption row", {570, 265}, clBtnFace},
          Probe{"all-stores current row", {500, 286}, clHighlight},
          Probe{"target caption shape", {731, 243}, clInfoBk},
          Probe{"between the two lists", {715, 400}, clBtnFace},
          Probe{"title field", {300, 215}, clInfoBk}, Probe{"body", {480, 580}, clWhite}}) {
        const QPoint device(qRound(p.at.x() * scale()), qRound(p.at.y() * scale()));
        EXPECT_EQ(QColor(shot.pixel(device)).name(), p.expected.name()) << p.what;
    }

    // No caption, date or title cut by its control, no cell text by its cell.
    EXPECT_EQ(cutCaptions(f), QStringList{});
    for (TStringGrid* grid :
         {static_cast<TStringGrid*>(f->XStrGrid1), static_cast<TStringGrid*>(f->XStrGrid2),
          static_cast<TStringGrid*>(f->XStrGrid3)})
        EXPECT_EQ(cutCellTexts(*grid, scale()), QStringList{})
            << grid->accessibleName().toStdString();

    // Button pictures drawn for this scale, not a small picture blown up.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(f->SpeedButton1),
                               static_cast<QAbstractButton*>(f->SpeedButton2),
                               static_cast<QAbstractButton*>(f->SpeedButton3)})
        EXPECT_EQ(b->icon().pixmap(b->iconSize(), scale()).size(), b->iconSize() * scale())
            << b->text().toStdString();
}

// The check sees a cut when there is one: a title longer than its column, a caption wider
// than its control.
TEST_F(HighDensity, TheCheckFindsWhatIsCut) {
    const QString longTitle =
        "설 연휴 매장 영업시간 변경 및 배송 일정 안내와 택배 접수 마감 시간 변경 그리고 반품 안내";
    addNotice("00000003", longTitle, "본문", "20260301", "20260331");
    TForm2* f = open();
    f->RadioGroup1->ClickItem(1);
    const QStringList cut = cutCellTexts(*f->XStrGrid1, scale());
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].startsWith(longTitle)) << cut[0].toStdString();
    f->Label4->setFixedWidth(f->Label4->width() - 4);
    EXPECT_EQ(cutCaptions(f), QStringList{"입력일"});
}

}  // namespace

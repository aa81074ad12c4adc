// The main window's components as designed: names, places, sizes, captions and settings.
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/Colors.h"
#include "platform/ui/StdCtrls.h"

namespace {

// The design's fonts are Windows fonts; Korean glyphs come from the installed Korean font.
QFont designFont(int pixelHeight, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("NanumGothic"),
                      QStringLiteral("NanumBarunGothic"), QStringLiteral("Noto Sans CJK KR")});
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// Small pictures for the three buttons, drawn here so no image file is needed, at the
// screen's scale.
void drawButtonPicture(QPainter& p, int kind) {
    switch (kind) {
        case 0:  // register: a sheet with a green plus
            p.setPen(QColor(0x60, 0x60, 0x60));
            p.setBrush(Qt::white);
            p.drawRect(2, 1, 9, 12);
            p.setPen(QPen(QColor(0x10, 0x90, 0x20), 2.5));
            p.drawLine(12, 7, 12, 15);
            p.drawLine(8, 11, 16, 11);
            break;
        case 1:  // delete: a red cross
            p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 2.5));
            p.drawLine(3, 3, 13, 13);
            p.drawLine(13, 3, 3, 13);
            break;
        default:  // close: a door with an arrow
            p.setPen(QColor(0x50, 0x50, 0x50));
            p.setBrush(QColor(0xb0, 0x80, 0x40));
            p.drawRect(2, 1, 8, 14);
            p.setPen(QPen(QColor(0x20, 0x40, 0xc0), 2));
            p.drawLine(8, 8, 15, 8);
            p.drawLine(12, 5, 15, 8);
            p.drawLine(12, 11, 15, 8);
            break;
    }
}

// Settings the three lists share. Only the all-stores list takes a range of rows (Shift+click,
// Shift+arrows); in the other two the one current row is what the window acts on.
void setUpGrid(TXStrGrid* grid, int colCount, const QList<int>& widths, const TStrings& captions,
               bool rangeSelect = false) {
    grid->SetColor(clSilver);
    grid->setFrameShape(QFrame::NoFrame);  // flat
    grid->SetDefaultRowHeight(20);
    grid->SetFixedCols(0);
    grid->SetColCount(colCount);
    grid->SetRowCount(2);
    grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine |
                     (rangeSelect ? goRangeSelect : 0) | goRowSelect);
    grid->SetGrid3D(true);
    grid->SetFixedColsAlignment(taCenter);
    grid->SetFixedRowsAlignment(taLeftJustify);
    grid->AlignLeftCols().Assign(TStrings{"1"});
    grid->AlignCenterCols().Assign(TStrings{"0"});
    grid->AlignRightCols().Assign(TStrings{"2", "3", "4", "5", "6", "7"});
    for (int i = 0; i < widths.size(); ++i)
        grid->SetColWidths(i, widths[i]);
    grid->HCol().Assign(captions);
    grid->Loaded();
}

}  // namespace

void TForm2::createComponents() {
    SetCaption(QStringLiteral("공지사항[Ver 0.9.9]"));
    setFont(designFont(11));
    setPalette(QPalette(clBtnFace));
    setAutoFillBackground(true);
    // Designed outer size 946 x 618 at 22,125; the client area is 938 x 591.
    resize(938, 591);
    move(22, 125);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Bevel1 = new TBevel(this);
    Bevel1->setFixedHeight(35);
    auto* buttons = new QHBoxLayout(Bevel1);
    buttons->setContentsMargins(0, 4, 9, 4);
    buttons->setSpacing(3);
    buttons->addStretch();
    SpeedButton1 = new TSpeedButton(Bevel1, QStringLiteral("등록"));
    SpeedButton2 = new TSpeedButton(Bevel1, QStringLiteral("삭제"));
    SpeedButton3 = new TSpeedButton(Bevel1, QStringLiteral("종료"));
    int kind = 0;
    for (TSpeedButton* b : {SpeedButton1, SpeedButton2, SpeedButton3}) {
        b->setFixedSize(77, 27);
        b->setIcon(DrawnIcon(16, [kind](QPainter& p) { drawButtonPicture(p, kind); }));
        ++kind;
        buttons->addWidget(b);
    }
    column->addWidget(Bevel1);

    RadioGroup1 = new TRadioGroup(this, TStrings{"신규등록", "기등록"}, 2);
    RadioGroup1->setFixedHeight(35);
    column->addWidget(RadioGroup1);

    XStrGrid1 = new TXStrGrid(this);
    XStrGrid1->setFixedHeight(128);
    setUpGrid(XStrGrid1, 3, {104, 317, 111},
              TStrings{"공지번호", "제목", "입력일", "종료일", "공지자"});
    column->addWidget(XStrGrid1);

    Splitter1 = new TSplitter(this, XStrGrid1);
    Splitter1->setFixedHeight(3);
    column->addWidget(Splitter1);

    Panel1 = new TPanel(this);
    Panel1->setFixedHeight(29);
    Label2 = new TLabel(Panel1, QStringLiteral("제목"));
    Label2->move(8, 8);
    Edit1 = new TEdit(Panel1);
    Edit1->setGeometry(42, 5, 447, 19);
    Edit1->setFrame(false);
    Edit1->setStyleSheet(QStringLiteral("background: %1").arg(clInfoBk.name()));
    Label4 = new TLabel(Panel1, QStringLiteral("입력일"));
    Label4->move(527, 8);
    DateTimePicker1 = new TDateTimePicker(Panel1, QDateTime(QDate(2005, 1, 17), QTime(13, 28, 42)));
    DateTimePicker1->setGeometry(568, 5, 85, 21);
    Label5 = new TLabel(Panel1, QStringLiteral("종료일"));
    Label5->move(679, 8);
    Label5->setVisible(false);
    DateTimePicker2 = new TDateTimePicker(Panel1, QDateTime(QDate(2005, 1, 17), QTime(13, 28, 46)));
    DateTimePicker2->setGeometry(720, 5, 85, 21);
    DateTimePicker2->setVisible(false);
    column->addWidget(Panel1);

    Panel2 = new TPanel(this);
    auto* panel2Row = new QHBoxLayout(Panel2);
    panel2Row->setContentsMargins(0, 0, 0, 0);
    memo1 = new TMemo(Panel2);
    memo1->setFixedWidth(493);
    memo1->setFrameShape(QFrame::NoFrame);
    memo1->setFont(designFont(19));
    memo1->SetText(QStringLiteral("memo1"));
    panel2Row->addWidget(memo1);
    panel2Row->addStretch();

    Shape2 = new TShape(Panel2, clInfoBk);
    Shape2->setGeometry(494, 1, 216, 24);
    Label1 = new TLabel(Panel2, QStringLiteral("전  체  매  장"));
    Label1->setFont(designFont(11, true));
    Label1->setGeometry(557, 7, 95, 13);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    XStrGrid2 = new TXStrGrid(Panel2);
    XStrGrid2->setGeometry(494, 25, 216, 335);
    setUpGrid(XStrGrid2, 2, {89, 98}, TStrings{"매장코드", "매장명"}, true);

    Shape1 = new TShape(Panel2, clInfoBk);
    Shape1->setGeometry(721, 1, 216, 24);
    Label3 = new TLabel(Panel2, QStringLiteral("해  당  매  장"));
    Label3->setFont(designFont(11, true));
    Label3->setStyleSheet(QStringLiteral("color: %1").arg(clRed.name()));
    Label3->setGeometry(789, 7, 92, 13);
    Label3->setAttribute(Qt::WA_TranslucentBackground);
    XStrGrid3 = new TXStrGrid(Panel2);
    XStrGrid3->setGeometry(721, 25, 216, 335);
    setUpGrid(XStrGrid3, 2, {89, 98}, TStrings{"매장코드", "매장명"});
    column->addWidget(Panel2, 1);

    PopupMenu1 = new TPopupMenu(this);
    N1 = new TMenuItem(PopupMenu1, QStringLiteral("삭제"));
    N2 = new TMenuItem(PopupMenu1, QStringLiteral("모두삭제"));
    PopupMenu1->addAction(N1);
    PopupMenu1->addAction(N2);
    XStrGrid3->SetPopupMenu(PopupMenu1);
    PopupMenu2 = new TPopupMenu(this);
    N3 = new TMenuItem(PopupMenu2, QStringLiteral("전체이동"));
    PopupMenu2->addAction(N3);
    XStrGrid2->SetPopupMenu(PopupMenu2);

    OraSession1 = new TOraSession(this);
    OraSession1->AutoCommit = true;
    OraQuery1 = new TOraQuery(this);
    OraQuery1->Session = OraSession1;
    OraQuery1->AutoCommit = false;

    SpeedButton1->OnClick = [this] { SpeedButton1Click(); };
    SpeedButton2->OnClick = [this] { SpeedButton2Click(); };
    SpeedButton3->OnClick = [this] { SpeedButton3Click(); };
    RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
    XStrGrid1->OnClick = [this](TStringGrid*) { XStrGrid1Click(); };
    // A key that moves the notice list's row shows that notice, as a click does.
    XStrGrid1->OnKeyMove = [this](TStringGrid*) { XStrGrid1Click(); };
    XStrGrid2->OnDblClick = [this](TStringGrid*) { XStrGrid2DblClick(); };
    XStrGrid2->OnKeyDown = [this](TStringGrid*, int& key, Qt::KeyboardModifiers shift) {
        XStrGrid2KeyDown(key, shift);
    };
    XStrGrid2->OnKeyPress = [this](TStringGrid*, const QString& text) { XStrGrid2KeyPress(text); };
    N1->OnClick = [this] { N1Click(); };
    N2->OnClick = [this] { N2Click(); };
    N3->OnClick = [this] { N3Click(); };

    // What a screen reader calls each control: the label beside it, or a name of its own.
    // Nothing on screen changes.
    Label2->SetFocusControl(Edit1);
    Label4->SetFocusControl(DateTimePicker1);
    Label5->SetFocusControl(DateTimePicker2);
    memo1->setAccessibleName(QStringLiteral("내용"));
    XStrGrid1->setAccessibleName(QStringLiteral("공지사항 목록"));
    XStrGrid2->setAccessibleName(QStringLiteral("전체 매장"));
    XStrGrid3->setAccessibleName(QStringLiteral("해당 매장"));

    // Keys for the modes and the buttons that leave every caption as it is (a mnemonic
    // would underline a letter). Deleting asks nothing, so it sits away from Ctrl+S.
    RadioGroup1->itemButton(0)->setShortcut(QKeySequence(Qt::Key_F2));
    RadioGroup1->itemButton(1)->setShortcut(QKeySequence(Qt::Key_F3));
    SpeedButton1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    SpeedButton2->setShortcut(QKeySequence(Qt::Key_F8));
    SpeedButton3->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Within the target list; the pop-up menu shows it beside the item.
    N1->setShortcut(QKeySequence(Qt::Key_Delete));

    // Tab goes round with the work: the mode, the notice list, title, date and body, the
    // stores to choose from and those chosen, then the buttons; the window opens with the
    // focus on the mode, the first thing to choose.
    const QList<QWidget*> tabOrder{RadioGroup1->itemButton(0),
                                   RadioGroup1->itemButton(1),
                                   XStrGrid1,
                                   Edit1,
                                   DateTimePicker1,
                                   DateTimePicker2,
                                   memo1,
                                   XStrGrid2,
                                   XStrGrid3,
                                   SpeedButton1,
                                   SpeedButton2,
                                   SpeedButton3};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    tabOrder.first()->setFocus();
}

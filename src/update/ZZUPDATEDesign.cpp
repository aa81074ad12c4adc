// The update window's components as designed: names, places, sizes, captions and settings.
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "platform/ui/Application.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StdCtrls.h"
#include "platform/webupdate/CABFile.h"
#include "platform/webupdate/WebUpdate.h"
#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

// kStageFill is used for both the rounded stage box (Shape1) and the background of each stage
// label, so the labels blend into the box. kStageOutline is used only for the box's edge.
const QColor kStageFill{233, 255, 232};   // 15269865
const QColor kStageOutline{32, 142, 43};  // 2854432
const QColor kLowerPanel{230, 240, 251};  // 16511206

// "굴림" is a Windows font; elsewhere the installed Korean fonts draw the same text.
QFont gulimFont(bool bold = false) {
    // The families are tried in order. A pixel size rather than a point size keeps the text in
    // proportion to the layout's fixed pixel geometry.
    QFont font;
    font.setFamilies({QStringLiteral("굴림"), QStringLiteral("Gulim"),
                      QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic"),
                      QStringLiteral("Noto Sans CJK KR")});
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// A palette's Window colour alone paints nothing on a plain QWidget. autoFillBackground makes the
// widget fill its whole rectangle with that colour.
void fill(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// A drawn shape: a rounded rectangle or a plain one, in its own fill and outline colours.
class DrawnShape : public QWidget {
public:
    DrawnShape(QWidget* parent, QColor fill, QColor outline, bool rounded)
        : QWidget(parent), fill_(fill), outline_(outline), rounded_(rounded) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(outline_);
        p.setBrush(fill_);
        // Shapes under four pixels tall have no room for corners, so Shape2 (one pixel) is always
        // drawn plain. The -1 adjustment keeps the one-pixel pen inside the widget: a 203 x 93
        // widget outlines 0,0 to 202,92.
        if (!rounded_ || height() < 4) {
            p.drawRect(rect().adjusted(0, 0, -1, -1));
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        // The radius is a quarter of the shorter side, so Shape1 at 203 x 93 gets 93 / 4 = 23. The
        // half-pixel inset keeps the antialiased outline on pixels inside the widget.
        const int radius = std::min(width(), height()) / 4;
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

private:
    QColor fill_, outline_;
    bool rounded_;
};

// The stage marker: a small green arrow in the few colours of a 16-colour picture.
QPixmap markerPicture() {
    // 17 x 16 is the size Image1 is given in CreateComponents, so setScaledContents leaves the
    // picture unstretched.
    QPixmap pixmap(17, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 128, 0));
    p.setBrush(QColor(0, 255, 0));
    // The shaft runs from x 2 to 8 between y 5 and 11, and the head runs from x 8 to its tip at
    // 15,8. The arrow points right, at the stage label.
    const QPoint arrow[] = {{2, 5}, {8, 5}, {8, 1}, {15, 8}, {8, 15}, {8, 11}, {2, 11}};
    p.drawPolygon(arrow, 7);
    return pixmap;
}

// The logo: the tool's name on a blue band with a downward arrow for "update".
QPixmap logoPicture() {
    // Image2 takes its size from this pixmap, so changing it resizes the logo area. The text
    // starts at x 42, clear of the arrow, which ends at x 33.
    QPixmap pixmap(189, 52);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    band.addRoundedRect(QRectF(0.5, 0.5, 188, 51), 8, 8);
    p.fillPath(band, QColor(26, 82, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 40));
    const QPointF arrow[] = {{14, 10}, {26, 10}, {26, 24}, {33, 24}, {20, 40}, {7, 24}, {14, 24}};
    p.drawPolygon(arrow, 7);
    p.setPen(Qt::white);
    QFont big = gulimFont(true);
    big.setPixelSize(18);
    p.setFont(big);
    p.drawText(QRect(42, 6, 144, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("공지사항"));
    QFont small = gulimFont();
    small.setPixelSize(11);
    p.setFont(small);
    p.drawText(QRect(42, 28, 144, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("프로그램 업데이트"));
    return pixmap;
}

QIcon updateWindowIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(16, 60, 130));
    p.setBrush(QColor(26, 82, 160));
    p.drawRect(0, 0, 15, 15);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 40));
    const QPoint arrow[] = {{5, 2}, {10, 2}, {10, 7}, {13, 7}, {8, 13}, {2, 7}, {5, 7}};
    p.drawPolygon(arrow, 7);
    return QIcon(pixmap);
}

QIcon cancelGlyph() {
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 30, 30), 2.5));
    p.drawLine(3, 3, 11, 11);
    p.drawLine(11, 3, 3, 11);
    return QIcon(pixmap);
}

// adjustSize fits each label to its text. All three labels start at x 265, inside Shape1, which
// spans x 212 to 415.
TLabel* stageLabel(QWidget* parent, const QString& caption, int top, bool bold) {
    auto* label = new TLabel(parent, caption);
    label->setFont(gulimFont(bold));
    fill(label, kStageFill);
    label->adjustSize();
    label->move(265, top);
    return label;
}

}  // namespace

void TZZUpdateForm::CreateComponents() {
    // This caption shows during the check. RunUpdate replaces it and restores the 427 x 179 size
    // that FormCreate collapsed with setFixedHeight(0).
    SetCaption(QStringLiteral("업데이트확인중 입니다...."));
    // Single fixed border, only the close box, on top of other windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(updateWindowIcon());
    setFont(gulimFont());
    fill(this, clBtnFace);
    setFixedSize(427, 179);

    // The white upper panel takes the top 105 pixels. Panel1 fills the remaining 74 down to 179.
    Panel2 = new TPanel(this);
    Panel2->setFrameStyle(QFrame::NoFrame);
    fill(Panel2, clWhite);
    Panel2->setGeometry(0, 0, 427, 105);
    Shape1 = new DrawnShape(Panel2, kStageFill, kStageOutline, true);
    // The box spans y 7 to 100 and encloses the labels at tops 20, 47 and 75.
    Shape1->setGeometry(212, 7, 203, 93);
    // Only the first stage starts bold. MarkStage later moves the bold to whichever stage is
    // current.
    Label5 = stageLabel(Panel2, QStringLiteral("서버에 접속하는 중"), 20, true);
    Label7 = stageLabel(Panel2, QStringLiteral("파일을 수신 받는 중"), 47, false);
    Label8 = stageLabel(Panel2, QStringLiteral("프로그램 재시작"), 75, false);
    Image1 = new QLabel(Panel2);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setScaledContents(true);
    Image1->setPixmap(markerPicture());
    // y 18 is Label5's top of 20 minus 2, the same offset MarkStage uses when it moves the marker.
    // x 241 sits between the box edge and the labels.
    Image1->setGeometry(241, 18, 17, 16);
    Image2 = new QLabel(Panel2);
    const QPixmap logo = logoPicture();
    Image2->setPixmap(logo);
    Image2->setGeometry(14, 19, logo.width(), logo.height());

    Panel1 = new TPanel(this);  // raised bevel
    fill(Panel1, kLowerPanel);
    Panel1->setGeometry(0, 105, 427, 74);
    // At one pixel tall this is drawn plain: a black line just inside the top of the lower panel.
    Shape2 = new DrawnShape(Panel1, clWhite, clBlack, false);
    Shape2->setGeometry(1, 1, 425, 1);
    Label1 = new TLabel(Panel1, QStringLiteral("파일명"));
    Label1->move(10, 11);
    Label2 = new TLabel(Panel1);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // setLabel2 places the label after sizing it, so its right edge is at 413 from the start.
    setLabel2(QStringLiteral("파일용량"));
    Gauge1 = new TGauge(Panel1);
    // The gauge's right edge (9 + 408 = 417) lines up with the cancel button's (346 + 71 = 417).
    Gauge1->setGeometry(9, 27, 408, 18);
    Gauge1->ForeColor = clRed;
    Gauge1->setFont(gulimFont(true));
    Gauge1->SetProgress(0);
    SpeedButton1 = new TSpeedButton(Panel1, QStringLiteral("  취소"));
    SpeedButton1->setIcon(cancelGlyph());
    SpeedButton1->setIconSize(QSize(14, 14));
    SpeedButton1->setGeometry(346, 47, 71, 22);
    // The button, FormClose and the busy box's cancel all call SpeedButton1Click, so every way of
    // stopping asks the same question.
    SpeedButton1->OnClick = [this] { SpeedButton1Click(SpeedButton1); };

    WebUpdate1 = new TWebUpdate(this);
    WebUpdate1->UpdateType = ftpUpdate;
    WebUpdate1->UpdateConnect = wucNoConnect;
    WebUpdate1->UpdateUpdate = wuuSilent;
    WebUpdate1->VersionCheck = vcUpdateOnly;
    WebUpdate1->ExtractCAB = true;
    WebUpdate1->KeepIntermediateFiles = false;
    WebUpdate1->SignatureCheck = false;
    WebUpdate1->UseCRC32 = false;
    // "." is relative to the working folder, which RunUpdate sets to the executable's folder
    // before DoUpdate.
    WebUpdate1->TempDirectory = QStringLiteral(".");
    WebUpdate1->FTPPassive = false;
    // RunUpdate replaces this port with the one from the location that connected.
    WebUpdate1->Port = 21;
    WebUpdate1->Logging = false;
    WebUpdate1->ApplyPatch = false;
    WebUpdate1->PostUpdateInfo.Enabled = false;
    WebUpdate1->LastURLEntry.Save = false;
    WebUpdate1->Agent = QStringLiteral("TWebUpdate");
    WebUpdate1->DateFormat = QStringLiteral("dd/mm/yyyy");
    WebUpdate1->DateSeparator = QStringLiteral("/");
    WebUpdate1->TimeFormat = QStringLiteral("hh:nn");
    WebUpdate1->TimeSeparator = QStringLiteral(":");
    // Never an update older than the build that runs.
    WebUpdate1->InstalledSequence = update::installedSequence(Application->ExeName());
    // The component runs without knowing the application: the window hands it the pump, the
    // program's path and the quit request.
    // Asked before every received block; pending messages (the cancel button, the close box,
    // painting) are processed once a frame, which a user cannot tell from every block.
    WebUpdate1->ProcessMessages = [this] {
        // The first call always pumps because pumped_ is not yet valid. After that, calls within
        // frameMs_ return at once. frameMs_ is 16 until RunUpdate sets it from the screen's rate:
        // 60 Hz gives 16 and 144 Hz gives 6.
        if (pumped_.isValid() && pumped_.elapsed() < frameMs_)
            return;
        pumped_.start();
        Application->ProcessMessages();
    };
    WebUpdate1->ExeName = Application->ExeName();
    WebUpdate1->Terminate = [] { Application->Terminate(); };
    WebUpdate1->OnFileProgress = [this](QObject* s, const QString& f, int pos, int size) {
        WebUpdate1FileProgress(s, f, pos, size);
    };
    WebUpdate1->OnStatus = [this](QObject* s, const QString& text, TWebUpdateStatus code, int err) {
        WebUpdate1Status(s, text, code, err);
    };
    WebUpdate1->OnBeforeFileDownload = [this](QObject* s, int idx, const QString& d, QString& url) {
        WebUpdate1BeforeFileDownload(s, idx, d, url);
    };
    WebUpdate1->OnFileDownloaded = [this](QObject* s, const QString& f) {
        WebUpdate1FileDownloaded(s, f);
    };
    // OnBeforeSwap is not connected here. RunUpdate connects it just before the run.
    WebUpdate1->OnAppRestart = [this](QObject* s, bool& allow) { WebUpdate1AppRestart(s, allow); };

    // WebUpdate1FileDownloaded uses this unpacker for archives, and unpackFoundDiskFull reads why
    // its last unpacking failed.
    CABFile1 = new TCABFile(this);
    CABFile1->CompressionType = typMSZIP;
    CABFile1->LZXMemory = lzxLowest;
}

void TZZUpdateForm::setLabel1(const QString& text) {
    Label1->setText(text);
    // Label1 stays anchored at x 10 and only its width follows the text.
    Label1->adjustSize();
}

void TZZUpdateForm::setLabel2(const QString& text) {
    // Right-justified: the right edge stays at 413 as the text changes.
    Label2->setText(text);
    Label2->adjustSize();
    // For example, text 60 pixels wide lands at x 353.
    Label2->move(413 - Label2->width(), 11);
}

void TZZUpdateForm::centreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The window is centred on the primary screen's full area. With no screen, it stays where
        // it was.
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

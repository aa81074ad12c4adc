#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include "platform/ui/Colors.h"

class QPainter;

// Text format flags of DrawText (the subset the windows use).
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_EXPANDTABS = 0x40;
inline constexpr unsigned DT_NOCLIP = 0x100;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_NOPREFIX = 0x800;

struct TBrush {
    QColor Color = clWhite;
};

// A font with its text colour; the QFont part is the face, size and style.
struct TFont : QFont {
    TFont() = default;
    TFont(const QFont& font, const QColor& color) : QFont(font), Color(color) {}
    QColor Color = clWindowText;
};

struct TPen {
    QColor Color = clBlack;
    int Width = 1;
};

// One line of DrawText output after prefix and tab processing: where each piece goes.
struct TTextLayoutLine {
    struct Piece {
        int x = 0;  // offset from the line start
        QString text;
    };
    QList<Piece> pieces;
    int width = 0;
    int underlineX = -1;  // offset of the mnemonic character, -1 when none
    int underlineWidth = 0;
};

// Drawing surface handed to cell drawing code. Draws through a QPainter when one is
// attached; without one it still measures text, so layout code can run anywhere.
// Coordinates are QRect's (right() and bottom() inclusive).
class TCanvas {
public:
    TCanvas() = default;
    explicit TCanvas(QPainter* painter) : painter_(painter) {}
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    QPainter* Painter() const { return painter_; }
    void SetPainter(QPainter* painter) { painter_ = painter; }

    TBrush& Brush() { return brush_; }
    TFont& Font() { return font_; }
    TPen& Pen() { return pen_; }
    const TBrush& Brush() const { return brush_; }
    const TFont& Font() const { return font_; }
    const TPen& Pen() const { return pen_; }

    virtual void FillRect(const QRect& rect);
    // Draws text in rect like the desktop DrawText function; returns the height of the text.
    // With DT_CALCRECT nothing is drawn and rect is resized to the text's extent.
    virtual int DrawText(const QString& text, QRect& rect, unsigned flags);
    // Text clipped to rect, starting at (x, y) (top-left of the text), no prefix processing.
    virtual void TextRect(const QRect& rect, int x, int y, const QString& text);
    // Lines through the points; the last point itself is not drawn.
    virtual void Polyline(const QList<QPoint>& points);
    // The dotted focus frame just inside rect.
    virtual void DrawFocusRect(const QRect& rect);

    // Height of a line of text in the current font (the same for every text).
    int TextHeight(const QString& text) const;
    int TextWidth(const QString& text) const;

    // The lines DrawText would draw, after mnemonic and tab processing.
    QList<TTextLayoutLine> LayoutText(const QString& text, unsigned flags) const;

private:
    QPainter* painter_ = nullptr;
    TBrush brush_;
    TFont font_;
    TPen pen_;
};

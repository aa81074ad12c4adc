#pragma once

#include <QRect>
#include <functional>

#include "platform/core/Strings.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Grid.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

using TGridColorEvent = std::function<void(TStringGrid* Sender, int ARow, int ACol,
                                           TGridDrawState AState, TBrush& ABrush, TFont& AFont)>;
using TGridAlignEvent =
    std::function<void(TStringGrid* Sender, int ARow, int ACol, TAlignment& AAlignment)>;

// A string grid with header captions, per-column alignment, per-cell colours and an
// optional light top-left edge on every cell.
class TXStrGrid : public TStringGrid {
    Q_OBJECT
public:
    explicit TXStrGrid(QWidget* AOwner = nullptr);
    ~TXStrGrid() override;

    // The grid's own caption lists; the owner form fills them while loading, then Loaded()
    // writes them into the cells. The setters copy the list and apply it at once.
    TStrings& HCol() { return hCol_; }
    const TStrings& HCol() const { return hCol_; }
    void SetHCol(const TStrings& Value);
    TStrings& HRow() { return hRow_; }
    const TStrings& HRow() const { return hRow_; }
    void SetHRow(const TStrings& Value);

    TGridColorEvent OnGetCellColor;
    TGridAlignEvent OnGetAlignment;

    bool Grid3D() const { return grid3D_; }
    void SetGrid3D(bool Value);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment Value);
    TAlignment FixedColsAlignment() const { return fixedColsAlignment_; }
    void SetFixedColsAlignment(TAlignment Value);
    TAlignment FixedRowsAlignment() const { return fixedRowsAlignment_; }
    void SetFixedRowsAlignment(TAlignment Value);

    // Column numbers as decimal texts; read anew at every cell drawn, so a change shows at
    // the next repaint.
    TStrings& AlignLeftCols() { return alignLeftCols_; }
    const TStrings& AlignLeftCols() const { return alignLeftCols_; }
    void SetAlignLeftCols(const TStrings& Value) { alignLeftCols_.Assign(Value); }
    TStrings& AlignCenterCols() { return alignCenterCols_; }
    const TStrings& AlignCenterCols() const { return alignCenterCols_; }
    void SetAlignCenterCols(const TStrings& Value) { alignCenterCols_.Assign(Value); }
    TStrings& AlignRightCols() { return alignRightCols_; }
    const TStrings& AlignRightCols() const { return alignRightCols_; }
    void SetAlignRightCols(const TStrings& Value) { alignRightCols_.Assign(Value); }

    void Loaded() override;

    // The alignment a cell's text gets (lists, fixed areas, then OnGetAlignment).
    TAlignment CellAlignment(int ACol, int ARow);
    // Where a cell's text goes: one text line high, vertically centred, 2-pixel margins.
    QRect TextRectFor(const QRect& ARect);

protected:
    void DrawCell(int ACol, int ARow, const QRect& ARect, TGridDrawState AState) override;

private:
    void applyColCaptions();
    void applyRowCaptions();

    TStrings hCol_;
    TStrings hRow_;
    TStrings alignLeftCols_;
    TStrings alignCenterCols_;
    TStrings alignRightCols_;
    bool grid3D_ = false;
    TAlignment alignment_ = taLeftJustify;
    TAlignment fixedColsAlignment_ = taCenter;
    TAlignment fixedRowsAlignment_ = taLeftJustify;
};

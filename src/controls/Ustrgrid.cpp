/*
 * A string grid that writes caption lists into its first row and first column, chooses each cell's
 * text alignment from column lists, fixed-area settings and a hook, and can draw a light edge on
 * cells. The caption setters copy the list, write it into the cells and repaint at once. Loaded
 * writes both caption lists again once the base class has finished loading.
 */
#include "controls/Ustrgrid.h"

namespace {

// True when one of the entries names the column. Entries that are not whole numbers name
// no column.
bool listsColumn(const TStrings& list, int col) {
    for (const QString& entry : list) {
        bool ok = false;
        // For example, "3" names column 3, while "3a" names no column.
        const int value = entry.toInt(&ok, 10);
        if (ok && value == col)
            return true;
    }
    return false;
}

}  // namespace

TXStrGrid::TXStrGrid(QWidget* AOwner) : TStringGrid(AOwner) {}

TXStrGrid::~TXStrGrid() = default;

void TXStrGrid::SetHCol(const TStrings& Value) {
    hCol_.Assign(Value);
    applyColCaptions();
    viewport()->repaint();
}

void TXStrGrid::SetHRow(const TStrings& Value) {
    hRow_.Assign(Value);
    applyRowCaptions();
    viewport()->repaint();
}

// These setters only schedule a repaint, and skip it when the value is unchanged.
void TXStrGrid::SetGrid3D(bool Value) {
    if (grid3D_ == Value)
        return;
    grid3D_ = Value;
    viewport()->update();
}

void TXStrGrid::SetAlignment(TAlignment Value) {
    if (alignment_ == Value)
        return;
    alignment_ = Value;
    viewport()->update();
}

void TXStrGrid::SetFixedColsAlignment(TAlignment Value) {
    if (fixedColsAlignment_ == Value)
        return;
    fixedColsAlignment_ = Value;
    viewport()->update();
}

void TXStrGrid::SetFixedRowsAlignment(TAlignment Value) {
    if (fixedRowsAlignment_ == Value)
        return;
    fixedRowsAlignment_ = Value;
    viewport()->update();
}

void TXStrGrid::Loaded() {
    TStringGrid::Loaded();
    applyColCaptions();
    applyRowCaptions();
}

void TXStrGrid::applyColCaptions() {
    // Column c takes entry c; columns past the list's end are blanked, so 3 entries and 5 columns
    // leave cells 3 and 4 empty.
    for (int c = 0; c < ColCount(); ++c)
        SetCells(c, 0, c < hCol_.Count() ? hCol_[c] : QString());
}

void TXStrGrid::applyRowCaptions() {
    // Row captions go down column 0 from row 1, entry i into row i+1; with fewer than two rows
    // there is nothing below the header row.
    if (RowCount() < 2)
        return;
    for (int i = 0; i <= RowCount() - 2; ++i)
        SetCells(0, i + 1, i < hRow_.Count() ? hRow_[i] : QString());
}

TAlignment TXStrGrid::CellAlignment(int ACol, int ARow) {
    TAlignment result = alignment_;
    // Later lists win: a column in both the left and right lists is right-aligned.
    if (listsColumn(alignLeftCols_, ACol))
        result = taLeftJustify;
    if (listsColumn(alignCenterCols_, ACol))
        result = taCenter;
    if (listsColumn(alignRightCols_, ACol))
        result = taRightJustify;
    // Fixed areas override the column lists: fixed columns below the fixed rows take the
    // fixed-column setting, and every cell in the fixed rows, corners included, takes the
    // fixed-row setting.
    if (ACol < FixedCols() && ARow >= FixedRows())
        result = fixedColsAlignment_;
    else if (ARow < FixedRows())
        result = fixedRowsAlignment_;
    // The hook sees the chosen value last and may replace it.
    if (OnGetAlignment)
        OnGetAlignment(this, ARow, ACol, result);
    return result;
}

QRect TXStrGrid::TextRectFor(const QRect& ARect) {
    // Edges as the desktop draws them: right and bottom just past the cell.
    const int h = Canvas()->TextHeight(QStringLiteral("W"));
    // Centres one text line vertically: a cell at top 10 with height 20 and h 14 gives
    // (10+10+20-14)/2 = 13.
    const int top = (ARect.top() + ARect.top() + ARect.height() - h) / 2;
    const int left = ARect.left() + 2;
    const int right = ARect.left() + ARect.width() - 2;
    return QRect(left, top, right - left, h);
}

void TXStrGrid::DrawCell(int ACol, int ARow, const QRect& ARect, TGridDrawState AState) {
    TCanvas* canvas = Canvas();
    // The hook runs before anything is drawn, so the brush it sets is the one FillRect uses.
    if (OnGetCellColor)
        OnGetCellColor(this, ARow, ACol, AState, canvas->Brush(), canvas->Font());

    if (DefaultDrawing()) {
        const TAlignment alignment = CellAlignment(ACol, ARow);
        canvas->FillRect(ARect);
        QRect textRect = TextRectFor(ARect);
        // Left alignment adds no flag; only right and centre do.
        unsigned flags = DT_EXPANDTABS | DT_VCENTER;
        if (alignment == taRightJustify)
            flags |= DT_RIGHT;
        else if (alignment == taCenter)
            flags |= DT_CENTER;
        // Texts of any length are drawn whole.
        canvas->DrawText(Cells(ACol, ARow), textRect, flags);
    } else {
        TStringGrid::DrawCell(ACol, ARow, ARect, AState);
    }

    // The edge needs both grid-line options on and is drawn after the cell in either mode, up the
    // left side and then along the top.
    if (grid3D_ && (Options() & goVertLine) && (Options() & goHorzLine)) {
        canvas->Pen().Color = clHighlightText;
        const int right = ARect.left() + ARect.width();
        canvas->Polyline(
            {QPoint(ARect.left(), ARect.bottom()), ARect.topLeft(), QPoint(right, ARect.top())});
    }
}

#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Canvas.h"

#include <QMenu>

enum TGridOption : int {
    goFixedVertLine = 1,
    goFixedHorzLine = 2,
    goVertLine = 4,
    goHorzLine = 8,
    goRangeSelect = 16,
    goRowSelect = 32,
    goEditing = 64
};
using TGridOptions = int;

enum TGridDrawStateFlag : int { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = int;

// Cells from Left to Right and Top to Bottom, all included.
struct TGridRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

class TStringGrid;
class GridAccessibleEvents;
using TDrawCellEvent = std::function<void(TStringGrid* Sender, int ACol, int ARow,
                                          const QRect& Rect, TGridDrawState State)>;
using TNotifyEvent = std::function<void(TStringGrid* Sender)>;
// A key before the grid acts on it; a handler that sets Key to 0 keeps the grid from acting.
using TKeyEvent = std::function<void(TStringGrid* Sender, int& Key, Qt::KeyboardModifiers Shift)>;
// Text typed into the grid: a printable key, or what an input method committed.
using TKeyPressEvent = std::function<void(TStringGrid* Sender, const QString& Text)>;

// A string grid painted by hand: fixed caption rows and columns, whole-row or single-cell
// selection, cells kept apart from the row and column counts. The cells' area is laid out
// by GridPainter; this class owns the data, the scroll position and the input handling.
class TStringGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);
    ~TStringGrid() override;

    // Texts are kept for any non-negative column and row, also beyond the counts.
    QString Cells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const QString& Value);

    int ColCount() const { return colCount_; }
    void SetColCount(int Value);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int Value);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int Value);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int Value);
    int ColWidths(int ACol) const;
    void SetColWidths(int ACol, int Value);
    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int Value);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int Value);
    int GridLineWidth() const { return 1; }
    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions Value);

    // The current cell; the selection is its row (goRowSelect) or the cell itself, or with
    // goRangeSelect the rows from where Shift+click or Shift+arrows started to the current one.
    int Row() const { return row_; }
    // Makes a row current and the selection that row alone.
    void SetRow(int Value);
    TGridRect Selection() const;
    int Col() const { return col_; }
    void SetCol(int Value);
    // First scrollable row and column shown below and right of the fixed ones.
    int TopRow() const;
    void SetTopRow(int Value);
    int LeftCol() const;
    void SetLeftCol(int Value);
    // Number of scrollable rows that fit whole in the view (at least 1).
    int VisibleRowCount() const;

    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool Value);
    QColor Color() const { return color_; }
    void SetColor(const QColor& Value);
    QColor FixedColor() const { return fixedColor_; }
    void SetFixedColor(const QColor& Value);
    QColor GridLineColor() const { return lineColor_; }
    void SetGridLineColor(const QColor& Value);

    // The menu a right click, the menu key or Shift+F10 opens. While the grid has the focus,
    // the shortcut of one of its items runs that item.
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* Value);

    // The canvas cell drawing uses; its painter is attached only while painting.
    TCanvas* Canvas() { return canvas_; }

    TDrawCellEvent OnDrawCell;
    TNotifyEvent OnClick;  // a mouse click that selects a data row
    TNotifyEvent OnDblClick;
    TNotifyEvent OnKeyMove;  // a key moved the current row to another row
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    // Called by the owner form once its stored properties are set.
    virtual void Loaded() {}

    // The cell's rectangle in viewport coordinates; empty when the cell is not visible.
    QRect CellRect(int ACol, int ARow) const;
    // The cell under a viewport point; -1 for a coordinate outside every cell.
    void MouseToCell(int X, int Y, int& ACol, int& ARow) const;

    // The draw state of a cell as the painter passes it to DrawCell.
    TGridDrawState CellState(int ACol, int ARow) const;

    // What the grid tells assistive technology (GridAccessible.h).
    GridAccessibleEvents& accessibleEvents() { return *accessibleEvents_; }

signals:
    // Emitted with the global position just before the pop-up menu is shown.
    void popupRequested(const QPoint& globalPos);

protected:
    // Draws one cell; the canvas is prepared for the cell's state when DefaultDrawing is on.
    virtual void DrawCell(int ACol, int ARow, const QRect& ARect, TGridDrawState AState);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class GridPainter;

    void updateScrollBars();
    // Scroll ranges follow count changes lazily, once per burst of changes.
    void ensureLayout() const;
    void scrollRowIntoView(int row);
    // Moves the current row; `extend` keeps the selection's anchor (goRangeSelect only).
    void moveRow(int row, bool extend = false);
    bool rangeSelect() const { return (options_ & goRangeSelect) && (options_ & goRowSelect); }
    void collapseSelection();
    void typed(const QString& text);
    // From the keyboard the menu opens at the current cell with its first item chosen.
    void openPopup(const QPoint& globalPos, bool fromKeyboard = false);
    void openPopupAtCurrentCell();
    // Runs the pop-up menu item whose shortcut the key is; false when none is.
    bool runPopupShortcut(const QKeyEvent* event);
    void runHandler(const TNotifyEvent& handler);
    void invalidateGrid();

    std::vector<std::vector<QString>> cells_;  // [row][col], grown on demand, never shrunk
    std::vector<int> colWidths_;               // explicit widths; missing ones are the default
    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultColWidth_ = 64;
    int defaultRowHeight_ = 24;
    TGridOptions options_ =
        goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
    int row_ = 1;
    int col_ = 1;
    // The selected rows run from anchor_ to extent_; both follow row_ except while a plain
    // click inside a range waits to see whether it becomes a double-click on that range.
    int anchor_ = 1;
    int extent_ = 1;
    QTimer collapseTimer_;
    int topRow_ = 1;
    int leftCol_ = 1;
    bool defaultDrawing_ = true;
    QColor color_ = clWindow;
    QColor fixedColor_ = clBtnFace;
    QColor lineColor_ = clBlack;
    QPointer<QMenu> popupMenu_;
    TCanvas ownCanvas_;
    TCanvas* canvas_ = &ownCanvas_;
    bool syncingScrollBars_ = false;
    bool layoutDirty_ = false;
    std::unique_ptr<GridAccessibleEvents> accessibleEvents_;
};

#pragma once

#include "platform/ui/Form.h"

class TBevel;
class TSpeedButton;
class TRadioGroup;
class TXStrGrid;
class TStringGrid;
class TSplitter;
class TPanel;
class TLabel;
class TEdit;
class TMemo;
class TDateTimePicker;
class TShape;
class TPopupMenu;
class TMenuItem;
class TOraSession;
class TOraQuery;

// The notice administration window: write a notice, choose its target stores, rewrite or
// delete registered notices.
class TForm2 : public TForm {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner = nullptr);
    ~TForm2() override;

    // Components, named as in the window's design.
    TBevel* Bevel1;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TSpeedButton* SpeedButton3;
    TRadioGroup* RadioGroup1;
    TXStrGrid* XStrGrid1;
    TSplitter* Splitter1;
    TPanel* Panel1;
    TLabel* Label2;
    TEdit* Edit1;
    TLabel* Label4;
    TDateTimePicker* DateTimePicker1;
    TLabel* Label5;
    TDateTimePicker* DateTimePicker2;
    TPanel* Panel2;
    TMemo* memo1;
    TShape* Shape2;
    TLabel* Label1;
    TXStrGrid* XStrGrid2;
    TShape* Shape1;
    TLabel* Label3;
    TXStrGrid* XStrGrid3;
    TOraSession* OraSession1;
    TOraQuery* OraQuery1;
    TPopupMenu* PopupMenu1;
    TMenuItem* N1;
    TMenuItem* N2;
    TPopupMenu* PopupMenu2;
    TMenuItem* N3;

    // Event handlers.
    void FormShow() override;
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void RadioGroup1Click();
    void XStrGrid1Click();
    void XStrGrid2DblClick();
    void N1Click();
    void N2Click();
    void N3Click();

    void ClearNoticeGrid();
    void ClearStoreGrid();
    void ClearTargetGrid();

private:
    void createComponents();
    void LoadNoticeList();
    // Empties one list: 300 blank rows, then back to the caption row and one blank row.
    static void clearGrid(TStringGrid* grid);
    // Runs one writing statement; on failure rolls back and shows `failMessage`.
    bool executeOrRollBack(const QString& failMessage);
    void rollBackQuietly();
    // Deletes a notice and its target rows inside the open transaction; on failure rolls
    // back, says "서버입력오류2" and returns false.
    bool deleteNotice(const QString& number);
};

#pragma once

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

#include "notices/TypeAhead.h"
#include "notices/WriteOutcome.h"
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
class BusyWait;

class TForm2 : public TForm {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner = nullptr);
    ~TForm2() override;

    // The mode switch's item index.
    enum Mode { NoMode = -1, NewMode = 0, RegisteredMode = 1 };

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
    void XStrGrid2KeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void XStrGrid2KeyPress(const QString& Text);
    void N1Click();
    void N2Click();
    void N3Click();

    void ClearNoticeGrid();
    void ClearStoreGrid();
    void ClearTargetGrid();

    // What has been typed into the all-stores list to find a store.
    TypeAhead StoreSearch;
    // Lets the window paint and offers cancelling while a database call waits.
    BusyWait* Busy() const { return busy_.get(); }

private:
    void createComponents();
    // The stores and the server date, as the window shows them first.
    void LoadStartUpData();
    // True when at least one notice was read.
    bool LoadNoticeList();
    // Empties one list of `columns` written columns: back to the caption row and one blank
    // row, with no text left in the rows given up.
    static void clearGrid(TStringGrid* grid, int columns);
    // Adds one store to the end of the target list unless its code is listed already.
    void addTargetStore(const QString& code, const QString& name);
    // The number of the notice the list's current row names, trimmed.
    QString currentNoticeNumber() const;
    // The store codes of the target list's data rows, trimmed, in row order.
    QStringList targetStoreCodes() const;
    // Runs the writing statement set up in OraQuery1; a failure leaves the write with
    // `failMessage` (the open transaction is rolled back on the way out).
    void executeOrFail(const QString& failMessage);
    // Deletes the notice and its target rows: every row, or with `seenStores` one array
    // execution over those stores. Returns how many notice and target rows it deleted.
    RowsBefore deleteNotice(const QString& number, const QStringList* seenStores);
    // The notice the fields describe, with the given stores, as the database should hold it.
    StoredNotice noticeToWrite(const QStringList& storeCodes) const;
    void insertNotice(const QString& number, const StoredNotice& notice);
    // One target row per store, in list order.
    void insertTargets(const QString& number, const QStringList& storeCodes);
    // 등록 in the given mode: the new-notice path, or the rewrite of the shown notice.
    void writeNotice(int mode);
    // Locks the notice's row for the rest of the transaction and reads it as stored, with
    // every target row. Past the lock's wait the write stops with the busy text.
    // The notice's row, locked, and how many target rows it has now.
    struct LockedNotice {
        StoredNotice notice;  // rows and fields; no stores
        int stores = 0;
    };
    LockedNotice lockNotice(const QString& number);
    // True when what the lock found is the notice this window read.
    bool matchesSeen(const QString& number, const LockedNotice& now) const;
    // A rewrite's or a deletion's first step: locks the notice, sets it against what this
    // window read and deletes it with its target rows; raises NoticeMoved, with nothing
    // written, when a colleague changed or deleted it since.
    RowsBefore deleteSeenNotice(const QString& number);
    // After a commit whose answer never came (called in its handler): true when the write is
    // in the database; says so and returns false when nobody can tell; rethrows the
    // commit's error when it is surely not.
    bool commitLanded(LostWrite write, const QString& number, const StoredNotice& intended,
                      const RowsBefore& before);
    // What this window read of the notice, to set against `now`: a detail that stopped
    // before its stores is judged by the notice row alone.
    StoredNotice seenNotice(const QString& number, const StoredNotice& now) const;
    // Asks what to do about a notice someone else changed or deleted since it was read, and
    // does it. Nothing was written.
    void answerRewriteConflict(const QString& number);
    void answerDeleteConflict(const QString& number);
    // What is stored under the number now, after a write found it moved; false (and said)
    // when it cannot be read.
    bool readMovedNotice(const QString& number, StoredNotice& now);
    static QString cancelledMessage() {
        return QStringLiteral("작업을 취소했습니다. 저장된 내용은 없습니다.");
    }
    // Reads the list again and shows the notice (the list's first when it is gone).
    void reloadNotice(const QString& number);
    // Store code to name, from the all-stores list.
    QHash<QString, QString> storeNames() const;

    // True once the stores have been read; until then a mode switch runs FormShow's loads
    // again, so a start without the database needs no restart.
    bool storesLoaded_ = false;
    // The number of the notice whose detail is on screen; none while a detail is missing or
    // only partly loaded. A rewrite or a deletion acts only on that notice.
    std::optional<QString> shownNumber_;
    // The number of the notice whose row the detail read, so its title and body are on screen
    // even when a date that does not convert stopped the rest. A deletion needs no more.
    std::optional<QString> readNumber_;
    // The notice as stored when the detail read it (its stores once shownNumber_ is set), or
    // as this window last wrote it: a rewrite or deletion checks what it overwrites.
    StoredNotice seen_;
    std::unique_ptr<BusyWait> busy_;
};

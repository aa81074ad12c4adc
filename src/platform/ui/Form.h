#pragma once

#include <QWidget>

// What becomes of a form after its close handler ran.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A top-level window with create/show/close events. Derived windows call DoCreate at the
// end of their constructor; show and close events reach FormShow and FormClose through the
// application's handler guard, so an error in them goes to the general error report.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* owner = nullptr);

    void Show();
    bool Close();
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    // True once a close ended with caFree. The form is hidden, not deleted: whoever owns it
    // deletes it when nothing up the call stack still uses it.
    bool Released() const { return released_; }

protected:
    // Runs the creation handler under the handler guard; construction goes on after an error.
    void DoCreate();
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormClose(TCloseAction& action) { (void)action; }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool released_ = false;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "platform/core/Waiting.h"

class QEventLoop;
class QLabel;
class QPushButton;
class QFrame;
class QWidget;

// The window's waiter: a blocking call runs on a worker thread while this thread keeps
// painting in a nested event loop. Input to the window is swallowed meanwhile, so no second
// action can start; after about a second a box over the window says what is awaited, for how
// long, and offers 취소 (Escape too). Closing the window or Ctrl+Q cancels the call and then
// closes the window and quits; a call that does not end after that ends the program.
class BusyWait : public QObject, public Waiter {
    Q_OBJECT
public:
    // Installs itself as the waiter for as long as it lives. `text`: what the box says when
    // no WaitText names the wait.
    BusyWait(QWidget* window, const QString& text);
    ~BusyWait() override;

    void wait(const BlockingCall& call) override;
    // Runs on this thread, posted from the worker; the box goes and the wait starts anew.
    void runStep(const std::function<void()>& step) override;

    // The box while it shows, else null; its cancel button.
    QFrame* box() const { return box_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QString boxText() const;

    // What ends the program when a call does not end after a quit: by default the process
    // ends at once (the server rolls back what the lost connection left uncommitted).
    std::function<void()> abandon;
    // What a quit does once the call has ended: by default closes the window and quits the
    // application's event loop.
    std::function<void()> quit;

    // False for a window whose own controls stay live during its waits (the update window's
    // cancel button and close box, whose handlers run nested, as the download run's pumping
    // has them): input and closing then reach the window as usual.
    bool holdInput = true;
    // What 취소 and Escape do when set, instead of cancelling the call at once (a window that
    // asks first).
    std::function<void()> onCancel;

    // When the box comes (about a second: a quick call shows nothing) and what its button
    // says.
    int showAfterMs = 1000;
    QString cancelText = QStringLiteral("취소");
    // How long a quit waits for the cancelled call before giving it up.
    static constexpr int kQuitGraceMs = 1500;

signals:
    void boxShown();
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Run;
    void showBox();
    void hideBox();
    void placeBox();
    void updateElapsed();
    void requestCancel();
    void tryCancel(quint64 serial, int triesLeft);
    static constexpr int kCancelTries = 50;
    static constexpr int kCancelRetryMs = 20;
    void requestQuit();
    bool inBox(QObject* object) const;

    QPointer<QWidget> window_;
    QString text_;
    Run* run_ = nullptr;
    quint64 serial_ = 0;         // of the last wait begun
    bool quitPending_ = false;   // a quit waits for the handler to end
    bool quitDeferred_ = false;  // ... and came while another call waited
    QFrame* box_ = nullptr;
    QLabel* textLabel_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

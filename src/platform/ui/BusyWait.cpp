#include "platform/ui/BusyWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

namespace {

QString finishingText() {
    return QStringLiteral("마무리하는 중입니다. 잠시 기다려 주세요...");
}

bool isInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

// One waited call: what the worker hands back, and what the user asked for meanwhile.
struct BusyWait::Run {
    BlockingCall call;
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer* showTimer = nullptr;
    // Tells this wait from a later one at the same address, for timers that outlive it.
    quint64 serial = 0;
    std::atomic<bool> done{false};
    std::exception_ptr error;
    bool cancelAsked = false;
    bool quitAsked = false;
};

BusyWait::BusyWait(QWidget* window, const QString& text) : window_(window), text_(text) {
    abandon = [] { std::quick_exit(0); };
    quit = [this] {
        if (window_)
            window_->close();
        QCoreApplication::quit();
    };
    setWaiter(this);
}

BusyWait::~BusyWait() {
    if (currentWaiter() == this)
        setWaiter(nullptr);
}

QString BusyWait::boxText() const {
    return textLabel_ ? textLabel_->text() : QString();
}

void BusyWait::wait(const BlockingCall& call) {
    if (run_) {  // never two at once: the second one waits in place
        call.work();
        return;
    }
    Run run;
    run.serial = ++serial_;
    run.call = call;
    run.clock.start();
    run_ = &run;
    QEventLoop* loop = &run.loop;
    std::thread worker([&run, loop] {
        try {
            run.call.work();
        } catch (...) {
            run.error = std::current_exception();
        }
        run.done = true;
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    });
    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, &BusyWait::showBox);
    showTimer.start(showAfterMs);
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, &BusyWait::updateElapsed);
    tick.start(1000);
    run.showTimer = &showTimer;
    qApp->installEventFilter(this);
#ifndef QT_NO_CURSOR
    if (holdInput)
        QApplication::setOverrideCursor(Qt::BusyCursor);
#endif
    while (!run.done)
        run.loop.exec(QEventLoop::AllEvents);
    worker.join();
#ifndef QT_NO_CURSOR
    if (holdInput)
        QApplication::restoreOverrideCursor();
#endif
    qApp->removeEventFilter(this);
    hideBox();
    run_ = nullptr;
    if (quitDeferred_ || (run.quitAsked && !quitPending_)) {
        quitDeferred_ = false;
        quitPending_ = true;
        QTimer::singleShot(0, this, [this] {
            // The handler's rollback may wait in turn: the quit comes after it.
            if (run_) {
                quitDeferred_ = true;
                return;
            }
            quitPending_ = false;
            quit();
        });
    }
    if (run.error)
        std::rethrow_exception(run.error);
}

void BusyWait::runStep(const std::function<void()>& step) {
    if (QThread::currentThread() == thread()) {
        step();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        this,
        [this, &step, &error] {
            if (run_) {
                hideBox();
                run_->clock.restart();
                if (run_->showTimer)
                    run_->showTimer->start(showAfterMs);
            }
            try {
                step();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

void BusyWait::hideBox() {
    if (!box_)
        return;
    box_->deleteLater();
    box_->hide();
    box_ = nullptr;
    textLabel_ = elapsedLabel_ = nullptr;
    cancelButton_ = nullptr;
}

void BusyWait::showBox() {
    if (!run_ || box_ || !window_)
        return;
    box_ = new QFrame(window_);
    box_->setObjectName(QStringLiteral("busyBox"));
    box_->setFrameShape(QFrame::Box);
    box_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(box_);
    textLabel_ = new QLabel(box_);
    elapsedLabel_ = new QLabel(box_);
    cancelButton_ = new QPushButton(cancelText, box_);
    connect(cancelButton_, &QPushButton::clicked, this, &BusyWait::requestCancel);
    layout->addWidget(textLabel_);
    layout->addWidget(elapsedLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    const QString text = WaitText::current();
    textLabel_->setText(run_->call.finishing ? finishingText() : (text.isEmpty() ? text_ : text));
    cancelButton_->setVisible(!run_->call.finishing && (run_->call.cancel || onCancel));
    updateElapsed();
    placeBox();
    box_->show();
    box_->raise();
    if (cancelButton_->isVisible())
        cancelButton_->setFocus();
    emit boxShown();
}

void BusyWait::placeBox() {
    if (!box_ || !window_)
        return;
    // Its texts change while it shows (the seconds, 취소하는 중...): it grows to show them
    // whole and stays centred over the window.
    box_->adjustSize();
    box_->move((window_->width() - box_->width()) / 2, (window_->height() - box_->height()) / 2);
}

void BusyWait::updateElapsed() {
    if (!run_ || !elapsedLabel_)
        return;
    // Rounded: the timers that show the box and tick it may come a little early, and a box
    // that came after a second should not say 0.
    elapsedLabel_->setText(
        QStringLiteral("경과 시간: %1초").arg((run_->clock.elapsed() + 500) / 1000));
    placeBox();
}

void BusyWait::requestCancel() {
    if (onCancel) {
        if (run_ && !run_->call.finishing)
            onCancel();
        return;
    }
    if (!run_ || run_->cancelAsked || run_->call.finishing || !run_->call.cancel)
        return;
    run_->cancelAsked = true;
    emit cancelRequested();
    if (cancelButton_)
        cancelButton_->setEnabled(false);
    tryCancel(run_->serial, kCancelTries);
}

void BusyWait::tryCancel(quint64 serial, int triesLeft) {
    if (!run_ || run_->serial != serial || run_->done)
        return;
    const bool asked = run_->call.cancel();
    // Pressed the moment the wait began, the call may not have reached the server yet, so
    // there is nothing to break for a little while: asked again shortly.
    if (!asked && triesLeft > 1) {
        QTimer::singleShot(kCancelRetryMs, this,
                           [this, serial, triesLeft] { tryCancel(serial, triesLeft - 1); });
    }
    if (textLabel_)
        textLabel_->setText(asked || triesLeft > 1
                                ? QStringLiteral("취소하는 중...")
                                : QStringLiteral("취소할 수 없습니다. 응답을 기다리는 중..."));
    placeBox();
}

void BusyWait::requestQuit() {
    if (!run_ || run_->quitAsked)
        return;
    run_->quitAsked = true;
    if (quitPending_)
        return;  // the rollback after a quit: it ends by itself
    requestCancel();
    // A call that does not end in time is given up: its transaction was never committed.
    QTimer::singleShot(kQuitGraceMs, this, [this, serial = run_->serial] {
        if (run_ && run_->serial == serial && !run_->done)
            abandon();
    });
}

bool BusyWait::inBox(QObject* object) const {
    for (QObject* o = object; o; o = o->parent()) {
        if (o == box_)
            return box_ != nullptr;
    }
    return false;
}

bool BusyWait::eventFilter(QObject* watched, QEvent* event) {
    if (!run_)
        return false;
    if (event->type() == QEvent::Resize && watched == window_)
        placeBox();
    if (!holdInput) {
        // Only the box's own keys are taken here; the window handles the rest itself.
        if (event->type() == QEvent::KeyPress && inBox(watched) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            requestCancel();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::Close && watched == window_) {
        if (quitPending_)
            return false;
        event->ignore();
        requestQuit();
        return true;
    }
    // A native window hands its input on to the widget it is for, which is judged here.
    if (!isInput(event->type()) || watched->isWindowType())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken as a plain key, so no shortcut of the window fires and the key comes here.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            requestCancel();
            return true;
        }
        if (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier) {
            requestQuit();
            return true;
        }
    }
    // The box's own button takes its clicks and keys; everything else waits.
    return !inBox(watched);
}

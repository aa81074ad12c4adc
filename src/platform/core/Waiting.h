#pragma once

#include <QString>
#include <functional>

// A call that blocks until an outside party (a server) answers, as the waiter sees it.
struct BlockingCall {
    std::function<void()> work;
    // Asks `work` to stop; called from the waiting thread while `work` runs. False when it
    // cannot be asked.
    std::function<bool()> cancel;
    // Past the point of no return (a commit went out): the wait is shown, not cancelled.
    bool finishing = false;
};

// Whoever lets the user wait for blocking calls: the window installs one so that it keeps
// painting while `work` runs elsewhere. wait() returns when `work` has ended, and raises
// what it raised.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void wait(const BlockingCall& call) = 0;
    // Runs `step` on the waiting thread and returns when it has run, from inside `work`
    // wherever that runs; a sign of life of the call (data came), so the wait starts anew.
    virtual void runStep(const std::function<void()>& step) { step(); }
};

// The installed waiter, null when none; one at a time.
void setWaiter(Waiter* waiter);
Waiter* currentWaiter();

// Runs the call through the installed waiter; without one, or when already inside a
// waited call, runs it right here.
void runBlocking(const BlockingCall& call);

// From inside a waited call's work: runs `step` where the window lives (progress, the
// window's own handlers), raising what it raised; elsewhere runs it right here.
void runWaitStep(const std::function<void()>& step);

// What the user waits for while this object lives ("서버에 저장하는 중..."): the waiter
// shows the innermost one.
class WaitText {
public:
    explicit WaitText(const QString& text);
    ~WaitText();
    WaitText(const WaitText&) = delete;
    WaitText& operator=(const WaitText&) = delete;
    // Empty when no text is set.
    static QString current();

private:
    QString previous_;
};

/*
 * Routes blocking calls through one installed waiter; a thread-local flag marks work already being
 * waited on so nested calls run inline, and WaitText restores the previous text when it ends.
 */
#include "platform/core/Waiting.h"

namespace {

Waiter* installed = nullptr;
// Set on the thread that runs a waited call: calls it makes in turn run inline.
thread_local bool insideWork = false;
QString currentText;

}  // namespace

void setWaiter(Waiter* waiter) {
    installed = waiter;
}

Waiter* currentWaiter() {
    return installed;
}

void runBlocking(const BlockingCall& call) {
    if (!installed || insideWork) {
        call.work();
        return;
    }
    BlockingCall marked = call;
    // The flag is set on whatever thread the waiter runs work on and cleared on both return and
    // throw, so later calls there go through the waiter again.
    marked.work = [work = call.work] {
        insideWork = true;
        try {
            work();
        } catch (...) {
            insideWork = false;
            throw;
        }
        insideWork = false;
    };
    installed->wait(marked);
}

void runWaitStep(const std::function<void()>& step) {
    if (installed && insideWork)
        installed->runStep(step);
    else
        step();
}

WaitText::WaitText(const QString& text) : previous_(currentText) {
    currentText = text;
}

WaitText::~WaitText() {
    currentText = previous_;
}

QString WaitText::current() {
    return currentText;
}

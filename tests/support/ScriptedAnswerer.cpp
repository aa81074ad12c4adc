/*
 * Records every box in boxes_, then answers it from the front of the script queue, running a
 * queued action before answering. Once the queue is empty, each box gets its default answer.
 * clear() empties both the record and the script.
 */
#include "support/ScriptedAnswerer.h"

MessageBoxResult ScriptedAnswerer::answer(const MessageBoxRequest& request) {
    boxes_.append(request);
    if (script_.empty()) {
        if (request.buttons() == MB_YESNOCANCEL)
            return request.thirdIsDefault() ? IDCANCEL : IDYES;
        return request.buttons() == MB_YESNO ? IDYES : IDOK;
    }
    // Steps are used one per box, in the order push() and onNext() queued them.
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.action)
        step.action();
    return step.answer;
}

void ScriptedAnswerer::onNext(std::function<void()> fn, MessageBoxResult answer) {
    script_.push_back(Step{answer, std::move(fn)});
}

void ScriptedAnswerer::push(MessageBoxResult answer) {
    script_.push_back(Step{answer, {}});
}

QStringList ScriptedAnswerer::texts() const {
    QStringList out;
    for (const auto& box : boxes_)
        out << box.text;
    return out;
}

void ScriptedAnswerer::clear() {
    boxes_.clear();
    script_.clear();
}

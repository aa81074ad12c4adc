#pragma once

#include <QList>
#include <QStringList>
#include <deque>
#include <functional>

#include "platform/ui/MessageBox.h"

// Answers message boxes from a script and records each one. With the script empty every
// box gets its default: OK for OK boxes, the default button otherwise (the first unless the
// box makes the third the default).
class ScriptedAnswerer : public MessageBoxAnswerer {
public:
    MessageBoxResult answer(const MessageBoxRequest& request) override;

    // Queues the answer for the next box.
    void push(MessageBoxResult answer);
    // Runs fn when the next box appears (after recording it), then answers with `answer`.
    void onNext(std::function<void()> fn, MessageBoxResult answer);

    const QList<MessageBoxRequest>& boxes() const { return boxes_; }
    QStringList texts() const;
    void clear();

private:
    struct Step {
        MessageBoxResult answer;
        std::function<void()> action;
    };
    std::deque<Step> script_;
    QList<MessageBoxRequest> boxes_;
};

#pragma once

#include <QString>
#include <chrono>
#include <functional>

// What the user has typed into a list to find a row: the text typed since the last pause.
// The clock is a parameter so tests step time instead of waiting for it.
class TypeAhead {
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds kPause{1000};

    TypeAhead();
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Adds typed text and returns everything typed so far; after a pause of kPause or more
    // the earlier text is dropped and a new search starts with this text.
    QString add(const QString& text);
    void reset() { typed_.clear(); }

private:
    Clock clock_;
    QString typed_;
    std::chrono::milliseconds last_{0};
};

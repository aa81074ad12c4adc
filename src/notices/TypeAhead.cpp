/*
 * Gathers typed text into one search string and starts it over when the gap since the last
 * keystroke reaches kPause.
 */
#include "notices/TypeAhead.h"

TypeAhead::TypeAhead()
    : clock_([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch());
      }) {}

QString TypeAhead::add(const QString& text) {
    const std::chrono::milliseconds now = clock_();
    if (now - last_ >= kPause)
        typed_.clear();
    last_ = now;
    typed_ += text;
    return typed_;
}

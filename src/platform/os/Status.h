#pragma once

#include <QString>

namespace os {

// The outcome of one system call: 0, or the system's error number. Every call of this
// library reports one; none of them is ever ignored by the callers that change files.
struct Status {
    int error = 0;

    bool ok() const { return error == 0; }
    // The disk (or the user's quota) is full.
    bool diskFull() const;
    // The folder or file may not be written here (read-only mount, no permission).
    bool notWritable() const;
    // Another process holds what was asked for (a lock).
    bool busy() const;
    // The system's own words for the error, empty when ok.
    QString text() const;

    static Status fromErrno();
};

}  // namespace os

#pragma once

#include <QString>

namespace os {

// The outcome of one system call: 0, or the system's error number (a failed name look-up
// reports the name service's own code, negative, so it never reads as one). Every call of
// this library reports one; none of them is ever ignored by the callers that change files.
struct Status {
    int error = 0;

    bool ok() const { return error == 0; }
    // The disk (or the user's quota) is full.
    bool diskFull() const;
    // The folder or file may not be written here (read-only mount, no permission).
    bool notWritable() const;
    // Another process holds what was asked for (a lock), or a non-blocking socket has
    // nothing to move yet.
    bool busy() const;
    // A wait of ours ran out at its deadline (never a time-out the system reports itself,
    // such as a connection its keepalive probes gave up on: that is connectionLost()).
    bool deadlinePassed() const;
    // The host name has no address.
    bool hostUnknown() const;
    // The peer ended the connection, reset it or stopped answering the system's probes.
    bool connectionLost() const;
    // The system's own words for the error, empty when ok.
    QString text() const;

    static Status fromErrno();
    // What our own deadlines report.
    static Status deadline();
};

}  // namespace os

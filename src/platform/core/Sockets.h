#pragma once

#include <sys/socket.h>

#include <QDeadlineTimer>

// Opens a TCP socket to one address, non-blocking, and waits for the connection until the
// deadline. Returns the descriptor (left non-blocking), or -1 when the connection failed;
// *timedOut tells whether the deadline ran out first.
int connectSocketWithin(int family, int socktype, int protocol, const sockaddr* address,
                        socklen_t length, QDeadlineTimer deadline, bool* timedOut = nullptr);

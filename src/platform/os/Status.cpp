#include "platform/os/Status.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace os {

// Name look-ups keep the resolver's codes, which this system's C library makes negative.
static_assert(EAI_NONAME < 0 && EAI_AGAIN < 0 && EAI_SYSTEM < 0);

bool Status::diskFull() const {
    return error == ENOSPC || error == EDQUOT;
}

bool Status::notWritable() const {
    return error == EROFS || error == EACCES || error == EPERM;
}

bool Status::busy() const {
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool Status::deadlinePassed() const {
    // "Timer expired": a code no socket or file call returns of its own.
    return error == ETIME;
}

bool Status::hostUnknown() const {
    return error < 0;
}

bool Status::connectionLost() const {
    return error == ECONNRESET || error == EPIPE || error == ECONNABORTED || error == ENOTCONN ||
           error == ETIMEDOUT;
}

QString Status::text() const {
    if (ok())
        return QString();
    return QString::fromLocal8Bit(error < 0 ? gai_strerror(error) : std::strerror(error));
}

Status Status::fromErrno() {
    return Status{errno ? errno : EIO};
}

Status Status::deadline() {
    return Status{ETIME};
}

}  // namespace os

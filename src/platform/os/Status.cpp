#include "platform/os/Status.h"

#include <cerrno>
#include <cstring>

namespace os {

bool Status::diskFull() const {
    return error == ENOSPC || error == EDQUOT;
}

bool Status::notWritable() const {
    return error == EROFS || error == EACCES || error == EPERM;
}

bool Status::busy() const {
    return error == EWOULDBLOCK || error == EAGAIN;
}

QString Status::text() const {
    return ok() ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

Status Status::fromErrno() {
    return Status{errno ? errno : EIO};
}

}  // namespace os

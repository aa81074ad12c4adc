#include "platform/webupdate/DownloadTransfer.h"

#include <QStringList>
#include <QUrl>

#include "platform/core/Waiting.h"

namespace {

QByteArray encodedPath(const QString& path) {
    QByteArray out;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += QUrl::toPercentEncoding(parts.at(i));
    }
    return out;
}

// Large reads keep system calls few; blocks for pumping and progress are cut from them.
constexpr qint64 kReceiveBufferBytes = 256 * 1024;

}  // namespace

DownloadTransfer::DownloadTransfer() {
    connection_.cancelled = [this] { return closed_.load(); };
}

DownloadTransfer::~DownloadTransfer() = default;

QString DownloadTransfer::urlFor(const QString& remote) const {
    if (remote.contains(QLatin1String("://")))
        return remote;
    QByteArray url = FtpConnection::baseUrl(server_) + '/';
    // A leading "/" means the server's root, which FTP URLs spell as %2F.
    if (remote.startsWith(QLatin1Char('/')))
        url += "%2F" + encodedPath(remote.mid(1));
    else
        url += encodedPath(remote);
    return QString::fromUtf8(url);
}

void DownloadTransfer::close() {
    closed_ = true;
    // The client may not be torn down from inside its own callback; fetch() does it on
    // return.
    if (!inFetch_)
        connection_.close();
}

bool DownloadTransfer::write(const char* data, qint64 bytes) {
    if (error_)
        return false;
    try {
        if (serverSize_ < 0)
            serverSize_ = connection_.announcedSize();
        // A file announced larger than allowed is not read on.
        if (serverSize_ > limit_) {
            tooLarge_ = true;
            return false;
        }
        // Pump and report per block; hand the data over once per chunk to save system calls.
        qint64 done = 0;
        while (done < bytes) {
            const qint64 block = std::min<qint64>(kBlockBytes, bytes - done);
            if (beforeBlock && !beforeBlock())
                closed_ = true;
            if (closed_)
                return false;
            if (received_ + block > limit_) {
                tooLarge_ = true;
                return false;
            }
            received_ += block;
            done += block;
            if (afterBlock)
                afterBlock(received_, serverSize_);
            if (closed_)
                return false;
        }
        // The client hands over at most 16 KiB at a time; the sink gets larger pieces.
        pending_.append(data, bytes);
        return pending_.size() < kSinkBytes || deliver();
    } catch (...) {
        error_ = std::current_exception();
        return false;
    }
}

bool DownloadTransfer::deliver() {
    const bool ok = pending_.isEmpty() || !sink || sink(pending_.constData(), pending_.size());
    pending_.resize(0);
    sinkFailed_ = sinkFailed_ || !ok;
    return ok;
}

DownloadTransfer::Outcome DownloadTransfer::fetch(const QString& url, qint64 limit) {
    Outcome out;
    serverSize_ = -1;
    received_ = 0;
    limit_ = limit;
    tooLarge_ = sinkFailed_ = false;
    error_ = nullptr;
    pending_.resize(0);
    pending_.reserve(kSinkBytes + kReceiveBufferBytes);
    if (closed_) {
        out.result = Result::Closed;
        out.text = QStringLiteral("the connection was closed");
        return out;
    }
    if (!connection_.isOpen()) {
        const QString invalid = connection_.open(server_);
        if (!invalid.isEmpty()) {
            connection_.close();
            out.result = Result::ConnectFailed;
            out.text = invalid;
            return out;
        }
    }
    inFetch_ = true;
    // The transfer waits on the server through the window's waiter, so a silent server never
    // stops the window; each piece that comes is handled on the window's thread, where the
    // hooks pump its messages and show the progress.
    FtpConnection::Reply reply;
    BlockingCall call;
    call.work = [&] {
        reply = connection_.retrieve(url.toUtf8(), limit, kReceiveBufferBytes,
                                     [this](const char* data, qint64 size) {
                                         bool ok = false;
                                         runWaitStep([&] { ok = write(data, size); });
                                         return ok;
                                     });
    };
    call.cancel = [this] {
        closed_ = true;
        return true;
    };
    runBlocking(call);
    inFetch_ = false;
    bool delivered = true;
    if (reply.ok() && !error_) {
        try {
            delivered = deliver();
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    pending_.resize(0);
    if (serverSize_ < 0)
        serverSize_ = connection_.announcedSize();
    if (closed_)
        connection_.close();
    if (error_)
        std::rethrow_exception(error_);

    out.received = received_;
    out.errCode = reply.code;
    if (reply.ok() && delivered) {
        if (serverSize_ >= 0 && received_ != serverSize_) {
            out.result = Result::Failed;
            out.text = QStringLiteral("received %1 of %2 bytes").arg(received_).arg(serverSize_);
        }
        return out;
    }
    out.text = reply.text;
    if (closed_) {
        out.result = Result::Closed;
        out.text = QStringLiteral("the connection was closed");
    } else if (tooLarge_ || reply.kind == FtpConnection::Reply::TooLarge) {
        out.result = Result::TooLarge;
        out.text = QStringLiteral("more than the allowed %1 bytes").arg(limit);
    } else if (reply.kind == FtpConnection::Reply::CannotOpen) {
        out.result = Result::CannotOpen;
    } else if (reply.kind == FtpConnection::Reply::ConnectFailed) {
        out.result = Result::ConnectFailed;
    } else {
        out.result = Result::Failed;
        if (sinkFailed_ || !delivered)
            out.text = QStringLiteral("cannot write the received data");
    }
    return out;
}

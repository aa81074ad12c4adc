#include "TnsTestListener.h"

#include "platform/oracle/driver/OraError.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Binding port 0 lets the kernel choose a free port; getsockname then reads it back into port.
int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Loops because recv may deliver fewer bytes than asked; each wait is up to 5 s, and a timeout,
// error or orderly close (recv returning 0) gives false.
bool TnsServerPeer::readExactly(char* into, int count) {
    int done = 0;
    while (done < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = ::recv(fd_, into + done, static_cast<size_t>(count - done), 0);
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

// Reads the fixed header, takes the length from it in the width large_ selects, then reads the
// rest. For example, length 11 means 3 more bytes; a length shorter than the header is refused.
bool TnsServerPeer::read(TnsPacket& packet) {
    QByteArray whole(tns::kHeaderSize, '\0');
    if (fd_ < 0 || !readExactly(whole.data(), tns::kHeaderSize))
        return false;
    const std::uint32_t length = TnsPacket::lengthFromHeader(whole, large_);
    if (length < static_cast<std::uint32_t>(tns::kHeaderSize))
        return false;
    whole.resize(static_cast<qsizetype>(length));
    if (!readExactly(whole.data() + tns::kHeaderSize, static_cast<int>(length) - tns::kHeaderSize))
        return false;
    packet = TnsPacket::decode(whole);
    return true;
}

void TnsServerPeer::writeRaw(const QByteArray& bytes) {
    if (fd_ >= 0)
        (void)::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
}

void TnsServerPeer::write(const TnsPacket& packet) {
    writeRaw(packet.encode(large_));
}

bool TnsServerPeer::readConnect(TnsConnectRequest& request) {
    TnsPacket packet;
    int dataLength = 0;
    if (!read(packet) || !TnsConnectRequest::parse(packet, request, dataLength))
        return false;
    // A CONNECT that announced a descriptor but carried none inline must be followed by a DATA
    // packet holding it; the result is true only when the size matches the announced length.
    if (request.connectData.isEmpty() && dataLength > 0) {
        if (!read(packet) || packet.kind() != TnsPacketType::Data)
            return false;
        request.connectData = packet.dataPayload();
    }
    return request.connectData.size() == dataLength;
}

void TnsServerPeer::accept(std::uint16_t version, std::uint32_t sdu, std::uint8_t nsiFlags) {
    TnsAccept accept;
    accept.version = version;
    accept.sdu = sdu;
    accept.nsiFlags = nsiFlags;
    write(accept.toPacket());
    // The width switches only after the ACCEPT is written, so the ACCEPT itself still goes out
    // with the old length width.
    large_ = version >= tns::kVersionLargeSdu;
}

void TnsServerPeer::closeNow() {
    if (fd_ >= 0)
        ::close(fd_);
    // Setting fd_ to -1 makes later reads fail and writes do nothing, and a second close does
    // nothing.
    fd_ = -1;
}

TnsTestListener::TnsTestListener(Script script) : script_(std::move(script)) {
    // The socket is open before the thread starts, so run() sees a valid fd_ and port() is ready
    // when the constructor returns.
    fd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

TnsTestListener::~TnsTestListener() {
    stop_ = true;
    // stop_ is seen within one 50 ms poll, but a script still running keeps join waiting until it
    // returns.
    thread_.join();
    ::close(fd_);
}

void TnsTestListener::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Connections are served one after another on this thread; other clients wait in the
        // backlog of 8.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            continue;
        // Counted before the script runs, so a test can see that a client got through even when
        // the script fails.
        ++connections_;
        TnsServerPeer peer(client);
        script_(peer);
        peer.closeNow();
    }
}

int tnsClosedPort() {
    int port = 0;
    // The port was free a moment ago, and after the close nothing listens on it.
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

// Only EOraError is turned into text; any other exception propagates to the caller.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EOraError& e) {
        return e.Message();
    }
    return QStringLiteral("(no error)");
}

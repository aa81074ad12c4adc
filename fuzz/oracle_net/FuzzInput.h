#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/oracle/net/TtcBuffer.h"

// The framing the reply fuzzers share. An input starts with a byte choosing the capability
// field version the reply is read under (and, in its high bits, a variant the target
// names) and a byte giving the size of the DATA packets the reply arrives in; the reply
// bytes follow.
namespace fuzzinput {

inline int fieldVersion(std::uint8_t head) {
    static const int versions[] = {7, 13, 16, 8};  // 12.1, 19c, 21c, 12.2
    return versions[head & 3];
}

// Bytes copied into an array of their own, exactly as long: a read past the end is seen.
inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A reader over reply that hands it out in packets of packetSize bytes, as the connection
// does with DATA packets.
class PacketFeed {
public:
    PacketFeed(QByteArray reply, int packetSize) : reply_(std::move(reply)), size_(packetSize) {}
    TtcReader reader(int fieldVersion) {
        at_ = std::min<qsizetype>(size_, reply_.size());
        TtcReader r(reply_.left(at_), [this](bool&) {
            const QByteArray next = reply_.mid(at_, size_);
            at_ += next.size();
            return next;
        });
        r.setFieldVersion(fieldVersion);
        return r;
    }

private:
    QByteArray reply_;
    qsizetype size_;
    qsizetype at_ = 0;
};

inline void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace fuzzinput

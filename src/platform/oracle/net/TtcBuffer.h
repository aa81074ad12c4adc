#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/oracle/driver/OraError.h"

// Encoding of the call layer that rides in DATA packets. Numbers of variable size travel
// as a length byte followed by that many big-endian bytes (bit 0x80 of the length marks a
// negative value); byte strings as a length byte, or for long ones the marker 0xFE
// followed by length-prefixed chunks and a zero length. Every length and count read from
// the wire is checked against what arrived before it is used.
class TtcWriter {
public:
    void ub1(std::uint8_t v) { bytes_.append(static_cast<char>(v)); }
    void ub(std::uint64_t v);
    void uint16be(std::uint16_t v);
    void uint16le(std::uint16_t v);
    void raw(const QByteArray& b) { bytes_.append(b); }
    void bytesWithLength(const QByteArray& b);
    // The bytes bytesWithLength writes for a value of `size` bytes.
    static std::size_t sizeWithLength(std::size_t size);
    // A key/value pair as the logon calls carry them.
    void keyValue(const QByteArray& key, const QByteArray& value, std::uint32_t flags = 0);
    const QByteArray& bytes() const { return bytes_; }
    // The capability field version both sides agreed on, as the reader carries it: some
    // request layouts depend on it.
    int fieldVersion() const { return fieldVersion_; }
    void setFieldVersion(int version) { fieldVersion_ = version; }

private:
    // Up to this many bytes go behind a length byte; longer values go in chunks of at most
    // kChunk bytes behind the marker 0xFE, each with its length, ended by a zero length.
    static constexpr std::size_t kMaxShort = 252;
    static constexpr std::size_t kChunk = 32767;
    QByteArray bytes_;
    int fieldVersion_ = 0;
};

namespace ttc {
// A reply of one call may take this many bytes in all; a server sending more is refused
// rather than held in memory.
constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
}  // namespace ttc

// Raised by TtcReader when the server broke the reply off (a BREAK and the reset exchange):
// what was read of it is void and the reader now stands at the start of the server's answer.
struct TtcReplyRestarted {};

class TtcReader {
public:
    // more: the next DATA payload when a read runs past what arrived so far; it sets
    // restarted when the server broke the reply off and the payload starts its answer anew.
    using More = std::function<QByteArray(bool& restarted)>;
    explicit TtcReader(QByteArray data, More more = {}, qint64 limit = ttc::kMaxReplyBytes);
    std::uint8_t ub1();
    std::uint64_t ub();
    std::int64_t sb();
    std::uint16_t uint16be();
    std::uint16_t uint16le();
    QByteArray raw(std::uint64_t count);
    QByteArray bytesWithLength();
    QByteArray nullTerminated();
    // True when everything that arrived so far has been read.
    bool atEnd() const { return pos_ >= data_.size(); }
    // The capability field version both sides agreed on: some reply layouts depend on it.
    int fieldVersion() const { return fieldVersion_; }
    void setFieldVersion(int version) { fieldVersion_ = version; }

private:
    void need(std::uint64_t count);
    QByteArray data_;
    qsizetype pos_ = 0;
    More more_;
    qint64 received_ = 0;
    qint64 limit_;
    int fieldVersion_ = 0;
};

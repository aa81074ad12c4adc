#include "platform/oracle/net/TtcBuffer.h"

#include "platform/oracle/OraError.h"

void TtcWriter::ub(std::uint64_t v) {
    QByteArray digits;
    for (; v != 0; v >>= 8)
        digits.prepend(static_cast<char>(v & 0xFF));
    ub1(static_cast<std::uint8_t>(digits.size()));
    bytes_.append(digits);
}

void TtcWriter::uint16be(std::uint16_t v) {
    ub1(static_cast<std::uint8_t>(v >> 8));
    ub1(static_cast<std::uint8_t>(v & 0xFF));
}

void TtcWriter::uint16le(std::uint16_t v) {
    ub1(static_cast<std::uint8_t>(v & 0xFF));
    ub1(static_cast<std::uint8_t>(v >> 8));
}

void TtcWriter::bytesWithLength(const QByteArray& b) {
    constexpr int kMaxShort = 252;
    constexpr int kChunk = 32767;
    if (b.size() <= kMaxShort) {
        ub1(static_cast<std::uint8_t>(b.size()));
        bytes_.append(b);
        return;
    }
    ub1(0xFE);
    for (qsizetype at = 0; at < b.size(); at += kChunk) {
        const QByteArray chunk = b.mid(at, kChunk);
        ub(static_cast<std::uint64_t>(chunk.size()));
        bytes_.append(chunk);
    }
    ub(0);
}

void TtcWriter::keyValue(const QByteArray& key, const QByteArray& value, std::uint32_t flags) {
    ub(static_cast<std::uint64_t>(key.size()));
    if (!key.isEmpty())
        bytesWithLength(key);
    ub(static_cast<std::uint64_t>(value.size()));
    if (!value.isEmpty())
        bytesWithLength(value);
    ub(flags);
}

void TtcReader::need(int count) {
    // A length field from the wire never asks for more than a sane reply holds.
    if (count < 0 || count > (1 << 24))
        throw EOraError(QStringLiteral("ORA-03146: invalid buffer length for TTC field"), 3146);
    while (pos_ + count > data_.size()) {
        const QByteArray next = more_ ? more_() : QByteArray();
        if (next.isEmpty())
            throw EOraError(QStringLiteral("ORA-03146: invalid buffer length for TTC field"), 3146);
        data_ = data_.mid(pos_) + next;
        pos_ = 0;
    }
}

std::uint8_t TtcReader::ub1() {
    need(1);
    return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint64_t TtcReader::ub() {
    const int length = ub1() & 0x7F;
    if (length > 8)
        throw EOraError(QStringLiteral("ORA-03146: invalid buffer length for TTC field"), 3146);
    std::uint64_t v = 0;
    for (int i = 0; i < length; ++i)
        v = (v << 8) | ub1();
    return v;
}

std::int64_t TtcReader::sb() {
    need(1);
    const bool negative = (static_cast<std::uint8_t>(data_[pos_]) & 0x80) != 0;
    const auto v = static_cast<std::int64_t>(ub());
    return negative ? -v : v;
}

std::uint16_t TtcReader::uint16be() {
    const std::uint16_t hi = ub1();
    return static_cast<std::uint16_t>((hi << 8) | ub1());
}

std::uint16_t TtcReader::uint16le() {
    const std::uint16_t lo = ub1();
    return static_cast<std::uint16_t>(lo | (ub1() << 8));
}

QByteArray TtcReader::raw(int count) {
    need(count);
    const QByteArray out = data_.mid(pos_, count);
    pos_ += count;
    return out;
}

QByteArray TtcReader::bytesWithLength() {
    const std::uint8_t length = ub1();
    if (length == 0 || length == 0xFF)
        return {};
    if (length != 0xFE)
        return raw(length);
    QByteArray out;
    for (;;) {
        const auto chunk = static_cast<int>(ub());
        if (chunk == 0)
            return out;
        out += raw(chunk);
    }
}

QByteArray TtcReader::nullTerminated() {
    QByteArray out;
    for (std::uint8_t c = ub1(); c != 0; c = ub1())
        out.append(static_cast<char>(c));
    return out;
}

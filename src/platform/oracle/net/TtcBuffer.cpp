/*
 * Encodes and decodes call-layer values. TtcWriter appends to one growing buffer. TtcReader reads
 * from a cursor, and every read goes through need(). need() asks the More callback for further
 * DATA payloads when a read runs past what has arrived, and enforces both the per-field cap and
 * the whole-reply limit. When the server breaks a reply off, need() replaces the buffer and raises
 * TtcReplyRestarted. The caller is expected to catch it and parse again from the start.
 */
#include "platform/oracle/net/TtcBuffer.h"

#include <algorithm>
#include <limits>

#include "platform/oracle/driver/OraError.h"

// Writes the fewest big-endian bytes behind a count byte. For example, 0 writes just 00 and 0x1234
// writes 02 12 34.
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
    const auto size = static_cast<std::size_t>(b.size());
    if (size <= kMaxShort) {
        ub1(static_cast<std::uint8_t>(size));
        bytes_.append(b);
        return;
    }
    // Long form. For example, 40000 bytes become FE, then 02 7F FF with 32767 bytes, then 02 1C 41
    // with the remaining 7233 bytes, then 00.
    ub1(0xFE);
    for (std::size_t at = 0; at < size; at += kChunk) {
        const QByteArray chunk = b.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(kChunk));
        ub(static_cast<std::uint64_t>(chunk.size()));
        bytes_.append(chunk);
    }
    ub(0);
}

// Mirrors bytesWithLength byte for byte. ubSize counts the count byte plus its digits, so
// ubSize(0) is 1. For example, 300 bytes give 1 + 300 + 1 + 3 = 305.
std::size_t TtcWriter::sizeWithLength(std::size_t size) {
    if (size <= kMaxShort)
        return 1 + size;
    const auto ubSize = [](std::size_t v) {
        std::size_t bytes = 1;
        for (; v != 0; v >>= 8)
            ++bytes;
        return bytes;
    };
    std::size_t total = 1 + size + ubSize(0);  // the marker, the bytes, the closing length
    for (std::size_t at = 0; at < size; at += kChunk)
        total += ubSize(std::min(kChunk, size - at));
    return total;
}

void TtcWriter::keyValue(const QByteArray& key, const QByteArray& value, std::uint32_t flags) {
    // Each non-empty key or value has its length written twice: once as a ub here, and again
    // inside bytesWithLength. An empty one writes only 00.
    ub(static_cast<std::uint64_t>(key.size()));
    if (!key.isEmpty())
        bytesWithLength(key);
    ub(static_cast<std::uint64_t>(value.size()));
    if (!value.isEmpty())
        bytesWithLength(value);
    ub(flags);
}

namespace {

// One length field never asks for more than this; longer values come in chunks.
constexpr std::uint64_t kMaxField = 1u << 24;

}  // namespace

TtcReader::TtcReader(QByteArray data, More more, qint64 limit)
    : data_(std::move(data)), more_(std::move(more)), received_(data_.size()), limit_(limit) {
    // The first payload already counts toward the limit.
    if (received_ > limit_)
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("reply larger than %1 bytes").arg(limit_)});
}

void TtcReader::need(std::uint64_t count) {
    // The cap is checked before anything is fetched, so a huge length from the wire cannot make
    // the reader wait for, or gather, more data.
    if (count > kMaxField)
        throw oraError(OraFault::BadLength);
    while (static_cast<std::uint64_t>(data_.size() - pos_) < count) {
        bool restarted = false;
        // Having no callback, or getting an empty payload, means the reply ended short, which
        // raises BadLength.
        QByteArray next = more_ ? more_(restarted) : QByteArray();
        if (restarted) {
            // On a restart the new payload replaces everything and the received count starts over.
            // The throw then unwinds whatever parse was under way.
            data_ = std::move(next);
            pos_ = 0;
            received_ = data_.size();
            throw TtcReplyRestarted{};
        }
        if (next.isEmpty())
            throw oraError(OraFault::BadLength);
        received_ += next.size();
        if (received_ > limit_)
            throw oraError(OraFault::ProtocolError,
                           {QStringLiteral("reply larger than %1 bytes").arg(limit_)});
        // Dropping what was read before appending keeps reassembly linear in the reply's
        // size: each byte is moved at most once more than it is read.
        if (pos_ > 0 && pos_ >= data_.size() / 2) {
            data_.remove(0, pos_);
            pos_ = 0;
        }
        data_.append(next);
    }
}

std::uint8_t TtcReader::ub1() {
    need(1);
    return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint64_t TtcReader::ub() {
    // The 0x80 bit is masked off because it carries the sign that sb() reads. More than 8 digits
    // would overflow 64 bits, so such a length is refused.
    const int length = ub1() & 0x7F;
    if (length > 8)
        throw oraError(OraFault::BadLength);
    std::uint64_t v = 0;
    for (int i = 0; i < length; ++i)
        v = (v << 8) | ub1();
    return v;
}

std::int64_t TtcReader::sb() {
    need(1);
    // Peeks at the length byte without consuming it, to get the sign; ub() then reads the
    // magnitude. The magnitude is clamped so negating it cannot overflow. For example, 81 05 reads
    // as -5.
    const bool negative = (static_cast<std::uint8_t>(data_[pos_]) & 0x80) != 0;
    const auto v = static_cast<std::int64_t>(
        std::min<std::uint64_t>(ub(), std::numeric_limits<std::int64_t>::max()));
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

QByteArray TtcReader::raw(std::uint64_t count) {
    need(count);
    const auto n = static_cast<qsizetype>(count);
    const QByteArray out = data_.mid(pos_, n);
    pos_ += n;
    return out;
}

QByteArray TtcReader::bytesWithLength() {
    const std::uint8_t length = ub1();
    // Both 0 and 0xFF yield an empty value.
    if (length == 0 || length == 0xFF)
        return {};
    if (length != 0xFE)
        return raw(length);
    // Chunks are read until a zero length. Each one goes through need(), so the per-field cap
    // applies per chunk and the whole-reply limit bounds the total.
    QByteArray out;
    for (;;) {
        const std::uint64_t chunk = ub();
        if (chunk == 0)
            return out;
        out += raw(chunk);
    }
}

QByteArray TtcReader::nullTerminated() {
    QByteArray out;
    // The terminating zero is consumed but not kept. Running out of input raises BadLength through
    // need().
    for (std::uint8_t c = ub1(); c != 0; c = ub1())
        out.append(static_cast<char>(c));
    return out;
}

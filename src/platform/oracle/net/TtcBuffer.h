#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// Encoding of the call layer that rides in DATA packets. Numbers of variable size travel
// as a length byte followed by that many big-endian bytes (bit 0x80 of the length marks a
// negative value); byte strings as a length byte, or for long ones the marker 0xFE
// followed by length-prefixed chunks and a zero length.
class TtcWriter {
public:
    void ub1(std::uint8_t v) { bytes_.append(static_cast<char>(v)); }
    void ub(std::uint64_t v);
    void uint16be(std::uint16_t v);
    void uint16le(std::uint16_t v);
    void raw(const QByteArray& b) { bytes_.append(b); }
    void bytesWithLength(const QByteArray& b);
    // A key/value pair as the logon calls carry them.
    void keyValue(const QByteArray& key, const QByteArray& value, std::uint32_t flags = 0);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

class TtcReader {
public:
    // more: delivers the next DATA payload when a read runs past what arrived so far.
    explicit TtcReader(QByteArray data, std::function<QByteArray()> more = {})
        : data_(std::move(data)), more_(std::move(more)) {}
    std::uint8_t ub1();
    std::uint64_t ub();
    std::int64_t sb();
    std::uint16_t uint16be();
    std::uint16_t uint16le();
    QByteArray raw(int count);
    QByteArray bytesWithLength();
    QByteArray nullTerminated();
    bool atEnd() const { return pos_ >= data_.size(); }
    // The capability field version both sides agreed on: some reply layouts depend on it.
    int fieldVersion() const { return fieldVersion_; }
    void setFieldVersion(int version) { fieldVersion_ = version; }

private:
    void need(int count);
    QByteArray data_;
    qsizetype pos_ = 0;
    std::function<QByteArray()> more_;
    int fieldVersion_ = 0;
};

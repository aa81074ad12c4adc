#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Packets of the Oracle network layer. Every packet starts with an 8-byte header: length,
// checksum, type, flags, header checksum. From protocol version 315 on, packets after the
// accept carry a 32-bit length in place of length and checksum.

enum class TnsPacketType : std::uint8_t {
    Connect = 1,
    Accept = 2,
    Refuse = 4,
    Redirect = 5,
    Data = 6,
    Resend = 11,
    Marker = 12,
    Control = 14,
};

enum class TnsMarkerType : std::uint8_t { Break = 1, Reset = 2, Interrupt = 3 };

namespace tns {
constexpr int kHeaderSize = 8;
// 319 would switch on end-of-response flags in DATA packets, which the call layer does not
// read; 318 is what 12.2 and later servers answer with anyway.
constexpr std::uint16_t kVersionDesired = 318;
constexpr std::uint16_t kVersionMinimum = 300;
constexpr std::uint16_t kVersionMinAccepted = 315;  // 12.1 servers and later
constexpr std::uint16_t kVersionLargeSdu = 315;
constexpr int kMaxConnectDataInline = 230;  // longer connect data follows in a DATA packet
constexpr int kConnectDataOffset = 74;
constexpr std::uint8_t kFlagRedirectData = 0x04;    // redirect text follows in a DATA packet
constexpr std::uint8_t kFlagTlsRenegotiate = 0x08;  // RESEND: start TLS afresh first
constexpr std::uint8_t kNsiDisableNa = 0x04;
constexpr std::uint8_t kNsiNaRequired = 0x10;
constexpr std::uint8_t kNsiSecurityReneg = 0x80;
constexpr std::uint16_t kDataFlagEof = 0x0040;
}  // namespace tns

const char* tnsPacketTypeName(std::uint8_t type);

struct TnsPacket {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    QByteArray body;  // everything after the header

    TnsPacketType kind() const { return static_cast<TnsPacketType>(type); }
    // The whole packet as sent; largeLength once the accepted version uses 32-bit lengths.
    QByteArray encode(bool largeLength) const;
    // Total packet length from a header's first bytes.
    static std::uint32_t lengthFromHeader(const QByteArray& header, bool largeLength);
    static TnsPacket decode(const QByteArray& whole);

    static TnsPacket data(const QByteArray& payload, std::uint16_t dataFlags = 0);
    static TnsPacket marker(TnsMarkerType type);
    std::uint16_t dataFlags() const;  // DATA packets
    QByteArray dataPayload() const;   // DATA packets, without the data flags
};

// What a CONNECT packet carries; the client fills it, test servers read it back.
struct TnsConnectRequest {
    std::uint16_t version = tns::kVersionDesired;
    std::uint16_t minVersion = tns::kVersionMinimum;
    std::uint16_t serviceOptions = 0x0001;
    std::uint32_t sdu = 8192;
    std::uint32_t tdu = 65535;
    std::uint8_t nsiFlags = tns::kNsiSecurityReneg | tns::kNsiDisableNa;
    QByteArray connectData;  // the connect descriptor text

    // The CONNECT packet; when the descriptor is too long to ride inline, the caller sends it
    // after this packet in a DATA packet (dataFollows set).
    TnsPacket toPacket(bool& dataFollows) const;
    // Reads a CONNECT packet; connect data that did not ride inline stays empty.
    static bool parse(const TnsPacket& packet, TnsConnectRequest& request, int& dataLength);
};

struct TnsAccept {
    std::uint16_t version = 0;
    std::uint16_t serviceOptions = 0;
    std::uint32_t sdu = 0;
    std::uint8_t nsiFlags = 0;
    std::uint32_t flags2 = 0;

    TnsPacket toPacket() const;
    static bool parse(const TnsPacket& packet, TnsAccept& accept);
};

// A listener's refusal: its reason text, e.g. "(DESCRIPTION=(ERR=12505)...)".
struct TnsRefuse {
    std::uint8_t userReason = 0;
    std::uint8_t systemReason = 0;
    QByteArray reasonText;

    TnsPacket toPacket() const;
    static bool parse(const TnsPacket& packet, TnsRefuse& refuse);
    int errorCode() const;  // the ERR value, 0 when none
};

// Redirect data: an address, optionally followed by a NUL and new connect data.
struct TnsRedirect {
    QByteArray text;
    static bool parse(const TnsPacket& packet, TnsRedirect& redirect);
    bool target(QString& host, int& port, QByteArray& connectData) const;
};

// Values of "(KEY=value)" parts of a descriptor, first match, case-insensitive key.
QByteArray tnsDescriptorValue(const QByteArray& descriptor, const QByteArray& key);

// Caller's identity the listener logs with the connection.
struct TnsClientIdentity {
    QString program;
    QString host;
    QString user;
};

// "(DESCRIPTION=(ADDRESS=...)(CONNECT_DATA=(SID=...)|(SERVICE_NAME=...)(CID=...)))".
// Raises EOraError when host, SID or service name hold characters that could change the
// descriptor's structure; identity texts are reduced to safe characters instead. tls: the
// address's protocol is TCPS.
QByteArray tnsConnectDescriptor(const QString& host, int port, const QString& sid,
                                const QString& serviceName, const TnsClientIdentity& identity,
                                bool tls = false);

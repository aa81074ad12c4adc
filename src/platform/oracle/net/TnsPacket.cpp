#include "platform/oracle/net/TnsPacket.h"

#include <QRegularExpression>

#include "platform/oracle/driver/OraError.h"

namespace {

void put16(QByteArray& b, std::uint16_t v) {
    b.append(static_cast<char>(v >> 8));
    b.append(static_cast<char>(v & 0xFF));
}

void put32(QByteArray& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
}

std::uint16_t get16(const QByteArray& b, int at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                      static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t get32(const QByteArray& b, int at) {
    return (static_cast<std::uint32_t>(get16(b, at)) << 16) | get16(b, at + 2);
}

// Characters that can never change a descriptor's structure.
bool safeValue(const QString& value, bool allowColon) {
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == '$' ||
                        u == '#' || (allowColon && u == ':');
        if (!ok)
            return false;
    }
    return true;
}

QByteArray reduced(const QString& value) {
    QByteArray out;
    for (QChar c : value) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        out.append(ok ? static_cast<char>(u) : '_');
    }
    return out.isEmpty() ? QByteArray("_") : out.left(64);
}

}  // namespace

const char* tnsPacketTypeName(std::uint8_t type) {
    switch (static_cast<TnsPacketType>(type)) {
        case TnsPacketType::Connect:
            return "CONNECT";
        case TnsPacketType::Accept:
            return "ACCEPT";
        case TnsPacketType::Refuse:
            return "REFUSE";
        case TnsPacketType::Redirect:
            return "REDIRECT";
        case TnsPacketType::Data:
            return "DATA";
        case TnsPacketType::Resend:
            return "RESEND";
        case TnsPacketType::Marker:
            return "MARKER";
        case TnsPacketType::Control:
            return "CONTROL";
    }
    return "UNKNOWN";
}

QByteArray TnsPacket::encode(bool largeLength) const {
    QByteArray out;
    const auto length = static_cast<std::uint32_t>(tns::kHeaderSize + body.size());
    if (largeLength) {
        put32(out, length);
    } else {
        if (length > 0xFFFF)
            throw EOraError(QStringLiteral("Packet of %1 bytes too long to send").arg(length));
        put16(out, static_cast<std::uint16_t>(length));
        put16(out, 0);
    }
    out.append(static_cast<char>(type));
    out.append(static_cast<char>(flags));
    put16(out, 0);
    out.append(body);
    return out;
}

std::uint32_t TnsPacket::lengthFromHeader(const QByteArray& header, bool largeLength) {
    return largeLength ? get32(header, 0) : get16(header, 0);
}

TnsPacket TnsPacket::decode(const QByteArray& whole) {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(whole[4]);
    p.flags = static_cast<std::uint8_t>(whole[5]);
    p.body = whole.mid(tns::kHeaderSize);
    return p;
}

TnsPacket TnsPacket::data(const QByteArray& payload, std::uint16_t dataFlags) {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(TnsPacketType::Data);
    put16(p.body, dataFlags);
    p.body.append(payload);
    return p;
}

TnsPacket TnsPacket::marker(TnsMarkerType type) {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(TnsPacketType::Marker);
    p.body = QByteArray("\x01\x00", 2);
    p.body.append(static_cast<char>(type));
    return p;
}

std::uint16_t TnsPacket::dataFlags() const {
    return body.size() >= 2 ? get16(body, 0) : 0;
}

QByteArray TnsPacket::dataPayload() const {
    return body.mid(2);
}

TnsPacket TnsConnectRequest::toPacket(bool& dataFollows) const {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(TnsPacketType::Connect);
    QByteArray& b = p.body;
    put16(b, version);
    put16(b, minVersion);
    put16(b, serviceOptions);
    put16(b, static_cast<std::uint16_t>(std::min<std::uint32_t>(sdu, 0xFFFF)));
    put16(b, static_cast<std::uint16_t>(std::min<std::uint32_t>(tdu, 0xFFFF)));
    put16(b, 0x4F98);  // protocol characteristics
    put16(b, 0);       // line turnaround
    put16(b, 1);       // 1 in the sender's byte order
    put16(b, static_cast<std::uint16_t>(connectData.size()));
    put16(b, tns::kConnectDataOffset);
    put32(b, 0);  // max receivable connect data
    b.append(static_cast<char>(nsiFlags));
    b.append(static_cast<char>(nsiFlags));
    b.append(QByteArray(24, '\0'));  // obsolete fields
    put32(b, sdu);
    put32(b, tdu);
    put32(b, 0);  // connect flags 1
    put32(b, 0);  // connect flags 2
    dataFollows = connectData.size() > tns::kMaxConnectDataInline;
    if (!dataFollows)
        b.append(connectData);
    return p;
}

bool TnsConnectRequest::parse(const TnsPacket& packet, TnsConnectRequest& request,
                              int& dataLength) {
    const QByteArray& b = packet.body;
    if (packet.kind() != TnsPacketType::Connect || b.size() < tns::kConnectDataOffset - 8)
        return false;
    request.version = get16(b, 0);
    request.minVersion = get16(b, 2);
    request.serviceOptions = get16(b, 4);
    request.nsiFlags = static_cast<std::uint8_t>(b[24]);
    request.sdu = get32(b, 50);
    request.tdu = get32(b, 54);
    dataLength = get16(b, 16);
    const int offset = get16(b, 18) - tns::kHeaderSize;
    request.connectData =
        (offset >= 0 && b.size() >= offset + dataLength) ? b.mid(offset, dataLength) : QByteArray();
    return true;
}

TnsPacket TnsAccept::toPacket() const {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(TnsPacketType::Accept);
    QByteArray& b = p.body;
    put16(b, version);
    put16(b, serviceOptions);
    put16(b, static_cast<std::uint16_t>(std::min<std::uint32_t>(sdu, 0xFFFF)));
    put16(b, 0xFFFF);  // tdu
    put16(b, 1);       // byte order
    put16(b, 0);       // accept data length
    put16(b, 45);      // accept data offset: just past the fields below
    b.append(static_cast<char>(nsiFlags));
    b.append(static_cast<char>(nsiFlags));
    b.append(QByteArray(8, '\0'));
    put32(b, sdu);
    put32(b, 0xFFFF);  // 32-bit tdu
    b.append('\0');    // no compression
    put32(b, flags2);
    return p;
}

bool TnsAccept::parse(const TnsPacket& packet, TnsAccept& accept) {
    const QByteArray& b = packet.body;
    if (packet.kind() != TnsPacketType::Accept || b.size() < 16)
        return false;
    accept.version = get16(b, 0);
    accept.serviceOptions = get16(b, 2);
    accept.sdu = get16(b, 4);
    accept.nsiFlags = static_cast<std::uint8_t>(b[14]);
    if (accept.version >= tns::kVersionLargeSdu && b.size() >= 28)
        accept.sdu = get32(b, 24);
    accept.flags2 = b.size() >= 37 ? get32(b, 33) : 0;
    return true;
}

TnsPacket TnsRefuse::toPacket() const {
    TnsPacket p;
    p.type = static_cast<std::uint8_t>(TnsPacketType::Refuse);
    p.body.append(static_cast<char>(userReason));
    p.body.append(static_cast<char>(systemReason));
    put16(p.body, static_cast<std::uint16_t>(reasonText.size()));
    p.body.append(reasonText);
    return p;
}

bool TnsRefuse::parse(const TnsPacket& packet, TnsRefuse& refuse) {
    const QByteArray& b = packet.body;
    if (packet.kind() != TnsPacketType::Refuse || b.size() < 4)
        return false;
    refuse.userReason = static_cast<std::uint8_t>(b[0]);
    refuse.systemReason = static_cast<std::uint8_t>(b[1]);
    refuse.reasonText = b.mid(4, get16(b, 2));
    return true;
}

int TnsRefuse::errorCode() const {
    return tnsDescriptorValue(reasonText, "ERR").toInt();
}

bool TnsRedirect::parse(const TnsPacket& packet, TnsRedirect& redirect) {
    const QByteArray& b = packet.body;
    if (packet.kind() == TnsPacketType::Data) {
        redirect.text = packet.dataPayload();
        return true;
    }
    if (packet.kind() != TnsPacketType::Redirect || b.size() < 2)
        return false;
    redirect.text = b.mid(2, get16(b, 0));
    return true;
}

bool TnsRedirect::target(QString& host, int& port, QByteArray& connectData) const {
    const int nul = text.indexOf('\0');
    const QByteArray address = nul >= 0 ? text.left(nul) : text;
    connectData = nul >= 0 ? text.mid(nul + 1) : QByteArray();
    while (connectData.endsWith('\0'))
        connectData.chop(1);
    host = QString::fromLatin1(tnsDescriptorValue(address, "HOST"));
    bool ok = false;
    port = tnsDescriptorValue(address, "PORT").toInt(&ok);
    return ok && port > 0 && port < 65536 && safeValue(host, true);
}

QByteArray tnsDescriptorValue(const QByteArray& descriptor, const QByteArray& key) {
    const QRegularExpression re(QStringLiteral("\\(\\s*%1\\s*=\\s*([^()]*?)\\s*\\)")
                                    .arg(QRegularExpression::escape(QString::fromLatin1(key))),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(descriptor));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

QByteArray tnsConnectDescriptor(const QString& host, int port, const QString& sid,
                                const QString& serviceName, const TnsClientIdentity& identity,
                                bool tls) {
    if (!safeValue(host, true) || port <= 0 || port > 65535)
        throw EOraError(QStringLiteral("Invalid Oracle host or port: %1:%2").arg(host).arg(port));
    const bool bySid = !sid.isEmpty();
    if (!safeValue(bySid ? sid : serviceName, false))
        throw EOraError(QStringLiteral("Invalid Oracle SID or service name: %1")
                            .arg(bySid ? sid : serviceName));
    QByteArray d = QByteArray("(DESCRIPTION=(ADDRESS=(PROTOCOL=") + (tls ? "tcps" : "tcp") +
                   ")(HOST=" + host.toLatin1() + ")(PORT=" + QByteArray::number(port) +
                   "))(CONNECT_DATA=";
    d += bySid ? "(SID=" + sid.toLatin1() + ")" : "(SERVICE_NAME=" + serviceName.toLatin1() + ")";
    d += "(CID=(PROGRAM=" + reduced(identity.program) + ")(HOST=" + reduced(identity.host) +
         ")(USER=" + reduced(identity.user) + "))))";
    return d;
}

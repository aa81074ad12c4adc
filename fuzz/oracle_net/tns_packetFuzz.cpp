// The listener's answers to a CONNECT: ACCEPT, REFUSE and REDIRECT (with the redirect's
// address and new connect data), as whole packets with their header.
//
// Input: a packet as it comes off the line; the first byte's low bit picks 16- or 32-bit
// lengths in the header.
// Run: fuzz_tns_packet -max_total_time=300 <work corpus> fuzz/oracle_net/corpus/tns
#include <cstdint>

#include "FuzzInput.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsConnection.h"
#include "platform/oracle/net/TnsPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzinput;
    if (size < 1 + static_cast<std::size_t>(tns::kHeaderSize))
        return 0;
    const QByteArray whole = bytes(data + 1, size - 1);
    TnsPacket::lengthFromHeader(whole, (data[0] & 1) != 0);
    const TnsPacket packet = TnsPacket::decode(whole);
    TnsAccept accept;
    if (TnsAccept::parse(packet, accept))
        check(packet.kind() == TnsPacketType::Accept);
    TnsRefuse refuse;
    if (TnsRefuse::parse(packet, refuse)) {
        check(tnsRefuseError(refuse).Message().startsWith(QLatin1String("ORA-")));
    }
    TnsRedirect redirect;
    if (TnsRedirect::parse(packet, redirect)) {
        QString host;
        int port = 0;
        QByteArray connectData;
        if (redirect.target(host, port, connectData)) {
            check(port > 0 && port < 65536);
            // A host the redirect names never changes the descriptor's structure.
            try {
                const QByteArray d = tnsConnectDescriptor(host, port, QStringLiteral("ORCL"), {},
                                                          {QStringLiteral("p"), {}, {}});
                check(tnsDescriptorValue(d, "HOST") == host.toLatin1());
            } catch (const EOraError&) {
            }
        }
    }
    TnsConnectRequest request;
    int dataLength = 0;
    if (TnsConnectRequest::parse(packet, request, dataLength))
        check(request.connectData.size() <= dataLength);
    packet.dataFlags();
    packet.dataPayload();
    return 0;
}

/*
 * These tests check TnsPacket framing, CONNECT/REFUSE/REDIRECT packet round trips and how connect
 * descriptors are built and read. Each case encodes a packet or descriptor, checks the exact bytes
 * or text where they matter, then parses it back. A packet length is checked in both its 16-bit
 * and its large 32-bit header form.
 */
#include <gtest/gtest.h>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TnsPacket.h"
#include "support/TestApp.h"

namespace {

// Each header is the full length (header plus body), then type 06 and flags: 3 body bytes give 8 +
// 3 = 11 = 0x000b in two bytes, or 0x0000000b in four; 70000 gives 70008 = 0x00011178, which only
// the four-byte form holds.
TEST(TnsPacketTest, HeaderCarriesLengthTypeAndFlags) {
    const struct {
        bool large;
        int bodySize;
        const char* header;
    } cases[] = {
        {false, 3, "000b000006000000"},
        {true, 3, "0000000b06000000"},
        {true, 70000, "0001117806000000"},
    };
    for (const auto& c : cases) {
        TnsPacket p;
        p.type = static_cast<std::uint8_t>(TnsPacketType::Data);
        p.body = QByteArray(c.bodySize, 'x');
        const QByteArray bytes = p.encode(c.large);
        EXPECT_EQ(bytes.left(8).toHex(), QByteArray(c.header));
        // lengthFromHeader gives the whole packet size, header included, not just the body size.
        EXPECT_EQ(TnsPacket::lengthFromHeader(bytes, c.large),
                  static_cast<std::uint32_t>(bytes.size()));
        const TnsPacket back = TnsPacket::decode(bytes);
        EXPECT_EQ(back.type, p.type);
        EXPECT_EQ(back.body, p.body);
    }
    TnsPacket tooLong;
    tooLong.body = QByteArray(70000, 'x');
    // 70008 bytes do not fit a 16-bit length, so the small form must refuse rather than wrap.
    EXPECT_THROW(tooLong.encode(false), EOraError);
}

TEST(TnsPacketTest, ConnectPacketRoundTripsAndLongDescriptorsFollowSeparately) {
    for (int length : {60, 230, 231, 400}) {
        TnsConnectRequest request;
        request.connectData = QByteArray(length, 'd');
        bool dataFollows = false;
        const TnsPacket packet = request.toPacket(dataFollows);
        // Past kMaxConnectDataInline the descriptor is left out of the CONNECT and must be sent in
        // a packet of its own, so the encoded CONNECT stops at kConnectDataOffset.
        EXPECT_EQ(dataFollows, length > tns::kMaxConnectDataInline) << length;
        EXPECT_EQ(packet.encode(false).size(),
                  tns::kConnectDataOffset + (dataFollows ? 0 : length));
        TnsConnectRequest back;
        int dataLength = 0;
        // Parse reports the announced descriptor length even when the bytes are not inline;
        // connectData then stays empty.
        ASSERT_TRUE(TnsConnectRequest::parse(packet, back, dataLength));
        EXPECT_EQ(dataLength, length);
        EXPECT_EQ(back.version, tns::kVersionDesired);
        EXPECT_EQ(back.minVersion, tns::kVersionMinimum);
        EXPECT_EQ(back.sdu, request.sdu);
        EXPECT_EQ(back.connectData, dataFollows ? QByteArray() : request.connectData);
    }
}

TEST(TnsPacketTest, DescriptorNamesSidOrServiceAndKeepsOutsideTextOut) {
    const TnsClientIdentity who{QStringLiteral("notices.exe"), QStringLiteral("PC-01"),
                                QStringLiteral("김(철수)=x")};
    const QByteArray bySid =
        tnsConnectDescriptor(QStringLiteral("dbhost"), 1521, QStringLiteral("ORCL"), {}, who);
    // The user text "김(철수)=x" becomes "______x": each of its six characters that are non-ASCII or
    // descriptor syntax, '(', ')' and '=', turns into '_'.
    EXPECT_EQ(QString::fromLatin1(bySid),
              "(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=dbhost)(PORT=1521))(CONNECT_DATA=(SID="
              "ORCL)(CID=(PROGRAM=notices.exe)(HOST=PC-01)(USER=______x))))");
    const QByteArray byService = tnsConnectDescriptor(QStringLiteral("10.0.0.5"), 1522, {},
                                                      QStringLiteral("orclpdb.site"), who);
    EXPECT_EQ(tnsDescriptorValue(byService, "SERVICE_NAME"), "orclpdb.site");
    // Key lookup ignores case ("port" finds PORT), and an absent key yields an empty value.
    EXPECT_EQ(tnsDescriptorValue(byService, "port"), "1522");
    EXPECT_TRUE(tnsDescriptorValue(byService, "SID").isEmpty());

    const struct {
        const char* host;
        const char* sid;
    } bad[] = {{"dbhost", "ORCL)(SERVICE_NAME=x"},
               {"db(host", "ORCL"},
               {"dbhost", ""},
               {"dbhost", "OR CL"},
               {"", "ORCL"}};
    // A host or SID that is empty, holds a space or holds parentheses is refused with EOraError
    // instead of being written, so it cannot add clauses such as SERVICE_NAME.
    for (const auto& c : bad) {
        EXPECT_THROW(tnsConnectDescriptor(QString::fromUtf8(c.host), 1521, QString::fromUtf8(c.sid),
                                          {}, who),
                     EOraError)
            << c.host << " " << c.sid;
    }
}

TEST(TnsPacketTest, RefuseAndRedirectAreRead) {
    TnsRefuse refuse;
    refuse.userReason = 34;
    refuse.reasonText =
        "(DESCRIPTION=(TMP=)(VSNNUM=318767104)(ERR=12505)(ERROR_STACK=(ERROR="
        "(CODE=12505)(EMFI=4))))";
    TnsRefuse back;
    ASSERT_TRUE(TnsRefuse::parse(refuse.toPacket(), back));
    // errorCode() takes the number from the reason text; userReason travels as its own field.
    EXPECT_EQ(back.errorCode(), 12505);
    EXPECT_EQ(back.userReason, 34);

    TnsPacket redirectPacket;
    redirectPacket.type = static_cast<std::uint8_t>(TnsPacketType::Redirect);
    const QByteArray text = QByteArray("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=40001))") +
                            '\0' + "(DESCRIPTION=x)";
    // The body is a zero byte and the text size (under 256 here) as its length, then the address,
    // a NUL and the descriptor to send next.
    redirectPacket.body =
        QByteArray(1, '\0') + QByteArray(1, static_cast<char>(text.size())) + text;
    TnsRedirect redirect;
    ASSERT_TRUE(TnsRedirect::parse(redirectPacket, redirect));
    QString host;
    int port = 0;
    QByteArray connectData;
    // target takes HOST and PORT from the ADDRESS part and hands back what follows the NUL as
    // connect data.
    ASSERT_TRUE(redirect.target(host, port, connectData));
    EXPECT_EQ(host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(port, 40001);
    EXPECT_EQ(connectData, "(DESCRIPTION=x)");
}

}  // namespace

#include <gtest/gtest.h>

#include "platform/oracle/OraError.h"
#include "platform/oracle/net/TtcBuffer.h"
#include "support/TestApp.h"

namespace {

TEST(TtcBufferTest, NumbersAndStringsRoundTripInTheirWireForm) {
    const struct {
        std::uint64_t value;
        const char* wire;
    } numbers[] = {{0, "00"},
                   {5, "0105"},
                   {257, "020101"},
                   {0x4815, "024815"},
                   {0x100000000ull, "050100000000"}};
    for (const auto& n : numbers) {
        TtcWriter w;
        w.ub(n.value);
        EXPECT_EQ(w.bytes().toHex(), QByteArray(n.wire));
        TtcReader r(w.bytes());
        EXPECT_EQ(r.ub(), n.value);
        EXPECT_TRUE(r.atEnd());
    }
    for (int size : {0, 5, 252, 253, 40000}) {
        const QByteArray text(size, 'k');
        TtcWriter w;
        w.bytesWithLength(text);
        EXPECT_EQ(static_cast<unsigned char>(w.bytes()[0]), size > 252 ? 0xFE : size);
        TtcReader r(w.bytes());
        EXPECT_EQ(r.bytesWithLength(), text) << size;
        EXPECT_TRUE(r.atEnd());
    }
    TtcWriter kv;
    kv.keyValue("AUTH_SESSKEY", "AB", 1);
    EXPECT_EQ(kv.bytes().toHex(), QByteArray("010c0c415554485f534553534b455901020241420101"));
}

TEST(TtcBufferTest, ReaderPullsFurtherPacketsAndFailsCleanlyWhenShort) {
    QList<QByteArray> packets{QByteArray::fromHex("0304"), QByteArray::fromHex("05")};
    TtcReader r(QByteArray::fromHex("0201"), [&packets](bool&) {
        return packets.isEmpty() ? QByteArray() : packets.takeFirst();
    });
    EXPECT_EQ(r.ub(), 0x0103u);  // "02 01 | 03": a two-byte number split over packets
    EXPECT_EQ(r.raw(2), QByteArray::fromHex("0405"));
    EXPECT_THROW(r.ub1(), EOraError);

    // Lengths from the wire that no reply can hold.
    TtcReader huge(QByteArray::fromHex("fe04ffffffff"));
    EXPECT_THROW(huge.bytesWithLength(), EOraError);
    TtcReader tooWide(QByteArray::fromHex("09010203040506070809"));
    EXPECT_THROW(tooWide.ub(), EOraError);
}

}  // namespace

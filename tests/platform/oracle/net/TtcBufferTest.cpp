/*
 * These tests check the TTC wire encodings written by TtcWriter and read back by TtcReader:
 * variable-length numbers, length-prefixed byte strings and key/value entries. They also check how
 * the reader pulls further packets through its callback, drops a reply the server restarted, and
 * refuses lengths or replies beyond their limits.
 */
#include <gtest/gtest.h>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/TtcBuffer.h"
#include "support/TestApp.h"

namespace {

// A number is a byte count followed by its minimal big-endian bytes, and zero is the single byte
// 00. For example, 257 is 02 01 01 and 2^32 is 05 01 00 00 00 00.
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
        // Up to 252 bytes, the first byte is the length itself (0 for empty); longer strings start
        // with 0xFE.
        EXPECT_EQ(static_cast<unsigned char>(w.bytes()[0]), size > 252 ? 0xFE : size);
        TtcReader r(w.bytes());
        EXPECT_EQ(r.bytesWithLength(), text) << size;
        EXPECT_TRUE(r.atEnd());
    }
    TtcWriter kv;
    kv.keyValue("AUTH_SESSKEY", "AB", 1);
    // Traced: 01 0c is the key length as a number, 0c plus "AUTH_SESSKEY" is the key, 01 02 and
    // then 02 "AB" are the value, and 01 01 is the flag 1.
    EXPECT_EQ(kv.bytes().toHex(), QByteArray("010c0c415554485f534553534b455901020241420101"));
}

TEST(TtcBufferTest, ReaderPullsFurtherPacketsAndFailsCleanlyWhenShort) {
    QList<QByteArray> packets{QByteArray::fromHex("0304"), QByteArray::fromHex("05")};
    // The callback supplies the next packet whenever the current bytes run out; an empty array
    // means no more data, so a read past it throws.
    TtcReader r(QByteArray::fromHex("0201"), [&packets](bool&) {
        return packets.isEmpty() ? QByteArray() : packets.takeFirst();
    });
    EXPECT_EQ(r.ub(), 0x0103u);  // "02 01 | 03": a two-byte number split over packets
    // These two bytes come from two packets: 04 ends the second and 05 is the third.
    EXPECT_EQ(r.raw(2), QByteArray::fromHex("0405"));
    EXPECT_THROW(r.ub1(), EOraError);

    // Lengths from the wire that no reply can hold.
    TtcReader huge(QByteArray::fromHex("fe04ffffffff"));
    EXPECT_THROW(huge.bytesWithLength(), EOraError);
    TtcReader tooWide(QByteArray::fromHex("09010203040506070809"));
    // A count of 9 bytes cannot fit a 64-bit value, so it is refused rather than truncated.
    EXPECT_THROW(tooWide.ub(), EOraError);
}

// A server that breaks a reply off: the reader drops what it had and stands at the start of
// the answer after the reset. A reply past its size limit is refused, however it trickles in.
TEST(TtcBufferTest, ABrokenOffReplyRestartsAndAnEndlessOneIsRefused) {
    QList<QPair<QByteArray, bool>> packets{{QByteArray::fromHex("03"), false},
                                           {QByteArray::fromHex("0904"), true}};
    // When the callback sets restarted, the reader drops the bytes it had and throws
    // TtcReplyRestarted; the next reads start at the packet that came with the flag.
    TtcReader r(QByteArray::fromHex("0201"), [&packets](bool& restarted) {
        const auto next = packets.takeFirst();
        restarted = next.second;
        return next.first;
    });
    EXPECT_EQ(r.ub(), 0x0103u);
    EXPECT_THROW(r.raw(2), TtcReplyRestarted);
    EXPECT_EQ(r.ub1(), 0x09);
    EXPECT_EQ(r.ub1(), 0x04);
    EXPECT_TRUE(r.atEnd());

    int handedOut = 0;
    // The third argument caps the whole reply at 100 bytes. The 98 bytes the string needs take the
    // first 10 plus 9 pulled packets (100 bytes), and raw(1000) pulls the 10th, reaching 110 >
    // 100, which throws.
    TtcReader endless(
        QByteArray(10, 'a'),
        [&handedOut](bool&) {
            ++handedOut;
            return QByteArray(10, 'a');
        },
        100);
    try {
        endless.bytesWithLength();  // 0x61: 97 bytes
        endless.raw(1000);
        ADD_FAILURE() << "an endless reply was taken";
    } catch (const EOraError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("ORA-03106: fatal two-task communication protocol error (reply "
                                 "larger than 100 bytes)"));
    }
    EXPECT_EQ(handedOut, 10);
}

}  // namespace

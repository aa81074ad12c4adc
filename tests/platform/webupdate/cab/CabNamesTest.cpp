#include <gtest/gtest.h>

#include "platform/webupdate/CabNames.h"

namespace {

TEST(CabNames, CaseClashes) {
    struct Case {
        QStringList paths;
        const char* clash;
    };
    const Case cases[] = {
        {{"a.txt", "b.txt", "sub/a.txt"}, nullptr},
        {{"a.txt", "A.TXT"}, "A.TXT"},
        {{"Sub/x", "sub/X"}, "sub/X"},
        {{"공지/a", "공지/A"}, "공지/A"},
        {{"data", "DATA/x"}, "DATA/x"},
        {{"Data/x", "data"}, "Data/x"},
        {{"data/x", "data/y", "Data/z"}, nullptr},
    };
    for (const Case& c : cases) {
        const auto clash = CabNames::firstCaseClash(c.paths);
        if (c.clash) {
            ASSERT_TRUE(clash.has_value()) << c.paths.join(',').toStdString();
            EXPECT_EQ(*clash, QString::fromUtf8(c.clash));
        } else {
            EXPECT_FALSE(clash.has_value()) << clash.value_or("").toStdString();
        }
    }
}

TEST(CabNames, DecodesUtf8AndUnifiedHangul) {
    // "공지" and the extended syllable "갂" in CP949; only the full unified code has the latter.
    EXPECT_EQ(CabNames::decode(QByteArray("\xb0\xf8\xc1\xf6\\\x81\x41.txt"), false),
              QString::fromUtf8("공지\\갂.txt"));
    EXPECT_EQ(CabNames::decode(QByteArray("공지\\갂.txt"), true),
              QString::fromUtf8("공지\\갂.txt"));
    EXPECT_EQ(CabNames::decode(QByteArray("plain.txt"), false), QStringLiteral("plain.txt"));
    EXPECT_FALSE(CabNames::decode(QByteArray("bad\xc3("), true).has_value());
    EXPECT_FALSE(CabNames::decode(QByteArray("half\xb0"), false).has_value());
    // A name is not a text file: leading bytes EF BB BF are a character of the name, kept as
    // Windows decodes them, so two entries never become one by losing it.
    const QByteArray marked = QByteArray("\xEF\xBB\xBF") + "a.txt";
    EXPECT_EQ(CabNames::decode(marked, true), QString(QChar(0xFEFF)) + QStringLiteral("a.txt"));
}

}  // namespace

#include <gtest/gtest.h>

#include "platform/webupdate/CabNames.h"

namespace {

struct PathCase {
    const char* stored;    // UTF-8 text of the decoded name
    const char* expected;  // nullptr: refused
};

class RelativePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(RelativePathTest, MapsOrRefuses) {
    const PathCase& c = GetParam();
    const auto rel = CabNames::relativePath(QString::fromUtf8(c.stored));
    if (c.expected) {
        ASSERT_TRUE(rel.has_value()) << c.stored;
        EXPECT_EQ(*rel, QString::fromUtf8(c.expected));
    } else {
        EXPECT_FALSE(rel.has_value()) << c.stored << " -> " << rel.value_or("").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RelativePathTest,
    testing::Values(
        PathCase{"app.exe", "app.exe"}, PathCase{"sub\\deeper\\x.bin", "sub/deeper/x.bin"},
        PathCase{"공지\\안내문.txt", "공지/안내문.txt"},
        PathCase{"dot.in.name\\.hidden", "dot.in.name/.hidden"},
        PathCase{"console.txt", "console.txt"}, PathCase{"COM10", "COM10"}, PathCase{"", nullptr},
        PathCase{"..\\evil.txt", nullptr}, PathCase{"sub\\..\\..\\evil.txt", nullptr},
        PathCase{"sub/../x", nullptr}, PathCase{"\\abs.txt", nullptr},
        PathCase{"/etc/passwd", nullptr}, PathCase{"C:\\x.txt", nullptr},
        PathCase{"c:x.txt", nullptr}, PathCase{"file.txt:stream", nullptr},
        PathCase{"\\\\server\\share\\x", nullptr}, PathCase{"sub\\\\x", nullptr},
        PathCase{"sub\\", nullptr}, PathCase{".\\x", nullptr}, PathCase{"a\x01.txt", nullptr},
        PathCase{"tab\there", nullptr}, PathCase{"del\x7f", nullptr},
        PathCase{"what?.txt", nullptr}, PathCase{"star*.txt", nullptr},
        PathCase{"trailing.", nullptr}, PathCase{"blank \\x", nullptr},
        PathCase{"sub\\CON", nullptr}, PathCase{"NUL.txt", nullptr}, PathCase{"com1.log", nullptr},
        PathCase{"Lpt9", nullptr}, PathCase{"aux .txt\\x", nullptr}, PathCase{"COM¹", nullptr}));

TEST(CabNames, DeviceNamesIgnoreCaseAndExtension) {
    for (const char* name : {"CON", "con", "Prn.txt", "AUX.tar.gz", "nul", "COM0", "com9", "LPT1",
                             "lpt5.dat", "CONIN$", "conout$.x"})
        EXPECT_TRUE(CabNames::isDeviceName(QString::fromUtf8(name))) << name;
    for (const char* name : {"CONSOLE", "COM", "COM10", "LPT", "NULL", "xcon", "con_"})
        EXPECT_FALSE(CabNames::isDeviceName(QString::fromUtf8(name))) << name;
}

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

#include <gtest/gtest.h>

#include "platform/webupdate/SafePath.h"

namespace {

struct PathCase {
    const char* path;      // UTF-8
    const char* expected;  // the path with "/" separators; nullptr: refused
};

class SafePathTest : public testing::TestWithParam<PathCase> {};

// One rule for every path that comes from outside: the control file's names and folders, a
// cabinet's stored names, the updater's plan and the journal.
TEST_P(SafePathTest, MapsOrRefuses) {
    const PathCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const auto rel = safepath::relativePath(path);
    EXPECT_EQ(safepath::isSafe(path), c.expected != nullptr) << c.path;
    EXPECT_EQ(safepath::pathProblem(path).isEmpty(), c.expected != nullptr) << c.path;
    if (c.expected) {
        ASSERT_TRUE(rel.has_value()) << c.path;
        EXPECT_EQ(*rel, QString::fromUtf8(c.expected));
    } else {
        EXPECT_FALSE(rel.has_value()) << c.path << " -> " << rel.value_or("").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SafePathTest,
    testing::Values(
        // Plain names and folders, Hangul, hidden files, names that only start like devices.
        PathCase{"app.exe", "app.exe"}, PathCase{"sub\\deeper\\x.bin", "sub/deeper/x.bin"},
        PathCase{"Data/notes/readme.txt", "Data/notes/readme.txt"},
        PathCase{"공지\\안내문.txt", "공지/안내문.txt"},
        PathCase{"dot.in.name\\.hidden", "dot.in.name/.hidden"},
        PathCase{".notices-update/tree/x", ".notices-update/tree/x"},
        PathCase{"standin.INI.notices-old", "standin.INI.notices-old"},
        PathCase{"console.txt", "console.txt"}, PathCase{"COM10", "COM10"}, PathCase{"LPT", "LPT"},
        PathCase{"NULL", "NULL"}, PathCase{"xcon", "xcon"}, PathCase{"con_", "con_"},
        PathCase{"CONOUT", "CONOUT"},
        // Leaving the folder: empty, absolute, drives, streams, shares, "." and "..".
        PathCase{"", nullptr}, PathCase{"..\\evil.txt", nullptr},
        PathCase{"sub\\..\\..\\evil.txt", nullptr}, PathCase{"sub/../x", nullptr},
        PathCase{"\\abs.txt", nullptr}, PathCase{"/etc/passwd", nullptr},
        PathCase{"C:\\x.txt", nullptr}, PathCase{"c:x.txt", nullptr},
        PathCase{"file.txt:stream", nullptr}, PathCase{"\\\\server\\share\\x", nullptr},
        PathCase{"sub\\\\x", nullptr}, PathCase{"sub\\", nullptr}, PathCase{".\\x", nullptr},
        PathCase{".", nullptr}, PathCase{"..", nullptr},
        // Characters a name cannot hold.
        PathCase{"a\x01.txt", nullptr}, PathCase{"tab\there", nullptr},
        PathCase{"new\nline", nullptr}, PathCase{"del\x7f", nullptr},
        PathCase{"c1\xc2\x85.txt", nullptr}, PathCase{"sep\xe2\x80\xa8x", nullptr},
        PathCase{"what?.txt", nullptr}, PathCase{"star*.txt", nullptr}, PathCase{"less<", nullptr},
        PathCase{"more>x", nullptr}, PathCase{"quote\"x", nullptr}, PathCase{"pipe|x", nullptr},
        // Names Windows changes: trailing dots and blanks, leading blanks.
        PathCase{"trailing.", nullptr}, PathCase{"blank \\x", nullptr},
        PathCase{"x\\blank ", nullptr}, PathCase{" lead", nullptr}, PathCase{"dots..", nullptr},
        // Device names, in any case, with or without extensions or blanks before them.
        PathCase{"CON", nullptr}, PathCase{"sub\\CON", nullptr}, PathCase{"con", nullptr},
        PathCase{"Prn.txt", nullptr}, PathCase{"AUX.tar.gz", nullptr}, PathCase{"NUL.txt", nullptr},
        PathCase{"nul", nullptr}, PathCase{"COM0", nullptr}, PathCase{"com1.log", nullptr},
        PathCase{"COM9", nullptr}, PathCase{"LPT0", nullptr}, PathCase{"Lpt9", nullptr},
        PathCase{"lpt5.dat", nullptr}, PathCase{"aux .txt\\x", nullptr}, PathCase{"COM¹", nullptr},
        PathCase{"lpt³.x", nullptr}, PathCase{"CONIN$", nullptr}, PathCase{"conout$.x", nullptr},
        PathCase{"CLOCK$", nullptr}, PathCase{"Data\\nul\\x.txt", nullptr}));

// Lengths: a step of 255 characters and a path of 1024 pass, one more does not.
TEST(SafePath, Lengths) {
    const QString step255(255, QLatin1Char('a'));
    EXPECT_TRUE(safepath::isSafe(step255));
    EXPECT_FALSE(safepath::isSafe(step255 + QLatin1Char('a')));
    QString path1024 = QString(4, QLatin1Char('b')) + QLatin1Char('/');
    path1024 = path1024.repeated(204) + QStringLiteral("cccc");
    ASSERT_EQ(path1024.size(), 1024);
    EXPECT_TRUE(safepath::isSafe(path1024));
    EXPECT_FALSE(safepath::isSafe(path1024 + QLatin1Char('c')));
}

}  // namespace

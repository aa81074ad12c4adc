/*
 * Checks the INI reader and writer on raw bytes and then through a file. IniText::read and
 * IniText::write work on text held in memory, while TIniFile reads and writes a file at a path.
 * The tables show the rules: sections and keys match without regard to case, a written line takes
 * the key's case from the caller, line endings become CRLF, and value bytes pass through
 * unchanged. A failed or malformed write throws EIniFileException.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/core/IniFiles.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

namespace {

TEST(IniText, ReadsWithProfileRules) {
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected;
    };
    // A key before any header is not read, and a header missing its ']' still opens UPDATE, so the
    // last case yields "y". An empty value returns "" rather than the default.
    const Case cases[] = {
        {"", "UPDATE", "UpdateCode", "<def>"},
        {"[UPDATE]\r\nUpdateCode=abc\r\n", "UPDATE", "UpdateCode", "abc"},
        {"[update]\nupdatecode=abc", "UPDATE", "UPDATECODE", "abc"},
        {"[UPDATE]\r\nUpdateCode=\r\n", "UPDATE", "UpdateCode", ""},
        {"[UPDATE]\r\nOther=1\r\n", "UPDATE", "UpdateCode", "<def>"},
        {"[OTHER]\r\nUpdateCode=1\r\n", "UPDATE", "UpdateCode", "<def>"},
        {"[OTHER]\r\nUpdateCode=1\r\n[UPDATE]\r\nUpdateCode=2\r\n", "UPDATE", "UpdateCode", "2"},
        {"[UPDATE]\r\n;UpdateCode=1\r\nUpdateCode=2\r\n", "UPDATE", "UpdateCode", "2"},
        {"  [ UPDATE ]  \r\n  UpdateCode =  a b  \r\n", "UPDATE", "UpdateCode", "a b"},
        {"[UPDATE]\r\nUpdateCode=A=B\r\n", "UPDATE", "UpdateCode", "A=B"},
        {"[UPDATE]\r\nUpdateCode=1\r\nUpdateCode=2\r\n", "UPDATE", "UpdateCode", "1"},
        {"[UPDATE]\r\nUpdateCode=\xb0\xa1\xff\r\n", "UPDATE", "UpdateCode", "\xb0\xa1\xff"},
        {"UpdateCode=x\r\n[UPDATE\r\nUpdateCode=y", "UPDATE", "UpdateCode", "y"},
    };
    // The content is streamed on failure so the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(IniText::read(c.content, c.section, c.key, "<def>"), QByteArray(c.expected))
            << c.content;
}

TEST(IniText, WritesReplacesAndDeletes) {
    struct Case {
        const char* content;
        const char* value;  // null: delete
        const char* expected;
    };
    // A new key goes after the last line of its section, before the blank line. A missing section
    // is added at the end, and the existing header keeps its case.
    const Case cases[] = {
        {"", "v", "[UPDATE]\r\nUpdateCode=v\r\n"},
        {"[UPDATE]\r\nUpdateCode=old\r\n", "new", "[UPDATE]\r\nUpdateCode=new\r\n"},
        {"[update]\nupdatecode=old\n", "new", "[update]\r\nUpdateCode=new\r\n"},
        {"[UPDATE]\r\nA=1\r\n\r\n[X]\r\nB=2\r\n", "v",
         "[UPDATE]\r\nA=1\r\nUpdateCode=v\r\n\r\n[X]\r\nB=2\r\n"},
        {"[X]\r\nB=2\r\n", "v", "[X]\r\nB=2\r\n[UPDATE]\r\nUpdateCode=v\r\n"},
        {"[UPDATE]\r\nUpdateCode=old\r\nA=1\r\n", nullptr, "[UPDATE]\r\nA=1\r\n"},
        {"[UPDATE]\r\nA=1\r\n", nullptr, "[UPDATE]\r\nA=1\r\n"},
    };
    for (const Case& c : cases) {
        // A null case pointer means delete, so the write gets nullptr instead of an empty value.
        QByteArray value = c.value ? QByteArray(c.value) : QByteArray();
        EXPECT_EQ(IniText::write(c.content, "UPDATE", "UpdateCode", c.value ? &value : nullptr),
                  QByteArray(c.expected))
            << c.content;
    }
}

TEST(TIniFileTest, CreatesFileAndKeepsValueBytes) {
    QString path = makeTempDir(QStringLiteral("ini")) + "/NOTICE.INI";
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("UPDATE", "UpdateCode", "none"), QByteArray("none"));
    ini.DeleteKey("UPDATE", "UpdateCode");
    // DeleteKey on a missing file leaves no file behind.
    EXPECT_FALSE(QFile::exists(path));  // deleting from a missing file creates nothing

    // An empty QByteArray is written as "UpdateCode=", not as a deletion.
    ini.WriteString("UPDATE", "UpdateCode", QByteArray());
    EXPECT_EQ(readFile(path), QByteArray("[UPDATE]\r\nUpdateCode=\r\n"));
    EXPECT_EQ(ini.ReadString("update", "UPDATECODE", "none"), QByteArray(""));

    const QByteArray line = "-RW-R--R--   1 ROOT  ROOT  1234 DEC 16 01:16 \xb0\xf8\xc1\xf6.CAB";
    // The existing "[UPDATE]" header is kept and the key line is replaced with the caller's case,
    // "updatecode".
    ini.WriteString("Update", "updatecode", line);
    EXPECT_EQ(readFile(path), "[UPDATE]\r\nupdatecode=" + line + "\r\n");
    EXPECT_EQ(ini.ReadString("UPDATE", "UpdateCode", ""), line);
}

TEST(TIniFileTest, FailedWriteNamesTheFile) {
    // A folder that cannot take the file: a plain file stands where the folder should be
    // (permission bits do not stop root, which the test may run as).
    QString dir = makeTempDir(QStringLiteral("ini-ro"));
    writeFile(dir + "/blocked", "file, not a folder");
    QString path = dir + "/blocked/NOTICE.INI";
    TIniFile ini(path);
    try {
        ini.WriteString("UPDATE", "UpdateCode", "x");
        ADD_FAILURE() << "write succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_TRUE(e.Message().contains(path)) << e.what();
    }
    // These writes must be refused: a value with a line break, a section containing ']', and a key
    // containing '='.
    EXPECT_THROW(ini.WriteString("UPDATE", "UpdateCode", "a\r\nb"), EIniFileException);
    EXPECT_THROW(ini.WriteString("UP]", "UpdateCode", "a"), EIniFileException);
    EXPECT_THROW(ini.WriteString("UPDATE", "Update=Code", "a"), EIniFileException);
}

}  // namespace

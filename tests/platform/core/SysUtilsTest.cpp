/*
 * Table-driven tests of two SysUtils text checks: hasControlChars under each ControlChars rule,
 * and strictUtf8 decoding of raw bytes. Each row carries a label that SCOPED_TRACE attaches to any
 * failure, so a failing expectation names its row.
 */
#include <gtest/gtest.h>

#include "platform/core/SysUtils.h"

namespace {

using SysUtils::ControlChars;

// One row a character, with the answer of each rule: Ascii (names, logins, paths, settings
// values), AsciiButTab (minisign comments), Unicode (cabinet names), UnicodeAndLineSeparators
// (control file lines).
TEST(SysUtils, EachControlCharacterRuleRefusesItsOwnCharacters) {
    // The four flags are the expected answers, in order, for the default rule (the call without a
    // rule, which must match Ascii), AsciiButTab, Unicode and UnicodeAndLineSeparators.
    struct Case {
        const char* what;
        char16_t c;
        bool ascii, asciiButTab, unicode, lines;
    };
    // Read down a column: only tab differs under AsciiButTab, C1 codes 0x80 to 0x9f are refused
    // only by the two Unicode rules, and U+2028/U+2029 only by the line rule, while no-break space
    // and byte order mark pass every rule.
    const Case cases[] = {
        {"NUL", 0x00, true, true, true, true},
        {"tab", u'\t', true, false, true, true},
        {"line feed", u'\n', true, true, true, true},
        {"carriage return", u'\r', true, true, true, true},
        {"unit separator", 0x1f, true, true, true, true},
        {"blank", u' ', false, false, false, false},
        {"tilde", u'~', false, false, false, false},
        {"DEL", 0x7f, true, true, true, true},
        {"first C1 control", 0x80, false, false, true, true},
        {"next line (C1)", 0x85, false, false, true, true},
        {"last C1 control", 0x9f, false, false, true, true},
        {"no-break space", 0xa0, false, false, false, false},
        {"Hangul syllable", u'공', false, false, false, false},
        {"line separator", 0x2028, false, false, false, true},
        {"paragraph separator", 0x2029, false, false, false, true},
        {"byte order mark", 0xfeff, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The character anywhere in a text counts, not only alone.
        const QString text = QStringLiteral("a") + QChar(c.c) + QStringLiteral("b");
        EXPECT_EQ(SysUtils::hasControlChars(text), c.ascii);
        EXPECT_EQ(SysUtils::hasControlChars(text, ControlChars::AsciiButTab), c.asciiButTab);
        EXPECT_EQ(SysUtils::hasControlChars(text, ControlChars::Unicode), c.unicode);
        EXPECT_EQ(SysUtils::hasControlChars(text, ControlChars::UnicodeAndLineSeparators), c.lines);
    }
    // A null QString holds no character, so even the strictest default rule finds none.
    EXPECT_FALSE(SysUtils::hasControlChars(QString()));
}

TEST(SysUtils, StrictUtf8TakesOnlyValidTextAndKeepsWhatWasSent) {
    struct Case {
        const char* what;
        QByteArray bytes;
        // std::nullopt means the bytes are refused; empty input still decodes, to an empty QString
        // rather than nullopt.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"empty", QByteArray(), QString()},
        {"ASCII", "notices.exe", QStringLiteral("notices.exe")},
        {"Korean", "공지사항", QStringLiteral("공지사항")},
        {"leading byte order mark kept", QByteArray("\xEF\xBB\xBF") + "x",
         QString(QChar(0xfeff)) + QStringLiteral("x")},
        {"NUL is text", QByteArray("a\0b", 3), QString(QChar(u'a')) + QChar(0) + QChar(u'b')},
        {"cut sequence", "half\xEA\xB3", std::nullopt},
        {"lone continuation byte", "\x80", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"surrogate half", "\xED\xA0\x80", std::nullopt},
        {"CP949 bytes", "\xb0\xf8\xc1\xf6", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the optionals checks both outcomes at once: a refused row must give no value,
        // an accepted one the exact text, with a leading byte order mark and a NUL kept as
        // characters.
        EXPECT_EQ(SysUtils::strictUtf8(c.bytes), c.text);
    }
}

}  // namespace

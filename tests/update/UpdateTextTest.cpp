/*
 * Table-driven tests check five things: how an FTP location text is cut into fields, how port text
 * becomes a number, byte-wise upper-casing, file-name helpers, and whether a server listing means
 * a new archive should be downloaded. Each failure message carries its input text or case name, so
 * a bad row can be found without counting.
 */
#include <gtest/gtest.h>

#include "update/UpdateText.h"
#include "update/ZZUPDATE.h"

namespace {

using update::FtpLocation;

// Each field is cut at fixed separator positions, with no trimming or validation. In
// "user:p:w@host:21/f", the password runs from the first ":" to the first "@". In
// "user:pw/x@host:21/f", the first "/" starts the folder even though it lies inside the password.
// Without a "/", the folder is the whole text. Without a colon after "@", the text before "/"
// becomes the port, and the host is left empty.
TEST(LocationText, CutByPosition) {
    struct Case {
        QString text;
        FtpLocation expected;  // user, password, host, port text, folder
    };
    const Case cases[] = {
        {"user:pw@host:21/update", {"user", "pw", "host", "21", "update"}},
        {"user:pw@host:21/a/b/c", {"user", "pw", "host", "21", "a/b/c"}},
        {"user:p:w@host:21/f", {"user", "p:w", "host", "21", "f"}},
        // "@" ends the password; the rest of it goes to the host.
        {"user:p@w@host:21/f", {"user", "p", "w@host", "21", "f"}},
        {"user:pw@host:21", {"user", "pw", "host", "", "user:pw@host:21"}},
        {"user:pw@host:21/", {"user", "pw", "host", "21", ""}},
        {"user:pw@host:21/.", {"user", "pw", "host", "21", "."}},
        {"user:pw@host:/f", {"user", "pw", "host", "", "f"}},
        {"user:pw@host:2x1/f", {"user", "pw", "host", "2x1", "f"}},
        {"", {"", "", "", "", ""}},
        {"host:21/f", {"host", "", "host", "21", "f"}},
        {"pw@host:21/f", {"pw@host", "", "host", "21", "f"}},
        {"user:pw@host/f", {"user", "pw", "", "host", "f"}},
        {"pw@host/f", {"", "pw", "", "host", "f"}},
        {"user:pw/x@host:21/f", {"user", "pw/x", "host", "21", "x@host:21/f"}},
        {":@:/", {"", "", "", "", ""}},
        {"a:b", {"a", "", "a", "", "a:b"}},
        {"user:pw@host:21/f/", {"user", "pw", "host", "21", "f/"}},
        {" user : pw @ host : 21 / f ", {" user ", " pw ", " host ", " 21 ", " f "}},
        {"사용자:암호@호스트:21/폴더", {"사용자", "암호", "호스트", "21", "폴더"}},
    };
    // The fields are compared one by one, so a failure shows which field differs.
    for (const Case& c : cases) {
        const FtpLocation got = update::cutLocation(c.text);
        EXPECT_EQ(got.userName, c.expected.userName) << c.text.toStdString();
        EXPECT_EQ(got.password, c.expected.password) << c.text.toStdString();
        EXPECT_EQ(got.host, c.expected.host) << c.text.toStdString();
        EXPECT_EQ(got.portText, c.expected.portText) << c.text.toStdString();
        EXPECT_EQ(got.folder, c.expected.folder) << c.text.toStdString();
    }
}

// Unlike the looser trimming elsewhere, a leading blank makes " 21" invalid (1). A leading "+" is
// accepted, and "0" gives 0 rather than the fallback.
TEST(LocationText, PortNumber) {
    const std::pair<QString, int> cases[] = {{"21", 21},  {"2121", 2121}, {"", 1},
                                             {"21a", 1},  {" 21", 1},     {"x", 1},
                                             {"+21", 21}, {"0", 0},       {"99999999999", 1}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(update::portNumber(text), port) << text.toStdString();
}

// Only bytes 0x61 to 0x7A change, so "{", "`" and "@" stay as they are, and high bytes pass
// unchanged. fromLatin1 maps each byte to one character, and toLatin1 maps it back.
TEST(UpperTextRule, AToZOnlyByteWise) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", ""},
        {"notice.cab", "NOTICE.CAB"},
        {"aZz{`@", "AZZ{`@"},
        // Korean double-byte text: bytes 0x61..0x7A inside it change like letters.
        {"\xb0\xa1\xc7\x61", "\xb0\xa1\xc7\x41"},
        {"\xe0\xff\xb5", "\xe0\xff\xb5"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TZZUpdateForm::UpperText(QString::fromLatin1(in)).toLatin1(), out)
            << in.toStdString();
}

// Only the last extension of the file name itself is replaced, or one is added when the name has
// none. Dots in folder names are ignored.
TEST(FileNames, ChangeExtAndListedName) {
    EXPECT_EQ(update::changeFileExt("/opt/app/NOTICE.exe", ".INI"), "/opt/app/NOTICE.INI");
    EXPECT_EQ(update::changeFileExt("/opt/app/notices", ".INI"), "/opt/app/notices.INI");
    EXPECT_EQ(update::changeFileExt("/opt/a.b/notices", ".UPI"), "/opt/a.b/notices.UPI");
    EXPECT_EQ(update::changeFileExt("a.tar.gz", ".CAB"), "a.tar.CAB");
    // listedName keeps the part after the last "/". Its Latin-1 form equals the UTF-8 bytes of the
    // name, so each UTF-8 byte becomes one character.
    EXPECT_EQ(update::listedName("/opt/app/공지.exe").toLatin1(),
              QStringLiteral("공지.exe").toUtf8());
}

TEST(UpdateDecision, ListingCases) {
    // The recorded value and the returned code are the whole upper-cased detail line, not just the
    // name.
    const QString cabLine = "-rw-r--r--   1 ftp ftp  1234 Dec 16 01:16 NOTICE.CAB";
    const QString cabKey = cabLine.toUpper();
    struct Case {
        const char* name;
        QStringList names;
        QStringList details;
        QString recorded;
        int count;
        bool due;
        QString control;
        QString code;
    };
    // The archive and control names come from the application base (NOTICE) plus ".CAB" and
    // ".UPI". They match case-insensitively and ignore trailing blanks. The last detail line that
    // contains the archive name wins, which is why the "OLDNOTICE.CAB.BAK" line after it becomes
    // the code. An update is due only when that line differs from the recorded value, ignoring
    // case.
    const Case cases[] = {
        {"plain",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {cabLine, "x NOTICE.UPI"},
         "",
         2,
         true,
         "NOTICE.UPI",
         cabKey},
        {"same as recorded",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {cabLine},
         cabKey,
         2,
         false,
         "NOTICE.UPI",
         ""},
        {"recorded differs only in case",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {cabLine.toLower()},
         cabKey,
         2,
         false,
         "NOTICE.UPI",
         ""},
        {"names in lower case",
         {"notice.cab", "notice.upi"},
         {cabLine.toLower()},
         "",
         2,
         true,
         "notice.upi",
         cabKey},
        {"trailing blanks",
         {"NOTICE.CAB  ", "NOTICE.UPI \t"},
         {cabLine + "  "},
         "",
         2,
         true,
         "NOTICE.UPI \t",
         cabKey},
        {"control file twice",
         {"NOTICE.CAB", "NOTICE.UPI", "notice.upi"},
         {cabLine},
         "",
         3,
         true,
         "notice.upi",
         cabKey},
        {"archive twice, no control file",
         {"NOTICE.CAB", "notice.cab"},
         {cabLine},
         "",
         2,
         true,
         "",
         cabKey},
        {"longer name after the archive's line",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {cabLine, "-rw 1 ftp ftp 9 Dec 17 OLDNOTICE.CAB.BAK"},
         cabKey,
         2,
         true,
         "NOTICE.UPI",
         "-RW 1 FTP FTP 9 DEC 17 OLDNOTICE.CAB.BAK"},
        {"longer name before the archive's line",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {"-rw 1 ftp ftp 9 Dec 17 XNOTICE.CAB", cabLine},
         "",
         2,
         true,
         "NOTICE.UPI",
         cabKey},
        {"name listed, no detailed line",
         {"NOTICE.CAB", "NOTICE.UPI"},
         {"x NOTICE.UPI"},
         "",
         2,
         false,
         "NOTICE.UPI",
         ""},
        {"archive missing", {"NOTICE.UPI"}, {"x NOTICE.UPI"}, "", 1, false, "NOTICE.UPI", ""},
        {"nothing listed", {}, {}, "", 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every matching name is counted, including duplicates, so "control file twice" counts 3.
        EXPECT_EQ(update::presenceCount(c.names, "NOTICE.exe"), c.count);
        QString control, code;
        // control receives the last matching control name exactly as listed, with trailing blanks
        // kept. code stays empty whenever no update is due.
        EXPECT_EQ(update::updateDue(c.names, c.details, "NOTICE.exe", c.recorded, control, code),
                  c.due);
        EXPECT_EQ(control, c.control);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace

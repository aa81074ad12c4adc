/*
 * Tests parseControlFile and formatControlFile for the update control file: a "NOTICES-UPDATE
 * <version>" first line, "key: value" header lines, and "file:" lines of '|'-separated fields. A
 * full manifest must survive a round trip and format back to the same text. A hand-written file
 * with CRLF, a comment, a blank line, a byte order mark and reordered fields must parse. A table
 * of malformed texts must each throw ControlFileError with part of the expected message, and a
 * table of altered manifests must make the writer throw too.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>

#include "platform/webupdate/ControlFile.h"

namespace {

// A raw 32-byte digest, the form UpdateManifest stores, as the check against QByteArray::fromHex
// shows.
QByteArray hashOf(const char* text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// Touches the edge cases: a sequence beyond 32 bits, parameters with quotes, a '|', "%1" and
// non-ASCII text, an empty target, a zero-byte file and a nested non-ASCII target.
UpdateManifest sample() {
    UpdateManifest m;
    m.sequence = 1234567890123LL;
    m.replacesApp = true;
    m.startApp = QStringLiteral("bin/Notices.exe");
    m.startParams = QStringLiteral(" NOTUPDATE \"가 나\" | %1 x");
    m.files = {
        {QStringLiteral("NOTICES.CAB"), QString(), 4096, hashOf("cab"), false},
        {QStringLiteral("Notices.exe"), QStringLiteral("bin"), 123, hashOf("exe"), true},
        {QStringLiteral("공지 도움말 %1.txt"), QStringLiteral("Data/도움말/sub"), 0, hashOf(""),
         false},
    };
    return m;
}

void expectSame(const UpdateManifest& a, const UpdateManifest& b) {
    EXPECT_EQ(a.formatVersion, b.formatVersion);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.replacesApp, b.replacesApp);
    EXPECT_EQ(a.startApp, b.startApp);
    EXPECT_EQ(a.startParams, b.startParams);
    // ASSERT, so a count mismatch stops before indexing past the shorter list.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (qsizetype i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].name, b.files[i].name);
        EXPECT_EQ(a.files[i].targetDir, b.files[i].targetDir);
        EXPECT_EQ(a.files[i].size, b.files[i].size);
        EXPECT_EQ(a.files[i].sha256, b.files[i].sha256);
        EXPECT_EQ(a.files[i].appFile, b.files[i].appFile);
    }
}

// 64 hex digits in mixed case, so both cases must be accepted.
const char* kHash = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// The smallest valid header around a single file line.
QByteArray withFile(const QByteArray& fileLine) {
    return "NOTICES-UPDATE 1\nsequence: 5\nreplaces-app: no\n" + fileLine + "\n";
}

// All five fields; target defaults to empty and size to 10.
QByteArray fileLine(const QByteArray& name, const QByteArray& target = "",
                    const QByteArray& size = "10") {
    return "file: " + name + "|size=" + size + "|sha256=" + kHash + "|target=" + target + "|app=no";
}

}  // namespace

TEST(ControlFile, RoundTripKeepsEveryField) {
    const UpdateManifest m = sample();
    const QByteArray text = formatControlFile(m);
    expectSame(parseControlFile(text), m);
    // The same text again after a second pass: the writer's form is stable.
    EXPECT_EQ(formatControlFile(parseControlFile(text)), text);
}

TEST(ControlFile, ReadsHandWrittenFileWithCrlfCommentsAndBom) {
    const QByteArray text =
        "\xEF\xBB\xBFNOTICES-UPDATE 1\r\n"
        "# made by hand\r\n"
        "\r\n"
        "replaces-app: no\r\n"
        "file: A.CAB|app=yes|target=Data\\Sub|sha256=" +
        QByteArray(kHash) +
        "|size=7\r\n"
        "sequence: 9";
    // Fields in any order, sequence on the last line without a newline; the '\' in the target
    // comes back as '/'.
    const UpdateManifest m = parseControlFile(text);
    EXPECT_EQ(m.sequence, 9);
    EXPECT_FALSE(m.replacesApp);
    EXPECT_TRUE(m.startApp.isEmpty());
    ASSERT_EQ(m.files.size(), 1);
    EXPECT_EQ(m.files[0].name, QStringLiteral("A.CAB"));
    EXPECT_EQ(m.files[0].targetDir, QStringLiteral("Data/Sub"));
    EXPECT_EQ(m.files[0].size, 7);
    EXPECT_EQ(m.files[0].sha256, QByteArray::fromHex(kHash));
    EXPECT_TRUE(m.files[0].appFile);
}

TEST(ControlFile, RefusesMalformedFiles) {
    const QByteArray ok = withFile(fileLine("A.CAB"));
    ASSERT_NO_THROW(parseControlFile(ok));
    QByteArray tooMany = "NOTICES-UPDATE 1\nsequence: 1\nreplaces-app: no\n";
    // Uses <= so there are kMaxUpdateFiles + 1 lines, one over the limit.
    for (int i = 0; i <= kMaxUpdateFiles; ++i) {
        tooMany += fileLine("F" + QByteArray::number(i), "", "1") + "\n";
    }
    QByteArray overTotal = "NOTICES-UPDATE 1\nsequence: 1\nreplaces-app: no\n";
    for (int i = 0; i < 3; ++i) {
        // Each file is 1073741824 bytes, which passes the per-file limit (1073741825 fails in
        // "size over limit"); three of them exceed the total.
        overTotal += fileLine("F" + QByteArray::number(i), "", "1073741824") + "\n";
    }
    // One comment line of kMaxControlFileBytes bytes pushes the text past the size limit.
    QByteArray huge = ok + "# " + QByteArray(kMaxControlFileBytes, 'x') + "\n";

    struct Case {
        const char* what;
        QByteArray text;
        const char* message;  // part of the error text
    };
    const Case cases[] = {
        {"empty", "", "empty"},
        {"other format", "[UPDATE]\nsequence: 1\n", "not an update control file"},
        {"future version", "NOTICES-UPDATE 2\nsequence: 1\nreplaces-app: no\n", "version 2"},
        {"version not a number", "NOTICES-UPDATE x\n", "not a number"},
        {"no sequence", "NOTICES-UPDATE 1\nreplaces-app: no\n", "\"sequence\" is missing"},
        {"no replaces-app", "NOTICES-UPDATE 1\nsequence: 1\n", "\"replaces-app\" is missing"},
        {"negative sequence", "NOTICES-UPDATE 1\nsequence: -1\nreplaces-app: no\n", "not a number"},
        {"sequence overflow", "NOTICES-UPDATE 1\nsequence: 99999999999999999999\n", "not a number"},
        {"header twice", "NOTICES-UPDATE 1\nsequence: 1\nsequence: 2\n", "given twice"},
        {"unknown key", "NOTICES-UPDATE 1\nversion: 1\n", "unknown key"},
        {"yes/no", "NOTICES-UPDATE 1\nreplaces-app: true\n", "yes or no"},
        {"not key value", withFile("garbage"), "not a \"key: value\""},
        {"bad hex", withFile(fileLine("A").replace("0123", "01g3")), "not a hex digit"},
        {"short hash", withFile(fileLine("A").replace("0123", "")), "64 hex"},
        {"size missing", withFile("file: A|sha256=" + QByteArray(kHash) + "|target=|app=no"),
         "lacks the field size"},
        {"field twice", withFile(fileLine("A") + "|app=yes"), "given twice"},
        {"unknown field", withFile(fileLine("A") + "|crc=1"), "unknown field"},
        {"bad size", withFile(fileLine("A", "", "1e3")), "not a number"},
        {"size over limit", withFile(fileLine("A", "", "1073741825")), "over the limit"},
        {"total over limit", overTotal, "total"},
        {"too many files", tooMany, "more than"},
        {"over size", huge, "larger than"},
        {"duplicate ignoring case", withFile(fileLine("App.Cab") + "\n" + fileLine("APP.CAB")),
         "listed twice"},
        {"name with slash", withFile(fileLine("sub/A")), "not allowed"},
        {"name with backslash", withFile(fileLine("sub\\A")), "not allowed"},
        {"name dot dot", withFile(fileLine("..")), "\"..\" step"},
        {"name with colon", withFile(fileLine("C:A")), "not allowed"},
        {"device name", withFile(fileLine("nul.txt")), "device name"},
        {"console device name", withFile(fileLine("CONIN$")), "device name"},
        {"port zero", withFile(fileLine("com0.txt")), "device name"},
        {"device name as folder", withFile(fileLine("A", "Data/lpt0")), "device name"},
        {"empty name", withFile(fileLine("")), "empty name"},
        {"name trailing blank", withFile(fileLine("A ")), "ends with a blank"},
        {"control char", withFile(fileLine("A\tB")), "control character"},
        {"target absolute", withFile(fileLine("A", "/etc")), "absolute"},
        {"target backslash absolute", withFile(fileLine("A", "\\\\server\\x")), "absolute"},
        {"target drive", withFile(fileLine("A", "C:\\Windows")), "not allowed"},
        {"target climbs", withFile(fileLine("A", "Data/../../x")), "\"..\" step"},
        {"target empty step", withFile(fileLine("A", "Data//x")), "empty name"},
        {"start-app climbs", "NOTICES-UPDATE 1\nstart-app: ..\\evil.exe\n", "\"..\" step"},
        {"bad utf-8", withFile(fileLine("A\xff")), "UTF-8"},
        // One byte order mark is an editor's; a second is text before the first line.
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBFNOTICES-UPDATE 1\nsequence: 1\n",
         "not an update control file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Only ControlFileError is caught; any other exception escapes and fails the test.
            parseControlFile(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ControlFileError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message)))
                << e.Message().toStdString();
        }
    }
}

TEST(ControlFile, WriterRefusesWhatTheReaderWould) {
    struct Case {
        const char* what;
        std::function<void(UpdateManifest&)> change;
    };
    // Each change is one the reader refuses; a newline in a value would add a line of its own,
    // such as "file: x", to the written text.
    const Case cases[] = {
        {"no hash", [](UpdateManifest& m) { m.files[0].sha256.clear(); }},
        {"name with path", [](UpdateManifest& m) { m.files[0].name = "a/b"; }},
        {"target climbs", [](UpdateManifest& m) { m.files[1].targetDir = "../x"; }},
        {"duplicate", [](UpdateManifest& m) { m.files[2].name = "notices.EXE"; }},
        {"params with newline", [](UpdateManifest& m) { m.startParams = "a\nfile: x"; }},
        {"start-app newline", [](UpdateManifest& m) { m.startApp = "a\nreplaces-app: no"; }},
        {"too large", [](UpdateManifest& m) { m.files[0].size = kMaxUpdateFileBytes + 1; }},
        {"version", [](UpdateManifest& m) { m.formatVersion = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateManifest m = sample();
        c.change(m);
        EXPECT_THROW(formatControlFile(m), ControlFileError);
    }
}

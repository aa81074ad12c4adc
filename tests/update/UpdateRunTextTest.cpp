// Text rules of the download run, as tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "db/ConnectionSettings.h"
#include "support/TestApp.h"
#include "update/UpdateText.h"

namespace {

// The extension starts at the last dot after the last "/", "\" or drive colon and keeps its case,
// so a dot inside a folder name gives "" (for example "C:\a.d\FILE"). A trailing dot gives ".",
// and "archive.tar.gz" gives only ".gz".
TEST(UpdateRunText, FileExtension) {
    const std::pair<QString, QString> cases[] = {
        {"/tmp/NOTICES.UPI", ".UPI"},
        {"notices.upi", ".upi"},
        {"C:\\Shop\\APP.CAB", ".CAB"},
        {"C:\\a.d\\FILE", ""},
        {"/tmp/a.d/FILE", ""},
        {"C:FILE.X", ".X"},
        {"name.", "."},
        {"", ""},
        {"archive.tar.gz", ".gz"},
        {"bin/app", ""},
    };
    for (const auto& [path, ext] : cases)
        EXPECT_EQ(update::fileExtension(path), ext) << path.toStdString();
}

TEST(UpdateRunText, PortFolderAndSizeTexts) {
    // The whole text must be decimal digits, with a minus sign allowed ("-5" gives -5). Any other
    // text, empty text or a value too large for an int falls back to 1, so "21a" and "99999999999"
    // both give 1.
    const std::pair<QString, int> ports[] = {{"2121", 2121}, {"21a", 1}, {"", 1},
                                             {"21", 21},     {"-5", -5}, {"99999999999", 1}};
    for (const auto& [text, port] : ports)
        EXPECT_EQ(update::portNumber(text), port) << text.toStdString();

    // With an empty second argument, "." means the root and gives "". Any other folder gets a
    // leading "/", so "" gives "/". Paths are not normalized, so "./x" stays "/./x".
    const std::pair<QString, QString> folders[] = {
        {".", ""}, {"update", "/update"}, {"", "/"}, {"a/b", "/a/b"}, {"./x", "/./x"}};
    for (const auto& [folder, dir] : folders)
        EXPECT_EQ(update::ftpDirectory(folder, QString()), dir) << folder.toStdString();

    // Both counts are grouped in thousands with commas, so 1048576 prints as "1,048,576". A zero
    // total still prints as "0 / 0 Byte", with no division.
    EXPECT_EQ(update::progressText(12288, 1048576), "12,288 / 1,048,576 Byte");
    EXPECT_EQ(update::progressText(0, 0), "0 / 0 Byte");
    EXPECT_EQ(update::progressText(999, 1000), "999 / 1,000 Byte");
}

// Only the file's own extension counts, in any case; folder names never do.
TEST(UpdateRunText, ArchiveTestOnTheFilesOwnExtension) {
    // "APP.CAB.part" is false because its extension is ".part". "/x.cab/README" is false because
    // the ".cab" belongs to a folder. "vocab.dat" is false because "cab" inside a name is not an
    // extension.
    const std::pair<QString, bool> cases[] = {
        {"C:\\Shop\\APP.CAB", true},
        {"NEW.ZIP", false},
        {"C:\\Cabinet\\NEW.ZIP", false},
        {"/tmp/cabs/NOTICES.UPI", false},
        {"/home/cabinet-test/vocab.dat", false},
        {"app.cab", true},
        {"/x/App.Cab", true},
        {"/x.cab/README", false},
        {"/x/Vocabulary.txt", false},
        {"/x/APP.CAB.part", false},
        {"/x/CAB", false},
        {"", false},
    };
    for (const auto& [path, archive] : cases)
        EXPECT_EQ(update::namesArchive(path), archive) << path.toStdString();
}

// The sequence is read from "<base>.build", where a trailing ".exe" is dropped from the path. The
// text is trimmed of blanks and must be a non-negative integer, and 64-bit values are kept.
// Garbage, negative or empty text, or a missing file, gives 0.
TEST(UpdateRunText, InstalledSequenceFromTheBuildFile) {
    const QString dir = makeTempDir("sequence");
    const std::pair<QByteArray, qint64> cases[] = {
        {"42\n", 42}, {" 7 ", 7}, {"x", 0}, {"-3", 0}, {"", 0}, {"123456789012", 123456789012}};
    for (const auto& [text, want] : cases) {
        // Truncate on every pass, so the text from the previous case cannot remain in the file.
        QFile f(dir + "/notices.build");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(update::installedSequence(dir + "/notices"), want) << text.toStdString();
        EXPECT_EQ(update::installedSequence(dir + "/notices.exe"), want);
    }
    EXPECT_EQ(update::installedSequence(dir + "/other"), 0) << "missing file";
    QDir(dir).removeRecursively();
}

}  // namespace

namespace {

// The keys come from the ini file named by NOTICES_CONFIG, and only from its [update] section. The
// primary key comes first, then the backup. Empty or blank-only values are dropped, so either key
// may appear alone.
TEST(UpdateRunText, PublisherKeysFromTheSettingsFile) {
    const QString dir = makeTempDir("keys");
    const QString ini = dir + "/notices.ini";
    // The previous value is kept so that it can be put back for later tests.
    const QByteArray saved = qgetenv("NOTICES_CONFIG");
    qputenv("NOTICES_CONFIG", ini.toUtf8());
    struct Case {
        QByteArray text;
        QStringList keys;
    };
    const Case cases[] = {
        {"", {}},
        {"[update]\nServer=x\n", {}},
        {"[update]\nUpdatePublicKey=RWQA\n", {"RWQA"}},
        {"[update]\nUpdatePublicKey=RWQA\nUpdatePublicKeyBackup=RWQB\n", {"RWQA", "RWQB"}},
        {"[update]\nUpdatePublicKeyBackup=RWQB\n", {"RWQB"}},
        {"[update]\nUpdatePublicKey=\nUpdatePublicKeyBackup=  \n", {}},
        {"[main]\nUpdatePublicKey=RWQA\n", {}},
    };
    for (const Case& c : cases) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        EXPECT_EQ(db::loadUpdatePublicKeys(), c.keys) << c.text.toStdString();
    }
    qputenv("NOTICES_CONFIG", saved);
    QDir(dir).removeRecursively();
}

}  // namespace
